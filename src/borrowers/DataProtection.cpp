/*
 * Strips the borrower from returned loans once a retention period is over, removes persons who
 * have been inactive for years, and writes out what is stored about one person. A loan is
 * anonymised by setting its PersonenID to NULL, so the row stays while its link to the person is
 * gone. The settings give months and years, anonymiseBefore and inactiveBefore turn these into a
 * cut-off day, and the counting, listing and changing functions take that day. Both changing
 * functions work in one transaction and report a DbError through Outcome; the reading functions
 * let it pass to their caller.
 */
#include "DataProtection.h"

#include "Database.h"
#include "DbError.h"
#include "IniFile.h"
#include "IniKeys.h"

#include <QLocale>
#include <QSqlQuery>
#include <QStringList>

namespace {

// Keys and days are bound; the statements hold fixed text only. Days are
// bound as 'yyyy-mm-dd' text, which a file compares as its dates are stored
// and a server takes as dates.
constexpr char SqlCountDue[] =
    "SELECT count(*) FROM Transaktionen WHERE RueckgabeDatum IS NOT NULL "
    "AND RueckgabeDatum < ? AND PersonenID IS NOT NULL;";
// Has the same condition as SqlCountDue, so the count shown beforehand and the rows changed follow
// one rule. Rows already without a person are left out, so a second run with the same day does not
// count them again.
constexpr char SqlAnonymiseDue[] =
    "UPDATE Transaktionen SET PersonenID = NULL WHERE RueckgabeDatum IS NOT NULL "
    "AND RueckgabeDatum < ? AND PersonenID IS NOT NULL;";

// A person is inactive while no loan of theirs is open and none was lent,
// extended or returned on or after the day, and the record was not changed
// on or after it. The same rule lists them and guards each deletion.
#define LESARIE_INACTIVE_RULE                                                                      \
    "NOT EXISTS (SELECT 1 FROM Transaktionen AS T WHERE T.PersonenID = P.PersonenID "              \
    "AND (T.RueckgabeDatum IS NULL OR T.TransaktDatum >= ? OR T.RueckgabeDatum >= ?)) "            \
    "AND (P.Aenderungsdatum IS NULL OR P.Aenderungsdatum < ?)"
// The last days of each listed person. The file looks them up in the index
// of each person's loans; a server would answer a max() per person by
// walking the date index of all loans backwards for each of them, so there
// they come from one pass over the loans grouped by person.
constexpr Database::Dialect SqlInactive{
    "SELECT P.PersonenID, P.PersonenNr, P.Nachname, P.Vorname, P.Postleitzahl, P.Ort, "
    "P.Aenderungsdatum, "
    "(SELECT max(T.TransaktDatum) FROM Transaktionen AS T WHERE T.PersonenID = P.PersonenID), "
    "(SELECT max(T.RueckgabeDatum) FROM Transaktionen AS T WHERE T.PersonenID = P.PersonenID) "
    "FROM Personen AS P WHERE " LESARIE_INACTIVE_RULE ";",
    "SELECT P.PersonenID, P.PersonenNr, P.Nachname, P.Vorname, P.Postleitzahl, P.Ort, "
    "P.Aenderungsdatum, L.Geliehen, L.Zurueck "
    "FROM Personen AS P LEFT JOIN (SELECT PersonenID, max(TransaktDatum) AS Geliehen, "
    "max(RueckgabeDatum) AS Zurueck FROM Transaktionen WHERE PersonenID IS NOT NULL "
    "GROUP BY PersonenID) AS L ON L.PersonenID = P.PersonenID "
    "WHERE " LESARIE_INACTIVE_RULE ";"};
// Takes the key first and then the same day three times, once for each placeholder of the rule.
// The result is 1 while the person may be deleted and 0 otherwise.
constexpr char SqlStillInactive[] =
    "SELECT count(*) FROM Personen AS P WHERE P.PersonenID = ? AND " LESARIE_INACTIVE_RULE ";";
#undef LESARIE_INACTIVE_RULE
// Leaves open loans with their borrower. deleteInactivePersons runs it only after SqlStillInactive
// has found no open loan, so afterwards no loan refers to the person.
constexpr char SqlAnonymisePerson[] =
    "UPDATE Transaktionen SET PersonenID = NULL WHERE PersonenID = ? "
    "AND RueckgabeDatum IS NOT NULL;";
constexpr char SqlDeletePerson[] = "DELETE FROM Personen WHERE PersonenID = ?;";

// The column order is fixed by the readers: personReport pairs columns 0 to 11 with its captions
// by position, and personName takes 0, 1 and 2.
constexpr char SqlPerson[] =
    "SELECT PersonenNr, Vorname, Nachname, Strasse, HausNr, Postleitzahl, Ort, TelefonVorwahl, "
    "TelefonNachwahl, Email, Aenderungsdatum, Bemerkungen FROM Personen WHERE PersonenID = ?;";
// The LEFT JOIN keeps loans whose book record is gone. O.ObjektID is NULL for those, and bookLine
// recognises them by it.
constexpr char SqlLoansOfPerson[] =
    "SELECT T.TransaktDatum, T.RueckgabeDatum, O.Buchnummer, O.Titel, O.Verfasser, "
    "O.ObjektID FROM Transaktionen AS T LEFT JOIN Objekte AS O ON O.ObjektID = T.ObjektID "
    "WHERE T.PersonenID = ? ORDER BY T.TransaktDatum, T.TransaktID;";
// The reminders, where the library keeps them: the person is the loan's.
constexpr char SqlRemindersOfPerson[] =
    "SELECT M.Stufe, M.Mahndatum, M.Versandart, O.Buchnummer, O.Titel, O.ObjektID "
    "FROM Mahnungen AS M INNER JOIN Transaktionen AS T ON T.TransaktID = M.TransaktID "
    "LEFT JOIN Objekte AS O ON O.ObjektID = T.ObjektID "
    "WHERE T.PersonenID = ? ORDER BY M.Mahndatum, M.MahnungID;";
// The inner LIMIT 1 lets the search end at the first loan without a person, so the result is 0 or
// 1 and not the number of such loans.
constexpr char SqlAnonymisedExist[] =
    "SELECT count(*) FROM (SELECT 1 FROM Transaktionen WHERE PersonenID IS NULL LIMIT 1) AS x;";

constexpr char RemindersTable[] = "Mahnungen";

// Pads to fixed width so that comparing texts orders them like dates: 7 March 2024 becomes
// 2024-03-07, which sorts before 2024-11-01. An invalid date would become 0000-00-00; countDue and
// anonymiseReturnedLoans test for that before calling.
QString dayText(const QDate& d)
{
    return QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
}

// A stored day: a date on a server, 'yyyy-mm-dd' text in a file.
QDate storedDay(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return {};
    if (v.typeId() == QMetaType::QDate)
        return v.toDate();
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().date();
    // Ten characters are the date part, so "2024-03-07 00:00:00" gives 7 March 2024. Text that is
    // no ISO date gives an invalid date, which shown() turns into an empty text.
    return QDate::fromString(v.toString().left(10), Qt::ISODate);
}

QString shown(const QDate& d)
{
    return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

// A person number is a whole number kept as a real.
QString shownNumber(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return {};
    bool ok = false;
    const double d = v.toDouble(&ok);
    // A value of 12.0 is shown as "12". A fraction such as 12.5, or text that is no number, falls
    // through to its own text unchanged.
    if (ok && d == double(qlonglong(d)))
        return QString::number(qlonglong(d));
    return v.toString();
}

// Blank parts are dropped together with their glue, so a surname without a first name gives
// "Muster" and not "Muster, ".
QString joined(const QStringList& parts, const QString& glue)
{
    QStringList kept;
    for (const QString& p : parts)
        if (!p.trimmed().isEmpty())
            kept << p.trimmed();
    return kept.join(glue);
}

// Puts the number in German grouping before the matching word form: 1 gives "1 Person wurde", 1234
// gives "1.234 Personen wurden". The words are read as UTF-8.
QString count(qlonglong n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(QLocale(QLocale::German).toString(n),
                                       QString::fromUtf8(n == 1 ? one : many));
}

// "6 Monaten", "einem Jahr", "2 Jahren", as in "vor mehr als …".
QString durationDative(int months)
{
    // Whole years are named as years and anything else as months: 24 gives "2 Jahren", 18 gives
    // "18 Monaten". Expects a positive number; historyNote handles zero and negative values
    // itself.
    if (months % 12 == 0)
        return months == 12 ? QStringLiteral("einem Jahr")
                            : QStringLiteral("%1 Jahren").arg(months / 12);
    return months == 1 ? QStringLiteral("einem Monat") : QStringLiteral("%1 Monaten").arg(months);
}

QString bookLine(const QVariant& number, const QVariant& title, const QVariant& author,
                 const QVariant& key)
{
    // The key only tells whether the book record was found by the join; it is not printed.
    if (key.isNull() || !key.isValid())
        return QStringLiteral("(Buch nicht mehr im Bestand)");
    return joined({QStringLiteral("Buch-Nr ") + number.toString() + QLatin1Char(':'),
                   joined({title.toString(), author.toString()}, QStringLiteral(" – "))},
                  QStringLiteral(" "));
}

// personReport must ask this before it runs SqlRemindersOfPerson, because a library without the
// table could not answer that statement. Upper and lower case in the table name do not matter.
bool hasReminders(Database& db)
{
    for (const QString& t : db.userTables())
        if (t.compare(QLatin1String(RemindersTable), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

namespace DataProtection {

// The months here are what the settings store: 0 means at once, and Never stands for no
// anonymising. retentionText searches this list too, so a changed wording shows up in both places.
QList<RetentionChoice> retentionChoices()
{
    return {{QStringLiteral("nach Rückgabe sofort"), 0},
            {QStringLiteral("nach 3 Monaten"), 3},
            {QStringLiteral("nach 6 Monaten"), 6},
            {QStringLiteral("nach 1 Jahr"), 12},
            {QStringLiteral("nach 2 Jahren"), 24},
            {QStringLiteral("nach 3 Jahren"), 36},
            {QStringLiteral("nie"), Never}};
}

QString retentionText(int months)
{
    // The list comes first because it holds the singular form "nach 1 Jahr". A value from the
    // settings file that is not in the list is worded below: 48 gives "nach 4 Jahren", 18 gives
    // "nach 18 Monaten".
    for (const RetentionChoice& c : retentionChoices())
        if (c.months == months)
            return c.text;
    if (months < 0)
        return QStringLiteral("nie");
    if (months % 12 == 0)
        return QStringLiteral("nach %1 Jahren").arg(months / 12);
    return QStringLiteral("nach %1 Monaten").arg(months);
}

Settings readSettings(const IniFile& ini)
{
    const IniDocument doc = ini.read();
    Settings s;
    s.retentionMonths = readKey(doc, IniKeys::AnonymisierenNachMonaten);
    // Every negative number counts as Never, so later code needs to test only the sign.
    if (s.retentionMonths < 0)
        s.retentionMonths = Never;
    s.inactiveYears = readKey(doc, IniKeys::InaktivNachJahren);
    // Zero or a negative number of years falls back to the default here, whereas writeSettings
    // raises such a value to 1.
    if (s.inactiveYears < 1)
        s.inactiveYears = IniKeys::InaktivNachJahren.def;
    return s;
}

bool writeSettings(const IniFile& ini, const Settings& s, QString* error)
{
    // Both keys are set within one update, and its result and error text go to the caller as they
    // are.
    return ini.update(
        [&](IniDocument& doc) {
            writeKey(doc, IniKeys::AnonymisierenNachMonaten,
                     s.retentionMonths < 0 ? Never : s.retentionMonths);
            writeKey(doc, IniKeys::InaktivNachJahren, qMax(1, s.inactiveYears));
        },
        error);
}

// The result is the first day that is kept, as the statements compare with "less than". With 3
// months on 31 May 2024 it is 29 February 2024, because addMonths moves to the last day of a
// shorter month, and a loan returned that day stays. An invalid date means that nothing is ever
// due.
QDate anonymiseBefore(const QDate& today, int retentionMonths)
{
    if (retentionMonths < 0)
        return {};
    // "Sofort" takes the loans returned today as well.
    return retentionMonths == 0 ? today.addDays(1) : today.addMonths(-retentionMonths);
}

QDate inactiveBefore(const QDate& today, int inactiveYears)
{
    // At least one year is taken off, so a value of 0 or less cannot move the day to today or into
    // the future.
    return today.addYears(-qMax(1, inactiveYears));
}

// With 3 persons, 12 loans and 1 skipped, the text names all three numbers; the skipped persons
// are mentioned only when there are some. On failure the counts are left out and only the error is
// given.
QString Outcome::summary() const
{
    if (!ok)
        return QStringLiteral("Es wurde nichts geändert.\r\r") + error;
    QStringList parts;
    if (deletion)
        parts << QStringLiteral("Gelöschte Personen: %1.").arg(persons);
    parts << QStringLiteral("Anonymisierte Ausleihen: %1.").arg(loans);
    if (skipped > 0)
        parts << count(skipped, "Person wurde", "Personen wurden") +
                     QStringLiteral(" behalten: sie haben inzwischen ausgeliehen, ein Buch "
                                    "entliehen oder ihre Daten wurden geändert.");
    return parts.join(QLatin1Char(' '));
}

qlonglong countDue(Database& db, const QDate& before)
{
    // An invalid day is what anonymiseBefore returns for "nie", so nothing is due and the database
    // is not asked.
    if (!before.isValid())
        return 0;
    return db.scalar(QString::fromLatin1(SqlCountDue), {dayText(before)}).toLongLong();
}

Outcome anonymiseReturnedLoans(Database& db, const QDate& before)
{
    Outcome o;
    if (!before.isValid())
        return o;
    try {
        Database::Transaction t(db);
        QSqlQuery q = db.query(QString::fromLatin1(SqlAnonymiseDue), {dayText(before)});
        // Qt reports -1 when the number of rows is unknown; that counts as 0.
        o.loans = qMax(0, q.numRowsAffected());
        // Releases the statement before the transaction is committed.
        q.finish();
        t.commit();
    } catch (const DbError& e) {
        // Discards counts gathered before the failure, since the summary then says that nothing
        // was changed.
        o = Outcome{};
        o.ok = false;
        o.error = QStringLiteral("Datenbankfehler :\r") + e.message();
    }
    return o;
}

QList<InactivePerson> inactivePersons(Database& db, const QDate& before)
{
    const QString day = dayText(before);
    // The day is bound once for the lending, the return and the change date. Both dialect texts
    // have these three placeholders and the same nine columns, so the loop below serves a file and
    // a server alike.
    QSqlQuery q = db.query(SqlInactive, {day, day, day});
    QList<InactivePerson> out;
    while (q.next()) {
        InactivePerson p;
        p.key = q.value(0).toLongLong();
        p.number = shownNumber(q.value(1));
        p.name = joined({q.value(2).toString(), q.value(3).toString()}, QStringLiteral(", "));
        p.place = joined({q.value(4).toString(), q.value(5).toString()}, QStringLiteral(" "));
        p.changed = storedDay(q.value(6));
        // An invalid date sorts before every valid one, so the later known day wins. It stays
        // invalid for a person without loans, which includes one whose loans have all been
        // anonymised.
        p.lastActivity = qMax(storedDay(q.value(7)), storedDay(q.value(8)));
        out << p;
    }
    // The statements have no ORDER BY; names are sorted by the rules of the user's locale, and
    // equal names by key so that their order is the same each time.
    std::sort(out.begin(), out.end(), [](const InactivePerson& a, const InactivePerson& b) {
        const int c = QString::localeAwareCompare(a.name, b.name);
        return c != 0 ? c < 0 : a.key < b.key;
    });
    return out;
}

// Expects keys from inactivePersons and the same cut-off day. The commit comes after the last key,
// so the whole selection belongs to one transaction.
Outcome deleteInactivePersons(Database& db, const QList<qlonglong>& keys, const QDate& before)
{
    Outcome o;
    o.deletion = true;
    const QString day = dayText(before);
    try {
        Database::Transaction t(db);
        for (qlonglong key : keys) {
            // Looked at again inside the transaction: the person may have
            // borrowed at another desk since the list was shown.
            if (db.scalar(QString::fromLatin1(SqlStillInactive), {key, day, day, day})
                    .toLongLong() == 0) {
                // A key that occurs twice, or whose person is already gone, also gives a count of
                // 0 and ends up here.
                ++o.skipped;
                continue;
            }
            // Runs before the deletion so that no loan is left pointing at a person who no longer
            // exists.
            QSqlQuery loans = db.query(QString::fromLatin1(SqlAnonymisePerson), {key});
            o.loans += qMax(0, loans.numRowsAffected());
            loans.finish();
            QSqlQuery del = db.query(QString::fromLatin1(SqlDeletePerson), {key});
            o.persons += qMax(0, del.numRowsAffected());
            del.finish();
        }
        t.commit();
    } catch (const DbError& e) {
        o = Outcome{};
        o.deletion = true;
        o.ok = false;
        o.error = QStringLiteral("Datenbankfehler :\r") + e.message();
    }
    return o;
}

QString personReport(Database& db, qlonglong personKey, const QDateTime& now)
{
    QSqlQuery p = db.query(QString::fromLatin1(SqlPerson), {personKey});
    // An unknown key gives an empty text instead of a report with empty fields.
    if (!p.next())
        return {};
    QStringList out;
    out << QStringLiteral("Auskunft über die gespeicherten Daten einer Person")
        << QStringLiteral("Erstellt am %1 um %2 Uhr")
               .arg(now.date().toString(QStringLiteral("dd.MM.yyyy")),
                    now.time().toString(QStringLiteral("HH:mm")))
        << QString() << QStringLiteral("Personendaten");
    const char* const captions[] = {"Personen-Nr", "Vorname",         "Nachname",
                                    "Straße",      "Hausnummer",      "Postleitzahl",
                                    "Ort",         "Telefon-Vorwahl", "Telefon-Nummer",
                                    "E-Mail",      "Letzte Änderung", "Bemerkungen"};
    // The limit matches the captions and the columns of SqlPerson; a new column has to be added in
    // all three. Positions 0 and 10 need their own formatting as number and date.
    for (int i = 0; i < 12; ++i) {
        QString value;
        if (i == 0)
            value = shownNumber(p.value(0));
        else if (i == 10)
            value = shown(storedDay(p.value(10)));
        else
            value = p.value(i).toString();
        // A remark of several lines stays readable, indented under its caption.
        value.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        // Comes after the replacement of "\r\n", otherwise each such pair would turn into two line
        // breaks.
        value.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        value.replace(QLatin1Char('\n'), QLatin1String("\n    "));
        // Both texts go into one arg call, so a "%1" inside a remark is printed as it is and not
        // taken for a placeholder.
        out << QStringLiteral("  %1: %2").arg(QString::fromUtf8(captions[i]), value);
    }
    p.finish();

    QStringList open, returned;
    QSqlQuery l = db.query(QString::fromLatin1(SqlLoansOfPerson), {personKey});
    while (l.next()) {
        const QString book = bookLine(l.value(2), l.value(3), l.value(4), l.value(5));
        const QDate lent = storedDay(l.value(0));
        // A loan is open exactly when its return date is NULL, the same test the statements use.
        if (l.isNull(1))
            open << QStringLiteral("  %1, ausgeliehen am %2").arg(book, shown(lent));
        else
            returned << QStringLiteral("  %1, ausgeliehen am %2, zurückgegeben am %3")
                            .arg(book, shown(lent), shown(storedDay(l.value(1))));
    }
    l.finish();
    out << QString() << QStringLiteral("Offene Ausleihen: %1").arg(open.size());
    out << open;
    out << QString() << QStringLiteral("Zurückgegebene Ausleihen: %1").arg(returned.size());
    out << returned;
    out << QStringLiteral("  Zurückgegebene Ausleihen, die nach den Einstellungen der Bibliothek "
                          "anonymisiert wurden, sind keiner Person mehr zugeordnet und darum "
                          "hier nicht enthalten.");

    out << QString();
    if (hasReminders(db)) {
        QStringList reminders;
        // Reaches the person through the loan, so reminders of anonymised loans no longer appear.
        // The author is not selected, which is why bookLine gets an empty value for it.
        QSqlQuery m = db.query(QString::fromLatin1(SqlRemindersOfPerson), {personKey});
        while (m.next())
            reminders << QStringLiteral("  %1. Mahnung vom %2 (%3) zu %4")
                             .arg(m.value(0).toString(), shown(storedDay(m.value(1))),
                                  m.value(2).toString().trimmed().isEmpty()
                                      ? QStringLiteral("ohne Versandart")
                                      : m.value(2).toString().trimmed(),
                                  bookLine(m.value(3), m.value(4), QVariant(), m.value(5)));
        m.finish();
        out << QStringLiteral("Mahnungen: %1").arg(reminders.size()) << reminders;
    } else {
        out << QStringLiteral("Mahnungen: keine (die Bibliothek führt keine Mahnungen)");
    }
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString personName(Database& db, qlonglong personKey)
{
    QSqlQuery p = db.query(QString::fromLatin1(SqlPerson), {personKey});
    if (!p.next())
        return {};
    // Gives "Muster, Eva (Personen-Nr 12)"; the surname is column 2 and the first name column 1.
    return joined({joined({p.value(2).toString(), p.value(1).toString()}, QStringLiteral(", ")),
                   QStringLiteral("(Personen-Nr %1)").arg(shownNumber(p.value(0)))},
                  QStringLiteral(" "));
}

QString historyNote(Database& db, const Settings& s)
{
    // Without any loan lacking a person there is nothing to explain, whatever the settings say.
    if (db.scalar(QString::fromLatin1(SqlAnonymisedExist)).toLongLong() == 0)
        return {};
    if (s.retentionMonths == 0)
        return QStringLiteral("Zurückgegebene Ausleihen werden anonymisiert und sind hier nicht "
                              "aufgeführt.");
    if (s.retentionMonths > 0)
        return QStringLiteral("Ausleihen, die vor mehr als %1 zurückgegeben wurden, sind "
                              "anonymisiert und hier nicht aufgeführt.")
            .arg(durationDative(s.retentionMonths));
    // Reached when anonymising is switched off but loans without a person exist; no period can be
    // named for them.
    return QStringLiteral("Frühere Ausleihen wurden anonymisiert und sind hier nicht aufgeführt.");
}

} // namespace DataProtection
