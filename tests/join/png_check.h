// Checks joined PNG files with a decoder that shares no code with the engine.
#pragma once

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

// Decodes with lodepng into rows of the stored format, spare bits zero.
Image decodeWithLodepng(const std::string& path);

// The file at `path` is a well-formed PNG with header `header` (height from
// the entries), palette chunks as `top` carries them, and the rows of
// `entries` in order, as expectedRow() places them.
::testing::AssertionResult isJoinOf(const std::string& path, const PngHeader& header, const Image& top,
                                    const std::vector<Image>& entries);

} // namespace quorvel::test
