// An entry's held rows scaled whole on the worker that decoded them, so that
// the joining thread takes rows at the size they show.
#pragma once

#include "join/input/png_decode.h"

#include <cstdint>

namespace quorvel {

// The side held rows are scaled to (the width, stacking) and the depth of
// the scaled rows (scaledDepth of the output), fixed before the task starts.
struct ScaleAhead {
    uint32_t side = 0;
    int depth = 8;
};

// Replaces `decoded`'s held rows by the rows ScaleStage gives for them, when
// the entry is of another width; keeps them as they are when it is not, when
// the scaled rows would take more than the decoding budget (kAheadBytes), or
// when memory runs short: the entry's route then scales them in its turn.
void scaleHeld(DecodedEntry& decoded, const ScaleAhead& to);

// At most what the rows of an entry of `header` take once scaled (its
// header does not tell whether a tRNS adds alpha); 0 when they are not.
uint64_t scaledBytes(const PngHeader& header, const ScaleAhead& to);

} // namespace quorvel
