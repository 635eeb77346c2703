// Side by side.
#include "join/sinks/across_writer.h"

#include "join/base/task_pool.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>

namespace quorvel {

AcrossWriter::AcrossWriter(RowSink& sink, const Format& output, const Layout& layout, unsigned threads)
    : m_sink(sink), m_output(output), m_batch(output, layout), m_threads(threads)
{
}

AcrossWriter::Outcome AcrossWriter::write(std::vector<Column>& columns, uint32_t height)
{
    // Columns of whole bytes are filled on worker threads too, in groups of
    // about equal width, a batch of rows at a time.
    std::optional<TaskPool> pool;
    std::vector<std::vector<Column*>> groups(1);
    if (const unsigned workers = decodeThreads(m_threads);
        workers > 0 && m_output.bitsPerPixel() >= 8 && columns.size() > 1) {
        pool.emplace(workers);
        const std::size_t count = std::min<std::size_t>(columns.size(), pool->threads() + 1);
        groups.resize(count);
        for (Column& c : columns)
            groups[std::min<std::size_t>(count - 1, uint64_t(c.place.x) * count / m_output.width)].push_back(&c);
    } else {
        for (Column& c : columns)
            groups[0].push_back(&c);
    }
    for (uint32_t y = 0; y < height;) {
        const uint32_t count = uint32_t(std::min<uint64_t>(m_batch.capacity, height - y));
        for (uint32_t k = 0; k < count; ++k)
            std::memcpy(m_batch.row(k), m_batch.background.data(), m_batch.rowBytes);
        std::vector<std::future<const Column*>> pending;
        for (std::size_t g = 1; g < groups.size(); ++g)
            pending.push_back(pool->run([this, &groups, g, y, count] { return fill(groups[g], y, count); }));
        const Column* failed = fill(groups[0], y, count);
        for (auto& f : pending)
            if (const Column* c = f.get(); c && !failed)
                failed = c;
        if (failed)
            return {failed, {}};
        if (Reason error = m_sink.add(m_batch.rows.data(), count))
            return {nullptr, error};
        y += count;
    }
    return {};
}

// Rows y0 to y0 + count of the batch, for these columns: the column whose rows
// could not be read again, if any. Touches only the columns' own state and
// their bits of the batch, so groups run side by side.
const Column* AcrossWriter::fill(const std::vector<Column*>& group, uint32_t y0, uint32_t count)
{
    for (Column* c : group) {
        Column::Lane& lane = *c->lane;
        for (uint32_t y = std::max(y0, c->place.y); y < y0 + count && y < c->place.y + c->place.rows; ++y) {
            const uint8_t* from = lane.route->next(c->rows);
            if (!from)
                return c;
            lane.target.row = m_batch.row(y - y0);
            lane.route->take(from);
        }
    }
    return nullptr;
}

} // namespace quorvel
