// Every entry format under every output format: the joined picture, decoded
// to RGBA, shows each entry as the conversion rules say.
#include "tests/join/png_check.h"

namespace quorvel::test {
namespace {

struct Format {
    int colourType;
    int bitDepth;
    bool transparency; // a palette's tRNS, or a grey or RGB colour key
};

std::vector<Format> allFormats()
{
    std::vector<Format> formats;
    const int depths[][6] = {{1, 2, 4, 8, 16, 0}, {0}, {8, 16, 0}, {1, 2, 4, 8, 0}, {8, 16, 0}, {0}, {8, 16, 0}};
    for (int type : {0, 2, 3, 4, 6})
        for (const int* d = depths[type]; *d; ++d) {
            formats.push_back({type, *d, false});
            if (type == 0 || type == 2 || type == 3)
                formats.push_back({type, *d, true});
        }
    return formats;
}

std::string formatName(const Format& f)
{
    static const char* names[] = {"grey", "", "rgb", "palette", "greyalpha", "", "rgba"};
    return std::string(names[f.colourType]) + std::to_string(f.bitDepth) + (f.transparency ? "_trns" : "");
}

class Conversion : public ::testing::TestWithParam<Format> {};

// Under each output format every entry format, once wider and once narrower
// than the output; the top entry's own rows travel byte for byte.
TEST_P(Conversion, EveryEntryFormatShowsItsPicture)
{
    const Format out = GetParam();
    // Interlaced outputs go through libpng's writer, the others through our own.
    const int interlace = (out.bitDepth + out.colourType) % 2;
    TempDir dir;
    const Image top = makeImage(8, 3, out.bitDepth, out.colourType, interlace, 1, out.transparency);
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

} // namespace
} // namespace quorvel::test
