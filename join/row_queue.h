// Rows held in order while a page's end is open: kept in blocks of about
// 1 MiB, so that memory follows the rows held without a copy to grow into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace quorvel {

class RowQueue {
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
    std::deque<std::vector<uint8_t>> m_blocks;
    std::vector<uint8_t> m_spare; // an emptied block, kept for the next push
    std::size_t m_head = 0;       // the oldest row's place in the first block
    std::size_t m_count = 0;
};

} // namespace quorvel
