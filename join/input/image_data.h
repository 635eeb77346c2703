// An entry's image data gathered from its IDAT chunks, each checked.
#pragma once

#include "join/input/png_decode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// The IDAT payloads of the entry whose header read as `decoded`, in one
// piece, from its file (unchanged since) or from its held bytes. False when
// the chunks are out of order or damaged: every chunk's CRC is checked, and
// past the image data only ancillary chunks may stand, as libpng reads them
// to the end without an error. More than `limit` bytes of image data cannot
// inflate to the rows: none is held. `bytesAfter` tells whether bytes follow
// the IEND chunk.
bool gatherImageData(const std::string& path, const HeldInput& held, const DecodedEntry& decoded,
                     uint64_t limit, std::vector<uint8_t>& z, bool& bytesAfter);

} // namespace quorvel
