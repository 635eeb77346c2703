// An entry's route: the stages its rows take from the decoder to a writer
// (scale, convert, place, stitch), built in one place for stacking and across
// alike, and pulled a row at a time by either writer.
#pragma once

#include "join/input/entry_source.h"
#include "join/input/input_format.h"
#include "join/plan/plan.h"
#include "join/stages/overlap_stage.h"
#include "join/stages/scale_stage.h"
#include "join/stages/stage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvel {

// What an entry's route depends on besides the entry.
struct RouteParts {
    const Format& output;
    const Placement& place;
    uint32_t scaleSide = 0; // every entry's width (height across) when scaling; 0: none
    bool across = false;
    bool raw = false;       // rows copied byte for byte where they are a PNG's own at their own size
    InputFormat kind = InputFormat::Png;
    // One output row of background beside a narrower piece; null when the
    // writer has filled the row already (columns side by side).
    const std::vector<uint8_t>* background = nullptr;
    // Stitching: the stage every stacked entry's chain ends with.
    OverlapStage* stitch = nullptr;
};

class Route {
public:
    // The route of `rows` into `end`.
    Route(RowOutput& end, const EntryRows& rows, const RouteParts& parts);
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;

    // Rows the entry shows, each pulled with next() and given to take().
    uint32_t rows() const { return m_rows; }
    // The next row as the chain takes it: one of `rows`, or a scaled row made
    // from as many of them as it reads. Null when they no longer read.
    const uint8_t* next(EntryRows& rows);
    // False when the writer refused a row.
    bool take(const uint8_t* row) { return m_chain.take(row); }
    bool end() { return m_chain.end(); }
    // Stitching: hands the entry's rows to the stage whole when they are the
    // output's byte for byte, so that they are neither copied nor held twice;
    // false when they must be pulled one by one.
    bool handOver(EntryRows& rows);

    // Whether the rows are scaled, here or as they were decoded.
    bool scales() const { return m_scales; }
    // Whether the rows' format changes on the way.
    bool converts() const { return m_scaleConverts || m_chain.converts(); }

private:
    StageChain m_chain;
    std::unique_ptr<ScaleStage> m_scale; // scaled here, as the rows are pulled
    std::vector<uint8_t> m_scaled;       // its row
    bool m_scales = false;
    bool m_scaleConverts = false;
    bool m_direct = false;
    const Format& m_output;
    OverlapStage* m_stitch;
    uint32_t m_rows = 0;
};

} // namespace quorvel
