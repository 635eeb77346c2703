// Geometry and row composition for layouts other than the plain stack:
// where each entry sits in the output and what fills the rest.
#pragma once

#include "join/base/format.h"
#include "join/join.h"

#include <cstdint>
#include <vector>

namespace quorvel {

// `format` at another width, its row length to match.
Format withWidth(const Format& format, uint32_t width);

// Where a piece of `size` starts within `room` (0 when it does not fit).
uint32_t alignedOffset(uint32_t room, uint32_t size, Layout::Align align);

// A whole row of `output`'s format filled with the layout's background
// (zero bits without one), spare bits past the last pixel cleared.
std::vector<uint8_t> backgroundRow(const Format& output, const Layout& layout);

// Copies the first `pixels` pixels of `piece` into `row` from pixel `x` on,
// both rows of `bitsPerPixel` bits a pixel.
void putPixels(const uint8_t* piece, uint32_t pixels, unsigned bitsPerPixel, uint8_t* row, uint32_t x);

} // namespace quorvel
