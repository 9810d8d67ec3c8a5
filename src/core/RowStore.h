#pragma once

#include <QByteArray>
#include <QVariant>
#include <QtGlobal>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

// The rows of a list as its statement gave them, in the statement's order.
//
// A row of n columns is one block:
//   quint32 end[n]   end offset of each value inside the payload
//   uchar   type[n]
//   payload          integers and reals as 8 bytes, text as UTF-8, blobs raw
// Value i occupies payload[end[i-1], end[i]) (end[-1] = 0). Null takes no
// payload, which keeps it apart from empty text by its type alone.
//
// The blocks of one loading lie in a few large allocations, freed together.
// A row that a change replaces is written anew; the old bytes stay until the
// store is cleared. clear(true) keeps the memory for the next loading:
// memory the process already holds is much cheaper to fill than new pages.
//
// The backends fill a store in one call per statement (SqlBackend::fetch),
// each row written once, straight into its block.
class RowStore
{
public:
    enum CellType : unsigned char { Null, Integer, Real, Text, Blob };

    using Row = const unsigned char*;

    // One value as a backend hands it over, or as a block holds it.
    struct Cell
    {
        CellType type = Null;
        const void* data = nullptr;
        std::size_t size = 0;
        // The storage of an integer or a real handed over.
        qint64 integer = 0;
        double real = 0;
        QByteArray bytes;

        void setNull()
        {
            type = Null;
            data = nullptr;
            size = 0;
        }
        void setInteger(qint64 v)
        {
            integer = v;
            type = Integer;
            data = &integer;
            size = 8;
        }
        void setReal(double v)
        {
            real = v;
            type = Real;
            data = &real;
            size = 8;
        }
        void setText(const void* p, std::size_t n)
        {
            type = Text;
            data = p;
            size = n;
        }
        void setBlob(const void* p, std::size_t n)
        {
            type = Blob;
            data = p;
            size = n;
        }
        // Keeps its own copy of the text or bytes.
        void setOwned(CellType t, QByteArray b)
        {
            bytes = std::move(b);
            type = t;
            data = bytes.constData();
            size = std::size_t(bytes.size());
        }
    };

    // A value of a block, pointing into it.
    struct View
    {
        CellType type;
        const unsigned char* data;
        quint32 size;
    };

    RowStore() = default;
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    // Set before rows are written; clears the store.
    void reset(int columns, bool keepMemory);
    int columnCount() const { return m_columns; }

    // Writes one row block from `columnCount()` cells (not yet a row of the
    // store: append(), insert() or replace() make it one).
    Row write(const Cell* cells);
    // The same from values (dates as 'yyyy-mm-dd').
    Row write(const QVariantList& values);
    void append(Row row) { m_rows.push_back(row); }
    void reserve(std::size_t n) { m_rows.reserve(n); }

    std::size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    Row at(std::size_t i) const { return m_rows[i]; }
    void insert(std::size_t pos, Row row) { m_rows.insert(m_rows.begin() + qsizetype(pos), row); }
    void erase(std::size_t pos) { m_rows.erase(m_rows.begin() + qsizetype(pos)); }
    void replace(std::size_t pos, Row row) { m_rows[pos] = row; }
    // Drops the rows; `keepMemory` keeps the allocations for the next rows.
    void clear(bool keepMemory);

    // A windowed list holds a row for every record but the values of a few:
    // the others are null rows until read.
    void resizeUnread(std::size_t n) { m_rows.assign(n, nullptr); }
    // Every row becomes unread again; the memory is kept for the next rows.
    // Rows handed out before are no longer valid.
    void forgetRows();
    // A copy of a row of another store with the same columns, not yet a row
    // of this store.
    Row copy(const RowStore& from, Row row);

    // Inline: the filter, the look-ups by key and the grids call these for
    // every row.
    View view(Row row, int column) const
    {
        const int n = m_columns;
        quint32 begin = 0, end = 0;
        std::memcpy(&end, row + 4 * column, 4);
        if (column > 0)
            std::memcpy(&begin, row + 4 * (column - 1), 4);
        return {CellType(row[4 * n + column]), row + 5 * n + begin, end - begin};
    }
    QVariant value(Row row, int column) const
    {
        const View c = view(row, column);
        switch (c.type) {
        case Integer: {
            qint64 v;
            std::memcpy(&v, c.data, 8);
            return qlonglong(v);
        }
        case Real: {
            double v;
            std::memcpy(&v, c.data, 8);
            return v;
        }
        case Text:
            return QString::fromUtf8(reinterpret_cast<const char*>(c.data), qsizetype(c.size));
        case Blob:
            return QByteArray(reinterpret_cast<const char*>(c.data), qsizetype(c.size));
        case Null:
            break;
        }
        return {};
    }
    QVariantList values(Row row) const;

private:
    unsigned char* allocate(std::size_t size);

    struct Block
    {
        std::unique_ptr<unsigned char[]> data;
        std::size_t size;
    };
    int m_columns = 0;
    std::vector<Row> m_rows;
    std::vector<Block> m_blocks;
    std::size_t m_block = 0; // the block being filled
    std::size_t m_used = 0;  // bytes used in it
};
