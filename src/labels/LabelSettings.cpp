/*
 * Moves the label dialog's choices between the settings file and a LabelSettings value. read()
 * fills each field from its key, with defaults for the sheets and the free layout's measures, and
 * write() stores the same keys in one update. Both directions have to agree on the form of each
 * value: the kind of label is kept as 0 or 1, and millimetres as text.
 */
#include "LabelSettings.h"

#include "IniKeys.h"

namespace {

// Both are ids from LabelSheet::sheets(). If an id is changed there, it has to change here too, or
// the default no longer names a sheet.
constexpr char DefaultBookSheet[] = "3x8-70x37";
constexpr char DefaultCardSheet[] = "2x5-85x54";

double millimetres(const IniDocument& d, const IniKeys::TextKey& key, double def)
{
    bool ok = false;
    const double v =
        readKey(d, key).trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok ? v : def;
}

// Six significant digits hold a page measure with two decimals, such as 297.25, and leave out
// trailing zeros: 70.0 is written as "70". The decimal sign is a point, which the reading side
// accepts.
QString millimetres(double v)
{
    return QString::number(v, 'g', 6);
}

} // namespace

LabelSettings LabelSettings::read(const IniFile& ini)
{
    const IniDocument d = ini.read();
    LabelSettings s;
    s.bookSheet = readKey(d, IniKeys::EtikettenBogen, QString::fromLatin1(DefaultBookSheet));
    s.cardSheet = readKey(d, IniKeys::EtikettenAusweisBogen, QString::fromLatin1(DefaultCardSheet));
    // A default layout supplies the fallback measures, so they are kept in one place, in
    // LabelSheet.h.
    const LabelSheet::Layout def;
    s.free.columns = readKey(d, IniKeys::EtikettenFreiSpalten);
    s.free.rows = readKey(d, IniKeys::EtikettenFreiZeilen);
    s.free.labelWidth = millimetres(d, IniKeys::EtikettenFreiBreite, def.labelWidth);
    s.free.labelHeight = millimetres(d, IniKeys::EtikettenFreiHoehe, def.labelHeight);
    s.free.marginLeft = millimetres(d, IniKeys::EtikettenFreiRandLinks, def.marginLeft);
    s.free.marginTop = millimetres(d, IniKeys::EtikettenFreiRandOben, def.marginTop);
    s.free.gapX = millimetres(d, IniKeys::EtikettenFreiAbstandWaagerecht, def.gapX);
    s.free.gapY = millimetres(d, IniKeys::EtikettenFreiAbstandSenkrecht, def.gapY);
    // Any number other than 1 is read as Barcode, so an unknown value in the file still gives a
    // usable kind.
    s.bookKind = readKey(d, IniKeys::EtikettenArt) == 1 ? LabelPages::Kind::Spine
                                                        : LabelPages::Kind::Barcode;
    s.title = readKey(d, IniKeys::EtikettenTitel);
    s.author = readKey(d, IniKeys::EtikettenVerfasser);
    s.libraryName = readKey(d, IniKeys::EtikettenBibliotheksnameDrucken);
    s.library = readKey(d, IniKeys::Bibliotheksname);
    return s;
}

bool LabelSettings::write(const IniFile& ini, QString* error) const
{
    return ini.update(
        [this](IniDocument& d) {
            writeKey(d, IniKeys::EtikettenBogen, bookSheet);
            writeKey(d, IniKeys::EtikettenAusweisBogen, cardSheet);
            writeKey(d, IniKeys::EtikettenFreiSpalten, free.columns);
            writeKey(d, IniKeys::EtikettenFreiZeilen, free.rows);
            writeKey(d, IniKeys::EtikettenFreiBreite, millimetres(free.labelWidth));
            writeKey(d, IniKeys::EtikettenFreiHoehe, millimetres(free.labelHeight));
            writeKey(d, IniKeys::EtikettenFreiRandLinks, millimetres(free.marginLeft));
            writeKey(d, IniKeys::EtikettenFreiRandOben, millimetres(free.marginTop));
            writeKey(d, IniKeys::EtikettenFreiAbstandWaagerecht, millimetres(free.gapX));
            writeKey(d, IniKeys::EtikettenFreiAbstandSenkrecht, millimetres(free.gapY));
            writeKey(d, IniKeys::EtikettenArt, bookKind == LabelPages::Kind::Spine ? 1 : 0);
            writeKey(d, IniKeys::EtikettenTitel, title);
            writeKey(d, IniKeys::EtikettenVerfasser, author);
            writeKey(d, IniKeys::EtikettenBibliotheksnameDrucken, libraryName);
            writeKey(d, IniKeys::Bibliotheksname, library);
        },
        error);
}
