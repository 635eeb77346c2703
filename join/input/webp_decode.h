// Decoding one WebP entry with libwebp: its header as 8-bit RGB or RGBA, and
// its rows decoded whole (a WebP cannot be read row by row).
#pragma once

#include "join/input/png_decode.h"

#include <optional>
#include <string>

namespace quorvel {

struct WebPHeader {
    std::optional<Format> format; // none: `reason` says why
    Reason reason;
    bool outOfMemory = false;
};

WebPHeader readWebPHeader(const std::string& path, const HeldInput& held);

// As decodeEntry does for a PNG.
DecodedEntry decodeWebP(const std::string& path, const HeldInput& held, const PngHeader& planned,
                        const PngHeader& output, bool keepRows);

} // namespace quorvel
