// Deflating test data with zlib.
#include "tests/support/deflate_fixtures.h"

#include <zlib.h>

#include <stdexcept>

namespace quorvel::test {

std::vector<uint8_t> zlibDeflated(const std::vector<uint8_t>& data, int windowBits, int level, int strategy,
                                  int memLevel)
{
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, memLevel, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::vector<uint8_t> out(deflateBound(&zs, uLong(data.size())) + 16);
    zs.next_in = const_cast<uint8_t*>(data.data());
    zs.avail_in = uInt(data.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    const int ret = deflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    if (ret != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

std::vector<uint8_t> textLike(std::size_t size, uint32_t seed)
{
    static const char kWords[] = "rows width height block filter deflate window stream ";
    std::vector<uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = (seed >> 28) == 0 ? uint8_t(seed >> 8) : uint8_t(kWords[(i + (seed >> 29)) % (sizeof kWords - 1)]);
    }
    return out;
}

} // namespace quorvel::test
