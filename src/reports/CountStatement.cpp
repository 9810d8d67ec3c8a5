#include "CountStatement.h"

#include "CsvFormat.h"
#include "ResultGrid.h"
#include "RowStore.h"
#include "SortedKeys.h"
#include "SqlBackend.h"
#include "SqlDialect.h"
#include "TextCompare.h"

#include <QChar>
#include <QLocale>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

// ---- Statements ---------------------------------------------------------------
// Ranges of book keys are bound; nothing else reaches them.

// Item 3, on a file: the loan rows of a range of books, in the order of the
// book key along the index of Transaktionen.ObjektID, counted by the run as
// they come (a count per group in SQLite allocates per group, under one lock
// for all connections, so it cannot be read side by side), and the books of
// the range. Loan rows of a deleted book count for no book.
constexpr char SqlLoanKeys[] = "SELECT ObjektID FROM Transaktionen WHERE ObjektID BETWEEN ? AND ? "
                               "ORDER BY ObjektID;";
constexpr char SqlBooksOfRange[] =
    "SELECT ObjektID, Buchnummer, Titel, Untertitel, Verfasser FROM Objekte "
    "WHERE ObjektID BETWEEN ? AND ? ORDER BY ObjektID;";
// Item 3, on a server: the server counts each range itself.
constexpr char SqlLentBooksOfRange[] =
    "SELECT O.ObjektID, O.Buchnummer, O.Titel, O.Untertitel, O.Verfasser, T.Anzahl AS \"Anzahl\" "
    "FROM Objekte AS O INNER JOIN (SELECT ObjektID, Count(*) AS Anzahl FROM Transaktionen "
    "WHERE ObjektID BETWEEN ? AND ? GROUP BY ObjektID) AS T ON O.ObjektID = T.ObjektID "
    "WHERE O.ObjektID BETWEEN ? AND ? ORDER BY O.ObjektID;";

// Item 4, on a file: every book's title pair, in the order of the key; the
// run groups them as the program compares text (TextCompare), each pair
// spelled as its first book spells it, as SQLite's grouping did.
constexpr char SqlTitlesOfRange[] = "SELECT ObjektID, Titel, Untertitel FROM Objekte "
                                    "WHERE ObjektID BETWEEN ? AND ? ORDER BY ObjektID;";
// Item 4, on a server: the pairs grouped along an index in the server's
// collation, each with the number of books of its title and the number of
// pairs of its title (windows over the pairs of one title, which stand
// together). Of the spellings of one title or subtitle the pair shows the
// first in the order of their code points, whichever plan the server
// chooses. The server puts Null last; the run puts it first, as the file does.
constexpr char SqlTitlePairs[] =
    "SELECT min(Titel COLLATE \"C\") AS \"Titel\", min(Untertitel COLLATE \"C\") AS "
    "\"Untertitel\", "
    "CAST(sum(count(*)) OVER T AS bigint) AS \"Anzahl\", count(*) OVER T AS \"Paare\" "
    "FROM Objekte GROUP BY Titel COLLATE nocase_de, Untertitel COLLATE nocase_de "
    "WINDOW T AS (PARTITION BY Titel COLLATE nocase_de) "
    "ORDER BY Titel COLLATE nocase_de, Untertitel COLLATE nocase_de;";
// The index the server groups the pairs along, made the first time the
// report runs on a library.
constexpr char SqlTitlePairIndexThere[] =
    "SELECT to_regclass('lesarie_objekte_titelpaare') IS NOT NULL;";
constexpr char SqlTitlePairIndex[] =
    "CREATE INDEX IF NOT EXISTS Lesarie_Objekte_Titelpaare ON Objekte "
    "(Titel COLLATE nocase_de, Untertitel COLLATE nocase_de);";
// The pairs are read from the index alone once the server knows which pages
// hold no row that changed since (its visibility map); a library moved onto
// the server a moment ago has none yet.
constexpr char SqlMarkVisible[] = "VACUUM Objekte;";
// A pair without title shows the number of books titled "", as counting the
// row's empty cell did.
constexpr Database::Dialect SqlEmptyTitles{
    "SELECT count(*) FROM Objekte WHERE Titel = '';",
    "SELECT count(*) FROM Objekte WHERE Titel = '' COLLATE nocase_de;"};

// The same grouped by SQLite, for titles that are not all text.
constexpr char SqlSeveralCopiesGrouped[] =
    "SELECT P.Titel, P.Untertitel, CASE WHEN P.Titel IS NULL THEN (SELECT Count(*) FROM Objekte "
    "WHERE Titel = '' COLLATE NOCASE_DE) ELSE sum(P.Anzahl) OVER (PARTITION BY P.Titel COLLATE "
    "NOCASE_DE) END AS Anzahl FROM (SELECT Titel COLLATE NOCASE_DE AS Titel, Untertitel COLLATE "
    "NOCASE_DE AS Untertitel, Count(*) AS Anzahl FROM Objekte GROUP BY 1, 2) AS P "
    "ORDER BY P.Titel COLLATE NOCASE_DE, P.Untertitel COLLATE NOCASE_DE;";

constexpr char SqlServerPid[] = "SELECT pg_backend_pid();";
constexpr char SqlCancelServer[] = "SELECT pg_cancel_backend(?);";
// The report's statements are short: compiling them would cost more than it saves.
constexpr char SqlServerSession[] = "SET jit = off;";

// Book keys per range, and connections side by side: a file's reading does
// not gain beyond four (SQLite's allocator takes one lock), a server's does.
constexpr qint64 DefaultKeysPerRange = 50000;
constexpr int MaxRanges = 64;
constexpr int FileConnections = 4;
constexpr int ServerConnections = 6;

std::atomic<qint64> keysPerRange{DefaultKeysPerRange};

// A cell as the result grid shows a value of a list (numbers with a decimal
// comma, no group separator) and as the CSV text would bring it back.
QString shownText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    QString text;
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        static const QLocale locale = [] {
            QLocale l(QLocale::German, QLocale::Germany);
            l.setNumberOptions(QLocale::OmitGroupSeparator);
            return l;
        }();
        text = locale.toString(value.toDouble(), 'g', 15);
        break;
    }
    case QMetaType::QByteArray:
        text = QStringLiteral("(BLOB)");
        break;
    default:
        text = value.toString();
        break;
    }
    return CsvFormat::readBack(text);
}

// The rows of a counting report as the database gave them, in the order
// they are shown; each grid column is a column of its row, or the count.
class CountedRows final : public GridRows
{
public:
    struct Entry
    {
        const RowStore* store;
        RowStore::Row row;
        qint64 count;
    };
    std::vector<std::unique_ptr<RowStore>> stores;
    std::vector<Entry> entries;
    std::vector<int> columns; // of grid columns 1, 2, ...: the row's column, -1 the count

    int count() const override { return int(entries.size()); }
    QString text(int column, int row) const override
    {
        if (row < 0 || row >= count() || column < 1 || column > int(columns.size()))
            return {};
        const Entry& e = entries[std::size_t(row)];
        const int source = columns[std::size_t(column - 1)];
        if (source < 0)
            return QString::number(e.count);
        return shownText(e.store->value(e.row, source));
    }

    // Largest count first, equal counts in the order of the list.
    void sortByCount()
    {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.count > b.count; });
    }
};

qint64 integerOf(const RowStore& store, RowStore::Row row, int column)
{
    const RowStore::View v = store.view(row, column);
    if (v.type == RowStore::Integer) {
        qint64 n;
        std::memcpy(&n, v.data, 8);
        return n;
    }
    return store.value(row, column).toLongLong();
}

// ---- Title pairs as the program compares text ---------------------------------

constexpr quint64 NullHash = 0x9e3779b97f4a7c15ULL;

quint64 hashOf(const RowStore::View& v)
{
    return v.type == RowStore::Null ? NullHash
                                    : TextCompare::foldedHashUtf8(
                                          reinterpret_cast<const char*>(v.data), qsizetype(v.size));
}

bool equalTexts(const RowStore::View& a, const RowStore::View& b)
{
    if (a.type == RowStore::Null || b.type == RowStore::Null)
        return a.type == b.type;
    return TextCompare::compareUtf8(reinterpret_cast<const char*>(a.data), a.size,
                                    reinterpret_cast<const char*>(b.data), b.size) == 0;
}

// Null first, then the texts as the program orders them.
int compareTexts(const RowStore::View& a, const RowStore::View& b)
{
    const bool na = a.type == RowStore::Null, nb = b.type == RowStore::Null;
    if (na || nb)
        return na == nb ? 0 : (na ? -1 : 1);
    return TextCompare::compareUtf8(reinterpret_cast<const char*>(a.data), a.size,
                                    reinterpret_cast<const char*>(b.data), b.size);
}

bool textOrNull(const RowStore::View& v)
{
    return v.type == RowStore::Null || v.type == RowStore::Text;
}

// The first eight letters of a text, lower-cased, as a number that orders
// as TextCompare orders the texts, when they are ASCII; 0 when they are not.
quint64 asciiPrefix(const RowStore::View& v)
{
    if (v.type != RowStore::Text)
        return 0;
    quint64 key = 0;
    const std::size_t n = std::min<std::size_t>(8, v.size);
    for (std::size_t i = 0; i < 8; ++i) {
        unsigned char c = i < n ? v.data[i] : 0;
        if (c & 0x80 || (i < n && c == 0))
            return 0;
        if (c >= 'A' && c <= 'Z')
            c += 32;
        key = (key << 8) | c;
    }
    return key | 1; // never 0 for a text that has one
}

// Item 4 on a file: every book's title pair grouped as the program compares
// text, each pair with its first book (the rows come in the order of the
// key, as SQLite's grouping spelled a pair), in the order of title and
// subtitle, each with the number of books of its title. The books are
// shared out among threads by the hash of their pair, so each pair is
// grouped by one of them. Answers false when a title or subtitle is no text.
bool groupTitlePairs(const std::vector<std::unique_ptr<RowStore>>& stores, qint64 emptyTitles,
                     CountedRows& rows)
{
    struct Book
    {
        const RowStore* store;
        RowStore::Row row;
    };
    std::vector<Book> books;
    std::size_t total = 0;
    for (const auto& s : stores)
        total += s ? s->size() : 0;
    books.reserve(total);
    for (const auto& s : stores)
        if (s)
            for (std::size_t r = 0; r < s->size(); ++r)
                books.push_back({s.get(), s->at(r)});
    const int parts = std::clamp(QThread::idealThreadCount(), 1, 4);
    std::vector<quint64> hashes(books.size());
    std::atomic<bool> plain{true};
    auto forParts = [&](const std::function<void(int)>& job) {
        std::vector<std::thread> threads;
        for (int p = 1; p < parts; ++p)
            threads.emplace_back(job, p);
        job(0);
        for (std::thread& t : threads)
            t.join();
    };
    forParts([&](int p) {
        const std::size_t from = books.size() * std::size_t(p) / std::size_t(parts);
        const std::size_t to = books.size() * std::size_t(p + 1) / std::size_t(parts);
        for (std::size_t i = from; i < to; ++i) {
            const RowStore::View t = books[i].store->view(books[i].row, 1);
            const RowStore::View u = books[i].store->view(books[i].row, 2);
            if (!textOrNull(t) || !textOrNull(u))
                plain = false;
            hashes[i] = hashOf(t) * 1000003ULL ^ hashOf(u);
        }
    });
    if (!plain.load())
        return false;

    struct Pair
    {
        Book first;
        qint64 books;
        quint64 titleKey;
    };
    std::vector<std::vector<Pair>> found(static_cast<std::size_t>(parts));
    forParts([&](int p) {
        std::vector<Pair>& pairs = found[std::size_t(p)];
        // Open addressing: the hash and the pair's place, +1 (0 is free).
        std::vector<std::pair<quint64, quint32>> slots(1024);
        std::size_t used = 0;
        for (std::size_t i = 0; i < books.size(); ++i) {
            const quint64 h = hashes[i];
            if (int((h >> 40) % quint64(parts)) != p)
                continue;
            if (2 * (used + 1) > slots.size()) {
                std::vector<std::pair<quint64, quint32>> bigger(slots.size() * 2);
                for (const auto& s : slots)
                    if (s.second) {
                        std::size_t at = s.first & (bigger.size() - 1);
                        while (bigger[at].second)
                            at = (at + 1) & (bigger.size() - 1);
                        bigger[at] = s;
                    }
                slots = std::move(bigger);
            }
            const RowStore::View t = books[i].store->view(books[i].row, 1);
            const RowStore::View u = books[i].store->view(books[i].row, 2);
            std::size_t at = h & (slots.size() - 1);
            for (;; at = (at + 1) & (slots.size() - 1)) {
                auto& slot = slots[at];
                if (!slot.second) {
                    slot = {h, quint32(pairs.size() + 1)};
                    pairs.push_back({books[i], 1, asciiPrefix(t)});
                    ++used;
                    break;
                }
                if (slot.first != h)
                    continue;
                Pair& pair = pairs[slot.second - 1];
                if (equalTexts(pair.first.store->view(pair.first.row, 1), t) &&
                    equalTexts(pair.first.store->view(pair.first.row, 2), u)) {
                    ++pair.books;
                    break;
                }
            }
        }
    });
    std::vector<Pair> pairs;
    for (auto& f : found)
        pairs.insert(pairs.end(), f.begin(), f.end());
    auto title = [](const Pair& p) { return p.first.store->view(p.first.row, 1); };
    auto subtitle = [](const Pair& p) { return p.first.store->view(p.first.row, 2); };
    std::sort(pairs.begin(), pairs.end(), [&](const Pair& a, const Pair& b) {
        if (a.titleKey && b.titleKey && a.titleKey != b.titleKey)
            return a.titleKey < b.titleKey;
        const int t = compareTexts(title(a), title(b));
        if (t != 0)
            return t < 0;
        return compareTexts(subtitle(a), subtitle(b)) < 0;
    });
    // The pairs of one title stand together: each shows the books of all.
    rows.entries.reserve(pairs.size());
    for (std::size_t i = 0; i < pairs.size();) {
        std::size_t end = i + 1;
        qint64 books = pairs[i].books;
        while (end < pairs.size() && equalTexts(title(pairs[end]), title(pairs[i])))
            books += pairs[end++].books;
        const bool untitled = title(pairs[i]).type == RowStore::Null;
        for (; i < end; ++i)
            rows.entries.push_back(
                {pairs[i].first.store, pairs[i].first.row, untitled ? emptyTitles : books});
    }
    return true;
}

struct Range
{
    qint64 first;
    qint64 last;
};

// The keys from `low` to `high` in ranges of about keysPerRange keys.
std::vector<Range> rangesOf(qint64 low, qint64 high)
{
    std::vector<Range> ranges;
    const qint64 count = std::clamp<qint64>((high - low) / keysPerRange.load() + 1, 1, MaxRanges);
    const qint64 step = (high - low) / count + 1;
    for (qint64 a = low; a <= high; a += step)
        ranges.push_back({a, std::min(high, a + step - 1)});
    return ranges;
}

int connectionSerial()
{
    static std::atomic<int> serial{0};
    return ++serial;
}

} // namespace

namespace CountStatement {

int countColumn(Report report)
{
    return report == Report::TimesLent ? 6 : 3;
}

QStringList titles(Report report)
{
    if (report == Report::TimesLent)
        return {QString(),
                QStringLiteral("ObjektID"),
                QStringLiteral("Buchnummer"),
                QStringLiteral("Titel"),
                QStringLiteral("Untertitel"),
                QStringLiteral("Verfasser"),
                QStringLiteral("Ausgeliehen")};
    return {QString(), QStringLiteral("Titel"), QStringLiteral("Untertitel"),
            QStringLiteral("Anzahl")};
}

void setKeysPerRange(qint64 keys)
{
    keysPerRange = keys > 0 ? keys : DefaultKeysPerRange;
}

} // namespace CountStatement

// What the run's connections share: the ranges, what each read, the first
// failure.
struct CountRun::Work
{
    std::vector<Range> ranges;
    std::vector<std::unique_ptr<RowStore>> stores;            // per range
    std::vector<std::vector<std::pair<qint64, qint64>>> lent; // per range on a file: key, loans
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    QMutex lock;
    QString error;

    void fail(const QString& message)
    {
        QMutexLocker locker(&lock);
        if (!failed.exchange(true))
            error = message;
    }
};

CountRun::CountRun(const Database& library, CountStatement::Report report, QObject* parent)
    : QObject(parent), m_report(report), m_backend(library.backend()),
      m_connectionString(library.connectionString()), m_server(library.server())
{
}

CountRun::~CountRun()
{
    if (m_thread) {
        m_cancel = true;
        m_gate.release();
        m_thread->wait();
        delete m_thread;
    }
}

void CountRun::start()
{
    m_thread = QThread::create([this] { work(); });
    connect(m_thread, &QThread::finished, this, &CountRun::finished);
    m_thread->start();
}

void CountRun::cancel(Database& library)
{
    QList<qlonglong> pids;
    {
        QMutexLocker locker(&m_pidsLock);
        pids = m_pids;
    }
    m_cancel = true;
    // A run held before its statements has nothing under way to cancel.
    if (m_atGate.load()) {
        m_gate.release();
        return;
    }
    if (!library.onServer() || m_done.load())
        return;
    for (qlonglong pid : std::as_const(pids)) {
        try {
            library.scalar(QLatin1String(SqlCancelServer), {pid});
        } catch (const DbError&) {
            // The statement ends with the run's connection at the latest.
        }
    }
}

void CountRun::registerPid(qlonglong pid)
{
    QMutexLocker locker(&m_pidsLock);
    m_pids << pid;
}

void CountRun::closeConnection(Database& db, qlonglong pid)
{
    if (pid > 0) {
        QMutexLocker locker(&m_pidsLock);
        m_pids.removeAll(pid);
    }
    db.close();
}

// A read-only connection of the run on the library; on a server, answers
// its process.
qlonglong CountRun::openConnection(Database& db)
{
    if (m_backend == Database::Backend::PostgreSQL)
        db.setServer(m_server);
    else
        db.setConnectionString(m_connectionString);
    db.open();
    for (const QString& statement : SqlDialect::of(db).readOnlySession())
        db.exec(statement);
    if (!db.onServer())
        return 0;
    db.exec(QLatin1String(SqlServerSession));
    const qlonglong pid = db.scalar(QLatin1String(SqlServerPid)).toLongLong();
    registerPid(pid);
    return pid;
}

void CountRun::waitAtGate(bool midWay)
{
    if (!m_hold || midWay != m_holdMidWay)
        return;
    m_atGate = true;
    QMetaObject::invokeMethod(this, &CountRun::underWay, Qt::QueuedConnection);
    m_gate.acquire();
    m_atGate = false;
}

// Reads the ranges of `w` on `first` and on connections beside it, each
// range once; the first failure stops them all.
void CountRun::runRanges(Database& first, Work& w)
{
    const bool onServer = first.onServer();
    const bool timesLent = m_report == CountStatement::Report::TimesLent;
    w.stores.resize(w.ranges.size());
    w.lent.resize(w.ranges.size());
    m_rowsTotal = int(std::max<std::size_t>(1, w.ranges.size()));

    auto readRange = [&](Database& db, std::size_t i) {
        const Range r = w.ranges[i];
        auto store = std::make_unique<RowStore>();
        std::vector<SqlBackend::Column> columns;
        if (onServer && timesLent) {
            db.sqlBackend().fetch(QLatin1String(SqlLentBooksOfRange),
                                  {r.first, r.last, r.first, r.last}, columns, *store);
        } else if (timesLent) {
            std::vector<std::pair<qint64, qint64>>& lent = w.lent[i];
            const std::unique_ptr<SqlBackend::Statement> keys =
                db.sqlBackend().prepare(QLatin1String(SqlLoanKeys));
            keys->bindInteger(1, r.first);
            keys->bindInteger(2, r.last);
            SqlBackend::Statement::Step step;
            while ((step = keys->step()) == SqlBackend::Statement::Step::Row) {
                if (keys->isNull(0))
                    continue;
                const qint64 key = keys->integer(0);
                if (lent.empty() || lent.back().first != key)
                    lent.emplace_back(key, 0);
                ++lent.back().second;
            }
            if (step == SqlBackend::Statement::Step::Failed)
                throw DbError(keys->failure().message);
            keys->reset();
            db.sqlBackend().fetch(QLatin1String(SqlBooksOfRange), {r.first, r.last}, columns,
                                  *store);
        } else {
            db.sqlBackend().fetch(QLatin1String(SqlTitlesOfRange), {r.first, r.last}, columns,
                                  *store);
        }
        w.stores[i] = std::move(store);
        ++m_rowsDone;
    };
    auto takeRanges = [&](Database& db) {
        try {
            for (;;) {
                if (m_cancel.load() || w.failed.load())
                    return;
                const int i = w.next.fetch_add(1);
                if (i >= int(w.ranges.size()))
                    return;
                readRange(db, std::size_t(i));
            }
        } catch (const DbError& e) {
            w.fail(e.message());
        }
    };

    if (m_hold && m_holdMidWay) {
        // The first range alone, then the hold, then the others.
        try {
            w.next = 1;
            readRange(first, 0);
        } catch (const DbError& e) {
            w.fail(e.message());
        }
        waitAtGate(true);
    }
    const int wanted =
        std::min<int>({int(w.ranges.size()), onServer ? ServerConnections : FileConnections,
                       std::max(1, QThread::idealThreadCount())});
    std::vector<std::thread> beside;
    for (int t = 1; t < wanted; ++t) {
        beside.emplace_back([&] {
            const QString name = QStringLiteral("Auswertung_%1").arg(connectionSerial());
            {
                Database db(name);
                qlonglong pid = 0;
                try {
                    pid = openConnection(db);
                } catch (const DbError&) {
                    // The other connections read its ranges.
                    db.close();
                    return;
                }
                takeRanges(db);
                closeConnection(db, pid);
            }
            QSqlDatabase::removeDatabase(name);
        });
    }
    takeRanges(first);
    for (std::thread& t : beside)
        t.join();
}

void CountRun::runKeyRanges(Database& first, Work& w, const char* rangeStatement)
{
    RowStore bounds;
    bounds.reset(2, false);
    const RowStore::Row span = first.sqlBackend().fetchRow(
        SortedKeys::boundsOf(QStringLiteral("Objekte"), QStringLiteral("ObjektID")), {}, bounds);
    waitAtGate();
    if (m_cancel.load())
        return;
    if (!span || bounds.view(span, 0).type == RowStore::Null) {
        // Still asks the database, so that a library without its tables says so.
        RowStore none;
        std::vector<SqlBackend::Column> columns;
        first.sqlBackend().fetch(QLatin1String(rangeStatement), {1, 0}, columns, none);
        return;
    }
    w.ranges = rangesOf(integerOf(bounds, span, 0), integerOf(bounds, span, 1));
    runRanges(first, w);
}

void CountRun::countTimesLent(Database& first, Work& w)
{
    // Ranges of the book keys there are; loans of other keys count for no book.
    runKeyRanges(first, w, SqlLoanKeys);
}

void CountRun::countSeveralCopies(Database& first, Work& w)
{
    if (first.onServer()) {
        const bool indexed = first.scalar(QLatin1String(SqlTitlePairIndexThere)).toBool();
        waitAtGate();
        if (m_cancel.load())
            return;
        if (!indexed) {
            // Made once, on a connection that may write; where the library
            // may not be changed, the pairs are grouped without it.
            const QString name = QStringLiteral("Auswertung_%1").arg(connectionSerial());
            {
                Database writer(name);
                try {
                    writer.setServer(m_server);
                    writer.open();
                    writer.exec(QLatin1String(SqlTitlePairIndex));
                    writer.exec(QLatin1String(SqlMarkVisible));
                } catch (const DbError&) {
                }
                writer.close();
            }
            QSqlDatabase::removeDatabase(name);
        }
        m_rowsTotal = 1;
        auto store = std::make_unique<RowStore>();
        std::vector<SqlBackend::Column> columns;
        first.sqlBackend().fetch(QLatin1String(SqlTitlePairs), {}, columns, *store);
        w.stores.push_back(std::move(store));
        m_rowsDone = 1;
        waitAtGate(true);
        return;
    }
    runKeyRanges(first, w, SqlTitlesOfRange);
}

void CountRun::work()
{
    using CountStatement::Report;
    const bool timesLent = m_report == Report::TimesLent;
    Outcome out;
    out.titles = CountStatement::titles(m_report);
    out.failedAtStart = true;
    Work w;
    const QString name = QStringLiteral("Auswertung_%1").arg(connectionSerial());
    {
        Database db(name);
        qlonglong pid = 0;
        try {
            pid = openConnection(db);
            m_serverPid = pid;
            qint64 emptyTitles = 0;
            if (timesLent) {
                countTimesLent(db, w);
            } else {
                countSeveralCopies(db, w);
                if (!w.failed.load() && !m_cancel.load())
                    emptyTitles = db.scalar(db.sql(SqlEmptyTitles)).toLongLong();
            }
            if (!w.failed.load() && !m_cancel.load()) {
                std::shared_ptr<GridRows> rows = build(db, w, emptyTitles);
                out.failedAtStart = false;
                out.empty = rows->count() == 0;
                if (!out.empty)
                    out.rows = std::move(rows);
            }
        } catch (const DbError& e) {
            w.fail(e.message());
        }
        closeConnection(db, pid);
    }
    QSqlDatabase::removeDatabase(name);
    out.cancelled = m_cancel.load();
    if (w.failed.load()) {
        out.error = w.error;
        out.failedAtStart = true;
        out.rows.reset();
        out.empty = true;
    }
    m_rowsDone = m_rowsTotal.load();
    m_outcome = std::move(out);
    m_done = true;
}

std::shared_ptr<GridRows> CountRun::build(Database& db, Work& w, qint64 emptyTitles)
{
    const bool timesLent = m_report == CountStatement::Report::TimesLent;
    const bool onServer = db.onServer();
    auto rows = std::make_shared<CountedRows>();
    if (timesLent) {
        rows->columns = {0, 1, 2, 3, 4, -1};
        for (std::size_t i = 0; i < w.stores.size(); ++i) {
            const RowStore* store = w.stores[i].get();
            if (!store)
                continue;
            if (onServer) {
                for (std::size_t r = 0; r < store->size(); ++r)
                    rows->entries.push_back(
                        {store, store->at(r), integerOf(*store, store->at(r), 5)});
            } else {
                // Both in the order of the key: the books with loans.
                const auto& lent = w.lent[i];
                std::size_t k = 0;
                for (std::size_t r = 0; r < store->size() && k < lent.size(); ++r) {
                    const qint64 key = integerOf(*store, store->at(r), 0);
                    while (k < lent.size() && lent[k].first < key)
                        ++k;
                    if (k < lent.size() && lent[k].first == key)
                        rows->entries.push_back({store, store->at(r), lent[k].second});
                }
            }
        }
        for (auto& s : w.stores)
            if (s)
                rows->stores.push_back(std::move(s));
    } else if (onServer) {
        rows->columns = {0, 1, -1};
        if (!w.stores.empty()) {
            const RowStore* store = w.stores.front().get();
            // The pairs of one title, each title's pairs together; the
            // server puts Null last, the program first.
            std::vector<std::pair<std::size_t, std::size_t>> groups; // first, end
            for (std::size_t r = 0; r < store->size();) {
                const qint64 pairs = std::max<qint64>(1, integerOf(*store, store->at(r), 3));
                const std::size_t end = std::min(store->size(), r + std::size_t(pairs));
                groups.emplace_back(r, end);
                r = end;
            }
            auto nullTitle = [&](std::size_t r) {
                return store->view(store->at(r), 0).type == RowStore::Null;
            };
            if (!groups.empty() && nullTitle(groups.back().first))
                std::rotate(groups.begin(), groups.end() - 1, groups.end());
            for (const auto& [begin, end] : groups) {
                auto add = [&](std::size_t r) {
                    rows->entries.push_back(
                        {store, store->at(r),
                         nullTitle(r) ? emptyTitles : integerOf(*store, store->at(r), 2)});
                };
                const bool nullLast = store->view(store->at(end - 1), 1).type == RowStore::Null;
                if (nullLast)
                    add(end - 1);
                for (std::size_t r = begin; r < (nullLast ? end - 1 : end); ++r)
                    add(r);
            }
            rows->stores.push_back(std::move(w.stores.front()));
        }
    } else {
        rows->columns = {1, 2, -1};
        if (!groupTitlePairs(w.stores, emptyTitles, *rows)) {
            // A title or subtitle that is no text (a number or bytes written
            // by another program): SQLite orders and groups them itself.
            rows->entries.clear();
            auto grouped = std::make_unique<RowStore>();
            std::vector<SqlBackend::Column> columns;
            db.sqlBackend().fetch(QLatin1String(SqlSeveralCopiesGrouped), {}, columns, *grouped);
            rows->columns = {0, 1, -1};
            for (std::size_t r = 0; r < grouped->size(); ++r)
                rows->entries.push_back(
                    {grouped.get(), grouped->at(r), integerOf(*grouped, grouped->at(r), 2)});
            rows->stores.push_back(std::move(grouped));
        }
        for (auto& s : w.stores)
            if (s)
                rows->stores.push_back(std::move(s));
    }
    rows->sortByCount();
    return rows;
}
