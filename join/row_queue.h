// Rows held in order while a page's end is open: kept in blocks of about
// 1 MiB, so that memory follows the rows held without a copy to grow into.
// Emptied blocks are kept for reuse: the most ever held is what the next page
// holds again, and fresh memory costs the kernel a fault per page of it. The
// blocks are mapped apart from the heap, so that decoded entries freed there
// keep being reused instead of given back and faulted in again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace quorvel {

class RowQueue {
    // Anonymous memory of its own, unmapped when it goes.
    class Block {
    public:
        explicit Block(std::size_t size);
        ~Block();
        Block(Block&& other) noexcept : m_data(other.m_data), m_size(other.m_size) { other.m_data = nullptr; }
        Block& operator=(Block&&) = delete;
        Block(const Block&) = delete;
        uint8_t* data() const { return m_data; }

    private:
        uint8_t* m_data;
        std::size_t m_size;
    };

public:
    explicit RowQueue(std::size_t rowBytes);

    // `count` rows of rowBytes, one after the other, at the back.
    void push(const uint8_t* rows, std::size_t count);
    // The oldest rows: `contiguous` of them lie one after the other there.
    const uint8_t* front(std::size_t& contiguous) const;
    void pop(std::size_t count);
    std::size_t count() const { return m_count; }

private:
    std::size_t m_rowBytes;
    std::size_t m_blockRows; // rows a block holds
    std::deque<Block> m_blocks;
    std::vector<Block> m_spare; // emptied blocks
    std::size_t m_head = 0;       // the oldest row's place in the first block
    std::size_t m_count = 0;
};

} // namespace quorvel
