#include "Contingents.h"

#include "BookRemovals.h"
#include "Database.h"
#include "DbError.h"

#include <QLocale>
#include <QSqlQuery>

#include <cmath>

namespace {

// The days and sizes of the contingents. A book number's length counts its
// characters (on both backends); a book without a number belongs to no
// contingent. Days are bound as 'yyyy-mm-dd', which the server takes for a
// date.
constexpr char SqlDays[] = "SELECT DISTINCT Erfassungsdatum FROM Objekte "
                           "WHERE (length(Objekte.Buchnummer)>6) "
                           "ORDER BY Objekte.Erfassungsdatum;";
constexpr char SqlCountBooks[] = "SELECT COUNT(*) as Anzahl FROM Objekte "
                                 "WHERE ((Objekte.Erfassungsdatum=?) "
                                 "AND (length(Objekte.Buchnummer)>6));";
constexpr char SqlCountLentOut[] = "SELECT COUNT(*) as Anzahl FROM Objekte "
                                   "WHERE ((Objekte.Erfassungsdatum=?) "
                                   "AND (length(Objekte.Buchnummer)>6) "
                                   "AND (Objekte.Ausleihstatus<>0));";

// Removal: first the loan rows of the contingent's books, then the books.
constexpr char SqlDeleteLoans[] =
    "DELETE FROM Transaktionen WHERE Transaktionen.ObjektID IN "
    "(SELECT Objekte.ObjektID FROM Objekte WHERE ((Objekte.Erfassungsdatum=?) "
    "AND (length(Objekte.Buchnummer)>6)));";
constexpr char SqlDeleteBooks[] = "DELETE FROM Objekte WHERE ((Objekte.Erfassungsdatum=?) "
                                  "AND (length(Objekte.Buchnummer)>6));";
constexpr char RemovedBooks[] = "((Objekte.Erfassungsdatum=?) AND (length(Objekte.Buchnummer)>6))";
// A removal whose server connection broke before its commit runs once more.
constexpr int RemovalAttempts = 2;
constexpr char StepLoans[] = "Ausleihen des Kontingents löschen";
constexpr char StepBooks[] = "Bücher des Kontingents löschen";

// Books of the day that are out, with their borrowers. The length of the
// book number is not looked at: a book of the library's own recorded on the
// same day and lent now is listed as well. Persons without a name come first
// (the server sorts Null last unless told otherwise).
constexpr char SqlOutstanding[] =
    "SELECT O.Buchnummer, O.Titel, O.Untertitel, P.PersonenNr, P.Nachname, P.Vorname "
    "FROM Personen AS P "
    "INNER JOIN Transaktionen AS T ON P.PersonenID = T.PersonenID "
    "INNER JOIN Objekte AS O ON O.ObjektID = T.ObjektID "
    "WHERE ((O.Erfassungsdatum=?) AND (O.Ausleihstatus=1) AND (T.RueckgabeDatum Is Null)) "
    "ORDER BY P.Nachname COLLATE NOCASE_DE NULLS FIRST, "
    "P.Vorname COLLATE NOCASE_DE NULLS FIRST;";

constexpr int TitleLength = 25;
constexpr int SubtitleLength = 19;
constexpr int SurnameLength = 17;

int countOf(Database& db, const char* sql, const QString& day)
{
    return db.scalar(QString::fromUtf8(sql), {day}).toInt();
}

// A person number as the lists show it: whole numbers without decimals.
QString personNumberText(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return {};
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok)
        return v.toString();
    if (std::floor(d) == d && std::fabs(d) < 1e15)
        return QString::number(qlonglong(d));
    return QLocale(QLocale::German).toString(d, 'g', 15);
}

} // namespace

namespace Contingents {

QList<Entry> list(Database& db, QString* error)
{
    QList<Entry> entries;
    try {
        QStringList days;
        QSqlQuery q = db.query(QString::fromUtf8(SqlDays));
        while (q.next()) {
            if (!q.value(0).isNull())
                days << q.value(0).toString();
        }
        q.finish();
        for (const QString& day : std::as_const(days)) {
            Entry e;
            e.day = day;
            e.books = countOf(db, SqlCountBooks, day);
            e.lentOut = countOf(db, SqlCountLentOut, day);
            entries << e;
        }
    } catch (const DbError& e) {
        if (error)
            *error = e.message();
    }
    return entries;
}

QString shownDay(const QString& stored)
{
    const QDate d = QDate::fromString(stored.left(10), Qt::ISODate);
    return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : stored;
}

QString storedDay(const QString& shown)
{
    const QDate d = QDate::fromString(shown, QStringLiteral("dd.MM.yyyy"));
    if (!d.isValid())
        return shown;
    return QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
}

Removal remove(Database& db, const QString& day, const QDate& removedOn)
{
    for (int attempt = 1;; ++attempt) {
        const char* step = StepLoans;
        bool committing = false;
        try {
            Database::Transaction t(db);
            db.exec(QString::fromUtf8(SqlDeleteLoans), {day});
            step = StepBooks;
            BookRemovals::record(db, RemovedBooks, {day}, removedOn);
            db.exec(QString::fromUtf8(SqlDeleteBooks), {day});
            committing = true;
            t.commit();
            return {};
        } catch (const DbError& e) {
            const Removal failed{false, QString::fromUtf8(step), e.message()};
            if (!e.connectionLost())
                return failed;
            if (!committing) {
                if (attempt < RemovalAttempts)
                    continue;
                return failed;
            }
            try {
                if (countOf(db, SqlCountBooks, day) == 0)
                    return {};
                return failed;
            } catch (const DbError&) {
                Removal unknown = failed;
                unknown.uncertain = true;
                return unknown;
            }
        }
    }
}

QStringList outstandingLines(Database& db, const QString& day)
{
    QStringList lines{QString::fromUtf8(OutstandingHeader)};
    QSqlQuery q = db.query(QLatin1String(SqlOutstanding), {day});
    while (q.next()) {
        const QStringList fields{
            q.value(0).toString(),
            q.value(1).toString().left(TitleLength),
            q.value(2).toString().left(SubtitleLength),
            personNumberText(q.value(3)),
            q.value(4).toString().left(SurnameLength),
            q.value(5).toString(),
        };
        lines << fields.join(QLatin1Char('\t'));
    }
    return lines;
}

} // namespace Contingents
