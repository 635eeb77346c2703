// A sink in front of another that tells the caller, after each batch of rows,
// how many rows have gone to the output: a long entry can be followed and
// cancelled before it ends.
#pragma once

#include "join/carry/carried_stream.h"
#include "join/sinks/row_sink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace quorvel {

class ProgressSink final : public RowSink {
public:
    // `rowsWritten` may throw to cancel the join, as JoinOptions::progress may.
    ProgressSink(std::unique_ptr<RowSink> inner, std::function<void(uint64_t)> rowsWritten)
        : m_inner(std::move(inner)), m_rowsWritten(std::move(rowsWritten))
    {
    }

    Reason check() const override { return m_inner->check(); }
    Reason open() override { return m_inner->open(); }
    uint64_t maxRows() const override { return m_inner->maxRows(); }
    void start(const Format& format) override
    {
        m_batchRows = std::max<std::size_t>(1, (std::size_t(1) << 20) / std::max<std::size_t>(1, format.rowBytes));
        m_inner->start(format);
    }
    Reason add(const uint8_t* rows, std::size_t count) override
    {
        if (Reason error = m_inner->add(rows, count))
            return error;
        m_rows += count;
        m_rowsWritten(m_rows);
        return {};
    }
    bool carries() const override { return m_inner->carries(); }
    bool carriesRows() const override { return m_inner->carriesRows(); }
    Reason carry(const CarriedEntry& entry) override
    {
        if (Reason error = m_inner->carry(entry))
            return error;
        // Told in the writer's batches, as rows that went through add() would be.
        const uint64_t end = m_rows + entry.height;
        while (m_rows + m_batchRows < end) {
            m_rows += m_batchRows;
            m_rowsWritten(m_rows);
        }
        m_rows = end;
        m_rowsWritten(m_rows);
        return {};
    }
    Reason finish() override { return m_inner->finish(); }
    uint64_t bytesWritten() const override { return m_inner->bytesWritten(); }
    void report(JoinResult& result) const override { m_inner->report(result); }

private:
    std::unique_ptr<RowSink> m_inner;
    std::function<void(uint64_t)> m_rowsWritten;
    uint64_t m_rows = 0;
    std::size_t m_batchRows = 1;
};

} // namespace quorvel
