// Whole joins with every entry scaled to one width (height across): sizes,
// untouched entries, depth and palettes, gaps, columns across batches, and
// damaged entries.
#include "tests/join/stages/scale_reference.h"

#include <gtest/gtest.h>

namespace quorvel::test {
namespace {

// A pixel size, used both for an entry as written and for the size it is expected to have once
// placed.
struct Size {
    uint32_t width, height;
};

// One stacked or across join, described by its entry sizes and layout, with the output size and
// each entry's placed size that the scaling should give.
struct SizeCase {
    const char* name;
    std::vector<Size> entries;
    ScaleTarget target;
    bool across;
    uint32_t gap;
    Size output;
    // Where shown equals the entry's own size, the test expects the entry not to be marked scaled.
    std::vector<Size> shown; // each entry as placed
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Parameterised over SizeCase; each case builds its own entries and checks only sizes and the
// per-entry results.
class ScaledJoinSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ScaledJoinSize, EveryEntryAtTheTargetTheOtherSideInProportion)
{
    const SizeCase& c = GetParam();
    TempDir dir;
    std::vector<Image> images;
    // Each entry gets a distinct pattern seed (i + 1), so entries of equal size still differ in
    // content.
    for (std::size_t i = 0; i < c.entries.size(); ++i)
        images.push_back(makeImage(c.entries[i].width, c.entries[i].height, 8, 2, 0, unsigned(i + 1)));
    const std::vector<std::string> inputs = writeEntries(dir, images);
    JoinOptions options;
    options.layout.across = c.across;
    options.layout.gap = c.gap;
    options.layout.scale = c.target;
    // The scale target is the only scaling input; across picks whether the target fixes each
    // entry's width (stacked) or its height (across).
    const JoinResult result = joinPngs(inputs, dir.file("out.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    const Image out = readPng(dir.file("out.png"));
    EXPECT_EQ(out.header.width, c.output.width);
    EXPECT_EQ(out.header.height, c.output.height);
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        SCOPED_TRACE(i);
        const EntryResult& e = result.entries[i];
        // An entry counts as scaled exactly when its placed size differs from its own, so an entry
        // already at the target must report scaled as false.
        const bool scaled = c.shown[i].width != c.entries[i].width || c.shown[i].height != c.entries[i].height;
        EXPECT_EQ(e.scaled, scaled);
        if (scaled) {
            EXPECT_EQ(e.scaledWidth, c.shown[i].width);
            EXPECT_EQ(e.scaledHeight, c.shown[i].height);
        }
        // Rows is checked in every case and is the placed height, so a scaled entry reports its
        // scaled height, not its source height.
        EXPECT_EQ(e.rows, c.shown[i].height);
    }
}

// Worked numbers: in pixels, 120x80 at width 100 gives 80*100/120 = 66.7, rounded to 67; 300x1
// gives 0.33 and is still kept at 1 row; 67+30+1+50 = 148. In narrowest_half_up, 200x10 at width
// 90 gives 4.5, which rounds up to 5. Gaps add once per boundary: 82+7+80 = 169 and 80+3+16 = 99.
// Across, 101x20 at height 50 gives 252.5, rounded to 253.
INSTANTIATE_TEST_SUITE_P(
    Targets, ScaledJoinSize,
    ::testing::Values(
        SizeCase{"pixels", {{120, 80}, {100, 30}, {300, 1}, {50, 25}}, {ScaleTarget::Kind::Pixels, 100}, false, 0,
                 {100, 148}, {{100, 67}, {100, 30}, {100, 1}, {100, 50}}},
        SizeCase{"narrowest_half_up", {{120, 80}, {90, 45}, {200, 10}}, {ScaleTarget::Kind::Min, 0}, false, 0,
                 {90, 110}, {{90, 60}, {90, 45}, {90, 5}}},
        SizeCase{"widest_with_gaps", {{60, 41}, {120, 80}}, {ScaleTarget::Kind::Max, 0}, false, 7, {120, 169},
                 {{120, 82}, {120, 80}}},
        SizeCase{"across_pixels", {{80, 100}, {30, 50}, {101, 20}}, {ScaleTarget::Kind::Pixels, 50}, true, 0,
                 {323, 50}, {{40, 50}, {30, 50}, {253, 50}}},
        SizeCase{"across_tallest_with_gaps", {{20, 10}, {16, 40}}, {ScaleTarget::Kind::Max, 0}, true, 3, {99, 40},
                 {{80, 40}, {16, 40}}},
        SizeCase{"across_one_column_of_one", {{1, 30}, {9, 3}}, {ScaleTarget::Kind::Min, 0}, true, 0, {10, 3},
                 {{1, 3}, {9, 3}}}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// Rows at the target width travel as they would without scaling: byte for
// byte in the output's format, converted like any entry in another.
TEST(ScaledJoin, EntryAlreadyAtTheWidthIsUntouched)
{
    // The first entry sets the output format (RGBA 8-bit), so an RGB entry of the same width still
    // has to be converted, though not scaled.
    TempDir dir;
    const Image top = makeImage(64, 20, 8, 6, 0, 1);
    const Image rgb = makeImage(64, 9, 8, 2, 0, 2);
    writePng(dir.file("top.png"), top);
    writePng(dir.file("rgb.png"), rgb);
    writePng(dir.file("wide.png"), makeImage(100, 30, 8, 6, 0, 3));
    JoinOptions options;
    options.layout.scale = {ScaleTarget::Kind::Pixels, 64};
    const JoinResult result =
        joinPngs({dir.file("top.png"), dir.file("wide.png"), dir.file("rgb.png")}, dir.file("out.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    const Image out = readPng(dir.file("out.png"));
    // 100x30 at width 64 is 30*64/100 = 19.2 rows, rounded to 19, so the RGB entry starts at row
    // 20 + 19 = 39.
    ASSERT_EQ(out.rows.size(), 20u + 19 + 9);
    for (uint32_t y = 0; y < 20; ++y)
        EXPECT_EQ(out.rows[y], top.rows[y]) << y;
    for (uint32_t y = 0; y < 9; ++y)
        EXPECT_EQ(toRgba16(out.rows[39 + y].data(), out), expectedRow(rgb.rows[y].data(), rgb, top)) << y;
    EXPECT_FALSE(result.entries[0].scaled);
    EXPECT_TRUE(result.entries[1].scaled);
    EXPECT_FALSE(result.entries[2].scaled);
    EXPECT_TRUE(result.entries[2].converted);
}

// The scaled entry's rows in the output against the plain filter: a 16-bit
// output keeps steps finer than 8 bits; a palette entry shows its colours.
TEST(ScaledJoin, ScaledRowsInTheOutputsFormat)
{
    // Output format and entry format are set separately, so each case covers a different pairing
    // of depth and colour type.
    const struct {
        const char* name;
        int outType, outDepth, entryType, entryDepth;
        double tolerance; // mean error, in levels of the output
        int interlace;
    } cases[] = {
        {"grey16 into grey16", 0, 16, 0, 16, 4.0, 0},
        {"rgb8 into rgb16", 2, 16, 2, 8, 4.0, 0},
        {"palette into rgb8, interlaced", 2, 8, 3, 4, 1.0, 1},
        {"rgba16 into rgba8", 6, 8, 6, 16, 1.0, 0},
    };
    // Each case uses a fresh directory, so files from one case can't feed into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writePng(dir.file("top.png"), makeImage(50, 3, c.outDepth, c.outType, 0, 1));
        // Channel 3 is alpha and stays opaque; the colour channels vary slowly, so a reference
        // filter and the stage should land close to each other.
        Image entry = paint(77, 40, c.entryType, c.entryDepth, [](uint32_t x, uint32_t y, int ch) {
            return ch == 3 ? 1.0 : 0.2 + 0.0004 * x + 0.1 * std::sin(y * 0.2 + ch); // shallow, smooth
        });
        entry.header.interlace = c.interlace;
        writePng(dir.file("entry.png"), entry);
        JoinOptions options;
        // With Min, the narrower header entry (50) sets the width: 40*50/77 = 25.97, so 26 rows
        // follow the header's 3.
        options.layout.scale = {ScaleTarget::Kind::Min, 0};
        const JoinResult result = joinPngs({dir.file("top.png"), dir.file("entry.png")}, dir.file("out.png"), options);
        ASSERT_TRUE(result.written()) << result.message;
        Image out = readPng(dir.file("out.png"));
        ASSERT_EQ(out.header.bitDepth, c.outDepth);
        // The header rows are dropped, so the plane compared holds only the scaled entry's 26
        // rows.
        ASSERT_EQ(out.rows.size(), 3u + 26);
        out.rows.erase(out.rows.begin(), out.rows.begin() + 3);
        out.header.height = 26;
        const Plane got = planeOf(out);
        EXPECT_LE(meanError(got, referenceScale(planeOf(entry), 50, 26), c.outDepth), c.tolerance);
        // An 8-bit level widened to 16 bits is a multiple of 257, so any sample that isn't one
        // shows that finer steps survived.
        if (c.outDepth == 16) {
            bool between8BitLevels = false;
            for (double v : got.v)
                between8BitLevels |= std::lround(v * 65535) % 257 != 0;
            EXPECT_TRUE(between8BitLevels);
        }
    }
}

// With raw rows, an entry at the width is copied byte for byte under the
// output's format; a scaled one has no rows of its own to copy: converted.
TEST(ScaledJoin, RawCopiesOnlyEntriesAtTheWidth)
{
    // The grey entry matches the width but not the format (16-bit grey into 8-bit RGB); the wide
    // entry needs scaling to 30 wide.
    TempDir dir;
    const Image top = makeImage(30, 4, 8, 2, 0, 1);
    const Image grey = makeImage(30, 5, 16, 0, 0, 2);
    const Image wide = paint(45, 30, 2, 16, smooth);
    writePng(dir.file("top.png"), top);
    writePng(dir.file("grey.png"), grey);
    writePng(dir.file("wide.png"), wide);
    JoinOptions options;
    // Raw mode is where unscaled entries are expected to be copied under the output's format and
    // not converted like the scaled ones.
    options.raw = true;
    options.layout.scale = {ScaleTarget::Kind::Pixels, 30};
    const JoinResult result = joinPngs({dir.file("top.png"), dir.file("grey.png"), dir.file("wide.png")},
                                       dir.file("out.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    Image out = readPng(dir.file("out.png"));
    // 45x30 at width 30 gives 20 rows, after 4 header and 5 grey rows.
    ASSERT_EQ(out.rows.size(), 4u + 5 + 20);
    for (uint32_t y = 0; y < 5; ++y)
        EXPECT_EQ(out.rows[4 + y], copiedRow(grey.rows[y].data(), grey.header, top.header)) << y;
    // The first 9 rows are the header and grey entries; the 20 scaled rows that remain are
    // compared against the reference scale with an 8-bit error bound.
    out.rows.erase(out.rows.begin(), out.rows.begin() + 9);
    out.header.height = 20;
    EXPECT_LE(meanError(planeOf(out), referenceScale(planeOf(wide), 30, 20), 8), 1.0);
}

// Gaps take the background; nothing is padded, since every entry fills the width.
TEST(ScaledJoin, GapsTakeTheBackground)
{
    // Both entries are wider than 30, so both are scaled down and neither needs padding at the
    // sides.
    TempDir dir;
    writePng(dir.file("a.png"), makeImage(40, 10, 8, 6, 0, 1));
    writePng(dir.file("b.png"), makeImage(90, 45, 8, 6, 0, 2));
    JoinOptions options;
    options.layout.scale = {ScaleTarget::Kind::Pixels, 30};
    options.layout.gap = 4;
    // A background of 0xFFFF on all four channels comes out as 0xFF in every byte of an 8-bit RGBA
    // row.
    options.layout.hasBackground = true;
    for (int c = 0; c < 4; ++c)
        options.layout.background[c] = 0xFFFF;
    const JoinResult result = joinPngs({dir.file("a.png"), dir.file("b.png")}, dir.file("out.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    const Image out = readPng(dir.file("out.png"));
    ASSERT_EQ(out.header.width, 30u);
    // a.png at width 30 gives 10*30/40 = 7.5, rounded up to 8 rows; b.png gives 45*30/90 = 15; the
    // gap adds 4.
    ASSERT_EQ(out.rows.size(), 8u + 4 + 15);
    // The gap rows sit between a's 8 rows and b's, and 30 pixels at 4 bytes make 120 bytes.
    for (uint32_t y = 8; y < 12; ++y)
        EXPECT_EQ(out.rows[y], std::vector<uint8_t>(120, 0xFF)) << y;
    // runStage shows b as the scaling stage makes it on its own, so the join must reproduce
    // exactly those rows.
    const Image b = runStage(readPng(dir.file("b.png")), 30, 15, 8);
    for (uint32_t y = 0; y < 15; ++y)
        EXPECT_EQ(out.rows[12 + y], b.rows[y]) << y;
}

// Columns over several batches of rows (a wide one makes the batches short),
// scaled up and down, on one thread and on several: each column shows its
// entry as the stage scales it alone.
TEST(ScaledJoin, ColumnsAcrossBatches)
{
    // At height 1000, entry 0 is scaled up (40x500 to 80x1000), entry 2 down (90x3000 to 30x1000),
    // and entries 1 and 3 are already at the height.
    TempDir dir;
    const std::vector<Image> entries{makeImage(40, 500, 8, 6, 0, 1), makeImage(30, 1000, 8, 6, 0, 2),
                                     makeImage(90, 3000, 8, 6, 0, 3), makeImage(600, 1000, 8, 6, 0, 4)};
    const std::vector<std::string> inputs = writeEntries(dir, entries);
    // The expected columns: the two entries at height 1000 are used as they are, the others as
    // runStage scales them alone.
    const std::vector<Image> columns{runStage(entries[0], 80, 1000, 8), entries[1], runStage(entries[2], 30, 1000, 8),
                                     entries[3]};
    // Results must match exactly at both thread counts, so a batch boundary or a split across
    // threads can't change any byte.
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        JoinOptions options;
        options.threads = threads;
        options.layout.across = true;
        options.layout.scale = {ScaleTarget::Kind::Pixels, 1000};
        const JoinResult result = joinPngs(inputs, dir.file("out.png"), options);
        ASSERT_TRUE(result.written()) << result.message;
        const Image out = readPng(dir.file("out.png"));
        // 80 + 30 + 30 + 600 = 740 pixels wide.
        ASSERT_EQ(out.header.width, 740u);
        ASSERT_EQ(out.rows.size(), 1000u);
        for (uint32_t y = 0; y < 1000; ++y) {
            std::vector<uint8_t> expected;
            for (const Image& c : columns)
                expected.insert(expected.end(), c.rows[y].begin(), c.rows[y].end());
            ASSERT_EQ(out.rows[y], expected) << "row " << y;
        }
    }
}

// An entry of more than 32 MiB of rows is read row by row in its turn, and
// scaled as it comes.
TEST(ScaledJoin, LargeEntryScaledAsItStreams)
{
    TempDir dir;
    // 3000 x 3000 RGBA at 8 bits is 36,000,000 bytes, more than 32 MiB (33,554,432).
    Image large = makeImage(3000, 3000, 8, 6, 0, 1);
    // Every pixel gets one colour, so any correct filter returns exactly that colour, and the test
    // can demand exact bytes.
    for (auto& row : large.rows)
        for (std::size_t i = 0; i < row.size(); i += 4) {
            row[i] = 10;
            row[i + 1] = 200;
            row[i + 2] = 30;
            row[i + 3] = 255;
        }
    writePng(dir.file("large.png"), large);
    writePng(dir.file("top.png"), makeImage(100, 5, 8, 6, 0, 2));
    JoinOptions options;
    options.layout.scale = {ScaleTarget::Kind::Pixels, 100};
    const JoinResult result = joinPngs({dir.file("top.png"), dir.file("large.png")}, dir.file("out.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    const Image out = readPng(dir.file("out.png"));
    // 3000 scaled to width 100 is 100 rows, after the header's 5.
    ASSERT_EQ(out.rows.size(), 105u);
    for (uint32_t y = 5; y < 105; ++y)
        for (std::size_t i = 0; i < out.rows[y].size(); i += 4)
            ASSERT_EQ((std::vector<uint8_t>(out.rows[y].begin() + long(i), out.rows[y].begin() + long(i) + 4)),
                      (std::vector<uint8_t>{10, 200, 30, 255}))
                << y << "," << i / 4;
}

// A damaged entry among scaled ones is left out and the rest joined; with
// strict, nothing is written and an existing output stays as it was.
TEST(ScaledJoin, DamagedEntryIsLeftOut)
{
    // a.png and b.png both need scaling down to width 20; cut.png starts as a copy of b.png before
    // it is cut short.
    TempDir dir;
    writePng(dir.file("a.png"), makeImage(40, 10, 8, 2, 0, 1));
    writePng(dir.file("b.png"), makeImage(80, 30, 8, 2, 0, 2));
    writePng(dir.file("cut.png"), makeImage(80, 30, 8, 2, 0, 2));
    cutShort(dir.file("cut.png"));
    // An existing output with known bytes, so the test can check whether the strict run left it
    // alone.
    writeFile(dir.file("out.png"), {1, 2, 3});
    JoinOptions options;
    options.layout.scale = {ScaleTarget::Kind::Pixels, 20};
    const std::vector<std::string> inputs{dir.file("a.png"), dir.file("cut.png"), dir.file("b.png")};
    // The strict run comes first: it must fail with EntriesLeftOut and leave out.png holding only
    // the three bytes written above.
    options.strict = true;
    JoinResult result = joinPngs(inputs, dir.file("out.png"), options);
    EXPECT_EQ(result.status, JoinStatus::EntriesLeftOut);
    EXPECT_EQ(readFile(dir.file("out.png")), (std::vector<uint8_t>{1, 2, 3}));
    // The same inputs without strict: the damaged entry is skipped and the join goes on.
    options.strict = false;
    result = joinPngs(inputs, dir.file("out.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_FALSE(result.entries[1].placed);
    // a.png gives 10*20/40 = 5 rows and b.png gives 30*20/80 = 7.5, rounded to 8; the cut entry
    // adds none.
    EXPECT_EQ(readPng(dir.file("out.png")).rows.size(), 5u + 8);
}

// A thin entry widened past the row limit is refused as any too tall join is.
TEST(ScaledJoin, ScaledPastTheRowLimitWritesNothing)
{
    TempDir dir;
    // A 1x20 entry at width 100000 would be 2,000,000 rows tall.
    writePng(dir.file("thin.png"), makeImage(1, 20, 8, 0, 0, 1));
    JoinOptions options;
    options.layout.scale = {ScaleTarget::Kind::Pixels, 100000};
    const JoinResult result = joinPngs({dir.file("thin.png")}, dir.file("out.png"), options);
    // A refused join leaves no output file at all.
    EXPECT_EQ(result.status, JoinStatus::TooManyRows);
    EXPECT_FALSE(fileExists(dir.file("out.png")));
    // Across, the target is a height: 20x1 at height 100000 would be 2,000,000 pixels wide,
    // refused as TooWide instead.
    options.layout.across = true;
    writePng(dir.file("flat.png"), makeImage(20, 1, 8, 0, 0, 1));
    EXPECT_EQ(joinPngs({dir.file("flat.png")}, dir.file("out.png"), options).status, JoinStatus::TooWide);
    EXPECT_FALSE(fileExists(dir.file("out.png")));
}

// Pages lift the row limit for a scaled entry as for any other: it keeps its
// proportions, however tall it becomes. Past what a PNG header can say it is
// refused, pages or not.
TEST(ScaledJoin, ScaledPastTheRowLimitGoesIntoPages)
{
    TempDir dir;
    // The first 300000 rows are dark (40) and the rest light (220), which gives one sharp edge to
    // find after scaling.
    Image strip = makeImage(1, 600000, 8, 0, 0, 1);
    for (uint32_t y = 0; y < strip.header.height; ++y)
        strip.rows[y][0] = uint8_t(y < 300000 ? 40 : 220);
    writePng(dir.file("strip.png"), strip);
    JoinOptions options;
    // Width 1 to 2 doubles the height: 600000 becomes 1,200,000 rows.
    options.layout.scale = {ScaleTarget::Kind::Pixels, 2};
    options.pageRows = 500000;
    // With cutExact set, pages are expected to be exactly pageRows tall, with the last one taking
    // what remains: 500000, 500000, 200000.
    options.cutExact = true;
    const JoinResult result = joinPngs({dir.file("strip.png")}, dir.file("s.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_EQ(result.entries[0].scaledHeight, 1200000u);
    EXPECT_EQ(result.rowsWritten, 1200000u);
    ASSERT_EQ(result.pages.size(), 3u);
    const uint64_t heights[] = {500000, 500000, 200000};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(result.pages[k].rows, heights[k]);
        const Image page = readPng(result.pages[k].path);
        ASSERT_EQ(page.rows.size(), heights[k]);
        EXPECT_EQ(page.header.width, 2u);
        // The strip's change from dark to light falls at the middle, on page 2's 100,000th row.
        const uint32_t edge = k == 1 ? 100000 : 0;
        // The edge sits at scaled row 600000, which is row 100000 of page 2 (index 1); rows a
        // little either side must still be plainly dark or light.
        if (edge > 0) {
            EXPECT_LT(page.rows[edge - 3][0], 60) << "squashed: the edge moved";
            EXPECT_GT(page.rows[edge + 2][0], 200) << "squashed: the edge moved";
        }
    }

    // 1x3000 at width 1000000 gives 3,000,000,000 rows, more than a PNG height can hold (at most
    // 2^31 - 1).
    writePng(dir.file("thin.png"), makeImage(1, 3000, 8, 0, 0, 1));
    options.layout.scale = {ScaleTarget::Kind::Pixels, 1000000};
    const JoinResult tooTall = joinPngs({dir.file("thin.png")}, dir.file("t.png"), options);
    // Pages don't help here: the status is still TooManyRows, the entry carries its reason, and no
    // page file is made.
    EXPECT_EQ(tooTall.status, JoinStatus::TooManyRows);
    EXPECT_EQ(tooTall.entries[0].reason, "too tall once scaled");
    EXPECT_TRUE(tooTall.pages.empty());
    EXPECT_FALSE(fileExists(dir.file("t-001.png")));
}

// An entry's format for the thread cases: sizes, bit depth, PNG colour type, and whether it
// carries a tRNS chunk.
struct Entry {
    uint32_t width, height;
    int depth, colourType;
    bool keyed = false; // a tRNS: a palette's alphas, a grey or RGB colour key
};

// One join to be run at several thread counts, with its entry formats and layout.
struct ThreadCase {
    const char* name;
    bool unreadableFirst; // entry 0 no image: the first entry decoded sets the output
    std::vector<Entry> entries;
    ScaleTarget target;
    bool across;
    uint32_t gap;
};

void PrintTo(const ThreadCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScaledThreads : public ::testing::TestWithParam<ThreadCase> {};

// Scaled rows are made wherever there is a thread for them, entries ahead of
// the one being written: the file and every entry's result stay the same.
TEST_P(ScaledThreads, SameBytesAtAnyThreadCount)
{
    const ThreadCase& c = GetParam();
    TempDir dir;
    std::vector<Image> images;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        const Entry& e = c.entries[i];
        images.push_back(makeImage(e.width, e.height, e.depth, e.colourType, 0, unsigned(i + 1), e.keyed));
    }
    std::vector<std::string> inputs = writeEntries(dir, images);
    // A text file put in front of the real entries, so entry 0 can't be decoded and the output
    // format comes from the next entry.
    if (c.unreadableFirst) {
        writeFile(dir.file("notes.png"), {'n', 'o', 't', 'e', 's', '\n'});
        inputs.insert(inputs.begin(), dir.file("notes.png"));
    }
    // The first run's bytes and result are kept as the reference; first stays empty until a run
    // has been stored.
    std::vector<uint8_t> first;
    JoinResult once;
    for (unsigned threads : {1u, 4u, 7u}) {
        SCOPED_TRACE(threads);
        JoinOptions options;
        options.threads = threads;
        options.layout.across = c.across;
        options.layout.gap = c.gap;
        options.layout.scale = c.target;
        const std::string out = dir.file("out" + std::to_string(threads) + ".png");
        const JoinResult result = joinPngs(inputs, out, options);
        ASSERT_TRUE(result.written()) << result.message;
        // An independent decoder must read the file, and the decoded row count must match the rows
        // the join reports.
        const Image decoded = decodeWithLodepng(out);
        ASSERT_EQ(decoded.rows.size(), result.rowsWritten);
        // The single-threaded run comes first and sets the reference; the 4- and 7-thread runs are
        // compared against it.
        if (first.empty()) {
            first = readFile(out);
            once = result;
            continue;
        }
        // The files must be identical byte for byte, and so must each entry's result fields, the
        // unreadable entry included.
        EXPECT_EQ(readFile(out), first);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE(i);
            const EntryResult &a = once.entries[i], &b = result.entries[i];
            EXPECT_EQ(b.placed, a.placed);
            EXPECT_EQ(b.scaled, a.scaled);
            EXPECT_EQ(b.scaledWidth, a.scaledWidth);
            EXPECT_EQ(b.scaledHeight, a.scaledHeight);
            EXPECT_EQ(b.converted, a.converted);
            EXPECT_EQ(b.rows, a.rows);
        }
    }
}

// The cases mix depths from 2 to 16 bits, palettes, grey, grey-alpha, RGB and RGBA, keyed entries,
// gaps and both directions, so conversion and scaling run together on the threads.
INSTANTIATE_TEST_SUITE_P(
    Joins, ScaledThreads,
    ::testing::Values(
        ThreadCase{"stacked_to_a_width",
                   false,
                   {{64, 30, 8, 6}, {100, 70, 8, 2}, {48, 20, 16, 0}, {64, 10, 8, 2}, {90, 35, 4, 3, true},
                    {130, 40, 8, 2, true}, {33, 90, 2, 0}},
                   {ScaleTarget::Kind::Pixels, 64},
                   false,
                   0},
        ThreadCase{"stacked_to_the_widest_16_bits",
                   false,
                   {{50, 20, 16, 2}, {120, 60, 8, 6}, {30, 40, 8, 0}, {120, 5, 8, 4}, {77, 77, 16, 6}},
                   {ScaleTarget::Kind::Max, 0},
                   false,
                   3},
        ThreadCase{"stacked_header_entry_unreadable",
                   true,
                   {{40, 30, 8, 2}, {25, 80, 8, 3}, {61, 33, 16, 2}, {40, 12, 8, 0}, {70, 50, 8, 2}, {90, 20, 8, 6}},
                   {ScaleTarget::Kind::Pixels, 40},
                   false,
                   0},
        ThreadCase{"across_to_a_height",
                   false,
                   {{30, 40, 8, 2}, {50, 70, 8, 6}, {20, 15, 16, 0}, {45, 40, 8, 3, true}, {10, 90, 16, 4}},
                   {ScaleTarget::Kind::Pixels, 40},
                   true,
                   0},
        ThreadCase{"across_to_the_shortest_with_gaps",
                   false,
                   {{30, 60, 8, 6}, {50, 25, 8, 2, true}, {20, 100, 4, 0}, {45, 61, 16, 6}},
                   {ScaleTarget::Kind::Min, 0},
                   true,
                   2}),
    [](const ::testing::TestParamInfo<ThreadCase>& info) { return std::string(info.param.name); });

// Columns scaled to the header entry's height and converted into its format,
// as an independent decoder shows them: each column the stage's rows for its
// entry, converted as any entry of that format would be.
TEST(ScaledJoin, AcrossScaledAndConvertedAsADecoderShowsThem)
{
    TempDir dir;
    // Entry 0 (RGB 8-bit, 40 tall) sets the header and the target height; each of the others
    // differs from it in format and height, so it is both scaled and converted.
    const std::vector<Image> entries{makeImage(30, 40, 8, 2, 0, 1), makeImage(80, 100, 16, 4, 0, 2),
                                     makeImage(50, 25, 4, 3, 0, 3, true), makeImage(30, 60, 16, 6, 0, 4),
                                     makeImage(24, 16, 8, 0, 0, 5, true)};
    const std::vector<std::string> inputs = writeEntries(dir, entries);
    JoinOptions options;
    options.layout.across = true;
    options.layout.scale = {ScaleTarget::Kind::Pixels, 40};
    const JoinResult result = joinPngs(inputs, dir.file("out.png"), options);
    ASSERT_TRUE(result.written()) << result.message;

    // The output format is taken from the header result and entry 0; each column's expected pixels
    // are its scaled rows converted into that format.
    const Image output = outputFormat(result.header, entries[0]);
    std::vector<Image> columns{entries[0]};
    for (std::size_t i = 1; i < entries.size(); ++i) {
        // Width follows the height in proportion: 80x100 gives 32, 50x25 gives 80, 30x60 gives 20,
        // 24x16 gives 60.
        const uint32_t width = uint32_t(std::lround(entries[i].header.width * 40.0 / entries[i].header.height));
        columns.push_back(runStage(entries[i], width, 40, 8));
        EXPECT_TRUE(result.entries[i].scaled) << i;
        EXPECT_TRUE(result.entries[i].converted) << i;
    }
    // 30 + 32 + 80 + 20 + 60 = 222, which must equal the header's width.
    uint32_t width = 0;
    for (const Image& c : columns)
        width += c.header.width;
    ASSERT_EQ(result.header.width, width);
    ASSERT_EQ(result.rowsWritten, 40u);
    // The decoder gives four 16-bit samples per pixel, so a row is width * 4 values and row y
    // starts at y * width * 4.
    const std::vector<uint16_t> got = decodeRgba16(dir.file("out.png"));
    ASSERT_EQ(got.size(), std::size_t(width) * 40 * 4);
    for (uint32_t y = 0; y < 40; ++y) {
        std::vector<uint16_t> expected;
        for (const Image& c : columns) {
            Image piece = output;
            piece.header.width = c.header.width;
            const std::vector<uint16_t> part = expectedRow(c.rows[y].data(), c, piece);
            expected.insert(expected.end(), part.begin(), part.end());
        }
        const auto row = got.begin() + long(y) * width * 4;
        ASSERT_EQ(std::vector<uint16_t>(row, row + long(width) * 4), expected) << "row " << y;
    }
}

} // namespace
} // namespace quorvel::test
