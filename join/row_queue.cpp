// The row queue.
#include "join/row_queue.h"

#include <algorithm>
#include <cstring>

#include <new>
#include <sys/mman.h>

namespace quorvel {

// Private anonymous pages, zero-filled by the kernel; a failed mapping throws std::bad_alloc as
// operator new would.
RowQueue::Block::Block(std::size_t size) : m_size(size)
{
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    m_data = static_cast<uint8_t*>(p);
}

RowQueue::Block::~Block()
{
    // A moved-from block holds null, so only its last owner unmaps.
    if (m_data)
        ::munmap(m_data, m_size);
}

// A rowBytes of 0 counts as 1; a block holds 1 MiB over rowBytes rows, at least one: 3000 bytes a
// row gives 349 rows, and a row over 1 MiB gets a block of one row.
RowQueue::RowQueue(std::size_t rowBytes)
    : m_rowBytes(std::max<std::size_t>(rowBytes, 1)), m_blockRows(std::max<std::size_t>((1u << 20) / m_rowBytes, 1))
{
}

void RowQueue::push(const uint8_t* rows, std::size_t count)
{
    while (count > 0) {
        // Counted from the first block's start, so division gives the block and remainder the row
        // within it.
        const std::size_t end = m_head + m_count; // where the next row goes
        const std::size_t block = end / m_blockRows, at = end % m_blockRows;
        if (block == m_blocks.size()) {
            if (m_spare.empty()) {
                m_blocks.emplace_back(m_blockRows * m_rowBytes);
            } else {
                m_blocks.push_back(std::move(m_spare.back()));
                m_spare.pop_back();
            }
        }
        const std::size_t n = std::min(count, m_blockRows - at);
        std::memcpy(m_blocks[block].data() + at * m_rowBytes, rows, n * m_rowBytes);
        rows += n * m_rowBytes;
        count -= n;
        m_count += n;
    }
}

const uint8_t* RowQueue::front(std::size_t& contiguous) const
{
    // Never past the first block's end, even when more rows are held.
    contiguous = std::min(m_count, m_blockRows - m_head);
    return m_count ? m_blocks.front().data() + m_head * m_rowBytes : nullptr;
}

void RowQueue::pop(std::size_t count)
{
    count = std::min(count, m_count);
    m_head += count;
    m_count -= count;
    // Once empty, head returns to 0 and every block goes to spare.
    while (!m_blocks.empty() && (m_head >= m_blockRows || m_count == 0)) {
        m_spare.push_back(std::move(m_blocks.front()));
        m_blocks.pop_front();
        m_head = m_count == 0 ? 0 : m_head - m_blockRows;
    }
}

} // namespace quorvel
