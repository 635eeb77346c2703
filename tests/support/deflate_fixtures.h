// Deflate streams made with zlib for tests, and bytes worth deflating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::test {

// `data` deflated whole by zlib: a raw stream for a negative `windowBits`, a
// zlib stream for a positive one.
std::vector<uint8_t> zlibDeflated(const std::vector<uint8_t>& data, int windowBits, int level, int strategy,
                                  int memLevel = 8);

// Text-like bytes: compressible, so zlib picks Huffman codes of its own when it may.
std::vector<uint8_t> textLike(std::size_t size, uint32_t seed);

} // namespace quorvel::test
