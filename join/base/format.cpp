// An entry's stored format: its row sizes and palette digest.
#include "join/base/format.h"

#include <zlib.h>

#include <algorithm>

namespace quorvel {

unsigned Format::bitsPerPixel() const
{
    return quorvel::bitsPerPixel(*this);
}

uint32_t Format::paletteDigest() const
{
    uLong crc = crc32(0, nullptr, 0);
    crc = crc32(crc, palette.data(), uInt(palette.size()));
    crc = crc32(crc, transparency.data(), uInt(transparency.size()));
    // The two sizes are folded in beside the CRC of both payloads, so where the palette ends and
    // tRNS begins also counts.
    return uint32_t(crc ^ (palette.size() << 16) ^ transparency.size());
}

bool sameHeader(const PngHeader& a, const PngHeader& b)
{
    return a.width == b.width && a.height == b.height && a.bitDepth == b.bitDepth &&
           a.colourType == b.colourType && a.interlace == b.interlace;
}

std::size_t rowBytesFor(unsigned bitsPerPixel, uint64_t width)
{
    // Rounds up to whole bytes: 3 pixels at 2 bits take 6 bits, one byte.
    return std::size_t((width * bitsPerPixel + 7) / 8);
}

std::size_t keptRowBytes(const PngHeader& entry, const PngHeader& output)
{
    // Worked: a 100-pixel RGB entry (300 row bytes) into an 80-pixel RGB output gives 240 pixel
    // bytes, and min(300, max(240, 240)) keeps 240; the outer min never lets it exceed the entry's
    // own row.
    const std::size_t pixels = rowBytesFor(bitsPerPixel(entry), std::min(entry.width, output.width));
    return std::min(rowBytesOf(entry), std::max(rowBytesOf(output), pixels));
}

} // namespace quorvel
