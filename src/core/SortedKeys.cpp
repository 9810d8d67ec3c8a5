#include "SortedKeys.h"

#include "Database.h"
#include "DbError.h"
#include "FileConnection.h"
#include "RowStore.h"
#include "SqlDialect.h"
#include "TextCompare.h"

#include <QByteArray>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace SortedKeys {
namespace {

// The sort value of a row as a range gave it.
struct Value
{
    enum Class : unsigned char { Null, Number, Text, Blob };
    Class cls = Null;
    bool real = false;
    qint64 integer = 0;
    double number = 0;
    // Text as UTF-8, a blob's bytes.
    const char* data = nullptr;
    qsizetype size = 0;
};

// Connections reading side by side (measured at a million books: each of up
// to 8 still shortens the reading), and ranges each reads on average: the
// ranges are shared out as the connections get through them.
constexpr int MaxConnections = 8; // at most 16: Entry::run()
constexpr int RangesPerConnection = 16;
// Key ranges below this are read by the caller's own statement, as fast
// there; each connection reads at least 5/8 of it (measured: 100,000 books
// sorted by title take 155 ms in the statement, 100,000 persons by surname
// 13 ms either way).
std::atomic<quint64> minKeysSideBySide{20000};
constexpr char SmallCache[] = "PRAGMA cache_size = -256;";
// How long a reading waits for another program's write lock, as the
// program's own connection does.
constexpr int BusyWaitMs = 5000;

// A row to order, in 24 bytes: its key and its value. A text or a blob is
// its sort key in the arena of the run that read it, with the first 8 bytes
// of it as a number (compared first); a number is its 8 bytes.
struct Entry
{
    qint64 key;
    quint64 word;
    quint32 offset;
    // Bits 0-23 the size of the sort key, 24-25 the class, 26 a real, 27-30
    // the run.
    quint32 meta;

    quint32 size() const { return meta & 0xFFFFFF; }
    Value::Class cls() const { return Value::Class((meta >> 24) & 3); }
    bool real() const { return (meta >> 26) & 1; }
    unsigned run() const { return (meta >> 27) & 15; }
};
static_assert(sizeof(Entry) == 24);
constexpr quint32 MaxKeySize = 0xFFFFFF;

int compareNumbers(const Entry& a, const Entry& b)
{
    qint64 ia, ib;
    double da, db;
    std::memcpy(&ia, &a.word, 8);
    std::memcpy(&ib, &b.word, 8);
    std::memcpy(&da, &a.word, 8);
    std::memcpy(&db, &b.word, 8);
    if (!a.real() && !b.real())
        return ia < ib ? -1 : (ia > ib ? 1 : 0);
    // A long double holds every 64-bit integer and every double exactly.
    const long double x = a.real() ? (long double)da : (long double)ia;
    const long double y = b.real() ? (long double)db : (long double)ib;
    return x < y ? -1 : (x > y ? 1 : 0);
}

struct Less
{
    bool descending;
    // The arena of each run.
    const unsigned char* const* arenas;

    int compareValues(const Entry& a, const Entry& b) const
    {
        const Value::Class ca = a.cls(), cb = b.cls();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == Value::Null)
            return 0;
        if (ca == Value::Number)
            return compareNumbers(a, b);
        if (a.word != b.word)
            return a.word < b.word ? -1 : 1;
        // Equal first 8 bytes (a shorter key padded with zeros, which a
        // longer one may have there too: its length decides below).
        const quint32 sa = a.size(), sb = b.size();
        const quint32 n = std::min(sa, sb);
        if (n > 8) {
            const int c =
                std::memcmp(arenas[a.run()] + a.offset + 8, arenas[b.run()] + b.offset + 8, n - 8);
            if (c != 0)
                return c < 0 ? -1 : 1;
        }
        return sa < sb ? -1 : (sa > sb ? 1 : 0);
    }

    bool operator()(const Entry& a, const Entry& b) const
    {
        const int c = compareValues(a, b);
        if (c != 0)
            return descending ? c > 0 : c < 0;
        return a.key < b.key;
    }
};

// The rows one connection read.
class Run
{
public:
    explicit Run(unsigned index) : m_index(index) {}

    // False where a sort key is too long to be held (the caller then lets
    // the database order the rows).
    bool add(qint64 key, const Value& v)
    {
        Entry e{};
        e.key = key;
        quint32 size = 0;
        switch (v.cls) {
        case Value::Null:
            break;
        case Value::Number:
            if (v.real)
                std::memcpy(&e.word, &v.number, 8);
            else
                std::memcpy(&e.word, &v.integer, 8);
            break;
        case Value::Text:
        case Value::Blob: {
            const qsizetype at = m_arena.size();
            if (quint64(at) > 0xFFFFFFFFu)
                return false;
            if (v.cls == Value::Text)
                TextCompare::appendSortKeyUtf8(m_arena, v.data, v.size);
            else
                m_arena.append(v.data, v.size);
            if (quint64(m_arena.size() - at) > MaxKeySize)
                return false;
            e.offset = quint32(at);
            size = quint32(m_arena.size() - at);
            break;
        }
        }
        e.meta = size | (quint32(v.cls) << 24) | (quint32(v.real) << 26) | (m_index << 27);
        m_entries.push_back(e);
        return true;
    }

    // The sort keys are final: each text and blob takes its first 8 bytes.
    void finish()
    {
        const auto* base = arena();
        for (Entry& e : m_entries) {
            if (e.cls() != Value::Text && e.cls() != Value::Blob)
                continue;
            unsigned char first[8] = {};
            std::memcpy(first, base + e.offset, std::min<std::size_t>(8, e.size()));
            quint64 p = 0;
            for (const unsigned char b : first)
                p = (p << 8) | b;
            e.word = p;
        }
    }

    const std::vector<Entry>& entries() const { return m_entries; }
    const unsigned char* arena() const
    {
        return reinterpret_cast<const unsigned char*>(m_arena.constData());
    }

private:
    unsigned m_index;
    std::vector<Entry> m_entries;
    QByteArray m_arena;
};

// The keys of the runs' entries in order, sorted on up to `threads`
// threads: splitters taken from a sample cut the order into parts of about
// equal size, each thread gathers the entries of a part from every run and
// sorts them, and the parts follow each other, so no merge is needed. A few
// parts per thread keep the copies held at once small.
std::vector<qint64> ordered(const std::vector<std::unique_ptr<Run>>& runs, bool descending,
                            int threads)
{
    std::vector<const unsigned char*> arenas;
    for (const auto& r : runs)
        arenas.push_back(r->arena());
    const Less less{descending, arenas.data()};
    std::size_t total = 0;
    for (const auto& r : runs)
        total += r->entries().size();
    std::vector<qint64> keys(total);
    if (total == 0)
        return keys;
    const int parts = int(std::clamp<std::size_t>(total / 4096, 1, std::size_t(threads) * 4));
    std::vector<Entry> splitters;
    if (parts > 1) {
        std::vector<Entry> sample;
        const std::size_t perRun = std::size_t(parts) * 64;
        for (const auto& r : runs) {
            const std::vector<Entry>& e = r->entries();
            const std::size_t n = std::min(perRun, e.size());
            for (std::size_t i = 0; i < n; ++i)
                sample.push_back(e[i * e.size() / n]);
        }
        std::sort(sample.begin(), sample.end(), less);
        for (int k = 1; k < parts; ++k)
            splitters.push_back(sample[std::size_t(k) * sample.size() / std::size_t(parts)]);
    }
    // The part of each entry, run by run, each run on a thread of its own.
    std::vector<std::vector<unsigned char>> partOf(runs.size());
    std::vector<std::vector<std::size_t>> counts(runs.size(),
                                                 std::vector<std::size_t>(std::size_t(parts)));
    auto classify = [&](std::size_t r) {
        const std::vector<Entry>& e = runs[r]->entries();
        partOf[r].resize(e.size());
        for (std::size_t i = 0; i < e.size(); ++i) {
            const std::size_t p =
                std::size_t(std::upper_bound(splitters.begin(), splitters.end(), e[i], less) -
                            splitters.begin());
            partOf[r][i] = static_cast<unsigned char>(p);
            ++counts[r][p];
        }
    };
    std::vector<std::size_t> offset(std::size_t(parts) + 1, 0);
    auto sortParts = [&](std::atomic<int>& next) {
        std::vector<Entry> part;
        for (int p; (p = next.fetch_add(1)) < parts;) {
            part.clear();
            for (std::size_t r = 0; r < runs.size(); ++r) {
                const std::vector<Entry>& e = runs[r]->entries();
                const std::vector<unsigned char>& which = partOf[r];
                for (std::size_t i = 0; i < e.size(); ++i) {
                    if (which[i] == p)
                        part.push_back(e[i]);
                }
            }
            std::sort(part.begin(), part.end(), less);
            qint64* out = keys.data() + offset[std::size_t(p)];
            for (const Entry& e : part)
                *out++ = e.key;
        }
    };
    {
        std::vector<std::thread> t;
        for (std::size_t r = 1; r < runs.size(); ++r)
            t.emplace_back(classify, r);
        classify(0);
        for (std::thread& x : t)
            x.join();
    }
    for (std::size_t p = 0; p < std::size_t(parts); ++p) {
        std::size_t n = 0;
        for (std::size_t r = 0; r < runs.size(); ++r)
            n += counts[r][p];
        offset[p + 1] = offset[p] + n;
    }
    std::atomic<int> next{0};
    std::vector<std::thread> t;
    for (int i = 1; i < std::min(threads, parts); ++i)
        t.emplace_back([&] { sortParts(next); });
    sortParts(next);
    for (std::thread& x : t)
        x.join();
    return keys;
}

Value valueOf(const RowStore::View& c)
{
    Value v;
    switch (c.type) {
    case RowStore::Null:
        break;
    case RowStore::Integer:
        v.cls = Value::Number;
        std::memcpy(&v.integer, c.data, 8);
        break;
    case RowStore::Real:
        v.cls = Value::Number;
        v.real = true;
        std::memcpy(&v.number, c.data, 8);
        break;
    case RowStore::Text:
        v.cls = Value::Text;
        v.data = reinterpret_cast<const char*>(c.data);
        v.size = qsizetype(c.size);
        break;
    case RowStore::Blob:
        v.cls = Value::Blob;
        v.data = reinterpret_cast<const char*>(c.data);
        v.size = qsizetype(c.size);
        break;
    }
    return v;
}

qint64 integerAt(const RowStore& rows, RowStore::Row row, int column)
{
    qint64 v = 0;
    std::memcpy(&v, rows.view(row, column).data, 8);
    return v;
}

} // namespace

QString boundsOf(const QString& table, const QString& key)
{
    return QStringLiteral("SELECT (SELECT min(") + key + QStringLiteral(") FROM ") + table +
           QStringLiteral("), (SELECT max(") + key + QStringLiteral(") FROM ") + table +
           QStringLiteral(");");
}

void setSideBySideFrom(quint64 keys)
{
    minKeysSideBySide = keys;
}

int sideBySide()
{
    return std::clamp(QThread::idealThreadCount(), 1, MaxConnections);
}

namespace {

void onConnection(const ServerSettings& server, const std::function<void(Database&)>& work);

// Runs the work it is given on a connection of its own beside the first
// (not at all where that connection cannot be opened).
using Beside = std::function<void(const std::function<void(SqlBackend&)>&)>;

bool rangesOn(SqlBackend& first, const QString& range, const QString& bounds,
              const std::function<bool(int, const RowStore&)>& take, const Beside& beside)
{
    RowStore limits;
    limits.reset(2, false);
    RowStore::Row span = nullptr;
    try {
        span = first.fetchRow(bounds, {}, limits);
    } catch (const DbError&) {
        return false;
    }
    if (!span || limits.view(span, 0).type == RowStore::Null)
        return true;
    if (limits.view(span, 0).type != RowStore::Integer ||
        limits.view(span, 1).type != RowStore::Integer)
        return false;
    const qint64 low = integerAt(limits, span, 0);
    const qint64 high = integerAt(limits, span, 1);

    // Ranges of keys of about equal width; the last one ends at `high`.
    std::vector<std::pair<qint64, qint64>> ranges;
    const quint64 width = quint64(high - low) + 1;
    // A small table is read as fast by the caller's own statement.
    const quint64 least = minKeysSideBySide.load();
    if (width < least)
        return false;
    const int connections =
        int(std::clamp<quint64>(width / std::max<quint64>(1, least * 5 / 8), 1,
                                quint64(sideBySide())));
    const quint64 count = std::min<quint64>(width, quint64(connections * RangesPerConnection));
    const quint64 step = (width + count - 1) / count;
    for (quint64 a = 0; a < width; a += step)
        ranges.emplace_back(low + qint64(a), low + qint64(std::min(width - 1, a + step - 1)));

    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&](SqlBackend& db, int index) {
        try {
            RowStore rows;
            std::vector<SqlBackend::Column> columns;
            for (;;) {
                const std::size_t i = next.fetch_add(1);
                if (i >= ranges.size() || stop.load())
                    return;
                rows.clear(true);
                db.fetch(range, {ranges[i].first, ranges[i].second}, columns, rows);
                if (!take(index, rows)) {
                    stop = true;
                    return;
                }
            }
        } catch (const DbError&) {
            stop = true;
        }
    };

    std::vector<std::thread> threads;
    for (int t = 1; t < connections; ++t)
        threads.emplace_back([&, t] { beside([&](SqlBackend& db) { work(db, t); }); });
    work(first, 0);
    for (std::thread& t : threads)
        t.join();
    return !stop.load();
}

} // namespace

bool readRanges(const QString& path, const QString& range, const QString& bounds,
                const std::function<bool(int, const RowStore&)>& take)
{
    if (path.isEmpty() || path == QLatin1String(":memory:"))
        return false;
    FileConnection first(path, FileConnection::Mode::ReadOnly, BusyWaitMs);
    if (!first.isOpen())
        return false;
    // Each range is read once, in the order of its pages: a small page
    // cache per connection does (the system keeps the file's pages).
    first.run(QLatin1String(SmallCache));
    return rangesOn(first, range, bounds, take, [&](const std::function<void(SqlBackend&)>& work) {
        FileConnection db(path, FileConnection::Mode::ReadOnly, BusyWaitMs);
        if (db.isOpen()) {
            db.run(QLatin1String(SmallCache));
            work(db);
        }
    });
}

bool readRangesOnServer(Database& db, const QString& range, const QString& bounds,
                        const std::function<bool(int, const RowStore&)>& take)
{
    if (!db.onServer())
        return false;
    const ServerSettings server = db.server();
    return rangesOn(db.sqlBackend(), range, bounds, take,
                    [&](const std::function<void(SqlBackend&)>& work) {
                        onConnection(server, [&](Database& other) { work(other.sqlBackend()); });
                    });
}

std::optional<std::vector<qint64>> read(const QString& path, const Query& query)
{
    std::vector<std::unique_ptr<Run>> runs(static_cast<std::size_t>(sideBySide()));
    for (std::size_t r = 0; r < runs.size(); ++r)
        runs[r] = std::make_unique<Run>(unsigned(r));
    const bool done =
        readRanges(path, query.range, query.bounds, [&](int index, const RowStore& rows) {
            Run& run = *runs[std::size_t(index)];
            for (std::size_t r = 0; r < rows.size(); ++r) {
                const RowStore::Row row = rows.at(r);
                if (rows.view(row, 0).type != RowStore::Integer ||
                    !run.add(integerAt(rows, row, 0), valueOf(rows.view(row, 1))))
                    return false;
            }
            return true;
        });
    if (!done)
        return std::nullopt;
    for (const auto& r : runs)
        r->finish();
    std::vector<qint64> keys = ordered(runs, query.descending, int(runs.size()));
    runs.clear();
#ifdef __GLIBC__
    // The threads' memory goes back to the system, not into the next
    // list's peak.
    malloc_trim(0);
#endif
    return keys;
}

namespace {

// The keys a statement gives, in its order; nullopt where it fails or a key
// is not an integer.
std::optional<std::vector<qint64>> keysFrom(SqlBackend& db, const QString& sql,
                                            const QVariantList& binds)
{
    RowStore rows;
    std::vector<SqlBackend::Column> columns;
    try {
        db.fetch(sql, binds, columns, rows);
    } catch (const DbError&) {
        return std::nullopt;
    }
    std::vector<qint64> keys(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowStore::View c = rows.view(rows.at(i), 0);
        if (c.type != RowStore::Integer)
            return std::nullopt;
        std::memcpy(&keys[i], c.data, 8);
    }
    return keys;
}

std::atomic<int> serverSerial{0};

// `work` on a read-only connection of its own to `server` (not run where the
// connection cannot be opened).
void onConnection(const ServerSettings& server, const std::function<void(Database&)>& work)
{
    const QString name = QStringLiteral("Liste_%1").arg(serverSerial.fetch_add(1));
    Database db(name);
    try {
        db.setServer(server);
        db.open();
        for (const QString& statement : SqlDialect::of(db).readOnlySession())
            db.exec(statement);
        work(db);
    } catch (const DbError&) {
        // The caller reads on its own connection.
    }
    db.close();
}

// Parts of a list on a server read side by side.
constexpr int ServerParts = 4;

} // namespace

std::optional<std::vector<qint64>> readOnServer(Database& db, const Query& query)
{
    if (!db.onServer() || query.sample.isEmpty())
        return std::nullopt;
    QVariantList cuts;
    try {
        RowStore sample;
        std::vector<SqlBackend::Column> columns;
        db.sqlBackend().fetch(query.sample, {}, columns, sample);
        if (sample.size() < std::size_t(ServerParts) * 4) {
            sample.clear(false);
            db.sqlBackend().fetch(query.sampleAll, {}, columns, sample);
        }
        if (sample.size() < std::size_t(ServerParts) * 4)
            return std::nullopt;
        for (int i = 1; i < ServerParts; ++i)
            cuts << sample.value(sample.at(std::size_t(i) * sample.size() / ServerParts), 0);
    } catch (const DbError&) {
        return std::nullopt;
    }
    // Part 0 below the first cut, Null included; the last from the last cut on.
    std::vector<std::pair<QString, QVariantList>> parts;
    parts.emplace_back(query.below, QVariantList{cuts.first()});
    for (qsizetype i = 1; i < cuts.size(); ++i)
        parts.emplace_back(query.between, QVariantList{cuts.at(i - 1), cuts.at(i)});
    parts.emplace_back(query.from, QVariantList{cuts.last()});

    std::vector<std::optional<std::vector<qint64>>> keys(parts.size());
    const ServerSettings server = db.server();
    std::vector<std::thread> beside;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        beside.emplace_back([&, i] {
            onConnection(server, [&](Database& other) {
                keys[i] = keysFrom(other.sqlBackend(), parts[i].first, parts[i].second);
            });
        });
    }
    keys[0] = keysFrom(db.sqlBackend(), parts[0].first, parts[0].second);
    for (std::thread& t : beside)
        t.join();
    std::size_t total = 0;
    for (const auto& k : keys) {
        if (!k)
            return std::nullopt;
        total += k->size();
    }
    // Descending, the parts follow each other from the last.
    if (query.descending)
        std::reverse(keys.begin(), keys.end());
    std::vector<qint64> all;
    all.reserve(total);
    for (const auto& k : keys)
        all.insert(all.end(), k->begin(), k->end());
    return all;
}

Prefetch::Prefetch(const Database& db, const QString& keys, const QVariantList& binds,
                   const std::optional<Query>& order)
    : m_keys(keys), m_binds(binds)
{
    if (!db.onServer())
        return;
    m_thread = std::thread([this, server = db.server(), order] {
        onConnection(server, [&](Database& other) {
            if (order)
                m_result = readOnServer(other, *order);
            if (!m_result)
                m_result = keysFrom(other.sqlBackend(), m_keys, m_binds);
        });
    });
}

Prefetch::~Prefetch()
{
    if (m_thread.joinable())
        m_thread.join();
}

std::optional<std::vector<qint64>> Prefetch::take()
{
    if (m_thread.joinable())
        m_thread.join();
    return std::move(m_result);
}

} // namespace SortedKeys
