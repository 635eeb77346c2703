// Undoing a PNG row filter: the reader's side of row_filter.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

// Writes the `n` raw bytes of a row filtered with `type` (0 to 4) from its
// filtered bytes `in`; `above` is the raw row above (nullptr: the first row,
// zeros) and `bpp` the bytes a pixel, at least 1. `out` may be `in`, never
// another place overlapping it.
void unfilterRow(unsigned type, const uint8_t* in, const uint8_t* above, uint8_t* out, std::size_t n,
                 std::size_t bpp);

} // namespace quorvel
