/*
 * Turns what is typed for a borrower into values for the database and asks the database about
 * borrowers. A typed number becomes a double, Null, or stays text when it cannot be read; that
 * leftover string type is what requirePersonNumberType() looks for. The queries run through
 * Database and report failure as DbError, which deletePersonWithHistory() turns into an outcome
 * for its caller.
 */
#include "PersonRules.h"

#include "Database.h"
#include "DbError.h"
#include "IdentifierChecks.h"

#include <QLocale>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cmath>

namespace {

// The name of the result is quoted: a server keeps its spelling then.
constexpr char SqlMaxPersonNumber[] =
    "SELECT Max(PersonenNr) AS \"MaxPersonennummer\" FROM Personen;";
constexpr char MaxColumnName[] = "MaxPersonennummer";
// The key is bound; it is an integer read from the database in any case.
constexpr char SqlOpenLoans[] = "SELECT * FROM Transaktionen WHERE (Transaktionen.PersonenID = ?) "
                                "AND (Transaktionen.RueckgabeDatum Is Null);";
constexpr char SqlDeleteHistory[] = "DELETE FROM Transaktionen WHERE PersonenID = ?;";
constexpr char SqlDeletePerson[] = "DELETE FROM Personen WHERE PersonenID = ?;";

// Whole numbers up to 2^53 survive the trip through the DOUBLE column exactly.
constexpr double LargestExactWhole = 9007199254740992.0;

// Fails on decimals, trailing letters and values beyond 64 bits; *out is then left as it was.
bool readWholeNumber(const QString& text, qint64* out)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok, 10);
    if (ok && out)
        *out = n;
    return ok;
}

// A number as the numeric column takes it, written the program's way
// ("1,5") or the neutral way ("1.5").
bool readNumber(const QString& text, double* out)
{
    QLocale german(QLocale::German, QLocale::Germany);
    // The German group separator is the dot. With grouping refused, "1.500" fails here and the
    // neutral reading below makes it 1.5, not 1500.
    german.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    double d = german.toDouble(text, &ok);
    if (!ok)
        d = QLocale::c().toDouble(text, &ok);
    if (ok && out)
        *out = d;
    // Text such as "inf" or "nan" can read as a number, so the result must be finite too.
    return ok && std::isfinite(d);
}

} // namespace

bool isValidPersonNumber(const QString& text)
{
    qint64 n = 0;
    return readWholeNumber(text.trimmed(), &n) && n > 0;
}

// Whole numbers are tried first, so "042" becomes 42.0. Unreadable text goes back untrimmed, as a
// string.
QVariant personNumberFieldValue(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    qint64 whole = 0;
    if (readWholeNumber(t, &whole))
        return double(whole);
    double d = 0;
    if (readNumber(t, &d))
        return d;
    return text;
}

void requirePersonNumberType(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        throw DbError(QStringLiteral("'%1' ist keine gültige Zahl (Feld 'PersonenNr').")
                          .arg(value.toString()));
}

PersonNumberCheck checkPersonNumber(Database& db, Messages& messages, const QString& text,
                                    const QString& remembered)
{
    // Validity comes before the comparison with `remembered`, so an unchanged "0" is still
    // Invalid. Blank text is Accepted; a caller that needs a number must test for that itself.
    const QString t = text.trimmed();
    if (!t.isEmpty() && !isValidPersonNumber(t))
        return PersonNumberCheck::Invalid;
    if (text == remembered || t.isEmpty())
        return PersonNumberCheck::Accepted;
    if (IDExists(db, messages, text, IdExistsPerson))
        return PersonNumberCheck::Duplicate;
    return PersonNumberCheck::Accepted;
}

QString cleanPersonText(const QString& text)
{
    return ReplaceApostrophes(text.trimmed());
}

FreePersonNumber nextFreePersonNumber(Database& db)
{
    QSqlQuery q = db.query(QString::fromLatin1(SqlMaxPersonNumber));
    int rows = 0;
    QVariant max;
    QString column;
    while (q.next()) {
        if (++rows == 1) {
            max = q.value(0);
            column = q.record().fieldName(0);
        }
    }
    FreePersonNumber result;
    if (rows != 1) {
        result.outcome = FreePersonNumber::Outcome::InvalidAnswer;
        return result;
    }
    // Max over an empty table still answers one row, holding Null: the outcome stays NoneFound.
    if (column != QLatin1String(MaxColumnName) || !max.isValid() || max.isNull())
        return result;

    // Only a whole highest number leads to a proposal.
    qint64 n = 0;
    bool whole = false;
    switch (max.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = max.toDouble();
        // 1200.0 is whole and leads to 1201; 1200.5 leads to no proposal. The upper bound keeps
        // the cast to qint64 exact.
        whole = std::isfinite(d) && std::floor(d) == d && std::fabs(d) < LargestExactWhole;
        n = whole ? qint64(d) : 0;
        break;
    }
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        n = max.toLongLong();
        whole = true;
        break;
    default:
        whole = readWholeNumber(max.toString().trimmed(), &n);
    }
    if (!whole)
        return result;
    result.outcome = FreePersonNumber::Outcome::Proposed;
    result.number = n + 1;
    return result;
}

bool PersonHatBuecherOffen(Database& db, qint64 personId)
{
    QSqlQuery q = db.query(QString::fromLatin1(SqlOpenLoans), {personId});
    // One row is enough; the rows themselves are not read.
    return q.next();
}

// Leaving the block without commit() undoes the transaction. The outcome starts as Deleted, so
// each path that stops early must set another one.
PersonDeletion deletePersonWithHistory(Database& db, qint64 personId)
{
    PersonDeletion result;
    try {
        Database::Transaction t(db);
        // Writers take turns on the file: from here on nobody lends to them.
        if (PersonHatBuecherOffen(db, personId)) {
            result.outcome = PersonDeletion::Outcome::HoldsBooks;
            return result;
        }
        // Caught separately so that the caller can tell a failure in the loan rows from one in the
        // person row; the outer handler would report both as NotDeleted.
        try {
            db.exec(QString::fromLatin1(SqlDeleteHistory), {personId});
        } catch (const DbError& e) {
            result.outcome = PersonDeletion::Outcome::HistoryFailed;
            result.error = e.message();
            return result; // rolled back: the person keeps their history
        }
        db.exec(QString::fromLatin1(SqlDeletePerson), {personId});
        t.commit();
    } catch (const DbError& e) {
        result.outcome = PersonDeletion::Outcome::NotDeleted;
        result.error = e.message();
    }
    return result;
}
