#include "BookRecords.h"

#include "BookRemovals.h"
#include "Database.h"
#include "IdentifierChecks.h"
#include "Messages.h"
#include "TextCompare.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <memory>

namespace {

// The name of the result is quoted: a server keeps its spelling then.
constexpr char SqlMinGenre[] = "SELECT Min(ID) AS \"MinGenreID\" FROM Genre;";
constexpr char MinGenreColumn[] = "MinGenreID";
constexpr char TextMinGenreInvalid[] = "Ungültige Auskunft bei Abfrage der niedrigsten GenreID";
constexpr char TextMinGenreError[] = "Exception: Niedrigste GenreID suchen";

constexpr char SqlDeleteHistory[] = "DELETE FROM Transaktionen WHERE Transaktionen.ObjektID = ?;";
constexpr char SqlDeleteBook[] =
    "DELETE FROM Objekte WHERE Objekte.ObjektID = ? AND Objekte.Ausleihstatus = 0;";
constexpr char RemovedBook[] = "Objekte.ObjektID = ? AND Objekte.Ausleihstatus = 0";
constexpr char SqlBookStillThere[] =
    "SELECT Objekte.ObjektID FROM Objekte WHERE Objekte.ObjektID = ?;";

// Distinct by the exact text here; spellings that differ only in case are
// merged afterwards, which is much cheaper than letting the database compare
// every row through the collation.
constexpr char SqlAuthors[] = "SELECT distinct Verfasser FROM Objekte;";
constexpr char SqlPublishers[] = "SELECT distinct Verlag FROM Objekte;";

} // namespace

int GetMinGenreID(Database& db, Messages& messages)
{
    try {
        QSqlQuery q = db.query(QString::fromLatin1(SqlMinGenre));
        int rows = 0;
        bool named = false;
        QVariant value;
        while (q.next()) {
            if (rows++ == 0) {
                named = q.record().fieldName(0) == QLatin1String(MinGenreColumn);
                value = q.value(0);
            }
        }
        if (rows != 1) {
            messages.show(QString::fromUtf8(TextMinGenreInvalid));
            return 0;
        }
        if (!named || value.isNull())
            return 0;
        bool ok = false;
        const int id = value.toString().toInt(&ok);
        return ok ? id : 0;
    } catch (const DbError&) {
        messages.show(QString::fromUtf8(TextMinGenreError));
        return 0;
    }
}

DeleteResult deleteAvailableBook(Database& db, qlonglong objektId, QString* error, const QDate& day)
{
    // The history first: a loan row must never point at a book that is gone.
    std::unique_ptr<Database::Transaction> t;
    try {
        t = std::make_unique<Database::Transaction>(db);
        db.exec(QString::fromLatin1(SqlDeleteHistory), {objektId});
    } catch (const DbError& e) {
        if (error)
            *error = e.message();
        return DeleteResult::HistoryFailed; // rolled back by the transaction
    }
    try {
        BookRemovals::record(db, RemovedBook, {objektId}, day);
        QSqlQuery del = db.query(QString::fromLatin1(SqlDeleteBook), {objektId});
        const int deleted = del.numRowsAffected();
        del.finish();
        if (deleted == 0 && db.query(QString::fromLatin1(SqlBookStillThere), {objektId}).next())
            return DeleteResult::NotAvailable; // rolled back: the history stays
        t->commit();
    } catch (const DbError& e) {
        if (error)
            *error = e.message();
        return DeleteResult::BookFailed;
    }
    return DeleteResult::Deleted;
}

QStringList distinctNames(Database& db, NameColumn column, bool* anyRow)
{
    QSqlQuery q =
        db.query(QString::fromLatin1(column == NameColumn::Verfasser ? SqlAuthors : SqlPublishers));
    QStringList names;
    bool rows = false;
    while (q.next()) {
        rows = true;
        const QVariant v = q.value(0);
        if (v.isNull())
            continue;
        const QString s = v.toString();
        if (!s.isEmpty())
            names << s;
    }
    if (anyRow)
        *anyRow = rows;
    // Equal texts (without regard to case) sort side by side; of each run the
    // first by exact text stays, so the choice does not depend on the order
    // the database answered in.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = TextCompare::compare(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    names.erase(
        std::unique(names.begin(), names.end(),
                    [](const QString& a, const QString& b) { return TextCompare::equal(a, b); }),
        names.end());
    return names;
}

bool bookNumberChanged(const QString& typed, const QString& remembered)
{
    return !TextCompare::equal(typed.trimmed(), remembered.trimmed());
}

QString cleanedText(const QString& text)
{
    return ReplaceApostrophes(text.trimmed());
}
