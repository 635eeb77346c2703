// Side by side: each batch of output rows filled with the background, then
// every placed entry's rows pulled through its route into its column, groups
// of columns on worker threads.
#pragma once

#include "join/input/entry_source.h"
#include "join/plan/plan.h"
#include "join/sinks/row_batch.h"
#include "join/sinks/row_sink.h"
#include "join/stages/route.h"
#include "join/stages/stage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Where a column's stages put a row: the batch row its writer points it at.
struct ColumnOutput final : RowOutput {
    uint8_t* row = nullptr;
    uint8_t* room() override { return row; }
    bool give() override { return true; }
};

struct Column {
    Column(std::size_t entry, EntryRows entryRows) : index(entry), rows(std::move(entryRows)) {}

    std::size_t index; // of the entry
    EntryRows rows;
    Placement place;
    // Apart from the column, so that the route's end stays put when columns move.
    struct Lane {
        ColumnOutput target;
        std::optional<Route> route; // into `target`
    };
    std::unique_ptr<Lane> lane;
};

class AcrossWriter {
public:
    AcrossWriter(RowSink& sink, const Format& output, const Layout& layout, unsigned threads);

    struct Outcome {
        const Column* unreadable = nullptr; // whose rows no longer read as they did
        Reason error;                       // why the sink refused rows
    };
    // Writes the output's `height` rows.
    Outcome write(std::vector<Column>& columns, uint32_t height);

private:
    const Column* fill(const std::vector<Column*>& group, uint32_t y0, uint32_t count);

    RowSink& m_sink;
    const Format& m_output;
    RowBatch m_batch;
    unsigned m_threads;
};

} // namespace quorvel
