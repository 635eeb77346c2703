// The page sink.
#include "join/sinks/page_sink.h"

#include "join/limits.h"
#include "join/sinks/page_targets.h"

#include <cstring>
#include <limits>
#include <unistd.h>

namespace quorvel {


PageSink::PageSink(std::string output, const PageOptions& options, unsigned threads)
    : m_output(std::move(output)), m_options(options), m_threads(threads), m_names(m_output),
      m_cuts(options.rows, options.exact)
{
}

PageSink::~PageSink()
{
    m_encoder.reset();
    if (m_file)
        std::fclose(m_file);
    // m_folder goes with every page not put in place.
}

Reason PageSink::check() const
{
    return refusedPageOutput(m_output);
}

Reason PageSink::open()
{
    const std::size_t slash = m_output.rfind('/');
    return m_folder.create(m_names.folder(), slash == std::string::npos ? m_output : m_output.substr(slash + 1));
}

uint64_t PageSink::maxRows() const
{
    return std::numeric_limits<uint64_t>::max();
}

void PageSink::start(const Format& format)
{
    m_format = format;
    m_format.rowBytes = rowBytesOf(format);
    m_plain.emplace(m_format, m_options.tolerance);
    // Within the decoding budget whatever the page's height and the row's
    // width; the rest wait in a file.
    m_held.emplace(m_format.rowBytes, std::size_t(kAheadBytes), m_names.folder());
}

Reason PageSink::add(const uint8_t* rows, std::size_t count)
{
    if (m_error)
        return m_error;
    return take(rows, count);
}

Reason PageSink::carry(const CarriedEntry& entry)
{
    if (m_error)
        return m_error;
    if (!entry.rows || !entry.stream || entry.height == 0)
        return fail(withDetail(ReasonKind::CannotWriteImage, "an entry taken over without its rows"));
    m_waiting.push_back({m_added, entry});
    m_waiting.back().entry.rows = nullptr; // only while this call lasts
    return take(entry.rows, entry.height);
}

Reason PageSink::take(const uint8_t* rows, std::size_t count)
{
    judge(rows, count);
    m_added += count;
    std::size_t next = 0; // the first row of `rows` not yet written or held
    for (const PageCuts::Step& step : m_cuts.take())
        if (Reason error = apply(step, rows, next))
            return fail(std::move(error));
    if (next < count)
        if (Reason error = m_held->push(rows + next * m_format.rowBytes, count - next))
            return fail(std::move(error));
    return {};
}

void PageSink::judge(const uint8_t* rows, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t* row = rows + i * m_format.rowBytes;
        switch (m_cuts.need()) {
        case PageCuts::Need::Nothing: m_cuts.add(false); break;
        case PageCuts::Need::Plain: m_cuts.add(m_plain->plain(row)); break;
        case PageCuts::Need::Level: {
            const unsigned level = m_plain->level(row);
            m_cuts.add(level <= m_options.tolerance, level);
            break;
        }
        }
    }
}

// Rows given to the page go out in order; a carried entry waits until all of
// it is given to this page (taken over) or the page ends inside it (rows).
Reason PageSink::apply(const PageCuts::Step& step, const uint8_t* batch, std::size_t& next)
{
    m_owed += step.rows;
    while (m_owed > 0) {
        if (!m_waiting.empty() && m_waiting.front().start == m_next) {
            if (m_owed >= m_waiting.front().entry.height) {
                if (Reason error = carryFirst(next))
                    return error;
                continue;
            }
            if (!step.ends)
                break; // the rest of it may still come to this page
            m_waiting.pop_front();
        }
        uint64_t rows = m_owed;
        if (!m_waiting.empty())
            rows = std::min(rows, m_waiting.front().start - m_next);
        if (Reason error = writeRows(rows, batch, next))
            return error;
    }
    return step.ends ? endPage(step.cut) : Reason();
}

// The oldest rows not yet written: held first, then those of `batch` from `next`.
Reason PageSink::writeRows(uint64_t count, const uint8_t* batch, std::size_t& next)
{
    std::size_t rows = std::size_t(count);
    while (rows > 0 && m_held->count() > 0) {
        std::size_t contiguous = 0;
        const uint8_t* held = nullptr;
        if (Reason error = m_held->front(held, contiguous))
            return error;
        const std::size_t n = std::min(rows, contiguous);
        if (Reason error = write(held, n))
            return error;
        m_held->pop(n);
        rows -= n;
    }
    if (rows) {
        if (Reason error = write(batch + next * m_format.rowBytes, rows))
            return error;
        next += rows;
    }
    m_owed -= count;
    m_next += count;
    return {};
}

// The first waiting entry, wholly given to this page, goes in with its stream;
// its rows are dropped unread.
Reason PageSink::carryFirst(std::size_t& next)
{
    const Waiting waiting = std::move(m_waiting.front());
    m_waiting.pop_front();
    const uint32_t height = waiting.entry.height;
    if (Reason error = openPage())
        return error;
    if (!m_encoder->addCarried(waiting.entry))
        return m_encoder->failure();
    m_pages.back().rows += height;
    const std::size_t held = std::min<std::size_t>(height, m_held->count());
    m_held->drop(held);
    next += height - held;
    m_owed -= height;
    m_next += height;
    m_carried.push_back(waiting.entry.index);
    m_carriedBytes += waiting.entry.stream->copiedBytes();
    return {};
}

Reason PageSink::openPage()
{
    if (m_file)
        return {};
    if (m_pages.empty())
        for (const std::string& existing : m_names.leftOver(0))
            if (Reason refused = refusedPageTarget(existing))
                return refused;
    Reason error;
    m_file = m_folder.open(m_pages.size() + 1, error);
    if (!m_file)
        return error;
    m_pages.emplace_back();
    if (m_encoder) {
        // The threads and compressors of the page before go on.
        if (!m_encoder->restart(m_file))
            return m_encoder->failure();
    } else {
        PngStreamEncoder::Settings settings;
        settings.header = m_format;
        settings.palette = m_format.palette;
        settings.transparency = m_format.transparency;
        settings.threads = m_threads;
        m_encoder = std::make_unique<PngStreamEncoder>(m_file, settings);
    }
    return {};
}

Reason PageSink::write(const uint8_t* rows, std::size_t count)
{
    if (Reason error = openPage())
        return error;
    if (!m_encoder->addRows(rows, count, m_format.rowBytes))
        return m_encoder->failure();
    m_pages.back().rows += count;
    return {};
}

Reason PageSink::endPage(PageCut cut)
{
    if (!m_file)
        return withDetail(ReasonKind::CannotWriteImage, "a page without rows");
    if (!m_encoder->finish())
        return m_encoder->failure();
    // Flushed to disk all together before they are put in place, so that no
    // page waits for the disk while the next could be written.
    const off_t size = ::ftello(m_file);
    const bool synced = std::fflush(m_file) == 0 && size >= 0;
    const int error = errno;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!synced || !closed)
        return withErrno(ReasonKind::CannotWriteImage, synced ? errno : error);
    m_pages.back().cut = cut;
    m_pages.back().bytes = uint64_t(size);
    return {};
}

Reason PageSink::finish()
{
    if (m_error)
        return m_error;
    if (!m_held)
        return fail(ReasonKind::ImageWithoutRows);
    m_cuts.finish();
    std::size_t next = 0;
    for (const PageCuts::Step& step : m_cuts.take())
        if (Reason error = apply(step, nullptr, next))
            return fail(std::move(error));
    if (m_pages.empty())
        return fail(ReasonKind::ImageWithoutRows);
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        targets.push_back(m_names.name(i + 1, m_pages.size()));
    if (Reason error = m_folder.commit(targets))
        return fail(std::move(error));
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        m_pages[i].path = targets[i];
    // Seen while this run still holds the folder, so that another's pages do not mix in.
    m_left = m_names.leftOver(m_pages.size());
    m_folder.unlock();
    return {};
}

Reason PageSink::fail(Reason error)
{
    m_error = error;
    m_encoder.reset();
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    return error;
}

uint64_t PageSink::bytesWritten() const
{
    uint64_t bytes = 0;
    for (const PageResult& page : m_pages)
        bytes += page.bytes;
    return bytes;
}

void PageSink::report(JoinResult& result) const
{
    result.pages = m_pages;
    result.leftFromEarlier = m_left;
    result.entriesCarried = m_carried.size();
    result.bytesCarried = m_carriedBytes;
    for (const std::size_t index : m_carried)
        if (index < result.entries.size())
            result.entries[index].carried = true;
}

} // namespace quorvel
