// The block walker against zlib: every block where zlib finds it, with the
// bytes before it, and no code taken that zlib refuses.
#include "join/encode/deflate_walk.h"
#include "tests/support/deflate_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using quorvel::DeflateLayout;
using quorvel::DeflateWalker;
using quorvel::test::dynamicBlock;
using quorvel::test::textLike;

std::vector<uint8_t> rawDeflate(const std::vector<uint8_t>& data, int level, int strategy, int memLevel)
{
    return quorvel::test::zlibDeflated(data, -15, level, strategy, memLevel);
}

// What zlib makes of a raw stream: its layout when it inflates whole, with
// nothing after its end; else why not.
struct ZlibView {
    DeflateLayout layout;
    bool whole = false;
    std::string error;
};

ZlibView zlibView(const std::vector<uint8_t>& stream)
{
    ZlibView view;
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
    zs.next_in = const_cast<uint8_t*>(stream.data());
    zs.avail_in = uInt(stream.size());
    std::vector<uint8_t> sink(1 << 16);
    view.layout.blocks.push_back({0, 0}); // a raw stream stops first after its first block
    for (;;) {
        zs.next_out = sink.data();
        zs.avail_out = uInt(sink.size());
        const int ret = inflate(&zs, Z_BLOCK);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            view.error = zs.msg ? zs.msg : "stopped early";
            break;
        }
        const uint64_t bit = uint64_t(stream.size() - zs.avail_in) * 8 - unsigned(zs.data_type & 7);
        if ((zs.data_type & 128) && (zs.data_type & 64)) {
            view.layout.end = bit;
            view.layout.bytes = zs.total_out;
            view.whole = (bit + 7) / 8 == stream.size();
            break;
        }
        if (zs.data_type & 128)
            view.layout.blocks.push_back({bit, zs.total_out});
    }
    inflateEnd(&zs);
    return view;
}


// Mostly one byte, with every other byte now and then and repeats from far
// back: rare literals and distances get codes longer than any fast table.
std::vector<uint8_t> skewed(std::size_t size, uint32_t seed)
{
    std::vector<uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const unsigned roll = seed >> 22;
        if (roll < 6)
            out[i] = uint8_t(seed >> 8);
        else if (roll < 14 && i > 40000)
            out[i] = out[i - 20000 - (seed >> 12) % 12000];
        else
            out[i] = 'a';
    }
    return out;
}

std::vector<uint8_t> noise(std::size_t size, uint32_t seed)
{
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return out;
}

struct WalkCase {
    const char* name;
    std::vector<uint8_t> (*data)(std::size_t, uint32_t);
    std::size_t size;
    int level, strategy, memLevel;
};

const WalkCase kWalks[] = {
    {"text_stored", textLike, 200000, 0, Z_DEFAULT_STRATEGY, 8},
    {"text_fixed", textLike, 50000, 6, Z_FIXED, 8},
    {"text_dynamic_many_blocks", textLike, 400000, 6, Z_DEFAULT_STRATEGY, 1},
    {"text_fastest", textLike, 300000, 1, Z_DEFAULT_STRATEGY, 8},
    {"text_huffman_only", textLike, 200000, 6, Z_HUFFMAN_ONLY, 2},
    {"text_run_lengths", textLike, 200000, 6, Z_RLE, 2},
    {"skewed_best", skewed, 400000, 9, Z_DEFAULT_STRATEGY, 1},
    {"skewed_filtered", skewed, 400000, 6, Z_FILTERED, 8},
    {"noise", noise, 100000, 9, Z_DEFAULT_STRATEGY, 8},
    {"one_byte", textLike, 1, 6, Z_DEFAULT_STRATEGY, 8},
    {"nothing", textLike, 0, 6, Z_DEFAULT_STRATEGY, 8},
};

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.name;
}

class Walk : public ::testing::TestWithParam<WalkCase> {};

void expectSameLayout(const DeflateLayout& walked, const DeflateLayout& zlib)
{
    ASSERT_EQ(walked.blocks.size(), zlib.blocks.size());
    for (std::size_t k = 0; k < zlib.blocks.size(); ++k) {
        EXPECT_EQ(walked.blocks[k].bit, zlib.blocks[k].bit) << "block " << k;
        EXPECT_EQ(walked.blocks[k].offset, zlib.blocks[k].offset) << "block " << k;
    }
    EXPECT_EQ(walked.end, zlib.end);
    EXPECT_EQ(walked.bytes, zlib.bytes);
}

TEST_P(Walk, FindsEveryBlockWhereZlibFindsIt)
{
    const WalkCase& c = GetParam();
    const std::vector<uint8_t> stream = rawDeflate(c.data(c.size, 7), c.level, c.strategy, c.memLevel);
    const ZlibView zlib = zlibView(stream);
    ASSERT_TRUE(zlib.whole) << zlib.error;
    DeflateWalker walker;
    DeflateLayout walked;
    ASSERT_TRUE(walker.walk(stream.data(), stream.size(), walked));
    expectSameLayout(walked, zlib.layout);
    // Cut short anywhere, it is refused.
    for (std::size_t keep = 0; keep < stream.size(); keep += 1 + stream.size() / 300)
        EXPECT_FALSE(walker.walk(stream.data(), keep, walked)) << "cut to " << keep << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Streams, Walk, ::testing::ValuesIn(kWalks),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// Every single bit flipped in the first blocks' headers and codes: what the
// walker takes whole zlib takes too, with the same blocks, unless zlib finds
// a distance reaching before the start, which the walker does not look at;
// and what zlib takes whole the walker takes.
TEST(DeflateWalker, TakesTheCodesZlibTakesAndNoOthers)
{
    std::vector<uint8_t> stream = rawDeflate(skewed(60000, 3), 9, Z_DEFAULT_STRATEGY, 1);
    const std::size_t bytes = std::min<std::size_t>(stream.size(), 400);
    DeflateWalker walker;
    unsigned refusedByBoth = 0;
    for (std::size_t bit = 0; bit < bytes * 8; ++bit) {
        stream[bit / 8] ^= uint8_t(1u << (bit % 8));
        DeflateLayout walked;
        // Taken whole: to its final block, and no further.
        const bool took = walker.walk(stream.data(), stream.size(), walked) && (walked.end + 7) / 8 == stream.size();
        const ZlibView zlib = zlibView(stream);
        SCOPED_TRACE("bit " + std::to_string(bit) + ": zlib says " + zlib.error);
        if (zlib.whole) {
            EXPECT_TRUE(took);
            if (took)
                expectSameLayout(walked, zlib.layout);
        } else if (took) {
            EXPECT_EQ(zlib.error, "invalid distance too far back");
        } else {
            ++refusedByBoth;
        }
        stream[bit / 8] ^= uint8_t(1u << (bit % 8));
    }
    EXPECT_GT(refusedByBoth, 100u);
}

// A code with room left for more is refused, as zlib refuses it, even when
// the stream never reaches for the missing codes.
TEST(DeflateWalker, RefusesACodeWithRoomLeftAsZlibDoes)
{
    DeflateWalker walker;
    DeflateLayout walked;
    const std::vector<uint8_t> complete = dynamicBlock('a', true);
    const ZlibView whole = zlibView(complete);
    ASSERT_TRUE(whole.whole) << "the fixture itself: " << whole.error;
    EXPECT_TRUE(walker.walk(complete.data(), complete.size(), walked));
    EXPECT_EQ(walked.bytes, 2u);

    const std::vector<uint8_t> incomplete = dynamicBlock('a', false);
    EXPECT_EQ(zlibView(incomplete).error, "invalid literal/lengths set");
    EXPECT_FALSE(walker.walk(incomplete.data(), incomplete.size(), walked));

    // More literal/length or distance codes than deflate has, all unused.
    for (const auto& [lit, dist] : {std::pair{30u, 0u}, std::pair{0u, 30u}}) {
        const std::vector<uint8_t> tooMany = dynamicBlock('a', true, lit, dist);
        EXPECT_EQ(zlibView(tooMany).error, "too many length or distance symbols");
        EXPECT_FALSE(walker.walk(tooMany.data(), tooMany.size(), walked));
    }
}

} // namespace
