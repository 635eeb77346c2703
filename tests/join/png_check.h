// Checks joined PNG files with a decoder that shares no code with the engine.
#pragma once

#include "join/input/png_reader.h"
#include "join/join.h"
#include "tests/support/png_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::test {

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// Splits a PNG datastream into its chunks; fails on a bad signature, CRC or length.
::testing::AssertionResult parseChunks(const std::vector<uint8_t>& bytes, std::vector<Chunk>& chunks);
// Signature and chunks, CRCs computed anew.
std::vector<uint8_t> composeChunks(const std::vector<Chunk>& chunks);

// The engine's format of `image`: its header, row length, PLTE and tRNS.
Format formatOf(const Image& image);

// Decodes with lodepng into rows of the stored format, spare bits zero.
Image decodeWithLodepng(const std::string& path);

// Decodes with lodepng into RGBA at 16 bits, 4 values a pixel, rows in order.
std::vector<uint16_t> decodeRgba16(const std::string& path);

// The output format of a join: `header` with the PLTE and tRNS of `top` that
// the output carries (a palette's, or a grey or RGB colour key).
Image outputFormat(const PngHeader& header, const Image& top);

// The file at `path` is a well-formed PNG with header `header` (height from
// the entries), PLTE and tRNS as outputFormat() carries them, and the rows of
// `entries` in order, as expectedRow() shows them (and, where rows travel
// byte for byte, the very bits copiedRow() gives).
::testing::AssertionResult isJoinOf(const std::string& path, const PngHeader& header, const Image& top,
                                    const std::vector<Image>& entries, bool raw = false);

} // namespace quorvel::test
