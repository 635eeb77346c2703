// The file sink.
#include "join/sinks/file_sink.h"

#include "join/sinks/page_targets.h"

#include "join/carry/carried_stream.h"
#include "join/limits.h"

namespace quorvel {

FileSink::FileSink(std::string output, int fd, unsigned threads)
    : m_output(std::move(output)), m_fd(fd), m_threads(threads)
{
}

Reason FileSink::check() const
{
    // Writing to a descriptor is never refused here; only a path is checked.
    return m_fd >= 0 ? Reason() : refusedFileOutput(m_output);
}

Reason FileSink::open()
{
    return m_fd >= 0 ? m_temp.createForDescriptor(m_fd, m_output) : m_temp.create(m_output);
}

uint64_t FileSink::maxRows() const
{
    return kMaxRows;
}

void FileSink::start(const Format& format)
{
    PngStreamEncoder::Settings s;
    s.header = format;
    s.threads = m_threads;
    s.palette = format.palette;
    s.transparency = format.transparency;
    // Needs open to have succeeded, since the encoder writes to the temporary file; add, carry and
    // finish use the encoder, so they need start first.
    m_encoder.emplace(m_temp.file(), s);
    m_rowBytes = format.rowBytes;
}

Reason FileSink::add(const uint8_t* rows, std::size_t count)
{
    if (!m_encoder->addRows(rows, count, m_rowBytes))
        return m_encoder->failure();
    return {};
}

Reason FileSink::carry(const CarriedEntry& entry)
{
    if (!m_encoder->addCarried(entry))
        return m_encoder->failure();
    return {};
}

Reason FileSink::finish()
{
    if (!m_encoder->finish())
        return m_encoder->failure();
    m_encoder.reset(); // done with the file before it is closed
    // The committed size is kept for bytesWritten.
    return m_temp.commit(&m_size);
}

} // namespace quorvel
