// Whether a row of the output is plain: no two horizontally neighbouring
// pixels differ by more than a tolerance in any channel, alpha included, in
// 8-bit levels. Pages end on such rows, where no text or outline is cut.
#pragma once

#include "join/base/format.h"
#include "join/limits.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel {

class PlainRows {
public:
    // Rows of `format`, compared as 16-bit samples by their high byte, a
    // palette by its colours and tRNS alpha, sub-8-bit grey scaled to 0..255,
    // and a pixel equal to a grey or RGB colour key as fully transparent.
    PlainRows(const Format& format, unsigned tolerance);

    bool plain(const uint8_t* row) const { return plain(row, 0, m_width); }
    // How busy a row is: the largest difference, in 8-bit levels, between two
    // neighbouring pixels in any channel; plain when within the tolerance.
    unsigned level(const uint8_t* row) const;
    // Pixels [first, first + count) of a row alone; those past the row are left out.
    bool plain(const uint8_t* row, uint32_t first, uint32_t count) const;

private:
    bool plainBytes(const uint8_t* row, uint32_t first, uint32_t count) const;
    bool plainPixels(const uint8_t* row, uint32_t first, uint32_t count) const;
    uint32_t pixel(const uint8_t* row, uint32_t x) const; // RGBA at 8 bits, red in the low byte

    uint32_t m_width = 0;
    unsigned m_tolerance = 0;
    int m_depth = 0, m_channels = 0;
    bool m_bytes = false;  // 8-bit samples with nothing to look up: compared byte by byte
    bool m_lookup = false; // a palette or sub-8-bit grey: stored values mapped through m_colours
    bool m_hasKey = false;
    uint16_t m_key[3] = {};
    std::array<uint32_t, 256> m_colours{};
};

} // namespace quorvel
