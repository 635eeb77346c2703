// Decodes a non-interlaced PNG's image data with libdeflate.
#include "join/input/png_inflate.h"

#include "join/encode/deflate_walk.h"
#include "join/input/image_data.h"
#include "join/input/unfilter_rows.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvel {

bool readImageData(const std::string& path, const HeldInput& held, const PngHeader& planned,
                   uint32_t plannedPalette, DecodedEntry& d, std::vector<uint8_t>& z)
{
    { // closed before the file is opened again: one file a task
        Reader reader(&d.warnings);
        if (reader.open(path, held) || !readHeaderInto(reader, &d.format) || reader.messages().outOfMemory ||
            !sameHeader(d.format, planned) || d.format.paletteDigest() != plannedPalette ||
            d.format.rowBytes == 0 || d.format.height == 0 || d.format.interlace != 0)
            return false;
        d.stamp = reader.stamp();
    }
    const uint64_t total = (uint64_t(d.format.rowBytes) + 1) * d.format.height;
    bool bytesAfter = false;
    // Fixed codes take up to 9 bits a byte; stored blocks 5 bytes in 65,535.
    // Deflate turns a byte into at most 1032: data too short for the rows is
    // never given room for them.
    if (!gatherImageData(path, held, d, total + total / 4 + 65536, z, bytesAfter) || total / 1032 > z.size())
        return false;
    if (bytesAfter)
        d.warnings.push_back("bytes after the IEND chunk ignored");
    return true;
}

bool inflateImageData(const std::vector<uint8_t>& z, const Format& f, uint8_t* data, DeflateLayout* layout)
{
    const std::size_t line = std::size_t(f.rowBytes) + 1, total = line * f.height;
    // libdeflate reads any distance back to the start, zlib none past the
    // window the header declares; libpng declares the smallest that holds
    // a small image whole, and then no distance can pass it.
    const unsigned window = z.size() < 7 ? 0 : z[0] >> 4;
    if (z.size() < 7 || (z[1] & 0x20) || window > 7 || (window < 7 && total > (std::size_t(1) << (window + 8))))
        return false;
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater)
        throw std::bad_alloc();
    std::size_t in = 0, out = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(inflater, z.data(), z.size(), data, total, &in, &out);
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS || in != z.size() || out != total)
        return false;
    for (std::size_t at = 0; at < total; at += line)
        if (data[at] > 4)
            return false;
    // libdeflate takes codes zlib refuses (more than 286 literal/length or 30
    // distance codes): the walk refuses them, and must agree on the end.
    DeflateLayout walked;
    DeflateLayout& blocks = layout ? *layout : walked;
    const std::size_t deflated = z.size() - 6;
    DeflateWalker walker;
    if (!walker.walk(z.data() + 2, deflated, blocks) || blocks.bytes != total || (blocks.end + 7) / 8 != deflated)
        return false;
    for (DeflateBlockStart& b : blocks.blocks)
        b.bit += 16;
    blocks.end += 16;
    return true;
}

std::optional<DecodedEntry> decodeInflated(const std::string& path, const HeldInput& held, const PngHeader& planned,
                                           uint32_t plannedPalette, const PngHeader& output)
{
    DecodedEntry d;
    std::vector<uint8_t> z;
    if (!readImageData(path, held, planned, plannedPalette, d, z))
        return std::nullopt;
    const Format& f = d.format;
    const std::size_t height = f.height, rowBytes = f.rowBytes;
    d.rows.reset(static_cast<uint8_t*>(std::malloc(height * (rowBytes + 1))));
    if (!d.rows)
        throw std::bad_alloc();
    uint8_t* rows = d.rows.get();
    if (!inflateImageData(z, f, rows))
        return std::nullopt;
    unfilterAll(rows, height, rowBytes, std::max(1u, f.bitsPerPixel() / 8));
    d.keptBytes = keptRowBytes(f, output);
    if (d.keptBytes < rowBytes)
        for (std::size_t y = 1; y < height; ++y)
            std::memmove(rows + y * d.keptBytes, rows + y * rowBytes, d.keptBytes);
    d.outcome = DecodedEntry::Outcome::Whole;
    return d;
}

} // namespace quorvel
