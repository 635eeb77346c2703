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
    const std::size_t rowBytes = m_format.rowBytes;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t* row = rows + i * rowBytes;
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
    std::size_t next = 0; // the first row of `rows` not yet written or held
    for (const PageCuts::Step& step : m_cuts.take())
        if (Reason error = apply(step, rows, next))
            return fail(std::move(error));
    if (next < count)
        if (Reason error = m_held->push(rows + next * rowBytes, count - next))
            return fail(std::move(error));
    return {};
}

Reason PageSink::apply(const PageCuts::Step& step, const uint8_t* batch, std::size_t& next)
{
    std::size_t rows = std::size_t(step.rows);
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
    return step.ends ? endPage(step.cut) : Reason();
}

Reason PageSink::write(const uint8_t* rows, std::size_t count)
{
    if (!m_file) {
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
    }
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
}

} // namespace quorvel
