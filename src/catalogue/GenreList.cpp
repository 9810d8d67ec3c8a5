/*
 * Reads and changes the genre rows through the passed Database and keeps no state between calls,
 * so a list from load() is a snapshot that later changes do not update. nameTaken() looks only at
 * such a snapshot; insert() and rename() do not call it, so a caller who wants distinct names
 * checks first. insert() turns a DbError into part of its result, while the other statements let
 * it reach the caller.
 */
#include "GenreList.h"

#include "Database.h"
#include "TextCompare.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSqlQuery>

namespace GenreList {
namespace {

constexpr char SqlGenres[] =
    "SELECT Genre.ID, Genre.GenreText FROM Genre ORDER BY Genre.GenreText COLLATE NOCASE_DE;";
// The books of every genre in one pass over the catalogue.
constexpr char SqlBookCounts[] =
    "SELECT Objekte.Genre, Count(*) AS Anzahl FROM Objekte INNER JOIN Genre "
    "ON Objekte.Genre = Genre.ID GROUP BY Objekte.Genre;";
constexpr char SqlRename[] = "UPDATE Genre SET GenreText = ? WHERE ID = ?;";
constexpr char SqlDelete[] = "DELETE FROM Genre WHERE Genre.ID = ? "
                             "AND NOT EXISTS (SELECT 1 FROM Objekte WHERE Objekte.Genre = ?);";
constexpr char SqlBooksOfGenre[] = "SELECT Count(*) FROM Objekte WHERE Objekte.Genre = ?;";

} // namespace

QList<Genre> load(Database& db)
{
    // The inner join yields no row for a genre without books, so a key missing here means 0, the
    // default of the lookup below.
    QHash<qlonglong, qlonglong> counts;
    QSqlQuery c = db.query(QString::fromUtf8(SqlBookCounts));
    while (c.next())
        counts.insert(c.value(0).toLongLong(), c.value(1).toLongLong());

    QList<Genre> out;
    QSqlQuery q = db.query(QString::fromUtf8(SqlGenres));
    while (q.next()) {
        const QString name = q.value(1).toString().trimmed();
        if (name.isEmpty())
            continue;
        const qlonglong id = q.value(0).toLongLong();
        out.append({id, name, counts.value(id, 0)});
    }
    return out;
}

bool nameTaken(const QList<Genre>& genres, const QString& name)
{
    for (const Genre& g : genres)
        if (TextCompare::equal(g.name, name))
            return true;
    return false;
}

int randomId()
{
    // bounded() excludes its upper limit, so the + 1 keeps 32764 itself drawable.
    return int(QRandomGenerator::global()->bounded(FirstId, LastId + 1));
}

InsertResult insert(Database& db, const QString& name, const std::function<int()>& drawId)
{
    InsertResult r;
    const QString sql = QString::fromUtf8(SqlInsert);
    while (r.attempts < InsertAttempts) {
        ++r.attempts;
        const int id = drawId();
        try {
            db.exec(sql, {id, name});
            r.inserted = true;
            r.id = id;
            return r;
        } catch (const DbError& e) {
            // Any DbError uses up an attempt, not just a taken key. Success on the third draw
            // returns attempts 3 and still carries the second draw's message.
            r.lastFailure = e.message() + QStringLiteral("\n\rSQL-Befehl: ") + sql;
        }
    }
    return r;
}

bool rename(Database& db, qlonglong id, const QString& name)
{
    QSqlQuery q = db.query(QString::fromUtf8(SqlRename), {name, id});
    return q.numRowsAffected() > 0;
}

DeleteResult remove(Database& db, qlonglong id)
{
    // The key is bound twice: for the row to delete and for the NOT EXISTS test on its books.
    QSqlQuery q = db.query(QString::fromUtf8(SqlDelete), {id, id});
    if (q.numRowsAffected() > 0)
        return DeleteResult::Deleted;
    // Nothing deleted: either books hold the genre, or it is gone already.
    const QVariant books = db.scalar(QString::fromUtf8(SqlBooksOfGenre), {id});
    return books.toLongLong() > 0 ? DeleteResult::HasBooks : DeleteResult::Deleted;
}

} // namespace GenreList
