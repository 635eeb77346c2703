// Which stacked entries the output takes over with their own compressed
// streams instead of deflating their rows again.
#pragma once

#include "join/input/entry_source.h"
#include "join/plan/plan.h"
#include "join/sinks/stack_writer.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace quorvel {

// The headers worth scanning, from what is fixed before decoding starts: the
// output's format when known, the width every entry is scaled to (0: none).
std::function<bool(const PngHeader&)> carryFilter(const std::optional<Format>& output, uint32_t scaleSide);

// Whether the rows of an entry of format `entry`, placed at `place`, reach
// `output` byte for byte: same format, PLTE and tRNS, width, whole and at the
// left edge, neither interlaced.
bool carriesInto(const Format& entry, const Format& output, const Placement& place);

// Takes entry `index` (`rows`) over into `writer` when it was scanned and
// carriesInto allows, noting it in `result` (or leaving that to a sink that
// carries rows); false when its rows must go through the stages instead.
// After true, writer.error() tells whether the write failed.
bool carryOver(StackWriter& writer, const EntryRows& rows, const Format& output, const Placement& place,
               JoinResult& result, std::size_t index);

} // namespace quorvel
