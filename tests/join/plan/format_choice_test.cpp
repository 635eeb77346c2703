// The output format chosen from the entries' headers, and every entry
// converted into the automatic choice with no level lost, as lodepng sees it.
#include "join/plan/format_choice.h"
#include "join/stages/convert.h"
#include "tests/join/plan/format_entries.h"
#include "tests/join/png_check.h"

#include <png.h>

namespace quorvel::test {
namespace {

using Kind = FormatRequest::Kind;

Image testFormat(const Format& f)
{
    Image image;
    // Only format data is set, with no rows, so toRgba16 can read a converted row as the output
    // format sees it.
    image.header = f;
    image.palette = f.palette;
    image.transparency = f.transparency;
    return image;
}

Format choose(const FormatRequest& request, const std::vector<Image>& entries)
{
    // All formats are stored before any pointer is taken, since growing the vector while taking
    // them could move the pointed-to elements.
    std::vector<Format> formats;
    for (const Image& e : entries)
        formats.push_back(formatOf(e));
    std::vector<const Format*> pointers;
    for (const Format& f : formats)
        pointers.push_back(&f);
    return chooseFormat(request, pointers);
}

struct Case {
    const char* name;
    FormatRequest request;
    std::vector<EntryFormat> entries;
    int colourType, bitDepth;
    // Left at -1, the output must carry no PLTE and no tRNS at all.
    int paletteOf = -1; // the output carries this entry's PLTE and tRNS
};

TEST(FormatChoice, TakesTheFormatTheRequestAndEntriesCallFor)
{
    const FormatRequest automatic{Kind::Auto, 0};
    // Fields are colour type, depth, transparency, grey palette and seed; only the seed tells one
    // palette's colours from another's.
    const EntryFormat palette{3, 4}, palette8{3, 8}, greyPalette{3, 2, false, true};
    const EntryFormat greyPaletteTrns{3, 8, true, true}, oddGreys{3, 8, false, true, 9};
    const Case cases[] = {
        {"palette then RGBA", automatic, {palette, {6, 8}}, 6, 8},
        {"grey 8 and grey 16", automatic, {{0, 8}, {0, 16}}, 0, 16},
        {"grey and a colour palette", automatic, {{0, 4}, palette}, 2, 8},
        {"RGB and grey with a key", automatic, {{2, 8}, {0, 2, true}}, 6, 8},
        {"1-bit and 4-bit grey", automatic, {{0, 1}, {0, 4}}, 0, 4},
        {"1-bit grey alone", automatic, {{0, 1}}, 0, 1},
        {"grey with a key needs alpha", automatic, {{0, 1, true}, {0, 4}}, 4, 8},
        {"grey-alpha 16 and grey 2", automatic, {{4, 16}, {0, 2}}, 4, 16},
        {"RGB 16 and a palette", automatic, {palette, {2, 16}}, 2, 16},
        {"RGB with a key", automatic, {{2, 16, true}}, 6, 16},
        {"palettes alike", automatic, {palette, palette, palette}, 3, 4, 0},
        {"palettes alike at two depths", automatic, {palette, palette8}, 3, 8, 0},
        {"palettes alike, one without tRNS", automatic, {{3, 4, true}, palette}, 6, 8},
        {"palettes of other colours", automatic, {palette, {3, 4, false, false, 2}}, 2, 8},
        {"palette with tRNS", automatic, {{3, 4, true}, {2, 8}}, 6, 8},
        {"grey palette of 2-bit levels and 1-bit grey", automatic, {greyPalette, {0, 1}}, 0, 2},
        {"grey palette of other levels", automatic, {oddGreys, {0, 1}}, 0, 8},
        {"grey palette with tRNS and grey 16", automatic, {greyPaletteTrns, {0, 16}}, 4, 16},
        {"grey palette and RGB", automatic, {greyPalette, {2, 8}}, 2, 8},
        {"auto at 16 bits: no palette", {Kind::Auto, 16}, {palette, palette}, 2, 16},
        {"auto at 8 bits: 16-bit grey cut", {Kind::Auto, 8}, {{0, 16}, {0, 1}}, 0, 8},
        {"first: its palette", {Kind::First, 0}, {palette, {6, 16}}, 3, 4, 0},
        {"first: its colour key", {Kind::First, 0}, {{2, 8, true}, {6, 16}}, 2, 8, 0},
        {"grey, 8 bits unless asked", {Kind::Grey, 0}, {{6, 16}, {0, 1}}, 0, 8},
        {"grey-alpha at 16", {Kind::GreyAlpha, 16}, {{0, 1}}, 4, 16},
        {"RGB from a palette", {Kind::Rgb, 0}, {palette}, 2, 8},
        {"RGBA at 16", {Kind::Rgba, 16}, {{0, 8, true}}, 6, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Image> entries;
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            entries.push_back(makeEntry(c.entries[i], uint32_t(5 + i), uint32_t(2 + i)));
        // Only the first entry is interlaced, so an interlaced output shows that interlacing
        // follows it.
        entries.front().header.interlace = 1;
        // Entries alike in the table share every palette byte and tRNS.
        for (std::size_t i = 1; i < entries.size(); ++i)
            if (c.paletteOf == 0 && c.entries[i].colourType == 3 && c.entries[i].seed == c.entries[0].seed &&
                c.entries[i].transparency == c.entries[0].transparency) {
                // Resized first because entries at other depths can carry palettes of other
                // lengths, as in the 4-bit and 8-bit pair.
                entries[i].palette.resize(entries[0].palette.size());
                std::copy(entries[0].palette.begin(), entries[0].palette.end(), entries[i].palette.begin());
            }
        const Format out = choose(c.request, entries);
        EXPECT_EQ(out.colourType, c.colourType);
        EXPECT_EQ(out.bitDepth, c.bitDepth);
        EXPECT_EQ(out.width, 5u);
        EXPECT_EQ(out.interlace, 1);
        EXPECT_EQ(out.rowBytes, rowBytesOf(out));
        EXPECT_EQ(out.palette, c.paletteOf >= 0 ? entries[std::size_t(c.paletteOf)].palette : std::vector<uint8_t>{});
        EXPECT_EQ(out.transparency,
                  c.paletteOf >= 0 ? entries[std::size_t(c.paletteOf)].transparency : std::vector<uint8_t>{});
    }
}

// Every entry format with and without transparency, grey palettes at each
// depth (levels every depth holds) and one of arbitrary greys.
std::vector<EntryFormat> everyEntryFormat()
{
    std::vector<EntryFormat> formats;
    // Indexed by colour type, with 0 ending each list; types 1 and 5 have none. The result is 34
    // formats, and the test below runs every ordered pair of them.
    const int depths[][6] = {{1, 2, 4, 8, 16, 0}, {0}, {8, 16, 0}, {1, 2, 4, 8, 0}, {8, 16, 0}, {0}, {8, 16, 0}};
    for (int type : {0, 2, 3, 4, 6})
        for (const int* d = depths[type]; *d; ++d) {
            // Seeds differ from format to format, so no two palettes come out alike by chance.
            const unsigned seed = unsigned(formats.size() + 3);
            formats.push_back({type, *d, false, false, seed});
            // Grey and RGB get a colour key and palettes get tRNS; grey-alpha and RGBA carry alpha
            // already.
            if (type == 0 || type == 2 || type == 3)
                formats.push_back({type, *d, true, false, seed});
            if (type == 3) {
                formats.push_back({type, *d, false, true, seed});
                formats.push_back({type, *d, true, true, seed});
            }
        }
    return formats;
}

// Under the automatic choice for any two entries, each shows exactly its own
// picture: the converted row, decoded by lodepng, equals the entry's row
// decoded by lodepng, at 16 bits a sample.
TEST(FormatChoice, AutoHoldsEveryEntryExactly)
{
    const std::vector<EntryFormat> formats = everyEntryFormat();
    for (const EntryFormat& a : formats)
        for (const EntryFormat& b : formats) {
            SCOPED_TRACE(entryFormatName(a) + " with " + entryFormatName(b));
            const Image entry = makeEntry(a, 9, 4);
            const Image other = makeEntry(b, 9, 2);
            // The other entry goes first, so the one checked is never the one whose header the
            // output copies.
            Format out = choose({Kind::Auto, 0}, {other, entry});
            const Image outImage = testFormat(out);
            const RowConverter converter(formatOf(entry), out, false);
            // When the output is a palette at the entry's own depth, the entry's bytes must pass
            // without conversion.
            if (out.colourType == PNG_COLOR_TYPE_PALETTE && out.bitDepth == entry.header.bitDepth) {
                EXPECT_FALSE(converter.converts()) << "a palette alike is copied as it is";
            }
            std::vector<uint8_t> row(out.rowBytes);
            for (uint32_t y = 0; y < entry.header.height; ++y) {
                converter.convert(entry.rows[y].data(), row.data());
                // Both sides are widened to 16-bit RGBA, one read in the output format and one in
                // the entry's, so any level lost or shifted shows as a difference.
                ASSERT_EQ(toRgba16(row.data(), outImage), toRgba16(entry.rows[y].data(), entry)) << "row " << y;
            }
        }
}

} // namespace
} // namespace quorvel::test
