// The EXIF orientation of a picture: read from an APP1 payload, and where a
// stored pixel goes once the picture is turned upright.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

// The Orientation tag (1 to 8) of IFD0 in an APP1 payload that starts with
// "Exif\0\0"; 1 when there is none or the payload is not well formed.
int exifOrientation(const uint8_t* payload, std::size_t size);

// Orientations 5 to 8 swap the sides.
constexpr bool swapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Orientations 1 and 2 keep each stored row a row of the upright picture,
// in order: it can be read row by row.
constexpr bool keepsRows(int orientation)
{
    return orientation <= 2;
}

struct Point {
    uint32_t x, y;
};

// Where the stored pixel (x, y) of a `width` x `height` picture stands in the
// upright one.
constexpr Point uprightPoint(int orientation, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    switch (orientation) {
    case 2: return {width - 1 - x, y};
    case 3: return {width - 1 - x, height - 1 - y};
    case 4: return {x, height - 1 - y};
    case 5: return {y, x};
    case 6: return {height - 1 - y, x};
    case 7: return {height - 1 - y, width - 1 - x};
    case 8: return {y, width - 1 - x};
    default: return {x, y};
    }
}

} // namespace quorvel
