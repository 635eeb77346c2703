// The last row of an image from its filtered rows as they come, unfiltering
// only the rows it depends on: none above the last row filtered with None or
// Sub, which look at no row above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

class LastRow {
public:
    // Rows of `rowBytes` bytes (filter type byte not counted), `bpp` bytes a pixel.
    LastRow(std::size_t rowBytes, std::size_t bpp);

    // The next row: its filter type (0 to 4) and filtered bytes.
    void add(unsigned type, const uint8_t* filtered);
    // The last row added, unfiltered; empty before the first.
    const std::vector<uint8_t>& last();

private:
    void settle();

    std::size_t m_rowBytes, m_bpp;
    std::vector<uint8_t> m_pending; // each row not yet unfiltered: its type, then its bytes
    std::vector<uint8_t> m_above;   // the row above the first pending one, once there is one
    std::vector<uint8_t> m_row;
};

} // namespace quorvel
