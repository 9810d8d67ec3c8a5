/*
 * Lays out reminder letters in millimetres and paints them on a printer, a PDF or an image.
 * compose() fills the templates into a Letter; paint() and renderFirstPage() each set up a painter
 * and a Sheet, which converts millimetres to device pixels, and hand over to paintLetter(). That
 * method places the fixed parts, then lets the body flow down the page, calling the caller's
 * `newPage` when a paragraph no longer fits. Preview and print therefore share one layout.
 */
#include "ReminderLetters.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPen>

namespace ReminderLetters {
namespace {

constexpr double PageWidth = 210.0;
constexpr double PageHeight = 297.0;

QFont letterFont(double points, bool bold = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    // Lets Qt choose another sans-serif font where DejaVu Sans is not installed.
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// Paints in millimetres on a device of any resolution; fonts keep their
// point sizes because the painter itself is not scaled.
class Sheet
{
public:
    Sheet(QPainter& p, double pxPerMm) : m_p(p), m_s(pxPerMm) {}
    // At 300 dpi a millimetre is 300 / 25.4 = 11.81 pixels, so 25 mm become about 295.
    double px(double mm) const { return mm * m_s; }
    QRectF rect(double x, double y, double w, double h) const
    {
        return QRectF(px(x), px(y), px(w), px(h));
    }
    // Height in mm of `text` set in `font` within `width` mm.
    double height(const QString& text, const QFont& font, double width) const
    {
        m_p.setFont(font);
        // The flags must stay the same as the defaults of text(), otherwise the text would wrap
        // differently when drawn than when measured.
        const QRectF r = m_p.boundingRect(QRectF(0, 0, px(width), px(1000)),
                                          Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
        return r.height() / m_s;
    }
    void text(double x, double y, double w, double h, const QString& text, const QFont& font,
              int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap)
    {
        m_p.setFont(font);
        m_p.drawText(rect(x, y, w, h), flags, text);
    }
    void line(double x1, double y1, double x2, double y2, double widthMm)
    {
        m_p.setPen(QPen(Qt::black, px(widthMm)));
        m_p.drawLine(QPointF(px(x1), px(y1)), QPointF(px(x2), px(y2)));
    }

private:
    QPainter& m_p;
    double m_s;
};

QString dayText(const QDate& d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

QStringList addressLines(const ReminderRules::Borrower& b)
{
    QStringList lines;
    lines << b.fullName();
    // Trimming copes with missing parts: a street without a number leaves no trailing space, and
    // with both empty the line is dropped, so the address has no gaps.
    const QString street = QString(b.street + QLatin1Char(' ') + b.houseNumber).trimmed();
    if (!street.isEmpty())
        lines << street;
    const QString town = QString(b.postalCode + QLatin1Char(' ') + b.town).trimmed();
    if (!town.isEmpty())
        lines << town;
    return lines;
}

QString oneLine(const QString& lines)
{
    // Blank lines are left out, so "Bücherei\n\nMarkt 1" becomes "Bücherei · Markt 1".
    QStringList parts;
    for (const QString& l : lines.split(QLatin1Char('\n')))
        if (!l.trimmed().isEmpty())
            parts << l.trimmed();
    return parts.join(QStringLiteral(" · "));
}

void paintMarks(Sheet& s)
{
    s.line(4, 105, 9, 105, 0.2);
    s.line(4, 148.5, 11, 148.5, 0.2);
    s.line(4, 210, 9, 210, 0.2);
}

void paintHead(Sheet& s, const ReminderTemplates::Library& library)
{
    // The text width is 210 - 25 - 20 = 165 mm. The name takes 55 % of it and ends at 115.75 mm,
    // clear of the address that starts at 125 mm.
    const double width = PageWidth - TextLeft - TextRight;
    s.text(TextLeft, 12, width * 0.55, 20, library.name.trimmed(), letterFont(14, true));
    s.text(InfoBlockLeft, 12, PageWidth - TextRight - InfoBlockLeft, 30, library.address.trimmed(),
           letterFont(8.5));
}

// The first page's address field and information block.
void paintAddress(Sheet& s, const Letter& letter, const ReminderTemplates::Library& library,
                  const QDate& today)
{
    const double inner = TextLeft - AddressFieldLeft; // 5 mm inside the window
    QString returnLine = oneLine(library.name + QLatin1Char('\n') + library.address);
    s.text(AddressFieldLeft + inner, AddressFieldTop + 1.2, AddressFieldWidth - inner,
           ReturnZoneHeight, returnLine, letterFont(6.5),
           Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine);
    s.line(AddressFieldLeft + inner, AddressFieldTop + ReturnZoneHeight - 0.6,
           AddressFieldLeft + AddressFieldWidth - 2, AddressFieldTop + ReturnZoneHeight - 0.6, 0.1);
    // 45 + 5 + 12.7 = 62.7 mm from the top, which leaves 27.3 mm down to the field's lower edge at
    // 90 mm.
    const double zoneTop = AddressFieldTop + ReturnZoneHeight + NoteZoneHeight;
    s.text(AddressFieldLeft + inner, zoneTop, AddressFieldWidth - inner - 2,
           AddressFieldTop + AddressFieldHeight - zoneTop,
           addressLines(letter.borrower).join(QLatin1Char('\n')), letterFont(10));

    QStringList info;
    info << QStringLiteral("Datum: ") + dayText(today);
    if (!letter.borrower.personNumber.isEmpty())
        info << QStringLiteral("Personen-Nr.: ") + letter.borrower.personNumber;
    info << ReminderTemplates::levelName(letter.borrower.level);
    s.text(InfoBlockLeft, InfoBlockTop, PageWidth - TextRight - InfoBlockLeft, 40,
           info.join(QLatin1Char('\n')), letterFont(9));
}

// Paints one letter from its first page on; `newPage` starts each further
// page, or answers false to end the letter there. Answers the number of
// pages.
int paintLetter(Sheet& s, const Letter& letter, const ReminderTemplates::Library& library,
                const QDate& today, const std::function<bool()>& newPage)
{
    const double width = PageWidth - TextLeft - TextRight;
    paintMarks(s);
    paintHead(s, library);
    paintAddress(s, letter, library, today);
    const QFont subject = letterFont(11, true);
    const QFont body = letterFont(10);
    double y = SubjectTop;
    const double sh = s.height(letter.subject, subject, width);
    // The extra millimetre leaves room for rounding between measuring and drawing.
    s.text(TextLeft, y, width, sh + 1, letter.subject, subject);
    y += sh + 8;
    int pages = 1;
    const QStringList paragraphs = letter.body.split(QLatin1Char('\n'));
    const double lineHeight = s.height(QStringLiteral("Äg"), body, width);
    for (const QString& para : paragraphs) {
        // An empty paragraph has no text to measure, so it moves down by one line of body text. It
        // never starts a page itself.
        if (para.trimmed().isEmpty()) {
            y += lineHeight;
            continue;
        }
        const double h = s.height(para, body, width);
        // Paragraphs move to the next page whole: one of 10 mm at y = 270 would end at 280, beyond
        // 277. Text restarts at 30 mm there, so at 40 mm or less a further break would gain hardly
        // any room, and the paragraph stays.
        if (y + h > TextBottom && y > 40) {
            if (!newPage())
                return pages;
            // Counted before the heading is painted, so the second page reads "Seite 2".
            ++pages;
            paintMarks(s);
            s.text(TextLeft, 15, width, 8,
                   letter.borrower.fullName() + QStringLiteral(" – ") +
                       ReminderTemplates::levelName(letter.borrower.level) +
                       QStringLiteral(", Seite %1").arg(pages),
                   letterFont(8.5));
            y = 30;
        }
        s.text(TextLeft, y, width, h + 1, para, body);
        y += h;
    }
    return pages;
}

} // namespace

Letter compose(const ReminderRules::Borrower& b, const QString& textTemplate,
               const QString& subjectTemplate, const ReminderTemplates::Library& library,
               const QDate& today)
{
    Letter l;
    l.borrower = b;
    // The subject is a single heading, so line breaks from the template or the filled-in values
    // become spaces.
    l.subject = ReminderTemplates::fill(subjectTemplate, b, library, today)
                    .replace(QLatin1Char('\n'), QLatin1Char(' '))
                    .trimmed();
    l.body = ReminderTemplates::fill(textTemplate, b, library, today);
    return l;
}

QString paint(QPagedPaintDevice& device, const QList<Letter>& letters,
              const ReminderTemplates::Library& library, const QDate& today,
              const Progress& progress)
{
    if (letters.isEmpty())
        return QStringLiteral("Es ist kein Brief zu drucken.");
    // Set before the painter begins, since the layout of a page already being painted can no
    // longer change.
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    QPainter painter;
    if (!painter.begin(&device))
        return QStringLiteral("Der Druck konnte nicht begonnen werden.");
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QPageLayout pl = device.pageLayout();
    // One factor from the horizontal resolution serves both axes.
    const double scale = device.logicalDpiX() / 25.4;
    // If the device keeps a left margin of 4 mm, paintMm.left() is 4 and the origin moves by 0 - 4
    // mm, so that x = 20 lies 20 mm from the paper's edge again.
    const QRectF paintMm = pl.paintRect(QPageLayout::Millimeter);
    const QRectF fullMm = pl.fullRect(QPageLayout::Millimeter);
    // A printer that cannot print to the edge moves the origin to its
    // printable area; the envelope's window is measured from the paper.
    painter.translate((fullMm.left() - paintMm.left()) * scale,
                      (fullMm.top() - paintMm.top()) * scale);
    Sheet sheet(painter, scale);
    auto newPage = [&device] { return device.newPage(); };
    const int total = int(letters.size());
    for (int i = 0; i < total; ++i) {
        // begin() has already opened the first page; every later letter starts on a new one.
        if (i > 0)
            device.newPage();
        paintLetter(sheet, letters[i], library, today, newPage);
        // Asked after the last letter too, so a cancel at that point is still answered as
        // cancelled.
        if (progress && !progress(i + 1, total)) {
            painter.end();
            return QStringLiteral("Der Druck der Briefe wurde abgebrochen.");
        }
    }
    // Finishing the output can still fail, so end() is called here for its result instead of being
    // left to the destructor.
    if (!painter.end())
        return QStringLiteral("Die Briefe konnten nicht vollständig geschrieben werden.");
    return {};
}

QImage renderFirstPage(const Letter& letter, const ReminderTemplates::Library& library,
                       const QDate& today, double dpi)
{
    const double scale = dpi / 25.4;
    // Fractions of a pixel are cut off: at 96 dpi the page of 793.7 x 1122.5 pixels becomes 793 x
    // 1122.
    QImage image(int(PageWidth * scale), int(PageHeight * scale), QImage::Format_RGB32);
    // Fonts are sized in points, so the image must carry the same resolution as `scale`; otherwise
    // the text would not match the millimetre layout.
    image.setDotsPerMeterX(int(scale * 1000));
    image.setDotsPerMeterY(int(scale * 1000));
    // A new QImage has undefined contents, so the paper is painted white first.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    Sheet sheet(painter, scale);
    // Only the first page is shown.
    paintLetter(sheet, letter, library, today, [] { return false; });
    return image;
}

} // namespace ReminderLetters
