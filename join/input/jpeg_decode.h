// Decoding one JPEG entry: its header upright as 8-bit grey or RGB, its rows
// decoded whole (turned by its EXIF orientation) or checked, and read again
// one row at a time when its orientation keeps rows in order.
#pragma once

#include "join/input/entry_stream.h"
#include "join/input/jpeg_input.h"
#include "join/input/png_decode.h"

#include <sys/stat.h>

#include <optional>
#include <string>

namespace quorvel {

struct JpegHeader {
    std::optional<Format> format; // none: `reason` says why
    bool keepsRows = true;        // its rows can be read one at a time, in order
    Reason reason;
    bool outOfMemory = false;
};

JpegHeader readJpegHeader(const std::string& path, const HeldInput& held);

// As decodeEntry does for a PNG.
DecodedEntry decodeJpeg(const std::string& path, const HeldInput& held, const PngHeader& planned,
                        const PngHeader& output, bool keepRows);

class JpegRowStream : public EntryStream {
public:
    // As RowStream::open: none when fine, ChangedWhileRead or OutOfMemory.
    Reason open(const std::string& path, const HeldInput& held, const PngHeader& planned,
                const std::optional<struct stat>& checked);
    bool next(uint8_t* row) override;

private:
    JpegInput m_input;
};

} // namespace quorvel
