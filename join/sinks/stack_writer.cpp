// The vertical stack.
#include "join/sinks/stack_writer.h"

#include "join/carry/carried_stream.h"

#include <cstring>

namespace quorvel {

StackWriter::StackWriter(RowSink& sink, const Format& output, const Layout& layout)
    : m_sink(sink), m_batch(output, layout)
{
}

bool StackWriter::give()
{
    ++m_rows;
    // The row counts in rows() at once, but the batch goes to the sink only when full: with
    // capacity 4, the fourth give() flushes.
    if (++m_batched < m_batch.capacity)
        return true;
    return flush();
}

bool StackWriter::gap(uint32_t rows)
{
    for (uint32_t g = 0; g < rows; ++g) {
        // Each gap row copies the batch's background row and is given like a decoded row.
        std::memcpy(room(), m_batch.background.data(), m_batch.rowBytes);
        if (!give())
            return false;
    }
    return true;
}

bool StackWriter::carry(const CarriedEntry& entry)
{
    // Batched rows go first so the output keeps its order; height is added to rows() whether carry
    // succeeds or not.
    if (!flush())
        return false;
    m_error = m_sink.carry(entry);
    m_rows += entry.height;
    return !m_error;
}

bool StackWriter::flush()
{
    if (m_batched == 0)
        return true;
    const std::size_t count = m_batched;
    // The batch is cleared before add(), so a failed add leaves nothing batched.
    m_batched = 0;
    m_error = m_sink.add(m_batch.rows.data(), count);
    return !m_error;
}

} // namespace quorvel
