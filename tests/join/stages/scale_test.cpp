// Scaling one entry: the size rule, and the streamed filter checked against a
// plain whole-picture Lanczos-3 (scale_reference.h), lodepng decoding both sides.
#include "tests/join/stages/scale_reference.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <functional>

namespace quorvel::test {
namespace {

TEST(ScaleSize, OtherSideInProportionRoundedHalfUpNeverZero)
{
    struct Case {
        uint32_t other, from, to;
        uint64_t expected;
    };
    const Case cases[] = {
        {80, 120, 100, 67},          // 66.67
        {81, 120, 100, 68},          // 67.5: a half goes up
        {3, 2, 1, 2},                // 1.5
        {5, 4, 2, 3},                // 2.5
        {7, 10, 10, 7},              // same side
        {1, 1000, 10, 1},            // a one-row entry shrunk: never 0
        {1, 3, 1, 1},                // 0.33
        {100, 50, 1000000, 2000000}, // past the row limit: told, the caller refuses it
        {1000000, 1, 1000000, 1000000000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proportionalSide(c.other, c.from, c.to), c.expected) << c.other << " " << c.from << " " << c.to;
}

TEST(ScaleSize, TargetFromThePixelsOrTheNarrowestOrWidestEntry)
{
    const std::vector<uint32_t> sides{720, 1440, 1080, 900};
    EXPECT_EQ(resolveTarget({ScaleTarget::Kind::Pixels, 500}, sides), 500u);
    EXPECT_EQ(resolveTarget({ScaleTarget::Kind::Min, 0}, sides), 720u);
    EXPECT_EQ(resolveTarget({ScaleTarget::Kind::Max, 0}, sides), 1440u);
    EXPECT_EQ(resolveTarget({ScaleTarget::Kind::Max, 0}, {}), 0u);
    EXPECT_EQ(resolveTarget({}, sides), 0u);
}

struct ReferenceCase {
    const char* name;
    int colourType, bitDepth;
    uint32_t width, height, toWidth, toHeight;
    int depth; // of the scaled rows
};

void PrintTo(const ReferenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScaleReference : public ::testing::TestWithParam<ReferenceCase> {};

// Mean error within one level of the scaled rows' depth; premultiplied, so a
// faint pixel's colour does not count more than it shows.
TEST_P(ScaleReference, MatchesAPlainLanczos)
{
    const ReferenceCase& c = GetParam();
    const Image entry = paint(c.width, c.height, c.colourType, c.bitDepth, smooth);
    const Image scaled = runStage(entry, c.toWidth, c.toHeight, c.depth);
    ASSERT_EQ(scaled.rows.size(), c.toHeight);
    EXPECT_EQ(scaled.header.bitDepth, c.depth);
    const Plane expected = referenceScale(planeOf(entry), c.toWidth, c.toHeight);
    EXPECT_LE(meanError(planeOf(scaled), expected, c.depth), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ScaleReference,
    ::testing::Values(ReferenceCase{"rgb8_shrunk", 2, 8, 97, 61, 40, 25, 8},
                      ReferenceCase{"rgb8_enlarged", 2, 8, 37, 23, 100, 62, 8},
                      ReferenceCase{"rgba8_shrunk", 6, 8, 120, 80, 100, 67, 8},
                      ReferenceCase{"rgba16_enlarged_to_16", 6, 16, 30, 20, 71, 47, 16},
                      ReferenceCase{"rgb16_shrunk_to_16", 2, 16, 90, 60, 31, 21, 16},
                      ReferenceCase{"grey2_enlarged", 0, 2, 40, 30, 55, 41, 8},
                      ReferenceCase{"greyalpha8_shrunk", 4, 8, 64, 48, 20, 15, 8},
                      ReferenceCase{"palette4_shrunk", 3, 4, 80, 60, 33, 25, 8},
                      ReferenceCase{"one_row_enlarged", 2, 8, 50, 1, 120, 2, 8},
                      ReferenceCase{"width_only", 2, 8, 30, 20, 45, 20, 8}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

// A 16-bit entry keeps its fine steps: a shallow ramp scaled at 16 bits lands
// within a few units of 65535 of the plain filter, far below one 8-bit step.
TEST(ScaleStage, SixteenBitsStaySixteenBits)
{
    const Image entry = paint(200, 4, PNG_COLOR_TYPE_GRAY, 16, [](uint32_t x, uint32_t, int) { return 0.3 + x * 0.0001; });
    const Image scaled = runStage(entry, 130, 3, 16);
    ASSERT_EQ(scaled.header.bitDepth, 16);
    const Plane expected = referenceScale(planeOf(entry), 130, 3);
    const Plane got = planeOf(scaled);
    bool between8BitLevels = false;
    for (std::size_t i = 0; i < got.v.size(); i += 4) {
        EXPECT_NEAR(got.v[i] * 65535, expected.v[i] * 65535, 3.0) << i / 4;
        between8BitLevels |= std::lround(got.v[i] * 65535) % 257 != 0;
    }
    EXPECT_TRUE(between8BitLevels);
}

// Stripes and checks a pixel or two wide, shrunk to a third, are finer than
// the output can show: they come out as an even grey of their mean, not as
// coarser bands. The outermost two pixels see the pattern from one side only.
TEST(ScaleStage, DetailFinerThanTheOutputComesOutFlat)
{
    struct Pattern {
        const char* name;
        std::function<double(uint32_t, uint32_t, int)> level;
        int mean;
    };
    const Pattern patterns[] = {
        {"stripes of 1", [](uint32_t x, uint32_t, int) { return x % 2 ? 1.0 : 0.0; }, 128},
        {"stripes of 1 and 2", [](uint32_t x, uint32_t, int) { return x % 3 ? 0.0 : 1.0; }, 85},
        {"rows of 1", [](uint32_t, uint32_t y, int) { return y % 2 ? 1.0 : 0.0; }, 128},
        {"checks of 1", [](uint32_t x, uint32_t y, int) { return (x + y) % 2 ? 1.0 : 0.0; }, 128},
    };
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.name);
        const Image scaled = runStage(paint(300, 240, PNG_COLOR_TYPE_GRAY, 8, p.level), 100, 80, 8);
        for (uint32_t y = 2; y + 2 < 80; ++y)
            for (uint32_t x = 2; x + 2 < 100; ++x)
                ASSERT_NEAR(scaled.rows[y][x], p.mean, 2) << x << "," << y;
    }
}

// One colour stays that colour to the last pixel of every edge, shrunk or
// enlarged: nothing beyond the edges is taken for black.
TEST(ScaleStage, FlatColourKeepsItsEdges)
{
    const Image flat = paint(45, 31, PNG_COLOR_TYPE_RGB_ALPHA, 8, [](uint32_t, uint32_t, int c) {
        return c == 3 ? 1.0 : 0.2 + 0.3 * c;
    });
    for (auto size : {std::pair<uint32_t, uint32_t>{13, 9}, {120, 83}, {45, 3}, {2, 31}}) {
        const Image scaled = runStage(flat, size.first, size.second, 8);
        for (const auto& row : scaled.rows)
            for (std::size_t i = 0; i < row.size(); i += 4)
                ASSERT_EQ((std::vector<uint8_t>(row.begin() + long(i), row.begin() + long(i) + 4)),
                          (std::vector<uint8_t>{51, 128, 204, 255}))
                    << size.first << "x" << size.second << " pixel " << i / 4;
    }
}

struct LeakCase {
    const char* name;
    int colourType, bitDepth;
};

void PrintTo(const LeakCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScaleTransparency : public ::testing::TestWithParam<LeakCase> {};

// A red (white, for grey) region with no alpha beside opaque fields of blue
// and green (black): whatever it holds under its transparency, no visible
// pixel of the scaled picture takes any of it.
TEST_P(ScaleTransparency, HiddenColourDoesNotBleed)
{
    const LeakCase& c = GetParam();
    const bool grey = c.colourType == PNG_COLOR_TYPE_GRAY || c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
    auto level = [&](uint32_t x, uint32_t y, int ch) -> double {
        const bool hidden = x < 9;
        if (c.colourType == PNG_COLOR_TYPE_PALETTE)
            return hidden ? 0.0 : (y < 9 ? 1.0 / 15 : 2.0 / 15); // indices 0, 1, 2
        if (ch == 3)
            return hidden ? 0.0 : 1.0;
        if (grey)
            return hidden ? 1.0 : 0.0;
        return hidden ? (ch == 0 ? 1.0 : 0.0) : (ch == 2 ? (y < 9 ? 1.0 : 0.0) : ch == 1 && y >= 9 ? 1.0 : 0.0);
    };
    Image entry = paint(24, 18, c.colourType, c.bitDepth, level);
    if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
        entry.palette = {255, 0, 0, 0, 0, 255, 0, 255, 0};
        entry.transparency = {0};
    } else if (c.colourType == PNG_COLOR_TYPE_GRAY) {
        entry.transparency = {uint8_t(c.bitDepth == 16 ? 0xFF : 0), 0xFF};
    } else if (c.colourType == PNG_COLOR_TYPE_RGB) {
        const uint8_t high = c.bitDepth == 16 ? 0xFF : 0;
        entry.transparency = {high, 0xFF, 0, 0, 0, 0};
    }
    for (auto size : {std::pair<uint32_t, uint32_t>{10, 7}, {50, 37}}) {
        const Image scaled = runStage(entry, size.first, size.second, 8);
        bool partly = false;
        for (const auto& row : scaled.rows) {
            const std::vector<uint16_t> rgba = toRgba16(row.data(), scaled);
            for (std::size_t i = 0; i < rgba.size(); i += 4) {
                if (rgba[i + 3] == 0)
                    continue;
                partly |= rgba[i + 3] < 0xFFFF;
                EXPECT_EQ(rgba[i], 0) << "pixel " << i / 4 << " at " << size.first;
            }
        }
        EXPECT_TRUE(partly) << "the edge should be filtered";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ScaleTransparency,
                         ::testing::Values(LeakCase{"rgba8", 6, 8}, LeakCase{"rgba16", 6, 16},
                                           LeakCase{"greyalpha8", 4, 8}, LeakCase{"rgb8_key", 2, 8},
                                           LeakCase{"rgb16_key", 2, 16}, LeakCase{"grey8_key", 0, 8},
                                           LeakCase{"palette_trns", 3, 8}),
                         [](const ::testing::TestParamInfo<LeakCase>& info) { return std::string(info.param.name); });

// A palette entry comes out as RGB, or RGBA when its tRNS gives alpha.
TEST(ScaleStage, PaletteEntryBecomesColour)
{
    Image entry = paint(16, 8, PNG_COLOR_TYPE_PALETTE, 4, smooth);
    EXPECT_EQ(ScaleStage(formatOf(entry), 8, 4, 8).format().colourType, PNG_COLOR_TYPE_RGB);
    entry.transparency = {128};
    EXPECT_EQ(ScaleStage(formatOf(entry), 8, 4, 16).format().colourType, PNG_COLOR_TYPE_RGB_ALPHA);
}

} // namespace
} // namespace quorvel::test
