// Unfilters an inflated image's rows in place.
#include "join/input/unfilter_rows.h"

#include "join/input/row_unfilter.h"

#include <cstring>

namespace quorvel {

void unfilterAll(uint8_t* data, std::size_t height, std::size_t rowBytes, std::size_t bpp)
{
    const std::size_t line = rowBytes + 1;
    for (std::size_t y = 0; y < height; ++y) {
        // Each row moves down by its own type byte and those above it: its
        // bytes are read before the row that takes their place is written.
        const unsigned type = data[y * line];
        uint8_t* row = data + y * rowBytes;
        std::memmove(row, data + y * line + 1, rowBytes);
        unfilterRow(type, row, y ? row - rowBytes : nullptr, row, rowBytes, bpp);
    }
}

std::optional<std::vector<uint8_t>> unfilterLast(uint8_t* data, std::size_t height, std::size_t rowBytes,
                                                 std::size_t bpp, std::size_t most)
{
    if (height == 0)
        return std::vector<uint8_t>();
    const std::size_t line = rowBytes + 1;
    std::size_t from = height - 1;
    while (from > 0 && data[from * line] > 1)
        --from;
    if ((height - from) * rowBytes > most)
        return std::nullopt;
    for (std::size_t y = from; y < height; ++y) {
        uint8_t* row = data + y * line + 1;
        unfilterRow(data[y * line], row, y > from ? row - line : nullptr, row, rowBytes, bpp);
    }
    const uint8_t* last = data + (height - 1) * line + 1;
    return std::vector<uint8_t>(last, last + rowBytes);
}

} // namespace quorvel
