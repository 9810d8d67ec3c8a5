#include "KeyStore.h"

#include <algorithm>

void KeyStore::assign(const std::vector<qint64>& keys)
{
    m_blocks.clear();
    m_size = keys.size();
    m_blocks.resize((m_size + Mask) >> Shift);
    for (std::size_t b = 0; b < m_blocks.size(); ++b) {
        m_blocks[b].keys = std::make_unique_for_overwrite<qint64[]>(BlockKeys);
        const std::size_t from = b << Shift;
        std::copy(keys.begin() + qsizetype(from),
                  keys.begin() + qsizetype(std::min(from + BlockKeys, m_size)),
                  m_blocks[b].keys.get());
    }
}

void KeyStore::insert(std::size_t pos, qint64 key)
{
    Q_ASSERT(pos <= m_size);
    if ((m_size & Mask) == 0) {
        // Every block is full: a new one at the end.
        Block b;
        b.keys = std::make_unique_for_overwrite<qint64[]>(BlockKeys);
        m_blocks.push_back(std::move(b));
    }
    const std::size_t block = pos >> Shift;
    const std::size_t last = m_blocks.size() - 1;
    // From the end down: the last key of each full block before becomes the
    // first key of the block after it, whose ring turns back by one.
    for (std::size_t b = last; b > block; --b) {
        Block& to = m_blocks[b];
        const qint64 carried = slot(m_blocks[b - 1], BlockKeys - 1);
        to.head = (to.head + Mask) & Mask;
        slot(to, 0) = carried;
    }
    // In the key's own block the keys from its place on move up by one into
    // the slot the carried key left (or the free slot of the last block).
    Block& own = m_blocks[block];
    const std::size_t offset = pos & Mask;
    const std::size_t end = block < last ? BlockKeys - 1 : keysIn(block);
    for (std::size_t i = end; i > offset; --i)
        slot(own, i) = slot(own, i - 1);
    slot(own, offset) = key;
    ++m_size;
}

void KeyStore::erase(std::size_t pos)
{
    Q_ASSERT(pos < m_size);
    const std::size_t block = pos >> Shift;
    const std::size_t last = m_blocks.size() - 1;
    Block& own = m_blocks[block];
    const std::size_t offset = pos & Mask;
    const std::size_t end = keysIn(block) - 1;
    for (std::size_t i = offset; i < end; ++i)
        slot(own, i) = slot(own, i + 1);
    // The first key of each later block becomes the last key of the block
    // before it, whose ring then starts one further on.
    for (std::size_t b = block + 1; b <= last; ++b) {
        Block& from = m_blocks[b];
        slot(m_blocks[b - 1], BlockKeys - 1) = slot(from, 0);
        from.head = (from.head + 1) & Mask;
    }
    --m_size;
    if ((m_size & Mask) == 0)
        m_blocks.pop_back();
}

std::size_t KeyStore::find(qint64 key) const
{
    for (std::size_t b = 0; b < m_blocks.size(); ++b) {
        const Block& block = m_blocks[b];
        const std::size_t n = keysIn(b);
        if (n == BlockKeys) {
            // A full ring: every slot holds a key, in any turn.
            const qint64* keys = block.keys.get();
            const qint64* at = std::find(keys, keys + BlockKeys, key);
            if (at != keys + BlockKeys)
                return (b << Shift) + ((std::size_t(at - keys) + BlockKeys - block.head) & Mask);
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (block.keys[(block.head + i) & Mask] == key)
                return (b << Shift) + i;
        }
    }
    return m_size;
}
