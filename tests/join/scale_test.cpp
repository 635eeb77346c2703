// Scaling one entry: the size rule, and the streamed filter checked against a
// plain whole-picture Lanczos-3 written here, with lodepng decoding both sides.
#include "join/scale_stage.h"
#include "tests/support/png_fixtures.h"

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

// A picture as premultiplied RGBA, 0..1.
struct Plane {
    uint32_t width = 0, height = 0;
    std::vector<double> v; // 4 a pixel
    double* at(uint32_t x, uint32_t y) { return &v[(std::size_t(y) * width + x) * 4]; }
};

double lanczos(double x)
{
    x = std::fabs(x);
    if (x >= 3)
        return 0;
    if (x < 1e-12)
        return 1;
    return 3 * std::sin(M_PI * x) * std::sin(M_PI * x / 3) / (M_PI * M_PI * x * x);
}

// Every input sample weighed for every output sample: no tap tables, no ring.
std::vector<double> resampleLine(const std::vector<double>& in, uint32_t n, uint32_t m)
{
    std::vector<double> out(std::size_t(m) * 4, 0.0);
    const double ratio = double(n) / m, stretch = std::max(1.0, ratio);
    for (uint32_t i = 0; i < m; ++i) {
        const double centre = (i + 0.5) * ratio - 0.5;
        double total = 0;
        for (uint32_t j = 0; j < n; ++j) {
            const double w = lanczos((j - centre) / stretch);
            total += w;
            for (int c = 0; c < 4; ++c)
                out[4 * i + c] += w * in[4 * j + c];
        }
        for (int c = 0; c < 4; ++c)
            out[4 * i + c] /= total;
    }
    return out;
}

Plane referenceScale(Plane in, uint32_t width, uint32_t height)
{
    Plane wide{width, in.height, std::vector<double>(std::size_t(width) * in.height * 4)};
    for (uint32_t y = 0; y < in.height; ++y) {
        const std::vector<double> line(in.at(0, y), in.at(0, y) + std::size_t(in.width) * 4);
        const std::vector<double> out = resampleLine(line, in.width, width);
        std::copy(out.begin(), out.end(), wide.at(0, y));
    }
    Plane out{width, height, std::vector<double>(std::size_t(width) * height * 4)};
    for (uint32_t x = 0; x < width; ++x) {
        std::vector<double> column;
        for (uint32_t y = 0; y < in.height; ++y)
            column.insert(column.end(), wide.at(x, y), wide.at(x, y) + 4);
        const std::vector<double> line = resampleLine(column, in.height, height);
        for (uint32_t y = 0; y < height; ++y)
            std::copy(&line[4 * y], &line[4 * y] + 4, out.at(x, y));
    }
    return out;
}

// The picture a decoder shows of `image`, premultiplied.
Plane planeOf(const Image& image)
{
    Plane p{image.header.width, image.header.height, {}};
    for (const auto& row : image.rows) {
        const std::vector<uint16_t> rgba = toRgba16(row.data(), image);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            const double a = rgba[i + 3] / 65535.0;
            for (int c = 0; c < 3; ++c)
                p.v.push_back(rgba[i + std::size_t(c)] / 65535.0 * a);
            p.v.push_back(a);
        }
    }
    return p;
}

Format formatOf(const Image& image)
{
    Format f;
    static_cast<PngHeader&>(f) = image.header;
    f.rowBytes = rowBytesOf(image.header);
    f.palette = image.palette;
    f.transparency = image.transparency;
    return f;
}

// Pushes every row through the stage, taking scaled rows as they come.
Image runStage(const Image& entry, uint32_t width, uint32_t height, int depth)
{
    ScaleStage stage(formatOf(entry), width, height, depth);
    Image out;
    out.header = stage.format();
    std::vector<uint8_t> row(stage.format().rowBytes);
    auto drain = [&] {
        while (stage.next(row.data()))
            out.rows.push_back(row);
    };
    for (const auto& in : entry.rows) {
        stage.push(in.data());
        drain();
    }
    drain();
    return out;
}

// A picture of `width` x `height` in any format, its samples from `level`
// (x, y, channel 0..3 -> 0..1); a palette gets 16 colours picked by channel 0.
Image paint(uint32_t width, uint32_t height, int colourType, int depth,
            const std::function<double(uint32_t, uint32_t, int)>& level)
{
    Image image;
    image.header = {width, height, depth, colourType, 0};
    const int channels = channelsOf(colourType);
    const uint32_t top = (1u << depth) - 1;
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        for (int i = 0; i < 16; ++i)
            image.palette.insert(image.palette.end(), {uint8_t(i * 17), uint8_t(255 - i * 13), uint8_t(i * 40 % 256)});
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row(rowBytesOf(image.header), 0);
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const int channel = channels == 2 && c == 1 ? 3 : c; // grey and alpha: alpha is channel 3
                const uint32_t v = colourType == PNG_COLOR_TYPE_PALETTE
                                       ? uint32_t(std::lround(level(x, y, 0) * 15))
                                       : uint32_t(std::lround(level(x, y, channel) * top));
                const uint64_t bit = (uint64_t(x) * channels + c) * depth;
                if (depth == 16) {
                    row[bit / 8] = uint8_t(v >> 8);
                    row[bit / 8 + 1] = uint8_t(v);
                } else {
                    row[bit / 8] |= uint8_t(v << (8 - depth - bit % 8));
                }
            }
        image.rows.push_back(row);
    }
    return image;
}

double smooth(uint32_t x, uint32_t y, int c)
{
    if (c == 3)
        return 0.65 + 0.35 * std::sin(x * 0.11 + y * 0.07);
    return 0.5 + 0.4 * std::sin(x * 0.23 + c) * std::cos(y * 0.19 + 0.5 * c);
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
    const Plane got = planeOf(scaled);
    const double level = (1u << c.depth) - 1;
    double total = 0;
    for (std::size_t i = 0; i < got.v.size(); ++i)
        total += std::fabs(got.v[i] - std::clamp(expected.v[i], 0.0, 1.0)) * level;
    EXPECT_LE(total / double(got.v.size()), 1.0);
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
