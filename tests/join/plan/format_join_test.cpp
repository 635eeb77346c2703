// Joins under --format auto and the named formats: each output decoded by
// lodepng shows every entry's own picture, sample for sample, wherever the
// layout puts it; gaps and padding in the chosen format.
#include "tests/join/plan/format_entries.h"
#include "tests/join/png_check.h"
#include "tests/support/layout_reference.h"

#include <png.h>

namespace quorvel::test {
namespace {

using Kind = FormatRequest::Kind;

uint32_t offset(uint32_t room, uint32_t size, Layout::Align align)
{
    if (size >= room || align == Layout::Align::Start)
        return 0;
    return align == Layout::Align::End ? room - size : (room - size) / 2;
}

// Every entry of `placed` appears in the output exactly as lodepng shows the
// entry on its own (no size is cut: the layouts here take the largest size).
::testing::AssertionResult holdsEveryPicture(const std::string& path, const std::vector<Image>& placed,
                                             const Layout& layout)
{
    const Image decoded = decodeWithLodepng(path);
    const uint32_t width = decoded.header.width, height = decoded.header.height;
    const std::vector<uint16_t> shown = decodeRgba16(path);
    uint32_t along = 0;
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const Image& e = placed[k];
        const uint32_t x = layout.across ? along : offset(width, e.header.width, layout.align);
        const uint32_t y = layout.across ? offset(height, e.header.height, layout.align) : along;
        for (uint32_t r = 0; r < e.header.height; ++r) {
            const std::vector<uint16_t> own = toRgba16(e.rows[r].data(), e);
            const auto at = shown.begin() + long((std::size_t(y + r) * width + x) * 4);
            if (!std::equal(own.begin(), own.end(), at))
                return ::testing::AssertionFailure() << "entry " << k << " row " << r << " differs";
        }
        along += (layout.across ? e.header.width : e.header.height) + layout.gap;
    }
    return ::testing::AssertionSuccess();
}

std::vector<Layout> layouts()
{
    Layout down;
    down.size = Layout::Size::Max;
    Layout across = down;
    across.across = true;
    Layout spaced = down;
    spaced.gap = 3;
    spaced.align = Layout::Align::Centre;
    spaced.hasBackground = true;
    const uint16_t colour[4] = {0x1234, 0x5678, 0x9ABC, 0x8000};
    std::copy(colour, colour + 4, spaced.background);
    Layout acrossSpaced = spaced;
    acrossSpaced.across = true;
    acrossSpaced.align = Layout::Align::End;
    return {down, across, spaced, acrossSpaced};
}

struct Case {
    const char* name;
    FormatRequest request;
    std::vector<EntryFormat> entries;
    int colourType, bitDepth;
};

TEST(FormatJoin, AutoHoldsEveryEntryUnderEveryLayout)
{
    const FormatRequest automatic{Kind::Auto, 0};
    const EntryFormat palette{3, 4}, greyPalette{3, 2, false, true};
    const Case cases[] = {
        {"palette then RGBA", automatic, {palette, {6, 8}}, 6, 8},
        {"grey 8 and grey 16", automatic, {{0, 8}, {0, 16}}, 0, 16},
        {"grey and a colour palette", automatic, {{0, 8}, palette}, 2, 8},
        {"RGB and grey with a key", automatic, {{2, 8}, {0, 8, true}}, 6, 8},
        {"1-bit and 4-bit grey", automatic, {{0, 1}, {0, 4}, {0, 1, false, false, 5}}, 0, 4},
        {"grey palette and 1-bit grey", automatic, {greyPalette, {0, 1}}, 0, 2},
        {"palette with tRNS, grey-alpha 16", automatic, {{3, 2, true}, {4, 16}}, 6, 16},
        {"16-bit RGB with a key, palette", automatic, {{2, 16, true}, palette}, 6, 16},
        {"rgba 16 asked for", {Kind::Rgba, 16}, {palette, {0, 2, true}, {2, 16}}, 6, 16},
        {"grey-alpha 16 asked for", {Kind::GreyAlpha, 16}, {{0, 16, true}, {4, 8}, {0, 1}}, 4, 16},
    };
    for (const Case& c : cases)
        for (const Layout& layout : layouts()) {
            SCOPED_TRACE(std::string(c.name) + (layout.across ? ", across" : ", down") +
                         (layout.gap ? ", spaced" : ""));
            TempDir dir;
            std::vector<Image> entries;
            for (std::size_t i = 0; i < c.entries.size(); ++i)
                entries.push_back(makeEntry(c.entries[i], uint32_t(5 + 4 * i), uint32_t(6 - i)));
            const std::vector<std::string> paths = writeEntries(dir, entries);
            JoinOptions options;
            options.layout = layout;
            options.format = c.request;
            const JoinResult result = joinPngs(paths, dir.file("out.png"), options);
            ASSERT_TRUE(result.written()) << result.message;
            EXPECT_EQ(result.header.colourType, c.colourType);
            EXPECT_EQ(result.header.bitDepth, c.bitDepth);
            EXPECT_TRUE(holdsEveryPicture(dir.file("out.png"), entries, layout));
            // Gaps and padding as the reference compositor puts them in the chosen format.
            Image format;
            format.header = result.header;
            const Canvas expected = composeReference(entries, format, layout);
            EXPECT_EQ(decodeRgba16(dir.file("out.png")), expected.pixels);
        }
}

// Palettes alike make a palette output whose rows are the entries' own bytes.
TEST(FormatJoin, PalettesAlikeGiveThatPaletteByteForByte)
{
    TempDir dir;
    std::vector<Image> entries;
    for (unsigned i = 0; i < 3; ++i) {
        entries.push_back(makeImage(9 - i, 3 + i, 4, 3, 0, 7, true));
        entries.back().rows = makeImage(9 - i, 3 + i, 4, 3, 0, 20 + i).rows; // other pixels, the same PLTE and tRNS
    }
    const std::vector<std::string> paths = writeEntries(dir, entries, "p");
    JoinOptions options;
    options.format = {Kind::Auto, 0};
    const JoinResult result = joinPngs(paths, dir.file("out.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    for (const EntryResult& e : result.entries)
        EXPECT_FALSE(e.converted);
    EXPECT_TRUE(isJoinOf(dir.file("out.png"), entries[0].header, entries[0], entries));
}

// The choice comes from the headers: an entry whose header reads but whose
// data is damaged is left out and still counts.
TEST(FormatJoin, DamagedEntryLeftOutStillCountsInTheChoice)
{
    TempDir dir;
    const Image grey = makeImage(6, 4, 8, 0, 0, 1);
    writePng(dir.file("grey.png"), grey);
    writePng(dir.file("rgba16.png"), makeImage(6, 4, 16, 6, 0, 2));
    std::vector<uint8_t> bytes = readFile(dir.file("rgba16.png"));
    bytes[bytes.size() - 20] ^= 0x40; // inside the image data: its CRC no longer matches
    writeFile(dir.file("rgba16.png"), bytes);
    JoinOptions options;
    options.format = {Kind::Auto, 0};
    const JoinResult result = joinPngs({dir.file("grey.png"), dir.file("rgba16.png")}, dir.file("out.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_FALSE(result.entries[1].placed);
    EXPECT_EQ(result.header.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(result.header.bitDepth, 16);
    EXPECT_TRUE(holdsEveryPicture(dir.file("out.png"), {grey}, Layout{}));
}

// Entry 0 is no PNG: the next entry that reads gives the size, every header
// that reads the format, down and across.
TEST(FormatJoin, UnreadableFirstEntryLeavesTheChoiceToTheOthers)
{
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(layout.across ? "across" : "down");
        TempDir dir;
        writeFile(dir.file("junk.png"), {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'});
        const std::vector<Image> entries{makeImage(7, 5, 4, 0, 1, 3), makeImage(4, 3, 16, 6, 0, 4)};
        writePng(dir.file("grey.png"), entries[0]);
        writePng(dir.file("rgba.png"), entries[1]);
        JoinOptions options;
        options.layout = layout;
        options.format = {Kind::Auto, 0};
        const JoinResult result =
            joinPngs({dir.file("junk.png"), dir.file("grey.png"), dir.file("rgba.png")}, dir.file("out.png"), options);
        ASSERT_TRUE(result.written()) << result.message;
        EXPECT_FALSE(result.entries[0].placed);
        EXPECT_EQ(result.header.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
        EXPECT_EQ(result.header.bitDepth, 16);
        EXPECT_EQ(result.header.interlace, 1) << "interlacing follows the first entry placed";
        EXPECT_TRUE(holdsEveryPicture(dir.file("out.png"), entries, layout));
    }
}

} // namespace
} // namespace quorvel::test
