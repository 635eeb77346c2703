// The row queue.
#include "join/sinks/row_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace quorvel {

namespace {

// A block holds m_blockRows rows, at least one even when a single row exceeds this size.
constexpr std::size_t kBlockBytes = std::size_t(1) << 20;

// An unnamed file for rows: no name ever, so nothing is left behind.
int unnamedFile(const std::string& folder)
{
    // O_TMPFILE creates a file with no name in the folder; where that fails, std::tmpfile is used
    // instead and its descriptor duplicated with close-on-exec so the FILE can be closed while the
    // file stays open.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::FILE* file = std::tmpfile();
    if (!file)
        return -1;
    const int copy = ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0);
    std::fclose(file);
    return copy;
}

} // namespace

RowQueue::Block::Block(std::size_t size) : m_size(size)
{
    // An anonymous private mapping per block; failure throws bad_alloc as new would.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    m_data = static_cast<uint8_t*>(p);
}

RowQueue::Block::~Block()
{
    if (m_data)
        ::munmap(m_data, m_size);
}

// m_maxBlocks may be 0, sending every row to the file. With 3000-byte rows a block holds 349 rows
// (1,047,000 bytes), so 8 MiB of memory allows 8 blocks.
RowQueue::RowQueue(std::size_t rowBytes, std::size_t memoryBytes, std::string spillFolder)
    : m_rowBytes(std::max<std::size_t>(rowBytes, 1)), m_blockRows(std::max<std::size_t>(kBlockBytes / m_rowBytes, 1)),
      m_maxBlocks(memoryBytes / (m_blockRows * m_rowBytes)),
      m_spillFolder(std::move(spillFolder))
{
}

RowQueue::~RowQueue()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Reason RowQueue::push(const uint8_t* rows, std::size_t count)
{
    while (count > 0) {
        // Rows are indexed across blocks from m_head in the first: with 349 rows a block, m_head
        // 300 and m_count 100, the next row goes to block 1 at row 51.
        const std::size_t end = m_head + m_count; // where the next row goes
        const std::size_t block = end / m_blockRows, at = end % m_blockRows;
        // Once rows wait in the file, later ones follow them there.
        if (m_filed + m_buffered > 0 || (block == m_blocks.size() && block >= m_maxBlocks))
            return spill(rows, count);
        // A freed block is reused before another is mapped.
        if (block == m_blocks.size()) {
            if (m_spare.empty()) {
                m_blocks.emplace_back(m_blockRows * m_rowBytes);
            } else {
                m_blocks.push_back(std::move(m_spare.back()));
                m_spare.pop_back();
            }
        }
        // Copies only up to the end of the current block; the loop continues in the next.
        const std::size_t n = std::min(count, m_blockRows - at);
        std::memcpy(m_blocks[block].data() + at * m_rowBytes, rows, n * m_rowBytes);
        rows += n * m_rowBytes;
        count -= n;
        m_count += n;
    }
    return {};
}

Reason RowQueue::spill(const uint8_t* rows, std::size_t count)
{
    // The file is opened only when the first row has to go there.
    if (m_fd < 0 && (m_fd = unnamedFile(m_spillFolder)) < 0)
        return withErrno(ReasonKind::CannotCreateHeldRows, errno);
    const std::size_t bytes = count * m_rowBytes;
    for (std::size_t done = 0; done < bytes;) {
        // Short writes continue from where they stopped; a write of zero bytes is reported as
        // ENOSPC.
        const ssize_t n = ::pwrite(m_fd, rows + done, bytes - done, off_t(m_writeAt + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return withErrno(ReasonKind::CannotWriteHeldRows, n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
    m_writeAt += bytes;
    m_filed += count;
    return {};
}

// The next rows of the file into the buffer, once the blocks are empty.
Reason RowQueue::readBack()
{
    // At most one block's worth of rows is read back at a time; front() calls this only when the
    // blocks and the buffer are empty, so file rows come after every row held in memory.
    const std::size_t rows = std::min(m_filed, m_blockRows);
    m_buffer.resize(rows * m_rowBytes);
    for (std::size_t done = 0; done < m_buffer.size();) {
        const ssize_t n = ::pread(m_fd, m_buffer.data() + done, m_buffer.size() - done, off_t(m_readAt + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return withErrno(ReasonKind::CannotReadHeldRows, n < 0 ? errno : EIO);
        done += std::size_t(n);
    }
    m_readAt += m_buffer.size();
    m_filed -= rows;
    m_bufferHead = 0;
    m_buffered = rows;
    // Once the file holds nothing, later spills overwrite it from the start instead of growing it.
    if (m_filed == 0) // the file's room is used again from its start
        m_readAt = m_writeAt = 0;
    return {};
}

Reason RowQueue::front(const uint8_t*& rows, std::size_t& contiguous)
{
    rows = nullptr;
    contiguous = 0;
    if (m_count > 0) {
        // Only up to the end of the first block; the caller pops these and calls front() again for
        // the rest.
        contiguous = std::min(m_count, m_blockRows - m_head);
        rows = m_blocks.front().data() + m_head * m_rowBytes;
        return {};
    }
    if (m_buffered == 0 && m_filed > 0)
        if (Reason error = readBack())
            return error;
    if (m_buffered > 0) {
        contiguous = m_buffered;
        rows = m_buffer.data() + m_bufferHead * m_rowBytes;
    }
    return {};
}

void RowQueue::pop(std::size_t count)
{
    const std::size_t fromBlocks = std::min(count, m_count);
    m_head += fromBlocks;
    m_count -= fromBlocks;
    // A block goes back to the spares once all its rows are popped, or once the queue of blocks is
    // empty; m_head then moves into the next block or resets to 0.
    while (!m_blocks.empty() && (m_head >= m_blockRows || m_count == 0)) {
        m_spare.push_back(std::move(m_blocks.front()));
        m_blocks.pop_front();
        m_head = m_count == 0 ? 0 : m_head - m_blockRows;
    }
    // Whatever count remains after the blocks comes from the read-back buffer.
    const std::size_t fromBuffer = std::min(count - fromBlocks, m_buffered);
    m_bufferHead += fromBuffer;
    m_buffered -= fromBuffer;
}

void RowQueue::drop(std::size_t count)
{
    // Rows in memory are popped; rows still in the file are skipped by moving the read offset,
    // never read.
    const std::size_t near = std::min(count, m_count + m_buffered);
    pop(near);
    const std::size_t filed = std::min(count - near, m_filed);
    m_readAt += uint64_t(filed) * m_rowBytes;
    m_filed -= filed;
    if (m_filed == 0)
        m_readAt = m_writeAt = 0;
}

} // namespace quorvel
