// How a stacked join stitches: the stitching stage at the end of every
// entry's chain, the entry whose rows it holds, and what each entry's result
// then tells.
#pragma once

#include "join/input/entry_source.h"
#include "join/join.h"
#include "join/plan/plan.h"
#include "join/sinks/stack_writer.h"
#include "join/stages/overlap_stage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

class Stitching {
public:
    Stitching(const Format& output, const Layout& layout, const std::vector<uint8_t>& background)
        : m_stage(output, layout.gap, background)
    {
    }

    // Ends the chain of an entry that shows as `shown`, placed at pixel `x`.
    void add(StageChain& stages, const PngHeader& shown, uint32_t x);
    // Hands the entry's rows to the stage whole when they are the output's
    // byte for byte, so that they are neither copied nor held twice; false
    // when they must go through the chain one by one.
    bool handOver(EntryRows& rows, const StageChain& stages, const Placement& place, const Format& output);
    // After entry i's end: the rows given then were the held entry's.
    void record(std::size_t i, std::vector<EntryResult>& entries);
    // After the last entry: the rows still held go out, then the writer's batch.
    bool finish(StackWriter& writer, std::vector<EntryResult>& entries);
    // Rows held that may still be written.
    uint64_t rowsHeld() const { return m_stage.rowsHeld(); }

private:
    OverlapStage m_stage;
    std::optional<std::size_t> m_held; // the entry whose rows the stage holds
};

} // namespace quorvel
