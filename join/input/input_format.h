// What kind of image a file holds, told by its first bytes, never by its name.
#pragma once

#include <cstddef>

namespace quorvel {

enum class InputFormat {
    Png,
    Jpeg,
    WebP,
    Gif,
    Bmp,
    Tiff,
    Avif,
    Heic,
    Pdf,
    Text,
    Unknown,
};

// Enough leading bytes to tell every format above apart.
constexpr std::size_t kSniffBytes = 32;

// `bytes` are the first `size` bytes of the file (fewer than kSniffBytes when
// the file is that short).
InputFormat sniffFormat(const unsigned char* bytes, std::size_t size);

// The format's common name ("JPEG", "GIF", ...); "" for Unknown and Text.
const char* formatName(InputFormat format);

} // namespace quorvel
