// Scans an entry's image data for carrying over: its IDAT chunks gathered,
// inflated at once and checked whole, its blocks walked, and the point found
// from which the output may copy them.
#include "join/carry/carried_stream.h"

#include "join/encode/deflate_walk.h"
#include "join/input/png_inflate.h"
#include "join/input/row_unfilter.h"
#include "join/input/unfilter_rows.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

namespace quorvel {

namespace {

// A copied block may reach back this far: none reaches the first row once
// the split lies this far past it.
constexpr uint64_t kWindow = 32768;
// The head kept to be deflated again: an entry with no split by then is
// deflated again whole.
constexpr uint64_t kMaxHead = uint64_t(4) << 20;
// The most bytes of rows unfiltered to keep the last row at once; a longer
// run is left for when a row below needs it.
constexpr std::size_t kCheapLast = 256 * 1024;

struct Shape {
    uint64_t line = 0;  // a row's bytes with its filter type byte
    uint64_t total = 0; // the image data's bytes once inflated
    std::size_t bpp = 1;
};

// The first block the output may copy: the first of all when the first row
// looks at no row above, as it then needs no change; otherwise the first
// starting at least kWindow bytes past the first row, with no more than
// kMaxHead bytes before it.
std::optional<std::size_t> firstCopied(const DeflateLayout& layout, unsigned firstType, const Shape& shape)
{
    if (firstType <= 1)
        return 0;
    for (std::size_t k = 1; k < layout.blocks.size(); ++k) {
        const uint64_t offset = layout.blocks[k].offset;
        if (offset >= shape.line + kWindow)
            return offset < shape.total && offset <= kMaxHead ? std::optional<std::size_t>(k) : std::nullopt;
    }
    return std::nullopt;
}

// Scans the image data `z` inflated into `data`; with `held`, leaves every
// row unfiltered there, one after another.
bool scan(const std::vector<uint8_t>& z, const Format& f, const Shape& shape, uint8_t* data, bool held,
          CarriedStream& out)
{
    DeflateLayout layout;
    if (!inflateImageData(z, f, data, &layout))
        return false;
    const std::optional<std::size_t> first = firstCopied(layout, data[0], shape);
    if (!first)
        return false;
    for (std::size_t k = *first; k < layout.blocks.size(); ++k)
        out.blocks.push_back(layout.blocks[k].bit);
    out.blocks.push_back(layout.end);
    const uint64_t split = layout.blocks[*first].offset;
    out.head.assign(data, data + split);
    out.tailBytes = shape.total - split;
    out.tailAdler = split == 0 ? uint32_t(z[z.size() - 4]) << 24 | uint32_t(z[z.size() - 3]) << 16 |
                                     uint32_t(z[z.size() - 2]) << 8 | z[z.size() - 1]
                               : libdeflate_adler32(1, data + split, std::size_t(out.tailBytes));
    const std::size_t rowBytes = std::size_t(shape.line - 1), height = std::size_t(shape.total / shape.line);
    out.first.resize(rowBytes);
    unfilterRow(data[0], data + 1, nullptr, out.first.data(), rowBytes, shape.bpp);
    out.height = uint32_t(height);
    out.rowBytes = rowBytes;
    out.bpp = shape.bpp;
    if (held) {
        unfilterAll(data, height, rowBytes, shape.bpp);
        out.keepLastRow(std::vector<uint8_t>(data + (height - 1) * rowBytes, data + height * rowBytes));
    } else if (std::optional<std::vector<uint8_t>> last = unfilterLast(data, height, rowBytes, shape.bpp, kCheapLast)) {
        out.keepLastRow(std::move(*last));
    }
    return true;
}

// Room for an entry's inflated data when its rows are not kept. Each thread
// keeps its own between entries, as fresh memory costs a page fault every
// 4 KiB; it goes with the thread, and the pool's threads and the window's
// joining thread end with their join.
uint8_t* scratch(std::size_t size)
{
    thread_local std::unique_ptr<uint8_t[]> buffer;
    thread_local std::size_t room = 0;
    if (room < size) {
        buffer.reset();
        room = 0;
        buffer.reset(new uint8_t[size]);
        room = size;
    }
    return buffer.get();
}

} // namespace

std::shared_ptr<const CarriedStream> carriedStream(std::vector<uint8_t> z, const Format& f, uint8_t* rows)
{
    if (f.interlace != 0 || f.rowBytes == 0 || f.height == 0)
        return nullptr;
    Shape shape;
    shape.line = uint64_t(f.rowBytes) + 1;
    shape.total = shape.line * f.height;
    shape.bpp = std::max(1u, f.bitsPerPixel() / 8);
    uint8_t* data = rows ? rows : scratch(std::size_t(shape.total));
    auto out = std::make_shared<CarriedStream>();
    if (!scan(z, f, shape, data, rows != nullptr, *out))
        return nullptr;
    out->tail = std::move(z); // the blocks where they lie: no copy
    return out;
}

namespace {

// The entry's header read by libpng, as decodeEntry reads it (its warnings
// too), and its stream scanned. Without `hold` no rows are held: only
// checked, as an entry too large to hold is, and read again row by row should
// it not be carried after all. Anything short of a carried stream leaves it
// to libpng.
DecodedEntry decodeOnce(const std::string& path, const HeldInput& held, const PngHeader& planned,
                        uint32_t plannedPalette, bool hold)
{
    DecodedEntry d;
    std::vector<uint8_t> z;
    if (!readImageData(path, held, planned, plannedPalette, d, z))
        return {};
    // Whole rows, were they held: never taken for rows cut to another output.
    d.keptBytes = d.format.rowBytes;
    if (hold) {
        // Room for the rows with their filter type bytes: inflated there, unfiltered in place.
        d.rows.reset(static_cast<uint8_t*>(std::malloc(std::size_t(d.format.height) * (d.format.rowBytes + 1))));
        if (!d.rows)
            return {};
    }
    d.carried = carriedStream(std::move(z), d.format, d.rows.get());
    if (!d.carried)
        return {};
    d.outcome = DecodedEntry::Outcome::Whole;
    return d;
}

} // namespace

DecodedEntry decodeCarried(const std::string& path, const HeldInput& held, const PngHeader& planned,
                           uint32_t plannedPalette, const PngHeader& output, bool keepRows, bool carry,
                           bool holdRows)
{
    // Whole rows whatever `output` is: which entries carry a stream must not
    // depend on the output guessed while decoding ahead.
    // Too small to be split past its first row: never carried, not scanned.
    const uint64_t line = uint64_t(rowBytesOf(planned)) + 1;
    if (carry && keepRows && planned.interlace == 0 && line * planned.height > line + kWindow) {
        try {
            DecodedEntry d = decodeOnce(path, held, planned, plannedPalette, holdRows);
            if (d.carried)
                return d;
        } catch (const std::bad_alloc&) {
            // decoded by libpng, as any other entry
        }
    }
    return decodeEntry(path, held, planned, plannedPalette, output, keepRows);
}

} // namespace quorvel
