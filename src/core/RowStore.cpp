/*
 * Packs rows into large memory blocks and keeps an ordered list of pointers to them. Both write()
 * forms and copy() take their bytes from allocate(), which moves m_block and m_used forward.
 * Setting these two back to zero reuses the memory, so rows handed out earlier get overwritten by
 * later ones. reset() has to set the column count before anything is written, since each offset
 * inside a row is computed from it.
 */
#include "RowStore.h"

#include "SqlValue.h"

#include <QDate>

#include <algorithm>
#include <cstring>

void RowStore::reset(int columns, bool keepMemory)
{
    clear(keepMemory);
    m_columns = columns;
}

void RowStore::clear(bool keepMemory)
{
    m_rows.clear();
    if (keepMemory) {
        m_block = 0;
        m_used = 0;
    } else {
        // The row list keeps its capacity: a list closed and opened again
        // fills it without growing it anew.
        m_blocks.clear();
        m_block = 0;
        m_used = 0;
    }
}

void RowStore::forgetRows()
{
    // The row count stays, unlike in clear(). A null entry must be replaced by a written row
    // before view() is called on it, as view() reads through the pointer.
    std::fill(m_rows.begin(), m_rows.end(), nullptr);
    m_block = 0;
    m_used = 0;
}

RowStore::Row RowStore::copy(const RowStore& from, Row row)
{
    const std::size_t n = std::size_t(m_columns);
    Q_ASSERT(from.m_columns == m_columns);
    quint32 payload = 0;
    // The last end offset is the payload's size: 2 columns with 10 payload bytes make 5 * 2 + 10 =
    // 20 bytes. Offsets count from the payload's start, so the bytes can be copied unchanged.
    if (n > 0)
        std::memcpy(&payload, row + 4 * (n - 1), 4);
    const std::size_t size = 5 * n + payload;
    unsigned char* block = allocate(size);
    std::memcpy(block, row, size);
    return block;
}

unsigned char* RowStore::allocate(std::size_t size)
{
    // Passes over blocks whose rest is too small; that rest stays unused until the position is set
    // back.
    while (m_block < m_blocks.size() && size > m_blocks[m_block].size - m_used) {
        ++m_block;
        m_used = 0;
    }
    if (m_block == m_blocks.size()) {
        // Blocks grow with the list, so a lookup table of five rows stays small
        // and a catalogue needs few allocations.
        const std::size_t grown =
            m_blocks.empty() ? 16 * 1024 : std::min<std::size_t>(m_blocks.back().size * 2, 1 << 20);
        // Sizes run 16 KiB, 32 KiB and so on up to 1 MiB; a larger row gets a block of its own
        // size.
        const std::size_t blockSize = std::max(size, grown);
        // Growing m_blocks moves only the owning pointers, so existing rows stay where they are.
        m_blocks.push_back({std::make_unique_for_overwrite<unsigned char[]>(blockSize), blockSize});
        m_used = 0;
    }
    unsigned char* p = m_blocks[m_block].data.get() + m_used;
    m_used += size;
    return p;
}

RowStore::Row RowStore::write(const Cell* cells)
{
    const std::size_t n = std::size_t(m_columns);
    const std::size_t header = 5 * n;
    std::size_t payload = 0;
    for (std::size_t i = 0; i < n; ++i)
        payload += cells[i].size;
    unsigned char* block = allocate(header + payload);
    unsigned char* out = block + header;
    // An integer, a Null and the text "abc" give the ends 8, 8 and 11 after a header of 15 bytes,
    // 26 in all.
    quint32 end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Cell& c = cells[i];
        if (c.size)
            std::memcpy(out + end, c.data, c.size);
        end += quint32(c.size);
        // Rows start at any byte, so offsets are copied rather than stored through a quint32
        // pointer.
        std::memcpy(block + 4 * i, &end, 4);
        block[4 * n + i] = c.type;
    }
    return block;
}

RowStore::Row RowStore::write(const QVariantList& values)
{
    // Sized once and filled in place: an integer or real cell points into itself, so moving it
    // would leave data pointing at the old place.
    std::vector<Cell> cells(static_cast<std::size_t>(m_columns));
    for (int i = 0; i < m_columns; ++i) {
        const QVariant v = values.value(i);
        Cell& c = cells[std::size_t(i)];
        switch (SqlValue::kindOf(v)) {
        case SqlValue::Kind::Null:
            c.setNull();
            break;
        case SqlValue::Kind::Integer:
            c.setInteger(v.toLongLong());
            break;
        case SqlValue::Kind::Real:
            c.setReal(v.toDouble());
            break;
        case SqlValue::Kind::Blob:
            c.setOwned(Blob, v.toByteArray());
            break;
        case SqlValue::Kind::Date:
            c.setOwned(Text, v.toDate().toString(Qt::ISODate).toUtf8());
            break;
        case SqlValue::Kind::Text:
            c.setOwned(Text, v.toString().toUtf8());
            break;
        }
    }
    return write(cells.data());
}

QVariantList RowStore::values(Row row) const
{
    QVariantList out;
    out.reserve(m_columns);
    // Dates were stored as text and come back as strings.
    for (int i = 0; i < m_columns; ++i)
        out << value(row, i);
    return out;
}
