// A small reference compositor for joins laid out other than as a plain
// stack: entries placed by the layout's rules on a canvas of RGBA at 16 bits,
// each pixel as expectedRow() shows it under the output's format.
#pragma once

#include "join/join.h"
#include "tests/support/png_fixtures.h"

#include <cstdint>
#include <vector>

namespace quorvel::test {

struct Canvas {
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> pixels; // RGBA, rows in order
};

// The picture of a join of `placed` (the entries that decode, in order) under
// `output` (format and header of the header entry) laid out by `layout`.
Canvas composeReference(const std::vector<Image>& placed, const Image& output, const Layout& layout);

} // namespace quorvel::test
