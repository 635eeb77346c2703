// An inflated image's rows unfiltered where they lie: all of them, or only
// those the last row depends on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

// `data` holds `height` filtered rows, each its filter type byte then
// `rowBytes` bytes; `bpp` is the bytes a pixel, at least 1. The types must
// be 0 to 4.

// Unfilters every row, leaving them one after another from the start of
// `data`: row y at y * rowBytes.
void unfilterAll(uint8_t* data, std::size_t height, std::size_t rowBytes, std::size_t bpp);

// The last row unfiltered, or nothing when the rows it depends on, from the
// last one filtered with None or Sub (which look at no row above), come to
// more than `most` bytes. Only those rows are unfiltered, in place.
std::optional<std::vector<uint8_t>> unfilterLast(uint8_t* data, std::size_t height, std::size_t rowBytes,
                                                 std::size_t bpp, std::size_t most = SIZE_MAX);

} // namespace quorvel
