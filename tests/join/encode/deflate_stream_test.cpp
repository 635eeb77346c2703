// Deflate streams made continuable: whatever kind of block ends a stream, the
// patched streams joined one after another inflate to their inputs in order.
#include "join/encode/deflate_stream.h"
#include "tests/join/encode/inflate_check.h"
#include "tests/support/deflate_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using quorvel::SyncFlushPatcher;
using quorvel::test::textLike;


std::vector<uint8_t> rawDeflate(const std::vector<uint8_t>& data, int level, int strategy, int memLevel = 8)
{
    return quorvel::test::zlibDeflated(data, -15, level, strategy, memLevel);
}

// Inflates a raw stream that must end exactly at its final block.
std::vector<uint8_t> rawInflate(const std::vector<uint8_t>& stream)
{
    return quorvel::test::inflateWhole(stream, -15);
}

struct Kind {
    const char* name;
    int level, strategy, memLevel;
    std::size_t extra; // bytes added to every length
    int blockType;     // of the stream's final block; -1: not checked
};

// Stored, fixed and dynamic blocks, and streams of many blocks where the final one is not the first.
const Kind kKinds[] = {
    {"stored", 0, Z_DEFAULT_STRATEGY, 8, 0, 0},
    {"fixed Huffman", 6, Z_FIXED, 8, 0, 1},
    {"dynamic Huffman", 6, Z_DEFAULT_STRATEGY, 8, 2000, 2},
    {"many stored blocks", 0, Z_DEFAULT_STRATEGY, 8, 200000, -1},
    {"many dynamic blocks", 6, Z_DEFAULT_STRATEGY, 1, 300000, -1},
};

// The type of the last block, found by walking the blocks with zlib.
int finalBlockType(const std::vector<uint8_t>& stream)
{
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
    zs.next_in = const_cast<uint8_t*>(stream.data());
    zs.avail_in = uInt(stream.size());
    std::vector<uint8_t> sink(1 << 16);
    std::size_t start = 0;
    int type = -1;
    for (int guard = 0; guard < 100000; ++guard) {
        zs.next_out = sink.data();
        zs.avail_out = uInt(sink.size());
        if (inflate(&zs, Z_BLOCK) != Z_OK)
            break;
        if (zs.data_type & 128) {
            if (zs.data_type & 64)
                break;
            start = (stream.size() - zs.avail_in) * 8 - unsigned(zs.data_type & 7);
        }
    }
    const unsigned header = unsigned(stream[start / 8] | (start / 8 + 1 < stream.size() ? stream[start / 8 + 1] << 8 : 0));
    type = int((header >> (start % 8 + 1)) & 3);
    inflateEnd(&zs);
    return type;
}

TEST(SyncFlushPatcher, PatchedStreamsOfEveryBlockKindJoin)
{
    SyncFlushPatcher patcher;
    std::vector<uint8_t> joined, expected;
    unsigned pieces = 0;
    for (const Kind& kind : kKinds) {
        // Lengths one apart, so that the final blocks end at every bit position of a byte.
        const std::size_t lengths = kind.extra >= 200000 ? 2 : 24;
        for (std::size_t n = 1; n <= lengths; ++n) {
            SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(n + kind.extra) + " bytes");
            const std::vector<uint8_t> data = textLike(n + kind.extra, uint32_t(n));
            std::vector<uint8_t> stream = rawDeflate(data, kind.level, kind.strategy, kind.memLevel);
            if (kind.blockType >= 0) {
                ASSERT_EQ(finalBlockType(stream), kind.blockType) << "zlib did not make the block kind meant";
            }
            ASSERT_TRUE(patcher.patch(stream));
            ASSERT_GE(stream.size(), 4u);
            EXPECT_EQ(std::vector<uint8_t>(stream.end() - 4, stream.end()), (std::vector<uint8_t>{0, 0, 0xFF, 0xFF}));

            // Alone it is a whole stream once an empty final block follows.
            std::vector<uint8_t> alone = stream;
            alone.insert(alone.end(), {0x03, 0x00});
            EXPECT_TRUE(rawInflate(alone) == data);

            joined.insert(joined.end(), stream.begin(), stream.end());
            expected.insert(expected.end(), data.begin(), data.end());
            ++pieces;
        }
    }
    joined.insert(joined.end(), {0x03, 0x00});
    EXPECT_TRUE(rawInflate(joined) == expected) << "the " << pieces << " patched streams do not join";
}

TEST(SyncFlushPatcher, RefusesWhatIsNotOneWholeStream)
{
    SyncFlushPatcher patcher;
    const std::vector<uint8_t> whole = rawDeflate(textLike(5000, 7), 6, Z_DEFAULT_STRATEGY);
    // Cut anywhere, even inside the last byte's padding-free end code of a fixed block.
    for (const auto& stream : {whole, rawDeflate(textLike(40, 3), 6, Z_FIXED), rawDeflate(textLike(300, 5), 0, 0)}) {
        for (std::size_t keep = 0; keep < stream.size(); ++keep) {
            std::vector<uint8_t> cut(stream.begin(), stream.begin() + long(keep));
            EXPECT_FALSE(patcher.patch(cut)) << "a stream cut to " << keep << " of " << stream.size() << " bytes";
        }
    }
    std::vector<uint8_t> empty;
    EXPECT_FALSE(patcher.patch(empty)) << "no bytes at all";
    std::vector<uint8_t> bad{0xFF, 0xFF, 0xFF, 0xFF}; // block type 3 does not exist
    EXPECT_FALSE(patcher.patch(bad));
    // Still of use after refusing.
    std::vector<uint8_t> again = whole;
    ASSERT_TRUE(patcher.patch(again));
    again.insert(again.end(), {0x03, 0x00});
    EXPECT_TRUE(rawInflate(again) == textLike(5000, 7));
}

} // namespace
