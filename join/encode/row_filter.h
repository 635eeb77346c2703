// PNG row filtering chosen exactly as libpng's writer chooses it by default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

enum FilterSet : unsigned {
    kFilterNone = 1u << 0,
    kFilterSub = 1u << 1,
    kFilterUp = 1u << 2,
    kFilterAvg = 1u << 3,
    kFilterPaeth = 1u << 4,
    kFilterAll = kFilterNone | kFilterSub | kFilterUp | kFilterAvg | kFilterPaeth,
};

// The filters libpng allows for an image: none below 8 bits or for a palette,
// none looking left in a one-pixel-wide image, none looking up in a one-row image.
unsigned libpngFilters(int colourType, int bitDepth, uint32_t width, uint64_t height);

// Keeps the scratch rows between calls; one per thread.
class RowFilter {
public:
    // Writes the filter type byte and the `n` filtered bytes of `row` to `out`;
    // `prev` is the row above (nullptr: the first row, zeros). Of the filters in
    // `allowed` it takes the one with the lowest sum of bytes taken as signed,
    // the earliest on a tie, as libpng does.
    void filter(const uint8_t* row, const uint8_t* prev, std::size_t n, std::size_t bpp, unsigned allowed,
                uint8_t* out);

private:
    std::vector<uint8_t> m_zeros;
    std::vector<uint8_t> m_padded[2]; // row and previous row with bpp zero bytes in front
    std::vector<uint8_t> m_tried[4];  // Sub, Up, Average, Paeth
};

} // namespace quorvel
