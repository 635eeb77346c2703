// An entry's stored format: its header with the row length, palette and
// transparency that rows need. Free of libpng, so that every stage may hold one.
#pragma once

#include "join/join.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

struct Format : PngHeader {
    std::size_t rowBytes = 0;
    std::vector<uint8_t> palette; // PLTE payload, palette images only
    // The tRNS payload: a palette's alphas, or the colour key of a grey (2
    // bytes) or RGB (6 bytes) image, 16 bits a sample.
    std::vector<uint8_t> transparency;

    unsigned bitsPerPixel() const;
    int paletteEntries() const { return int(palette.size() / 3); }
    // Tells palettes and colour keys apart without keeping them.
    uint32_t paletteDigest() const;
};

bool sameHeader(const PngHeader& a, const PngHeader& b);

// Bytes of an entry's row that its conversion to `output` can read: its
// pixels up to the output's width, or its bytes up to the output's row
// length when rows are copied byte for byte.
std::size_t keptRowBytes(const PngHeader& entry, const PngHeader& output);
// Bytes of a row of `width` pixels of `bitsPerPixel` bits.
std::size_t rowBytesFor(unsigned bitsPerPixel, uint64_t width);

} // namespace quorvel
