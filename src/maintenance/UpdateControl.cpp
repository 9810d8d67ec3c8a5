/*
 * Reads the update's control file, a text of name=value lines, and decides whether it offers
 * something newer than the running program. parse turns the bytes into a ControlFile and stops at
 * the first fault with `error` set, so a caller has to look at `error` before using the other
 * fields. offersNewer and offeredText build on such a parsed file and both prefer the version to
 * the date. archiveName and archiveUrl turn its "url" value into a plain file name and a download
 * address. No state is kept between calls.
 */
#include "UpdateControl.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

namespace UpdateControl {
namespace {

constexpr char DateFormat[] = "dd.MM.yyyy";

// name=value lines of a text, first occurrence of each name (lower case).
struct Lines
{
    QList<QPair<QString, QString>> entries;
    // `name` has to be lower case, as readLines stores the names that way. A missing name and one
    // with an empty value both give an empty text.
    QString value(const char* name) const
    {
        for (const auto& e : entries)
            if (e.first == QLatin1String(name))
                return e.second;
        return {};
    }
    bool has(const QString& name) const
    {
        for (const auto& e : entries)
            if (e.first == name)
                return true;
        return false;
    }
};

// Section headings are skipped like comments, so names from different sections share one list and
// the first one wins. Trimming also removes the carriage return of Windows line ends.
Lines readLines(const QByteArray& bytes)
{
    Lines out;
    QByteArray text = bytes;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('[')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // -1 is a line without "=", 0 one without a name.
        if (eq <= 0)
            continue;
        // Only the first "=" divides: "URL = a.zip?x=1" gives "url" and "a.zip?x=1". An empty
        // value holds its place too, so "url=" followed by "url=a.zip" stays empty.
        const QString name = line.left(eq).trimmed().toLower();
        if (!out.has(name))
            out.entries.append({name, line.mid(eq + 1).trimmed()});
    }
    return out;
}

} // namespace

// Makes none of parse's checks: the value may be empty or unfit as a file name, which archiveName
// then finds out.
QString firstUrlValue(const QByteArray& bytes)
{
    return readLines(bytes).value("url");
}

// One to six groups of one to nine digits: "7.1.0" passes, "7." and "7.1a" do not. Nine digits
// keep each group well within the qlonglong of compareVersions.
bool isVersion(const QString& v)
{
    static const QRegularExpression re(QStringLiteral("^\\d{1,9}(\\.\\d{1,9}){0,5}$"));
    return re.match(v).hasMatch();
}

// Compares group by group as numbers, so "7.10" is above "7.9". Missing groups count as 0, which
// makes "7.1" and "7.1.0" equal. Text that is not a number would count as 0 as well; check with
// isVersion first.
int compareVersions(const QString& a, const QString& b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < qMax(pa.size(), pb.size()); ++i) {
        const qlonglong x = pa.value(i).toLongLong();
        const qlonglong y = pb.value(i).toLongLong();
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

QString archiveName(const QString& url)
{
    QString path = url.trimmed();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Only the path of an address counts, not its query or fragment.
    const QUrl parsed(path);
    // path() also decodes percent signs, so "a%20b.zip" becomes "a b.zip" and is refused below for
    // its space. If there is no path, the text itself is searched for the name.
    if (parsed.isValid() && !parsed.path().isEmpty())
        path = parsed.path();
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // A plain name: it is put on the desktop, and must neither reach into
    // another folder nor be hidden, nor be something the desktop would run.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+-]{0,200}$"));
    // The first character must be a letter or digit, which rules out a leading dot; the whole name
    // has at most 201 characters. A path ending in "/" leaves an empty name and fails here.
    if (!safe.match(name).hasMatch() || !name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return {};
    return name;
}

ControlFile parse(const QByteArray& bytes)
{
    ControlFile c;
    // Tested before the text is split, so an oversized file costs no further work.
    if (bytes.size() > MaxControlFileBytes) {
        c.error = QStringLiteral("Die Steuerdatei ist zu groß.");
        return c;
    }
    const Lines lines = readLines(bytes);
    c.url = lines.value("url");
    const QString version = lines.value("version");
    const QString date = lines.value("datum");
    const QString sha = lines.value("sha256");

    if (c.url.isEmpty()) {
        c.error = QStringLiteral("In der Steuerdatei fehlt die Angabe \"url\".");
        return c;
    }
    if (archiveName(c.url).isEmpty()) {
        c.error =
            QStringLiteral("Die Steuerdatei nennt keinen gültigen ZIP-Dateinamen: %1").arg(c.url);
        return c;
    }
    // A malformed version is an error even if a good date follows; the date does not stand in for
    // it. A malformed date is treated the same way.
    if (!version.isEmpty()) {
        if (!isVersion(version)) {
            c.error =
                QStringLiteral("Die Versionsangabe der Steuerdatei ist ungültig: %1").arg(version);
            return c;
        }
        c.version = version;
    }
    if (!date.isEmpty()) {
        c.date = QDate::fromString(date, QLatin1String(DateFormat));
        if (!c.date.isValid()) {
            c.error = QStringLiteral("Die Datumsangabe der Steuerdatei ist ungültig: %1").arg(date);
            return c;
        }
    }
    // Either one is enough, but offersNewer needs something to compare.
    if (c.version.isEmpty() && !c.date.isValid()) {
        c.error = QStringLiteral("In der Steuerdatei fehlen Version und Datum.");
        return c;
    }
    // Without the checksum a download could not be told from a forged or
    // damaged one; such a file offers nothing.
    if (sha.isEmpty()) {
        c.error = QStringLiteral("In der Steuerdatei fehlt die Prüfsumme (SHA256) der neuen "
                                 "Version. Ohne sie lässt sich die heruntergeladene Datei nicht "
                                 "prüfen; die neue Version wird daher nicht angeboten.");
        return c;
    }
    // fromHex skips characters that are not hex digits without a word, so the form is checked
    // first; 64 digits then give exactly 32 bytes.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!hex.match(sha).hasMatch()) {
        c.error = QStringLiteral("Die Prüfsumme (SHA256) der Steuerdatei ist ungültig.");
        return c;
    }
    c.sha256 = QByteArray::fromHex(sha.toLatin1());
    return c;
}

// With a version in the control file the dates are not looked at: the same version with a later
// date is not newer. A running version or date that cannot be read gives false.
bool offersNewer(const ControlFile& control, const QString& runningVersion,
                 const QDate& runningDate)
{
    if (!control.version.isEmpty())
        return isVersion(runningVersion) && compareVersions(control.version, runningVersion) > 0;
    return control.date.isValid() && runningDate.isValid() && control.date > runningDate;
}

// Follows the same order as offersNewer, so the text names the value that was compared.
QString offeredText(const ControlFile& control)
{
    return control.version.isEmpty() ? control.date.toString(QLatin1String(DateFormat))
                                     : control.version;
}

// A relative value is taken from the control file's own address and inherits its scheme. https is
// accepted in any case, http only if the control file was itself addressed by http, so an https
// control file cannot lead to an unencrypted download. Anything else, or an address without a
// host, gives an empty QUrl.
QUrl archiveUrl(const QUrl& controlUrl, const QString& url)
{
    QString value = url.trimmed();
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QUrl resolved = controlUrl.resolved(QUrl(value));
    const QString scheme = resolved.scheme().toLower();
    if (!resolved.isValid() || resolved.host().isEmpty())
        return {};
    if (scheme == QLatin1String("https"))
        return resolved;
    if (scheme == QLatin1String("http") &&
        controlUrl.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0)
        return resolved;
    return {};
}

} // namespace UpdateControl
