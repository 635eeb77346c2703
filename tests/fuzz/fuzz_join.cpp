// libFuzzer entry: the fuzzer's bytes as a file between two valid images.
#include "tests/fuzz/join_check.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// libpng stops at the first bad CRC of a critical chunk, so most random
// mutations would never reach the decoder; mending the CRCs lets them through.
void mendCrcs(uint8_t* data, size_t size)
{
    size_t pos = 8;
    while (size >= 12 && pos <= size - 12) {
        const uint32_t length = be32(data + pos);
        if (length > size - 12 - pos)
            return;
        const uLong crc = crc32(0, data + pos + 4, uInt(length + 4));
        uint8_t* out = data + pos + 8 + length;
        out[0] = uint8_t(crc >> 24);
        out[1] = uint8_t(crc >> 16);
        out[2] = uint8_t(crc >> 8);
        out[3] = uint8_t(crc);
        pos += 12 + size_t(length);
    }
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    size = LLVMFuzzerMutate(data, size, maxSize);
    // Now and then the CRCs stay broken, so that their checking is fuzzed too.
    if (seed % 8 != 0)
        mendCrcs(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string problem = quorvel::fuzz::checkJoinProperty(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "join property broken: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
