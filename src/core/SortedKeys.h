#pragma once

#include <QString>
#include <QVariantList>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

class Database;
class RowStore;

// The keys of a large list in the list's order, read on connections of their
// own side by side. On a library file they are read in ranges of keys and
// ordered by the program: the list's own statement has the database order a
// million rows under the program's collation, one compare of two texts at a
// time; here each text becomes a key that compares bytewise
// (TextCompare::appendSortKeyUtf8), and the connections read and sort their
// ranges at the same time. A server orders parts of the rows, cut at values
// of the sorted column, side by side.
namespace SortedKeys {

struct Query
{
    // The key and the sort value of the list's rows whose keys lie between
    // the two values bound (`?`, `?`), in no order.
    QString range;
    // The lowest and the highest key of the list's table (one row).
    QString bounds;
    bool descending = false;
    // On a server, for a list ordered by text: the sort values of a sample
    // of the rows, in order, without Null; and the keys of the rows, in the
    // list's order, whose value lies below the value bound (Null included),
    // between the two values bound (from the first, below the second), and
    // from the value bound on.
    QString sample;
    // The same for all rows, where the sample holds too few.
    QString sampleAll;
    QString below;
    QString between;
    QString from;
};

// The statement of Query::bounds for the key column `key` of `table` (names
// as a statement writes them): each bound alone, so that the database finds
// it at the key's end.
QString boundsOf(const QString& table, const QString& key);

// The keys of the list on the file at `path`, in that order; nullopt where a
// key is not an integer or a reading fails (the caller then reads its
// statement, which tells the failure as it always has).
std::optional<std::vector<qint64>> read(const QString& path, const Query& query);

// Key ranges of fewer keys are read by the caller's own statement (20,000;
// tests set a few).
void setSideBySideFrom(quint64 keys);

// Connections that read side by side (the processors there are, at most 8).
int sideBySide();

// Reads `range` (values bound: the first and the last key of a range) for
// ranges of keys from the lowest to the highest that `bounds` gives, on
// sideBySide() read-only connections of the file at `path`; `take` is
// called on each connection's own thread with its number (from 0) and the
// rows of each of its ranges. False where the keys span too few values to
// gain by it, a connection's reading failed or `take` answered false
// (reading then stops); true, without a call, for a table without rows.
bool readRanges(const QString& path, const QString& range, const QString& bounds,
                const std::function<bool(int, const RowStore&)>& take);
// The same on the server of `db`: on `db` (connection 0) and connections of
// their own to the same server.
bool readRangesOnServer(Database& db, const QString& range, const QString& bounds,
                        const std::function<bool(int, const RowStore&)>& take);

// The keys of the list in its order, on a server that orders them: the
// rows cut by their values at a sample's values into parts that follow each
// other, each part read and ordered on a connection of its own (`db` and
// others to the same server) at the same time. Nullopt where the query has
// no parts or a reading fails (the caller then reads its statement).
std::optional<std::vector<qint64>> readOnServer(Database& db, const Query& query);

// The keys of a list on a server read on a connection of its own, while
// the program opens other lists: by readOnServer() with `order`, else by
// `keys`, the statement `SELECT <key> FROM (<the list's statement>)`.
class Prefetch
{
public:
    Prefetch(const Database& db, const QString& keys, const QVariantList& binds,
             const std::optional<Query>& order);
    ~Prefetch();
    Prefetch(const Prefetch&) = delete;
    Prefetch& operator=(const Prefetch&) = delete;

    bool reads(const QString& keys, const QVariantList& binds) const
    {
        return keys == m_keys && binds == m_binds;
    }
    // Waits for the keys; nullopt where they could not be read (the caller
    // then reads them on its own connection, which tells any failure).
    std::optional<std::vector<qint64>> take();

private:
    QString m_keys;
    QVariantList m_binds;
    std::optional<std::vector<qint64>> m_result;
    std::thread m_thread;
};

} // namespace SortedKeys
