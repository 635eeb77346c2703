// An entry's own compressed image data, checked whole and split where the
// output may take it over: the filtered bytes before the first block that can
// be copied, and the compressed blocks from there to the stream's end.
#pragma once

#include "join/input/png_decode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel {

struct CarriedStream {
    // Filtered bytes (filter type bytes included) up to the first copied
    // block: the first row, which the output filters again against its real
    // row above, and at least 32 KiB more, so that no copied block reaches
    // back into that row. Empty when the first row is filtered with None or
    // Sub: looking at no row above, it needs no change, and every block is
    // copied.
    std::vector<uint8_t> head;
    // The compressed bytes holding the copied blocks (the whole stream); the
    // first starts at bit blocks.front() and the last ends at bit blocks.back().
    std::vector<uint8_t> tail;
    std::vector<uint64_t> blocks; // the start bit of each block in `tail`, then the end of the last
    uint32_t tailAdler = 1;       // of the bytes the copied blocks inflate to
    uint64_t tailBytes = 0;       // how many
    std::vector<uint8_t> first; // the entry's first row, unfiltered
    // What the stream inflates to, to find the last row again.
    uint32_t height = 0;
    std::size_t rowBytes = 0, bpp = 1;

    // The entry's last row, unfiltered. The scan keeps it when it had it
    // cheaply; otherwise it is found from the stream on first asking, which
    // inflates the stream again (a long run of rows that look above, as a
    // photo's, is then unfiltered only when a row after it needs it). Safe
    // from any thread; throws std::bad_alloc or std::runtime_error.
    const std::vector<uint8_t>& lastRow() const;
    void keepLastRow(std::vector<uint8_t> row) { m_last = std::move(row); }

    // The bytes the copied blocks take.
    uint64_t copiedBytes() const { return blocks.empty() ? 0 : (blocks.back() + 7) / 8 - blocks.front() / 8; }

private:
    mutable std::mutex m_lastMutex;
    mutable std::vector<uint8_t> m_last;
};

// An entry the output takes over as it is: its first row as decoded (the
// stream's own), its height and its stream.
struct CarriedEntry {
    const uint8_t* first = nullptr;
    uint32_t height = 0;
    std::shared_ptr<const CarriedStream> stream;
    // Every row, for a sink that may still write them as rows (RowSink::carriesRows).
    const uint8_t* rows = nullptr;
    std::size_t index = 0; // the entry's place among the inputs
};

// Inflates `z`, the image data of a non-interlaced entry of format `f`
// (readImageData), and walks its blocks, unfiltering its rows to keep the
// first and the last (and every one into `rows`, when given: room for height
// rows of rowBytes + 1, left holding height rows of rowBytes).
// None when anything is out of place (inflateImageData) or when the first
// row must change and no block boundary lies far enough past it: the entry is
// then decoded and deflated again like any other.
std::shared_ptr<const CarriedStream> carriedStream(std::vector<uint8_t> z, const Format& f, uint8_t* rows = nullptr);

// Appends the copied blocks of `stream` to `out`, which ends on a byte
// boundary: each shifted to where it now starts, stored blocks aligned anew,
// the final-block bit cleared, and an empty stored block after them, so that
// `out` ends on a byte boundary again and more blocks may follow. False when
// the blocks are not as the scan found them.
bool appendCarried(const CarriedStream& stream, std::vector<uint8_t>& out);

// decodeEntry; with `carry`, first the entry's stream scanned instead, its
// rows held only with `holdRows` (else read again row by row should it not be
// carried after all), falling back to decodeEntry when the stream cannot be
// carried.
DecodedEntry decodeCarried(const std::string& path, const HeldInput& held, const PngHeader& planned,
                           uint32_t plannedPalette, const PngHeader& output, bool keepRows, bool carry,
                           bool holdRows = false);

} // namespace quorvel
