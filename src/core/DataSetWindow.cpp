#include "DataSet.h"

#include "Database.h"
#include "DbError.h"
#include "FoldSpellings.h"
#include "RowWriter.h"
#include "SortedKeys.h"
#include "SqlBackend.h"
#include "TextCompare.h"
#include "ValueFolding.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

// A windowed list: the keys of all rows in the statement's order, and the
// values of the rows looked at, read a page at a time by their keys. The
// statement orders and the database filters, so the rows, their order and
// their count are those of the whole list loaded at once.

namespace {

// Rows read in one statement: a grid's screen and a little around it.
constexpr std::size_t PageRows = 128;
// Rows held at most; beyond them the rows read are forgotten and read again
// where they are looked at.
constexpr std::size_t MaxRowsHeld = 64 * PageRows;

// A LIKE pattern that finds every text whose folded form contains (or, for
// `whole`, equals) the folded `text`, and a few more: the program's fold maps
// each letter to one letter, LIKE compares ASCII letters without regard to
// case, and every other letter, and the letters that other letters fold to
// (the Kelvin sign to "k", the long s to "s"), stand as "_", one letter of
// any kind. The rows found are then checked by the program's own fold.
QString likePattern(const QString& text, bool whole)
{
    QString out;
    if (!whole)
        out += QLatin1Char('%');
    for (const char32_t c : text.toUcs4()) {
        if (c == U'%' || c == U'_' || c == U'\\') {
            out += QLatin1Char('\\');
            out += QChar(char16_t(c));
        } else if (c < 0x80 && c != U'k' && c != U'K' && c != U's' && c != U'S') {
            out += QChar(char16_t(c));
        } else {
            out += QLatin1Char('_');
        }
    }
    if (!whole)
        out += QLatin1Char('%');
    return out;
}

// Texts of a few letters are looked up by every text that folds as they
// do (an index finds those); more spellings than this are searched for.
constexpr int MaxSpellings = 64;

// `text` has only letters that no other letter folds to, and that LIKE
// compares without regard to case as the fold does: ASCII, without "k" and
// "s".
bool likeIsExact(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || u == u'k' || u == u'K' || u == u's' || u == u'S')
            return false;
    }
    return true;
}

// Changed records beyond this many: the search column is read again.
constexpr std::size_t MaxStaleKeys = 48;
// Search columns held at once.
constexpr std::size_t MaxSearchColumns = 2;
// Closes each cell of a search column.
constexpr char CellSeparator = char(0xFF);

// A read of the window. A server connection that broke since the last
// statement is found broken by this one and opened again for the next: a
// read outside a transaction is simply asked again once.
void fetchRows(Database& db, const QString& sql, const QVariantList& binds, RowStore& rows)
{
    std::vector<SqlBackend::Column> columns;
    try {
        db.sqlBackend().fetch(sql, binds, columns, rows);
    } catch (const DbError& e) {
        if (!e.connectionLost() || db.inTransaction())
            throw;
        db.sqlBackend().fetch(sql, binds, columns, rows);
    }
}

} // namespace

namespace {

QString keyStatement(const QString& statement, const QString& keyResult)
{
    return QStringLiteral("SELECT ") + SqlBackend::quoted(keyResult) + QStringLiteral(" FROM (") +
           RowWriter::withoutTerminator(statement) + QStringLiteral(") AS lesarie_rows;");
}

} // namespace

void DataSet::prefetchKeys(const QString& keyResult)
{
    m_prefetch.reset();
    // A file's lists already read their keys side by side, each with all the
    // processors there are; two at once would only hold twice the memory.
    if (!m_windowRequested || isOpen() || m_db.inTransaction() || !m_db.onServer())
        return;
    // The server gives a name the statement does not quote in lower case.
    m_prefetch = std::make_unique<SortedKeys::Prefetch>(
        m_db, keyStatement(m_statement, keyResult.toLower()), m_binds,
        m_binds.isEmpty() ? m_keyOrder : std::nullopt);
}

bool DataSet::loadKeys(const QString& keyResult, int columns)
{
    std::vector<qint64> keys;
    // Keys read beside the program's connection, outside a transaction
    // (whose changes only this connection sees): read while other lists
    // opened, or now by connections of their own side by side (SortedKeys).
    std::optional<std::vector<qint64>> sorted;
    const QString sql = keyStatement(m_statement, keyResult);
    if (const std::unique_ptr<SortedKeys::Prefetch> prefetch = std::move(m_prefetch);
        prefetch && prefetch->reads(sql, m_binds) && !m_db.inTransaction())
        sorted = prefetch->take();
    if (!sorted && m_keyOrder && !m_db.inTransaction() && m_binds.isEmpty())
        sorted = m_db.onServer() ? SortedKeys::readOnServer(m_db, *m_keyOrder)
                                 : SortedKeys::read(m_db.filePath(), *m_keyOrder);
    if (sorted) {
        keys = std::move(*sorted);
    } else {
        fetchRows(m_db, sql, m_binds, m_page);
        keys.resize(m_page.size());
        for (std::size_t i = 0; i < m_page.size(); ++i) {
            const RowStore::View c = m_page.view(m_page.at(i), 0);
            if (c.type != RowStore::Integer)
                return false;
            std::memcpy(&keys[i], c.data, 8);
        }
        m_page.clear(false);
    }
    m_keys = std::move(keys);
    m_rows.reset(columns, false);
    m_rows.resizeUnread(m_keys.size());
    m_windowed = true;
    return true;
}

QVariant DataSet::keyAt(std::size_t base) const
{
    if (m_windowed)
        return qlonglong(m_keys[base]);
    return cellValue(m_rows.at(base), m_keyField);
}

void DataSet::insertKey(std::size_t base, const QVariant& key)
{
    if (m_windowed)
        m_keys.insert(base, key.toLongLong());
}

void DataSet::eraseKey(std::size_t base)
{
    if (m_windowed)
        m_keys.erase(base);
}

DataSet::Row DataSet::readPage(std::size_t base) const
{
    // Rows left empty by a failed reading are read again with the next page.
    if (m_rowsRead + PageRows > MaxRowsHeld || m_readFailed) {
        m_rows.forgetRows();
        m_rowsRead = 0;
        m_readFailed = false;
    }
    const std::size_t start = base - base % PageRows;
    const std::size_t end = std::min(start + PageRows, m_keys.size());
    std::unordered_map<qint64, std::size_t> where;
    QVariantList binds = m_binds;
    QStringList marks;
    for (std::size_t i = start; i < end; ++i) {
        if (m_rows.at(i))
            continue;
        where.emplace(m_keys[i], i);
        binds << qlonglong(m_keys[i]);
        marks << QStringLiteral("?");
    }
    const QString sql =
        QStringLiteral("SELECT * FROM (") + RowWriter::withoutTerminator(m_statement) +
        QStringLiteral(") AS lesarie_rows WHERE ") +
        SqlBackend::quoted(m_fields[std::size_t(m_keyField)].resultName) + QStringLiteral(" IN (") +
        marks.join(QStringLiteral(", ")) + QStringLiteral(");");
    try {
        fetchRows(m_db, sql, binds, m_page);
    } catch (const DbError&) {
        // The grid asks while it paints: the rows stay empty rather than
        // end the program; the next reading of the list tells the failure.
        m_page.clear(false);
        m_readFailed = true;
    }
    if (m_page.columnCount() == fieldCount()) {
        for (std::size_t r = 0; r < m_page.size(); ++r) {
            const RowStore::Row row = m_page.at(r);
            const RowStore::View c = m_page.view(row, m_keyField);
            if (c.type != RowStore::Integer)
                continue;
            qint64 key;
            std::memcpy(&key, c.data, 8);
            const auto it = where.find(key);
            if (it == where.end() || m_rows.at(it->second))
                continue;
            m_rows.replace(it->second, m_rows.copy(m_page, row));
            ++m_rowsRead;
        }
    }
    // A record the statement no longer lists keeps its place with its key
    // alone until the list is read again.
    for (std::size_t i = start; i < end; ++i) {
        if (m_rows.at(i))
            continue;
        QVariantList values(fieldCount());
        values[m_keyField] = qlonglong(m_keys[i]);
        m_rows.replace(i, m_rows.write(values));
        ++m_rowsRead;
    }
    m_page.clear(true);
    return m_rows.at(base);
}

std::vector<int> DataSet::selectInDatabase(int field)
{
    const bool plainText = !isDateField(field);
    const Field& f = m_fields[std::size_t(field)];
    // A column of the base table is searched there alone, without the
    // statement's joins and order: its keys are those of the list's rows.
    const bool baseColumn = f.writable && !f.originColumn.isEmpty();
    const QString column = SqlBackend::quoted(baseColumn ? f.originColumn : f.resultName);
    const bool equals = m_filter.kind == FilterKind::Equals;
    const QString& text = m_filter.text;
    // A text searched anywhere (or exactly, where no index helps) in a
    // column of the base table: in its folded text held in memory, as the
    // filter of a list loaded whole searches. A scan of the table costs a
    // hundred milliseconds a key at a million books.
    QVariantList binds = m_binds;
    // Every spelling that folds as the text does, through the column's index.
    const QString spelled = equals && plainText
                                ? FoldSpellings::inCondition(column, text, binds, MaxSpellings)
                                : QString();
    if (plainText && spelled.isEmpty() && f.writable && !f.originColumn.isEmpty()) {
        std::vector<qint64> keys;
        if (selectInSearchColumn(field, keys))
            return visibleOfKeys(keys);
    }
    QString condition;
    // Whether the database's answer is the filter's: else the program's fold
    // checks each row it found.
    bool exact = false;
    if (!spelled.isEmpty()) {
        condition = spelled;
        exact = true;
    } else if (plainText) {
        // A server's LIKE minds case; ILIKE is its LIKE without. A file's
        // LIKE minds the case of all but ASCII letters.
        condition = column + (m_db.onServer() ? QStringLiteral(" ILIKE ? ESCAPE '\\'")
                                              : QStringLiteral(" LIKE ? ESCAPE '\\'"));
        binds << likePattern(text, equals);
        exact = !m_db.onServer() && likeIsExact(text);
    } else {
        condition = column + QStringLiteral(" IS NOT NULL");
    }
    const Field& key = m_fields[std::size_t(m_keyField)];
    const QString sql =
        baseColumn
            ? QStringLiteral("SELECT ") + SqlBackend::quoted(key.originColumn) +
                  (exact ? QString() : QStringLiteral(", ") + column) + QStringLiteral(" FROM ") +
                  SqlBackend::quoted(m_table) + QStringLiteral(" WHERE ") + condition +
                  QStringLiteral(";")
            : QStringLiteral("SELECT ") + SqlBackend::quoted(key.resultName) +
                  (exact ? QString() : QStringLiteral(", ") + column) + QStringLiteral(" FROM (") +
                  RowWriter::withoutTerminator(m_statement) +
                  QStringLiteral(") AS lesarie_rows WHERE ") + condition + QStringLiteral(";");
    if (baseColumn)
        binds = binds.mid(m_binds.size());
    RowStore found;
    fetchRows(m_db, sql, binds, found);

    std::vector<qint64> keys;
    keys.reserve(found.size());
    const RowFilter::Kind kind = equals ? RowFilter::Kind::Equals : RowFilter::Kind::Contains;
    for (std::size_t r = 0; r < found.size(); ++r) {
        const RowStore::Row row = found.at(r);
        const RowStore::View k = found.view(row, 0);
        if (k.type != RowStore::Integer)
            continue;
        if (exact || RowFilter::matches(
                         found, row, 1, plainText,
                         [&](RowStore::Row x) { return formatValue(found.value(x, 1), field); },
                         text, kind)) {
            qint64 key;
            std::memcpy(&key, k.data, 8);
            keys.push_back(key);
        }
    }

    return visibleOfKeys(keys);
}

// The positions of the rows with these keys, in the list's order.
std::vector<int> DataSet::visibleOfKeys(std::vector<qint64>& keys) const
{
    std::vector<int> visible;
    visible.reserve(keys.size());
    if (keys.empty())
        return visible;
    const auto [low, high] = std::minmax_element(keys.begin(), keys.end());
    const qint64 lowest = *low;
    const quint64 span = quint64(*high - lowest) + 1;
    if (span <= 4 * quint64(m_keys.size()) + 4096) {
        std::vector<bool> hit(span, false);
        for (const qint64 k : keys)
            hit[std::size_t(k - lowest)] = true;
        m_keys.forEach([&](std::size_t i, qint64 k) {
            if (k >= lowest && quint64(k - lowest) < span && hit[std::size_t(k - lowest)])
                visible.push_back(int(i));
        });
        return visible;
    }
    std::sort(keys.begin(), keys.end());
    m_keys.forEach([&](std::size_t i, qint64 k) {
        if (std::binary_search(keys.begin(), keys.end(), k))
            visible.push_back(int(i));
    });
    return visible;
}

bool DataSet::selectInSearchColumn(int field, std::vector<qint64>& keys)
{
    const Field& f = m_fields[std::size_t(field)];
    const Field& keyField = m_fields[std::size_t(m_keyField)];
    auto shown = [&](const RowStore& rows, RowStore::Row r, int column) {
        return formatValue(rows.value(r, column), field);
    };
    auto it = std::find_if(m_searchColumns.begin(), m_searchColumns.end(),
                           [&](const auto& c) { return c->field == field; });
    if (it != m_searchColumns.end() && (*it)->stale.size() > MaxStaleKeys) {
        m_searchColumns.erase(it);
        it = m_searchColumns.end();
    }
    if (it == m_searchColumns.end()) {
        auto c = std::make_unique<SearchColumn>();
        c->field = field;
        // The cells of `rows` (key, value) appended to `to`.
        auto append = [&](SearchColumn::Part& to, const RowStore& rows) {
            const std::size_t n = rows.size();
            for (std::size_t i = 0; i < n; ++i) {
                const RowStore::Row r = rows.at(i);
                const RowStore::View k = rows.view(r, 0);
                if (k.type != RowStore::Integer)
                    return false;
                qint64 key;
                std::memcpy(&key, k.data, 8);
                to.keys.push_back(key);
                to.start.push_back(to.text.size());
                const RowStore::View v = rows.view(r, 1);
                to.null.push_back(v.type == RowStore::Null);
                if (v.type == RowStore::Text) {
                    ValueFolding::appendFoldedUtf8(to.text, v.data, qsizetype(v.size));
                } else if (v.type != RowStore::Null) {
                    const QByteArray t = shown(rows, r, 1).toUtf8();
                    ValueFolding::appendFoldedUtf8(
                        to.text, reinterpret_cast<const unsigned char*>(t.constData()), t.size());
                }
                to.text += CellSeparator;
            }
            return true;
        };
        const QString key = SqlBackend::quoted(keyField.originColumn);
        const QString table = SqlBackend::quoted(m_table);
        const QString all = QStringLiteral("SELECT ") + key + QStringLiteral(", ") +
                            SqlBackend::quoted(f.originColumn) + QStringLiteral(" FROM ") + table;
        // Outside a transaction, connections of their own read ranges of
        // the table side by side, each into a part of its own.
        c->parts.resize(std::size_t(SortedKeys::sideBySide()));
        const QString range =
            all + QStringLiteral(" WHERE ") + key + QStringLiteral(" BETWEEN ? AND ?;");
        const QString bounds = SortedKeys::boundsOf(table, key);
        auto take = [&](int part, const RowStore& rows) {
            return append(c->parts[std::size_t(part)], rows);
        };
        const bool sideBySide =
            !m_db.inTransaction() &&
            (m_db.onServer() ? SortedKeys::readRangesOnServer(m_db, range, bounds, take)
                             : SortedKeys::readRanges(m_db.filePath(), range, bounds, take));
        if (!sideBySide) {
            c->parts.assign(1, {});
            RowStore rows;
            fetchRows(m_db, all + QLatin1Char(';'), {}, rows);
            SearchColumn::Part& p = c->parts.front();
            p.keys.reserve(rows.size());
            p.start.reserve(rows.size() + 1);
            p.null.reserve(rows.size());
            if (!append(p, rows))
                return false;
        }
        for (SearchColumn::Part& p : c->parts)
            p.start.push_back(p.text.size());
        if (m_searchColumns.size() >= MaxSearchColumns)
            m_searchColumns.erase(m_searchColumns.begin());
        m_searchColumns.push_back(std::move(c));
        it = m_searchColumns.end() - 1;
    }
    const SearchColumn& column = **it;

    const QByteArray needle = TextCompare::fold(m_filter.text).toUtf8();
    const bool equals = m_filter.kind == FilterKind::Equals;
    std::vector<qint64> stale = column.stale;
    std::sort(stale.begin(), stale.end());
    for (const SearchColumn::Part& c : column.parts) {
        auto take = [&](std::size_t i) {
            if (!std::binary_search(stale.begin(), stale.end(), c.keys[i]))
                keys.push_back(c.keys[i]);
        };
        const std::size_t n = c.keys.size();
        if (equals) {
            for (std::size_t i = 0; i < n; ++i) {
                const qsizetype len = c.start[i + 1] - 1 - c.start[i];
                if (!c.null[i] && len == needle.size() &&
                    std::memcmp(c.text.constData() + c.start[i], needle.constData(),
                                std::size_t(len)) == 0)
                    take(i);
            }
        } else if (needle.isEmpty()) {
            for (std::size_t i = 0; i < n; ++i) {
                if (!c.null[i])
                    take(i);
            }
        } else {
            const std::string_view hay(c.text.constData(), std::size_t(c.text.size()));
            const std::string_view wanted(needle.constData(), std::size_t(needle.size()));
            std::size_t pos = 0;
            std::size_t row = 0;
            while (row < n && (pos = hay.find(wanted, pos)) != std::string_view::npos) {
                row = std::size_t(std::upper_bound(c.start.begin() + qsizetype(row), c.start.end(),
                                                   qsizetype(pos)) -
                                  c.start.begin()) -
                      1;
                if (row >= n)
                    break;
                take(row);
                pos = std::size_t(c.start[row + 1]);
                ++row;
            }
        }
    }

    // The records changed since the column was read, as they are now.
    if (!stale.empty()) {
        QVariantList binds;
        QStringList marks;
        for (const qint64 k : stale) {
            binds << qlonglong(k);
            marks << QStringLiteral("?");
        }
        RowStore rows;
        fetchRows(m_db,
                  QStringLiteral("SELECT ") + SqlBackend::quoted(keyField.originColumn) +
                      QStringLiteral(", ") + SqlBackend::quoted(f.originColumn) +
                      QStringLiteral(" FROM ") + SqlBackend::quoted(m_table) +
                      QStringLiteral(" WHERE ") + SqlBackend::quoted(keyField.originColumn) +
                      QStringLiteral(" IN (") + marks.join(QStringLiteral(", ")) +
                      QStringLiteral(");"),
                  binds, rows);
        const RowFilter::Kind kind = equals ? RowFilter::Kind::Equals : RowFilter::Kind::Contains;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const RowStore::Row row = rows.at(r);
            const RowStore::View k = rows.view(row, 0);
            if (k.type != RowStore::Integer)
                continue;
            if (RowFilter::matches(
                    rows, row, 1, true, [&](RowStore::Row x) { return shown(rows, x, 1); },
                    m_filter.text, kind)) {
                qint64 key;
                std::memcpy(&key, k.data, 8);
                keys.push_back(key);
            }
        }
    }
    return true;
}

void DataSet::searchColumnsChanged(const QVariant& key)
{
    bool integer = false;
    const qint64 k = key.toLongLong(&integer);
    for (auto& c : m_searchColumns) {
        if (!integer)
            c->stale.resize(MaxStaleKeys + 1);
        else if (std::find(c->stale.begin(), c->stale.end(), k) == c->stale.end())
            c->stale.push_back(k);
    }
}
