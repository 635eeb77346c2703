// A non-interlaced PNG entry's image data inflated at once with libdeflate,
// several times faster than libpng's zlib, and checked whole. Anything out of
// place leaves the entry to libpng, which says what.
#pragma once

#include "join/encode/deflate_walk.h"
#include "join/input/png_decode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Reads the entry's header with libpng as decodeEntry does (its warnings and
// stamp into `d`) and gathers its image data into `z`, checking every chunk.
// False, with nothing said, when the header is not the one planned, the entry
// is interlaced or its chunks are out of place.
bool readImageData(const std::string& path, const HeldInput& held, const PngHeader& planned,
                   uint32_t plannedPalette, DecodedEntry& d, std::vector<uint8_t>& z);

// Inflates `z`, the image data of an entry of format `f`, into `data` (room
// for f.height rows of f.rowBytes + 1), checking the zlib header (no preset
// dictionary; a window declared under 32 KiB only when the rows fit in it,
// as libdeflate holds no stream to it as zlib does), the Adler-32, the exact
// count of bytes, that nothing follows the stream and every row's filter
// type. Its blocks are walked too, as zlib would take them; with `layout`,
// they are left there (bits counted from the zlib header's first).
bool inflateImageData(const std::vector<uint8_t>& z, const Format& f, uint8_t* data,
                      DeflateLayout* layout = nullptr);

// decodeEntry's rows for a non-interlaced entry whose rows are kept, without
// libpng's inflating: read and inflated as above, unfiltered in place and cut
// to what `output` keeps. None when anything is out of place.
std::optional<DecodedEntry> decodeInflated(const std::string& path, const HeldInput& held, const PngHeader& planned,
                                           uint32_t plannedPalette, const PngHeader& output);

} // namespace quorvel
