// Widths, alignment offsets, background rows and pieces put into rows.
#include "join/plan/layout.h"

#include "join/stages/convert.h"

#include <cstring>

namespace quorvel {

Format withWidth(const Format& format, uint32_t width)
{
    // A copy, so the caller's format keeps its width and row length.
    Format f = format;
    f.width = width;
    f.rowBytes = rowBytesOf(f);
    return f;
}

uint32_t alignedOffset(uint32_t room, uint32_t size, Layout::Align align)
{
    // A piece as wide as the room, or wider, starts at 0 and never gets a negative offset.
    if (size >= room)
        return 0;
    switch (align) {
    case Layout::Align::Start: return 0;
    // Centring rounds down: a room of 10 and a size of 3 give 3.
    case Layout::Align::Centre: return (room - size) / 2;
    case Layout::Align::End: return room - size;
    }
    // Reached only when `align` holds none of the three values.
    return 0;
}

std::vector<uint8_t> backgroundRow(const Format& output, const Layout& layout)
{
    // The row starts as zero bits, which is what it stays without a background.
    std::vector<uint8_t> row(output.rowBytes, 0);
    if (!layout.hasBackground || row.empty())
        return row;
    const std::vector<uint8_t> pixel = convertColour(layout.background, output);
    const unsigned bits = output.bitsPerPixel();
    // Pixels of whole bytes are copied one pixel at a time; a trailing fragment shorter than a
    // pixel is left zero.
    if (bits >= 8) {
        const std::size_t step = bits / 8;
        for (std::size_t at = 0; at + step <= row.size(); at += step)
            std::memcpy(row.data() + at, pixel.data(), step);
        return row;
    }
    // The pixel's bits repeated through each byte.
    const uint8_t value = uint8_t(pixel[0] >> (8 - bits));
    uint8_t byte = 0;
    for (unsigned at = 0; at < 8; at += bits)
        byte = uint8_t((byte << bits) | value);
    std::memset(row.data(), byte, row.size());
    // The count of unused low bits in the last byte: width 5 at 2 bits is 10 bits in 2 bytes, so 6
    // are spare and the mask keeps 0xC0.
    const unsigned spare = unsigned(row.size() * 8 - uint64_t(output.width) * bits);
    row.back() &= uint8_t(0xFF << spare);
    return row;
}

void putPixels(const uint8_t* piece, uint32_t pixels, unsigned bitsPerPixel, uint8_t* row, uint32_t x)
{
    if (bitsPerPixel >= 8) {
        const std::size_t step = bitsPerPixel / 8;
        // Byte-sized pixels go in with one copy at byte offset x * step.
        std::memcpy(row + std::size_t(x) * step, piece, std::size_t(pixels) * step);
        return;
    }
    const unsigned mask = (1u << bitsPerPixel) - 1;
    for (uint32_t k = 0; k < pixels; ++k) {
        const uint64_t from = uint64_t(k) * bitsPerPixel, to = uint64_t(x + k) * bitsPerPixel;
        // Sub-byte pixels are packed from the high bits down, so pixel k of the piece starts at
        // bit k * bits, counted from each byte's top.
        const unsigned value = (piece[from / 8] >> (8 - bitsPerPixel - from % 8)) & mask;
        const unsigned shift = unsigned(8 - bitsPerPixel - to % 8);
        // With 4-bit pixels and x = 1, `to` is 4 and the shift is 0, which is the low nibble of
        // byte 0.
        uint8_t& byte = row[to / 8];
        // Only the target pixel's bits are replaced, so neighbouring pixels that share the byte
        // keep their values.
        byte = uint8_t((byte & ~(mask << shift)) | (value << shift));
    }
}

} // namespace quorvel
