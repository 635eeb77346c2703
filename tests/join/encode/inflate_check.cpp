/*
 * Inflates a complete raw deflate or zlib stream with zlib, 64 KiB of output at a time, and
 * returns every byte it produced. It adds a test failure when the stream lacks its final block or
 * has bytes after it.
 */
#include "tests/join/encode/inflate_check.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace quorvel::test {

std::vector<uint8_t> inflateWhole(const std::vector<uint8_t>& stream, int windowBits)
{
    std::vector<uint8_t> out;
    z_stream zs{};
    if (inflateInit2(&zs, windowBits) != Z_OK) {
        ADD_FAILURE() << "inflateInit2";
        return out;
    }
    // zlib's next_in is not const, but inflate only reads through it.
    zs.next_in = const_cast<uint8_t*>(stream.data());
    zs.avail_in = uInt(stream.size());
    uint8_t buffer[65536];
    int rc = Z_OK;
    // A truncated stream stops the loop with Z_BUF_ERROR once no progress is possible, and the
    // check below reports that.
    while (rc == Z_OK) {
        zs.next_out = buffer;
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - zs.avail_out));
    }
    EXPECT_EQ(rc, Z_STREAM_END) << (zs.msg ? zs.msg : "no final block");
    EXPECT_EQ(zs.avail_in, 0u) << "bytes after the end of the stream";
    inflateEnd(&zs);
    return out;
}

} // namespace quorvel::test
