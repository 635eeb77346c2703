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

// One final dynamic block holding `symbol` twice: its literal/length code
// gives two bits to `symbol`, `symbol` + 1 and the end of the block, and with
// `complete` to `symbol` + 2 as well (else the code has room left); its one
// distance code has one bit. It declares `moreLit` and `moreDist` codes past
// those, of no length (deflate allows 286 and 30 in all).
std::vector<uint8_t> dynamicBlock(unsigned symbol, bool complete, unsigned moreLit = 0, unsigned moreDist = 0);

// Text-like bytes: compressible, so zlib picks Huffman codes of its own when it may.
std::vector<uint8_t> textLike(std::size_t size, uint32_t seed);

} // namespace quorvel::test
