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
    const char* kinds; // per input: '-' first, S stitched, W joined whole, A ambiguous, N added nothing, X left out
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
    case EntryResult::Stitch::Kind::Ambiguous: return 'A';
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

enum class Expect { Whole, Stitched, First };

struct PeriodicCase {
    const char* name;
    Page page;
    Window window;
    uint32_t scroll;     // of the second shot; the first is at 0
    const char* kinds;
    Expect rows;         // both shots whole, the page stitched, or the first shot alone
};

void PrintTo(const PeriodicCase& c, std::ostream* os)
{
    *os << c.name;
}

class PeriodicPage : public ::testing::TestWithParam<PeriodicCase> {};

// Where a page repeats itself, several scrolls explain the same two shots:
// rather than guess, they are joined whole. A page that does not repeat, and
// the same shot twice, are decided as ever.
TEST_P(PeriodicPage, IsStitchedExactlyOrNotAtAll)
{
    const PeriodicCase& c = GetParam();
    const Image a = capture(c.page, 0, c.window), b = capture(c.page, c.scroll, c.window);
    TempDir dir;
    const std::vector<std::string> inputs{dir.file("a.png"), dir.file("b.png")};
    writePng(inputs[0], a);
    writePng(inputs[1], b);
    JoinOptions options;
    options.overlap = true;
    const JoinResult result = joinPngs(inputs, dir.file("out.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    const std::string kinds{kindLetter(result.entries[0]), kindLetter(result.entries[1])};
    EXPECT_EQ(kinds, c.kinds);

    std::vector<std::vector<uint8_t>> expected = a.rows;
    if (c.rows == Expect::Whole)
        expected.insert(expected.end(), b.rows.begin(), b.rows.end());
    else if (c.rows == Expect::Stitched)
        expected = stitched(c.page, {0, c.scroll}, c.window);
    const Image decoded = decodeWithLodepng(dir.file("out.png"));
    EXPECT_EQ(decoded.rows.size(), expected.size());
    EXPECT_EQ(firstDifference(decoded.rows, expected, c.page, c.window), "");
}

const Window kBare{0, 0, 200, 0}; // a page alone, no bars
const Window kListWindow{20, 10, 170, 6};

INSTANTIATE_TEST_SUITE_P(
    Shots, PeriodicPage,
    ::testing::Values(
        // Scrolled by five bands: the second shot is the first again.
        PeriodicCase{"stripes", makePeriodicPage(Pattern::Stripes, 80, 300), kBare, 100, "-A", Expect::Whole},
        PeriodicCase{"checkerboard", makePeriodicPage(Pattern::Checkerboard, 80, 300), kBare, 100, "-A",
                     Expect::Whole},
        PeriodicCase{"list_items_under_bars", makePeriodicPage(Pattern::ListItems, 80, 400), kListWindow, 140, "-A",
                     Expect::Whole},
        PeriodicCase{"text_page", makePage(80, 600, 2), Window{}, 50, "-S", Expect::Stitched},
        PeriodicCase{"text_page_taken_twice", makePage(80, 600, 2), Window{}, 0, "-N", Expect::First}),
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
