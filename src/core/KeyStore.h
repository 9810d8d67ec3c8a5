#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The keys of a windowed list in the list's order, a million of them and
// more, where a change inserts or removes one key anywhere.
//
// The keys lie in blocks of `BlockKeys`, all full but the last. Each block is
// a ring: its first key sits at `head`, so a key can enter a block at its
// front or leave it there without moving the others. Inserting a key moves
// the keys after it within its own block, and the last key of every later
// block becomes the first key of the next one; removing does the reverse.
// A change costs one block and a step per block, not the whole list, and
// the memory never moves as a whole. Reading a key by its position costs a
// shift, a mask and two loads.
class KeyStore
{
public:
    KeyStore() = default;
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    // The keys of a list read anew.
    KeyStore& operator=(std::vector<qint64>&& keys)
    {
        assign(keys);
        keys.clear();
        return *this;
    }
    void assign(const std::vector<qint64>& keys);
    void clear()
    {
        m_blocks.clear();
        m_size = 0;
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    qint64 operator[](std::size_t i) const
    {
        const Block& b = m_blocks[i >> Shift];
        return b.keys[(b.head + i) & Mask];
    }

    // `key` takes position `pos` (0 .. size()); the keys from there on move
    // one place up.
    void insert(std::size_t pos, qint64 key);
    // The key at `pos` leaves; the keys after it move one place down.
    void erase(std::size_t pos);
    // The first position holding `key`, or size().
    std::size_t find(qint64 key) const;
    // Calls `f(position, key)` for every key in order: the walk through a
    // whole list, without finding each key's block anew.
    template <typename F> void forEach(F&& f) const
    {
        for (std::size_t b = 0; b < m_blocks.size(); ++b) {
            const Block& block = m_blocks[b];
            const qint64* keys = block.keys.get();
            const std::size_t n = keysIn(b);
            const std::size_t first = std::min(n, BlockKeys - block.head);
            std::size_t pos = b << Shift;
            for (std::size_t i = 0; i < first; ++i)
                f(pos++, keys[block.head + i]);
            for (std::size_t i = 0; i < n - first; ++i)
                f(pos++, keys[i]);
        }
    }

private:
    static constexpr unsigned Shift = 11;
    static constexpr std::size_t BlockKeys = std::size_t(1) << Shift;
    static constexpr std::size_t Mask = BlockKeys - 1;

    struct Block
    {
        std::unique_ptr<qint64[]> keys;
        std::size_t head = 0; // the slot of the block's first key
    };

    qint64& slot(Block& b, std::size_t offset) { return b.keys[(b.head + offset) & Mask]; }
    // Keys in block `block`.
    std::size_t keysIn(std::size_t block) const
    {
        return block + 1 < m_blocks.size() ? BlockKeys : m_size - (block << Shift);
    }

    std::vector<Block> m_blocks;
    std::size_t m_size = 0;
};
