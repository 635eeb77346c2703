// Tells which kind of damage stopped libpng in a PNG, by reading the input
// again on its own: libpng gives only words, and its words are not a value.
#pragma once

#include "join/reason.h"

#include <cstddef>
#include <cstdint>

namespace quorvel {

// Where the input's bytes are: an open descriptor (read with pread, its offset
// untouched) or bytes held in memory.
struct PngBytes {
    int fd = -1;
    const uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The first damage met in stream order: a chunk's CRC or the image data's
// Adler-32 wrong (BadChecksum), image data that does not inflate
// (BadCompressedData), a row's filter byte over 4 (BadFilter); Damaged when
// none of them is found.
ReasonKind findPngDamage(const PngBytes& bytes);

} // namespace quorvel
