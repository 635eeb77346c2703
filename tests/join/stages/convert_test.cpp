// Every entry format under every output format: the joined picture, decoded
// to RGBA, shows each entry as the conversion rules say.
#include "tests/join/png_check.h"

namespace quorvel::test {
namespace {

struct Format {
    int colourType;
    int bitDepth;
    bool transparency; // a palette's tRNS, or a grey or RGB colour key
    int interlace;     // as an output: through libpng's writer (1) or ours (0)
};

std::vector<Format> allFormats()
{
    std::vector<Format> formats;
    const int depths[][6] = {{1, 2, 4, 8, 16, 0}, {0}, {8, 16, 0}, {1, 2, 4, 8, 0}, {8, 16, 0}, {0}, {8, 16, 0}};
    for (int type : {0, 2, 3, 4, 6})
        for (const int* d = depths[type]; *d; ++d) {
            // Either of each pair, with and without transparency, interlaced.
            const int interlace = int(formats.size() / 2 % 2);
            formats.push_back({type, *d, false, interlace});
            if (type == 0 || type == 2 || type == 3)
                formats.push_back({type, *d, true, 1 - interlace});
        }
    return formats;
}

std::string formatName(const Format& f)
{
    static const char* names[] = {"grey", "", "rgb", "palette", "greyalpha", "", "rgba"};
    return std::string(names[f.colourType]) + std::to_string(f.bitDepth) + (f.transparency ? "_trns" : "") +
           (f.interlace ? "_adam7" : "");
}

void PrintTo(const Format& f, std::ostream* os)
{
    *os << formatName(f);
}

class Conversion : public ::testing::TestWithParam<Format> {};

// Under each output format every entry format, once wider and once narrower
// than the output; the top entry's own rows travel byte for byte.
TEST_P(Conversion, EveryEntryFormatShowsItsPicture)
{
    const Format out = GetParam();
    TempDir dir;
    const Image top = makeImage(8, 3, out.bitDepth, out.colourType, out.interlace, 1, out.transparency);
    writePng(dir.file("top.png"), top);
    for (const Format& in : allFormats()) {
        SCOPED_TRACE(formatName(in) + " under " + formatName(out));
        const std::vector<Image> images{top, makeImage(11, 4, in.bitDepth, in.colourType, 0, 2, in.transparency),
                                        makeImage(5, 3, in.bitDepth, in.colourType, 1, 3, in.transparency)};
        writePng(dir.file("wide.png"), images[1]);
        writePng(dir.file("narrow.png"), images[2]);
        const auto result =
            joinPngs({dir.file("top.png"), dir.file("wide.png"), dir.file("narrow.png")}, dir.file("out.png"));
        ASSERT_TRUE(result.written()) << result.message;
        EXPECT_FALSE(result.entries[0].converted);
        EXPECT_EQ(result.entries[1].converted, !sameFormat(images[1], outputFormat(top.header, top)));
        EXPECT_TRUE(isJoinOf(dir.file("out.png"), top.header, top, images));
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, Conversion, ::testing::ValuesIn(allFormats()),
                         [](const ::testing::TestParamInfo<Format>& info) { return formatName(info.param); });

// A colour halfway between two palette entries takes the first, and of two
// equal entries the first is taken; 16-bit colours are scaled to 8 bits first.
TEST(Conversion, NearestPaletteEntryTakesTheLowestIndexOnATie)
{
    TempDir dir;
    Image top = makeImage(3, 1, 2, 3, 0, 1);
    top.palette = {12, 0, 0, 10, 0, 0, 200, 200, 200, 10, 0, 0};
    top.rows = {{0x18}}; // indices 0 1 2
    Image rgb16 = makeImage(3, 1, 16, 2, 0, 2);
    rgb16.rows[0] = {0x0A, 0x00, 0, 0, 0, 0, 0x0A, 0xFF, 0, 0, 0, 0, 0x0A, 0x7F, 0, 0, 0, 0}; // 10, 11, 10
    Image grey = makeImage(3, 1, 8, 0, 0, 3);
    grey.rows[0] = {10, 10, 10}; // (10, 10, 10): entries 1 and 3 nearest
    Image rgb = makeImage(3, 1, 8, 2, 0, 4);
    rgb.rows[0] = {11, 0, 0, 10, 0, 0, 200, 200, 199}; // 11 lies between entries 0 and 1 (and 3)
    writePng(dir.file("top.png"), top);
    writePng(dir.file("rgb16.png"), rgb16);
    writePng(dir.file("grey.png"), grey);
    writePng(dir.file("rgb.png"), rgb);
    const auto result =
        joinPngs({dir.file("top.png"), dir.file("rgb16.png"), dir.file("grey.png"), dir.file("rgb.png")},
                 dir.file("out.png"));
    ASSERT_TRUE(result.written()) << result.message;
    const Image out = readPng(dir.file("out.png"));
    ASSERT_EQ(out.rows.size(), 4u);
    EXPECT_EQ(out.rows[1], std::vector<uint8_t>{0x44}); // 1 0 1
    EXPECT_EQ(out.rows[2], std::vector<uint8_t>{0x54}); // 1 1 1
    EXPECT_EQ(out.rows[3], std::vector<uint8_t>{0x18}); // 0 1 2
    EXPECT_TRUE(isJoinOf(dir.file("out.png"), top.header, top, {top, rgb16, grey, rgb}));
}

} // namespace
} // namespace quorvel::test
