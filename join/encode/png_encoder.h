// Writes a PNG file, interlaced or not, from rows fed in order: chunks, header, IEND.
#pragma once

#include "join/join.h"
#include "join/reason.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

struct CarriedEntry;

// Rows are fed in order; the IHDR height is written by finish(), which seeks
// back to it, so the number of rows need not be known in advance (the file
// must be seekable). A non-interlaced image streams out as rows arrive; an
// interlaced one is held, deflated pass by pass, until finish().
class PngStreamEncoder {
public:
    struct Settings {
        PngHeader header;                  // width, bit depth, colour type, interlace; height is ignored
        std::vector<uint8_t> palette;      // PLTE payload, 3 bytes per entry; empty for none
        std::vector<uint8_t> transparency; // tRNS payload; empty for none
        unsigned threads = 0;              // 0: follow the hardware; never changes the bytes written
    };

    PngStreamEncoder(std::FILE* file, const Settings& settings);
    ~PngStreamEncoder();
    PngStreamEncoder(const PngStreamEncoder&) = delete;
    PngStreamEncoder& operator=(const PngStreamEncoder&) = delete;

    // `count` rows of rowBytes() bytes each, `stride` bytes apart. False on failure.
    bool addRows(const uint8_t* rows, std::size_t count, std::size_t stride);
    // An entry of the image's own format taken over with its stream (not
    // interlaced): its first row is filtered again against the row above, its
    // other rows go out as the entry's own blocks. False on failure.
    bool addCarried(const CarriedEntry& entry);
    // Ends the image data, writes IEND and the IHDR height. False on failure.
    bool finish();
    // After finish(), begins another image of the same settings in `file`,
    // keeping the compressor's threads: for a run of images such as pages.
    bool restart(std::FILE* file);

    std::size_t rowBytes() const;
    uint64_t rowsWritten() const;
    const std::string& error() const; // what failed, once addRows() or finish() returned false
    // The same as a reason: the image could not be written, with errno when a write failed.
    Reason failure() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quorvel
