// Rows held in order while a page's end is open: kept in blocks of about
// 1 MiB up to a memory budget, so that memory follows the rows held without a
// copy to grow into; past the budget they wait in an unnamed temporary file
// (gone with the process however it ends). Emptied blocks are kept for reuse:
// the most ever held is what the next page holds again, and fresh memory
// costs the kernel a fault per page of it. The blocks are mapped apart from
// the heap, so that decoded entries freed there keep being reused instead of
// given back and faulted in again.
#pragma once

#include "join/reason.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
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
    // Rows beyond `memoryBytes` go to a file in `spillFolder` (or the
    // system's temporary folder where that cannot take an unnamed one).
    RowQueue(std::size_t rowBytes, std::size_t memoryBytes, std::string spillFolder);
    ~RowQueue();
    RowQueue(const RowQueue&) = delete;
    RowQueue& operator=(const RowQueue&) = delete;

    // `count` rows of rowBytes, one after the other, at the back. None when fine.
    Reason push(const uint8_t* rows, std::size_t count);
    // The oldest rows: `contiguous` of them lie one after the other at `rows`.
    Reason front(const uint8_t*& rows, std::size_t& contiguous);
    void pop(std::size_t count);
    // Drops the oldest `count` rows (at most count()), those in the file unread.
    void drop(std::size_t count);
    std::size_t count() const { return m_count + m_buffered + m_filed; }

private:
    Reason spill(const uint8_t* rows, std::size_t count);
    Reason readBack();

    std::size_t m_rowBytes;
    std::size_t m_blockRows; // rows a block holds
    std::size_t m_maxBlocks; // blocks within the memory budget
    std::deque<Block> m_blocks;
    std::vector<Block> m_spare; // emptied blocks
    std::size_t m_head = 0;       // the oldest row's place in the first block
    std::size_t m_count = 0;      // rows in blocks, all before those of the file
    // The file's rows: read back a buffer at a time, in order, after the blocks'.
    std::string m_spillFolder;
    int m_fd = -1;
    uint64_t m_readAt = 0, m_writeAt = 0;
    std::size_t m_filed = 0;       // rows in the file not yet read back
    std::vector<uint8_t> m_buffer; // rows read back
    std::size_t m_bufferHead = 0, m_buffered = 0;
};

} // namespace quorvel
