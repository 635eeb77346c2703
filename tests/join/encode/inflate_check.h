// Inflating what the encoder wrote, with zlib: a decoder that shares no code with it.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel::test {

// Inflates `stream` whole: a raw deflate stream with windowBits -15, a zlib
// stream (whose Adler-32 zlib checks) with 15. Fails the running test when
// the stream does not end at its final block or bytes follow it.
std::vector<uint8_t> inflateWhole(const std::vector<uint8_t>& stream, int windowBits);

} // namespace quorvel::test
