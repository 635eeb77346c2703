// Rows of every format, stacked under every format: header, chunks and every
// row checked with lodepng.
#include "tests/join/png_check.h"

#include <sstream>

namespace quorvel::test {
namespace {

struct Format {
    int colourType;
    int bitDepth;
};

const Format kFormats[] = {
    {0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
    {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16},
};

struct Piece {
    uint32_t width, height;
    Format format;
    int interlace;
    bool transparency;
};

struct Case {
    std::string name;
    std::vector<Piece> pieces; // the first sets the output's format
    bool raw = false;
};

std::string formatName(const Format& f)
{
    static const char* names[] = {"grey", "", "rgb", "palette", "greyalpha", "", "rgba"};
    return std::string(names[f.colourType]) + std::to_string(f.bitDepth);
}

// Every format on top, interlaced or not, over a narrower and shorter image of
// its own format, a wider and taller one (with a palette or colour key of its
// own), and one of another format whose rows are shorter or longer in bytes;
// all converted, or byte for byte when raw.
std::vector<Case> allCases()
{
    std::vector<Case> cases;
    const std::size_t n = sizeof kFormats / sizeof kFormats[0];
    for (std::size_t i = 0; i < n; ++i)
        for (int interlace = 0; interlace < 2; ++interlace) {
            const Format f = kFormats[i];
            const Format other = kFormats[(i * 7 + 3) % n];
            // Palettes with and without tRNS, through both writers.
            const bool trns = f.colourType == 3 && ((f.bitDepth == 1 || f.bitDepth == 4) == (interlace == 0));
            Case c;
            c.name = formatName(f) + (interlace ? "_adam7" : "") + (trns ? "_trns" : "") + "_over_" +
                     formatName(other);
            c.pieces = {
                {9, 5, f, interlace, trns},
                {5, 3, f, 1 - interlace, false},
                {13, 11, f, interlace, true},
                {7, 2, other, 0, false},
                {1, 1, f, 0, false},
            };
            cases.push_back(c);
            c.name += "_raw";
            c.raw = true;
            cases.push_back(c);
        }
    // Same row length in bytes, other meaning: converted, or byte for byte when raw.
    for (bool raw : {false, true}) {
        const std::string suffix = raw ? "_raw" : "";
        cases.push_back({"grey8_over_palette8_same_bytes" + suffix,
                         {{8, 3, {0, 8}, 0, false}, {8, 4, {3, 8}, 0, true}}, raw});
        cases.push_back({"rgb8_over_grey16_wider_in_pixels" + suffix,
                         {{4, 2, {2, 8}, 0, false}, {6, 3, {0, 16}, 1, false}}, raw});
        cases.push_back({"grey1_over_rgba16_far_wider" + suffix,
                         {{3, 2, {0, 1}, 0, false}, {40, 3, {6, 16}, 0, false}}, raw});
        // Rows of more than 32 MiB are read again row by row in their turn,
        // between entries that are held.
        cases.push_back({"rgb8_over_large_rgba16" + suffix,
                         {{1100, 3, {2, 8}, 0, false}, {1100, 3900, {6, 16}, 0, false}, {700, 2, {2, 8}, 0, false}},
                         raw});
    }
    return cases;
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class JoinRows : public ::testing::TestWithParam<Case> {};

TEST_P(JoinRows, StacksEveryRowUnderTheTopFormat)
{
    const Case& c = GetParam();
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<Image> images;
    unsigned seed = 11;
    for (const Piece& p : c.pieces) {
        images.push_back(makeImage(p.width, p.height, p.format.bitDepth, p.format.colourType, p.interlace, seed++,
                                   p.transparency));
        paths.push_back(dir.file("in" + std::to_string(paths.size()) + ".png"));
        writePng(paths.back(), images.back());
    }
    const std::string out = dir.file("out.png");
    JoinOptions options;
    options.raw = c.raw;
    const JoinResult result = joinPngs(paths, out, options);
    ASSERT_TRUE(result.written()) << result.message;

    PngHeader want = images[0].header;
    uint32_t rows = 0;
    for (const auto& image : images)
        rows += image.header.height;
    EXPECT_EQ(result.rowsWritten, rows);
    EXPECT_EQ(result.header.height, rows);
    EXPECT_EQ(result.header.width, want.width);
    EXPECT_EQ(result.header.interlace, want.interlace);
    EXPECT_EQ(result.bytesWritten, readFile(out).size());
    ASSERT_EQ(result.entries.size(), paths.size());
    const Image format = outputFormat(want, images[0]);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        EXPECT_TRUE(result.entries[k].placed) << k << ": " << result.entries[k].reason;
        EXPECT_EQ(result.entries[k].rows, images[k].header.height);
        EXPECT_EQ(result.entries[k].converted, !c.raw && !sameFormat(images[k], format)) << k;
        EXPECT_EQ(result.entries[k].format.colourType, images[k].header.colourType) << k;
        EXPECT_EQ(result.entries[k].format.bitDepth, images[k].header.bitDepth) << k;
    }
    EXPECT_TRUE(isJoinOf(out, want, images[0], images, c.raw));
    EXPECT_EQ(dir.entries().size(), paths.size() + 1) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Formats, JoinRows, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A narrower image at depths below 8 must leave zero to its right, even when
// its own last byte carried stray bits past its width.
TEST(JoinRows, StrayBitsPastANarrowerImageAreCleared)
{
    TempDir dir;
    Image top = makeImage(16, 2, 1, 0);
    for (auto& row : top.rows)
        row.assign(row.size(), 0xFF);
    Image narrow = makeImage(3, 2, 1, 0);
    for (auto& row : narrow.rows)
        row.assign(row.size(), 0xFF);
    // libpng writes the bytes it is given: the stray bits reach the file,
    // and must not reach the join.
    writePng(dir.file("top.png"), top);
    writePng(dir.file("narrow.png"), narrow);
    const auto result = joinPngs({dir.file("top.png"), dir.file("narrow.png")}, dir.file("out.png"));
    ASSERT_TRUE(result.written()) << result.message;
    const Image out = readPng(dir.file("out.png"));
    ASSERT_EQ(out.rows.size(), 4u);
    EXPECT_EQ(out.rows[2], (std::vector<uint8_t>{0xE0, 0x00}));
    EXPECT_EQ(out.rows[3], (std::vector<uint8_t>{0xE0, 0x00}));
}

TEST(JoinRows, ProgressIsReportedAfterEveryEntry)
{
    TempDir dir;
    writePng(dir.file("a.png"), makeImage(4, 4, 8, 2));
    writeFile(dir.file("bad.png"), {1, 2, 3});
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    JoinOptions options;
    options.progress = [&](std::size_t done, std::size_t all) { calls.emplace_back(done, all); };
    const auto result = joinPngs({dir.file("a.png"), dir.file("bad.png"), dir.file("a.png")}, dir.file("out.png"),
                                 options);
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

} // namespace
} // namespace quorvel::test
