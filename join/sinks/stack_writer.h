// The vertical stack: rows in order from the stages, gaps of background
// between entries, batched for the sink.
#pragma once

#include "join/sinks/row_batch.h"
#include "join/sinks/row_sink.h"
#include "join/stages/stage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// The end of every entry's stages when stacking. Whatever it returns false
// for, error() says why.
class StackWriter final : public RowOutput {
public:
    StackWriter(RowSink& sink, const Format& output, const Layout& layout);

    uint8_t* room() override { return m_batch.row(m_batched); }
    bool give() override;
    // `rows` rows of background.
    bool gap(uint32_t rows);
    // An entry taken over whole with its own stream, after what is batched.
    bool carry(const CarriedEntry& entry);
    bool carriesRows() const { return m_sink.carriesRows(); }
    // What is batched goes out, before the next entry's rows may fail to come.
    bool flush();
    const Reason& error() const { return m_error; }
    const std::vector<uint8_t>& background() const { return m_batch.background; }
    // Rows given so far, gaps included.
    uint64_t rows() const { return m_rows; }

private:
    RowSink& m_sink;
    RowBatch m_batch;
    std::size_t m_batched = 0; // rows in the batch now
    uint64_t m_rows = 0;
    Reason m_error;
};

} // namespace quorvel
