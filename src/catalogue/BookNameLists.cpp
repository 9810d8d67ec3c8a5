#include "BookNameLists.h"

#include "Database.h"
#include "DbError.h"
#include "SortedKeys.h"
#include "SqlBackend.h"
#include "TextCompare.h"

#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Book keys are integers read from the database; only they are bound.
// A slice of the catalogue: on a file its rows, counted here (cheaper than
// the database's sorting for its grouping); on a server the names of the
// slice counted there, so that only each name crosses the connection:
// Folge 0 the authors, 1 the publishers (each with its books).
constexpr char SqlSlice[] = "SELECT Verfasser, Verlag FROM Objekte WHERE ObjektID BETWEEN ? AND ?;";
constexpr char SqlSliceCounted[] =
    "SELECT 0 AS \"Folge\", Verfasser AS \"Name\", count(*) AS \"Anzahl\" FROM Objekte "
    "WHERE ObjektID BETWEEN ? AND ? GROUP BY Verfasser UNION ALL "
    "SELECT 1, Verlag, count(*) FROM Objekte WHERE ObjektID BETWEEN ? AND ? GROUP BY Verlag;";
constexpr char SqlStoredNames[] = "SELECT Verfasser, Verlag FROM Objekte WHERE ObjektID = ?;";

// The order of the lists: German order, and of spellings that are equal
// without regard to case the one first by code points (see distinctNames).
bool listedBefore(const QString& a, const QString& b)
{
    const int c = TextCompare::compare(a, b);
    return c != 0 ? c < 0 : a < b;
}

// More changed spellings than this at the end of a reading sort the lists
// anew instead of moving single entries.
constexpr qsizetype ManyChanges = 2000;

} // namespace

BookNameLists::BookNameLists(Database& db, QObject* parent)
    : QObject(parent), m_db(db), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("BookNameLists"));
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Not inside another change that waits between its steps (the MAB
        // import's): on a server its statements may be on the way still.
        if (m_db.inTransaction()) {
            m_timer->start(100);
            return;
        }
        try {
            readSlice();
        } catch (const DbError& e) {
            // Left for the next opening of the editors, which reads again
            // and says so if it fails there too.
            qWarning("author and publisher lists not read: %s", qPrintable(e.message()));
            m_reading = Reading{};
        }
    });
}

BookNameLists::~BookNameLists() = default;

BookNameLists::Names BookNameLists::storedNames(Database& db, qlonglong key)
{
    QSqlQuery q = db.query(QString::fromLatin1(SqlStoredNames), {key});
    Names n;
    if (q.next()) {
        n.verfasser = q.value(0).toString();
        n.verlag = q.value(1).toString();
    }
    return n;
}

void BookNameLists::reload()
{
    m_reading = Reading{};
    m_reading.running = true;
    m_reading.readUpTo = -1; // the key range is asked with the first slice
    // The first slice waits a moment: a reopening of the book list is
    // painted first.
    m_timer->start(50);
}

void BookNameLists::begin()
{
    QSqlQuery q =
        m_db.query(SortedKeys::boundsOf(QStringLiteral("Objekte"), QStringLiteral("ObjektID")));
    m_reading.first = 0;
    m_reading.last = -1;
    if (q.next() && !q.value(0).isNull()) {
        m_reading.first = q.value(0).toLongLong();
        m_reading.last = q.value(1).toLongLong();
    }
    m_reading.readUpTo = m_reading.first;
}

void BookNameLists::readSlice()
{
    readKeys(m_keysPerSlice > 0 ? m_keysPerSlice
             : m_db.onServer()  ? ServerKeysPerSlice
                                : FileKeysPerSlice);
}

void BookNameLists::readKeys(qint64 keys)
{
    if (!m_reading.running)
        return;
    if (m_reading.readUpTo < 0)
        begin();
    if (m_reading.readUpTo <= m_reading.last) {
        const qint64 to = std::min(m_reading.last, m_reading.readUpTo + keys - 1);
        std::vector<SqlBackend::Column> columns;
        const bool counted = m_db.onServer();
        if (counted)
            m_db.sqlBackend().fetch(QString::fromLatin1(SqlSliceCounted),
                                    {m_reading.readUpTo, to, m_reading.readUpTo, to}, columns,
                                    m_rows);
        else
            m_db.sqlBackend().fetch(QString::fromLatin1(SqlSlice), {m_reading.readUpTo, to},
                                    columns, m_rows);
        auto textOf = [this](RowStore::Row row, int column) {
            const RowStore::View v = m_rows.view(row, column);
            if (v.type == RowStore::Null || v.size == 0)
                return QString();
            return v.type == RowStore::Text
                       ? QString::fromUtf8(reinterpret_cast<const char*>(v.data), qsizetype(v.size))
                       : m_rows.value(row, column).toString();
        };
        if (counted) {
            for (std::size_t r = 0; r < m_rows.size(); ++r) {
                const RowStore::Row row = m_rows.at(r);
                const int column = m_rows.value(row, 0).toInt() == 0 ? 0 : 1;
                const qint64 books = m_rows.value(row, 2).toLongLong();
                if (column == 0)
                    m_reading.books += books;
                count(m_reading.counts[std::size_t(column)], textOf(row, 1), books);
            }
        } else {
            // The slice's names counted by their bytes first: a name becomes
            // text once per slice, not once per book.
            std::array<std::unordered_map<std::string_view, qint64>, 2> inSlice;
            std::vector<std::pair<RowStore::Row, int>> others; // names not stored as text
            m_reading.books += qint64(m_rows.size());
            for (std::size_t r = 0; r < m_rows.size(); ++r) {
                const RowStore::Row row = m_rows.at(r);
                for (int column = 0; column < 2; ++column) {
                    const RowStore::View v = m_rows.view(row, column);
                    if (v.type == RowStore::Null || v.size == 0)
                        continue;
                    if (v.type != RowStore::Text) {
                        others.emplace_back(row, column);
                        continue;
                    }
                    ++inSlice[std::size_t(column)]
                             [std::string_view(reinterpret_cast<const char*>(v.data), v.size)];
                }
            }
            for (int column = 0; column < 2; ++column) {
                for (const auto& [bytes, books] : inSlice[std::size_t(column)])
                    count(m_reading.counts[std::size_t(column)],
                          QString::fromUtf8(bytes.data(), qsizetype(bytes.size())), books);
            }
            for (const auto& [row, column] : others)
                count(m_reading.counts[std::size_t(column)], textOf(row, column), 1);
        }
        m_rows.clear(true);
        m_reading.readUpTo = to + 1;
    }
    if (m_reading.readUpTo > m_reading.last)
        complete();
    else
        m_timer->start(0);
}

void BookNameLists::finish()
{
    m_timer->stop();
    if (!m_reading.running) {
        m_reading = Reading{};
        m_reading.running = true;
        m_reading.readUpTo = -1;
    }
    // What is left in one piece: the editors wait for it anyway, and one
    // statement costs less than its slices.
    try {
        while (m_reading.running)
            readKeys(m_keysPerSlice > 0 ? m_keysPerSlice : std::numeric_limits<qint64>::max() / 2);
    } catch (const DbError&) {
        m_reading = Reading{};
        throw;
    }
    m_timer->stop();
}

void BookNameLists::complete()
{
    m_timer->stop();
    Reading r = std::move(m_reading);
    m_reading = Reading{};
    m_ready = true;
    ++m_generation;
    if (r.books == 0) {
        // An empty catalogue leaves the lists as they were.
        for (Column& c : m_columns)
            c.counts.clear();
        m_books = 0;
        m_kept = true;
        return;
    }
    m_books = r.books;
    for (int i = 0; i < 2; ++i) {
        Column& c = m_columns[std::size_t(i)];
        QHash<QString, qint64>& counts = r.counts[std::size_t(i)];
        // What changed since the lists were read last: usually a handful of
        // spellings, moved in one by one; at the first reading all of them.
        qsizetype changes = 0;
        for (auto it = c.counts.cbegin(); it != c.counts.cend() && changes <= ManyChanges; ++it)
            changes += counts.contains(it.key()) ? 0 : 1;
        for (auto it = counts.cbegin(); it != counts.cend() && changes <= ManyChanges; ++it)
            changes += c.counts.contains(it.key()) ? 0 : 1;
        if (m_kept || changes > ManyChanges) {
            c.counts = std::move(counts);
            c.shown = shownOf(c.counts);
            continue;
        }
        QHash<QString, qint64> old = std::move(c.counts);
        c.counts = std::move(counts);
        for (auto it = old.cbegin(); it != old.cend(); ++it) {
            if (!c.counts.contains(it.key()))
                setCount(c, it.key(), it.value(), 0);
        }
        for (auto it = c.counts.cbegin(); it != c.counts.cend(); ++it) {
            if (!old.contains(it.key()))
                setCount(c, it.key(), 0, it.value());
        }
    }
    m_kept = false;
}

void BookNameLists::bookAdded(qlonglong key, const Names& names)
{
    apply(key, Names{}, names, 1);
}

void BookNameLists::bookChanged(qlonglong key, const Names& before, const Names& after)
{
    apply(key, before, after, 0);
}

void BookNameLists::bookDeleted(qlonglong key, const Names& names)
{
    apply(key, names, Names{}, -1);
}

void BookNameLists::apply(qlonglong key, const Names& before, const Names& after, int books)
{
    const std::array<QString, 2> was{before.verfasser, before.verlag};
    const std::array<QString, 2> now{after.verfasser, after.verlag};
    // A reading under way has read this book already when its slice lies
    // behind it, or never will when the book is beyond the keys it covers
    // (a new book): count the change into it then.
    const bool intoReading = m_reading.running && m_reading.readUpTo >= 0 &&
                             (key < m_reading.readUpTo || key > m_reading.last);
    if (intoReading)
        m_reading.books += books;
    if (m_ready) {
        m_books += books;
        // The last book gone: the lists stay as they were, as a reading of
        // an empty catalogue leaves them.
        if (m_books <= 0)
            m_kept = true;
    }
    for (int i = 0; i < 2; ++i) {
        const QString& from = was[std::size_t(i)];
        const QString& to = now[std::size_t(i)];
        if (from == to)
            continue;
        Column& c = m_columns[std::size_t(i)];
        for (const auto& [name, delta] : {std::pair{from, -1}, std::pair{to, 1}}) {
            if (name.isEmpty())
                continue;
            if (intoReading)
                count(m_reading.counts[std::size_t(i)], name, delta);
            if (!m_ready)
                continue;
            const qint64 had = c.counts.value(name);
            count(c.counts, name, delta);
            setCount(c, name, had, c.counts.value(name));
        }
    }
    if (m_ready && m_kept && m_books > 0)
        followCounts();
    ++m_generation;
}

void BookNameLists::followCounts()
{
    for (Column& c : m_columns)
        c.shown = shownOf(c.counts);
    m_kept = false;
}

void BookNameLists::count(QHash<QString, qint64>& counts, const QString& name, qint64 delta)
{
    if (name.isEmpty())
        return;
    auto it = counts.find(name);
    if (it == counts.end()) {
        if (delta > 0)
            counts.insert(name, delta);
        return;
    }
    *it += delta;
    if (*it <= 0)
        counts.erase(it);
}

void BookNameLists::setCount(Column& c, const QString& name, qint64 was, qint64 books)
{
    if (m_kept || (was > 0) == (books > 0))
        return;
    QStringList& shown = c.shown;
    const auto at = std::lower_bound(shown.begin(), shown.end(), name, listedBefore);
    const qsizetype pos = at - shown.begin();
    if (books > 0) {
        // A spelling that no book carried before: it stands for its group
        // when it comes first by code points.
        if (pos < shown.size() && TextCompare::equal(shown.at(pos), name))
            shown[pos] = name;
        else if (!(pos > 0 && TextCompare::equal(shown.at(pos - 1), name)))
            shown.insert(pos, name);
        return;
    }
    // No book carries the spelling any more: where it stood for its group,
    // the next spelling of the group does, if any.
    if (pos >= shown.size() || shown.at(pos) != name)
        return;
    const QString* next = nullptr;
    for (auto it = c.counts.cbegin(); it != c.counts.cend(); ++it) {
        if (TextCompare::equal(it.key(), name) && (!next || it.key() < *next))
            next = &it.key();
    }
    if (next)
        shown[pos] = *next;
    else
        shown.removeAt(pos);
}

QStringList BookNameLists::shownOf(const QHash<QString, qint64>& counts)
{
    QStringList names;
    names.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        names << it.key();
    std::sort(names.begin(), names.end(), listedBefore);
    names.erase(
        std::unique(names.begin(), names.end(),
                    [](const QString& a, const QString& b) { return TextCompare::equal(a, b); }),
        names.end());
    return names;
}
