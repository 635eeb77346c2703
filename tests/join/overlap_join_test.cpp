// Joins with overlap of made screen captures written as files: the output,
// decoded independently, shows the page once between the bars; damaged,
// converted and other-width shots and gaps as the stitching rules say.
#include "tests/join/png_check.h"
#include "tests/support/screen_captures.h"

namespace quorvel::test {
namespace {

constexpr uint32_t kPageWidth = 80, kNarrowWidth = 72, kPageHeight = 600;

enum class Variant { Plain, Damaged, Deep }; // Deep: written at 16 bits a sample

struct Shot {
    int page; // 0: the page, 1: a narrower one
    uint32_t scroll;
    Variant variant = Variant::Plain;
};

struct JoinCase {
    const char* name;
    int colourType;
    uint32_t gap;
    std::vector<Shot> shots;
    const char* kinds; // per input: '-' first, S stitched, W joined whole, N added nothing, X left out
    std::vector<Piece> expected;
};

void PrintTo(const JoinCase& c, std::ostream* os)
{
    *os << c.name;
}

char kindLetter(const EntryResult& e)
{
    if (!e.placed)
        return 'X';
    switch (e.stitch.kind) {
    case EntryResult::Stitch::Kind::None: return '-';
    case EntryResult::Stitch::Kind::Stitched: return 'S';
    case EntryResult::Stitch::Kind::JoinedWhole: return 'W';
    case EntryResult::Stitch::Kind::AddedNothing: return 'N';
    }
    return '?';
}

Image deepened(const Image& shot)
{
    Image deep = shot;
    deep.header.bitDepth = 16;
    for (auto& row : deep.rows) {
        std::vector<uint8_t> wide;
        for (uint8_t v : row) {
            wide.push_back(v);
            wide.push_back(v);
        }
        row = wide;
    }
    return deep;
}

class OverlapJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(OverlapJoin, ShowsThePageOnceBetweenTheBars)
{
    const JoinCase& c = GetParam();
    const Window window;
    const std::vector<Page> pages{makePage(kPageWidth, kPageHeight, c.colourType, {}, 1),
                                  makePage(kNarrowWidth, kPageHeight, c.colourType, {}, 2)};
    TempDir dir;
    std::vector<std::string> inputs;
    for (const Shot& shot : c.shots) {
        const std::string path = dir.file("shot" + std::to_string(inputs.size()) + ".png");
        const Image image = capture(pages[shot.page], shot.scroll, window);
        writePng(path, shot.variant == Variant::Deep ? deepened(image) : image);
        if (shot.variant == Variant::Damaged)
            cutShort(path);
        inputs.push_back(path);
    }
    JoinOptions options;
    options.overlap = true;
    options.layout.gap = c.gap;
    const JoinResult result = joinPngs(inputs, dir.file("out.png"), options);
    ASSERT_TRUE(result.written()) << result.message;

    std::string kinds;
    for (const EntryResult& e : result.entries)
        kinds += kindLetter(e);
    EXPECT_EQ(kinds, c.kinds);

    const std::size_t rowBytes = std::size_t(kPageWidth) * (c.colourType == 6 ? 4 : 3);
    const std::vector<std::vector<uint8_t>> expected =
        piecesRows(pages, c.expected, window, rowBytes,
                   std::vector<std::vector<uint8_t>>(c.gap, std::vector<uint8_t>(rowBytes, 0)));
    const Image decoded = decodeWithLodepng(dir.file("out.png"));
    EXPECT_EQ(decoded.header.colourType, c.colourType);
    EXPECT_EQ(firstDifference(decoded.rows, expected, pages[0], window), "");
    EXPECT_EQ(result.rowsWritten, expected.size());
    // Each row written belongs to the entry it was taken from; gaps to none.
    uint64_t rows = uint64_t(c.gap) * (c.expected.size() - 1);
    for (const EntryResult& e : result.entries)
        rows += e.rows;
    EXPECT_EQ(rows, result.rowsWritten);
}

INSTANTIATE_TEST_SUITE_P(
    Captures, OverlapJoin,
    ::testing::Values(
        JoinCase{"stitched_run", 2, 0, {{0, 0}, {0, 25}, {0, 90}, {0, 180}}, "-SSS", {{0, {0, 25, 90, 180}}}},
        // The shot after a damaged one goes on from the last one joined.
        JoinCase{"damaged_in_the_middle",
                 2,
                 0,
                 {{0, 0}, {0, 30}, {0, 60, Variant::Damaged}, {0, 90}},
                 "-SXS",
                 {{0, {0, 30, 90}}}},
        JoinCase{"converted_shot_matches_as_written",
                 2,
                 0,
                 {{0, 0}, {0, 30, Variant::Deep}, {0, 60}},
                 "-SS",
                 {{0, {0, 30, 60}}}},
        JoinCase{"gap_only_between_shots_joined_whole",
                 2,
                 3,
                 {{0, 0}, {0, 30}, {0, 250}, {0, 280}},
                 "-SWS",
                 {{0, {0, 30}}, {0, {250, 280}}}},
        JoinCase{"other_width_and_repeat",
                 6,
                 0,
                 {{0, 0}, {0, 40}, {0, 40}, {1, 0}, {0, 80}, {0, 120}},
                 "-SNWWS",
                 {{0, {0, 40}}, {1, {0}}, {0, {80, 120}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the option the same shots are joined whole, bars and all.
TEST(OverlapJoin, IsOffByDefault)
{
    const Window window;
    const Page page = makePage(kPageWidth, kPageHeight, 2);
    TempDir dir;
    std::vector<std::string> inputs;
    for (uint32_t scroll : {0u, 30u}) {
        inputs.push_back(dir.file(std::to_string(scroll) + ".png"));
        writePng(inputs.back(), capture(page, scroll, window));
    }
    const JoinResult result = joinPngs(inputs, dir.file("out.png"));
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_EQ(result.rowsWritten, 2u * (window.toolbar + window.view + window.statusBar));
    EXPECT_EQ(result.entries[1].stitch.kind, EntryResult::Stitch::Kind::None);
}

} // namespace
} // namespace quorvel::test
