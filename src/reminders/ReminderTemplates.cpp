/*
 * Holds the built-in reminder texts, checks templates for placeholders and fills them in for one
 * borrower. The table of placeholders drives the check, while fill() has its own map from the same
 * names to the values, so the two must agree. unknownPlaceholders() is meant to run before fill(),
 * because fill() reports nothing and copies what it does not know unchanged. The functions keep no
 * state between calls.
 */
#include "ReminderTemplates.h"

#include <QHash>

namespace ReminderTemplates {

// Each name needs an entry in the `values` map of fill(): a name listed only here would pass the
// check and then appear in the letter with its braces. The meanings are UTF-8 and need fromUtf8;
// the names are compared as Latin-1, so they stay plain ASCII.
const Placeholder Placeholders[11] = {
    {"Anrede", "„Guten Tag Vorname Nachname“"},
    {"Name", "Vorname und Nachname"},
    {"Vorname", "Vorname"},
    {"Nachname", "Nachname"},
    {"Anschrift", "Straße, Hausnummer, PLZ und Ort"},
    {"Buecherliste", "die überfälligen Bücher mit Buch-Nr., Titel, Ausleihdatum, Tagen"},
    {"Stufe", "„1. Mahnung“, „2. Mahnung“ oder „3. Mahnung“"},
    {"Datum", "das heutige Datum"},
    {"Bibliothek", "der Name der Bibliothek"},
    {"BibliothekAnschrift", "die Anschrift der Bibliothek"},
    {"Unterschrift", "die Unterschrift"},
};

namespace {

QString utf8(const char* s)
{
    return QString::fromUtf8(s);
}

bool known(const QString& name)
{
    for (const Placeholder& p : Placeholders)
        if (name == QLatin1String(p.name))
            return true;
    return false;
}

QString day(const QDate& d)
{
    return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

} // namespace

// Levels other than 2 and 3 get the text of the first reminder, so the result is never empty.
QString defaultText(int level)
{
    switch (level) {
    case 2:
        return utf8("Guten Tag {Name},\n\n"
                    "vor einigen Tagen haben wir Sie an die folgenden Bücher erinnert. Leider "
                    "sind sie noch nicht zurückgekommen:\n\n"
                    "{Buecherliste}\n\n"
                    "Bitte bringen Sie die Bücher in den nächsten Tagen zurück oder melden Sie "
                    "sich bei uns, wenn Sie sie länger brauchen.\n\n"
                    "Mit freundlichen Grüßen\n{Unterschrift}");
    case 3:
        return utf8("Guten Tag {Name},\n\n"
                    "trotz zweier Erinnerungen sind die folgenden Bücher noch nicht "
                    "zurückgegeben:\n\n"
                    "{Buecherliste}\n\n"
                    "Bitte geben Sie die Bücher umgehend zurück. Sollten sie verloren gegangen "
                    "sein, sprechen Sie uns bitte an, damit wir gemeinsam eine Lösung finden.\n\n"
                    "Mit freundlichen Grüßen\n{Unterschrift}");
    default:
        return utf8("Guten Tag {Name},\n\n"
                    "die Leihfrist der folgenden Bücher ist abgelaufen:\n\n"
                    "{Buecherliste}\n\n"
                    "Bitte bringen Sie die Bücher bald zurück oder verlängern Sie die Ausleihe "
                    "bei uns. Sollten Sie die Bücher schon zurückgegeben haben, betrachten Sie "
                    "dieses Schreiben bitte als gegenstandslos.\n\n"
                    "Mit freundlichen Grüßen\n{Unterschrift}");
    }
}

QString defaultSubject()
{
    return utf8("{Stufe}: überfällige Bücher der {Bibliothek}");
}

// Walks the text once, and each round moves `i` forward. In "{Nmae}" the name between the braces
// is not in the table, so the whole piece is listed. "{}" is listed too, and "{name}" as well,
// since case counts.
QStringList unknownPlaceholders(const QString& text)
{
    QStringList unknown;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('}')) {
            unknown << QStringLiteral("}");
            ++i;
            continue;
        }
        if (c != QLatin1Char('{')) {
            ++i;
            continue;
        }
        const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
        const qsizetype nextOpen = text.indexOf(QLatin1Char('{'), i + 1);
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), i + 1);
        // A brace counts as open if no "}" follows, or if another "{" or a line end comes first.
        // Only this one character is skipped: in "{{Name}" the first brace is reported, and the
        // scan then finds {Name} intact.
        if (close < 0 || (nextOpen >= 0 && nextOpen < close) || (lineEnd >= 0 && lineEnd < close)) {
            unknown << QStringLiteral("{");
            ++i;
            continue;
        }
        const QString name = text.mid(i + 1, close - i - 1);
        if (!known(name))
            unknown << text.mid(i, close - i + 1);
        i = close + 1;
    }
    // The same typing error in several places is named once, in the order of first appearance.
    unknown.removeDuplicates();
    return unknown;
}

QString levelName(int level)
{
    return QString::number(level) + QStringLiteral(". Mahnung");
}

QStringList bookLines(const ReminderRules::Borrower& b)
{
    QStringList lines;
    for (const ReminderRules::RemindedLoan& l : b.loans) {
        QString line =
            QStringLiteral("Buch-Nr. ") + l.bookNumber + QStringLiteral(": ") + l.title.trimmed();
        if (!l.author.trimmed().isEmpty())
            line += QStringLiteral(" (") + l.author.trimmed() + QLatin1Char(')');
        line += QStringLiteral(", ausgeliehen am ") + day(l.lentOn);
        // arg() works on this literal alone and not on the whole line, so a title that contains
        // "%1" is left as it is.
        line += l.daysOverdue == 1 ? utf8(", 1 Tag überfällig")
                                   : QStringLiteral(", %1 Tage überfällig").arg(l.daysOverdue);
        lines << line;
    }
    return lines;
}

QString fill(const QString& text, const ReminderRules::Borrower& b, const Library& library,
             const QDate& today)
{
    QString street = QString(b.street + QLatin1Char(' ') + b.houseNumber).trimmed();
    QString town = QString(b.postalCode + QLatin1Char(' ') + b.town).trimmed();
    // Empty parts are left out, so a borrower without a street gets "12345 Ort" and not ", 12345
    // Ort".
    QStringList address;
    if (!street.isEmpty())
        address << street;
    if (!town.isEmpty())
        address << town;
    const QHash<QString, QString> values{
        {QStringLiteral("Anrede"), QStringLiteral("Guten Tag ") + b.fullName()},
        {QStringLiteral("Name"), b.fullName()},
        {QStringLiteral("Vorname"), b.firstName},
        {QStringLiteral("Nachname"), b.lastName},
        {QStringLiteral("Anschrift"), address.join(QStringLiteral(", "))},
        {QStringLiteral("Buecherliste"), bookLines(b).join(QLatin1Char('\n'))},
        {QStringLiteral("Stufe"), levelName(b.level)},
        {QStringLiteral("Datum"), day(today)},
        {QStringLiteral("Bibliothek"), library.name.trimmed()},
        {QStringLiteral("BibliothekAnschrift"), library.address.trimmed()},
        {QStringLiteral("Unterschrift"), library.signature.trimmed()},
    };
    // One pass from left to right, so a value that holds braces (a title
    // "{Name}") is never read as a placeholder itself.
    QString out;
    out.reserve(text.size() + 256);
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) == QLatin1Char('{')) {
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
            // indexOf gives -1 when no "}" follows; the brace is then copied like any other
            // character.
            if (close > i) {
                const auto it = values.constFind(text.mid(i + 1, close - i - 1));
                if (it != values.constEnd()) {
                    out += *it;
                    i = close + 1;
                    continue;
                }
            }
        }
        // Reached for plain text and for a "{" that starts no known name. Only one character is
        // copied, so "{{Name}" gives "{" followed by the filled name.
        out += text.at(i);
        ++i;
    }
    return out;
}

} // namespace ReminderTemplates
