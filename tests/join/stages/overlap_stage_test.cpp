// Made screen captures stitched by the stage, checked row by row against the
// page they were cut from: what each shot became, and where gaps may stand.
#include "join/stages/overlap_stage.h"
#include "tests/support/screen_captures.h"

#include <gtest/gtest.h>


namespace quorvel::test {
namespace {

constexpr uint32_t kPageWidth = 80, kNarrowWidth = 72, kPageHeight = 600;

struct Shot {
    int page; // 0: the page, 1: a narrower one
    uint32_t scroll;
};

struct StageCase {
    const char* name;
    int colourType;
    Window window;
    std::vector<std::pair<uint32_t, uint32_t>> blank;
    std::vector<Shot> shots;
    const char* kinds; // F first, S stitched, W joined whole, A ambiguous, N added nothing
    std::vector<Piece> expected;
};

void PrintTo(const StageCase& c, std::ostream* os)
{
    *os << c.name;
}

char kindLetter(OverlapStep::Kind kind)
{
    switch (kind) {
    case OverlapStep::Kind::First: return 'F';
    case OverlapStep::Kind::Stitched: return 'S';
    case OverlapStep::Kind::JoinedWhole: return 'W';
    case OverlapStep::Kind::AddedNothing: return 'N';
    case OverlapStep::Kind::Ambiguous: return 'A';
    }
    return '?';
}

std::vector<uint8_t> widened(const std::vector<uint8_t>& row, std::size_t bytes)
{
    std::vector<uint8_t> out(row);
    out.resize(bytes, 0);
    return out;
}

// A gap row: it stands only between pieces joined whole.
std::vector<uint8_t> gapRow(std::size_t bytes)
{
    return std::vector<uint8_t>(bytes, 0x55);
}

// The writer's place: keeps every row given, or refuses them all.
struct Rows final : RowOutput {
    explicit Rows(std::size_t bytes, bool refuse = false) : row(bytes), refuse(refuse) {}
    uint8_t* room() override { return row.data(); }
    bool give() override
    {
        if (refuse)
            return false;
        given.push_back(row);
        return true;
    }
    std::vector<uint8_t> row;
    bool refuse;
    std::vector<std::vector<uint8_t>> given;
};

// Hands a shot to the stage as its chain would, row by row; what end() says.
bool pass(OverlapStage& stage, const Image& shot, std::size_t rowBytes, RowOutput& out)
{
    stage.begin(shot.header.height, shot.header.width, 0);
    for (const auto& row : shot.rows)
        if (!stage.take(widened(row, rowBytes).data(), out))
            return false;
    return stage.end(out);
}

class Stitching : public ::testing::TestWithParam<StageCase> {};

TEST_P(Stitching, ShowsThePageOnceBetweenTheBars)
{
    const StageCase& c = GetParam();
    const std::vector<Page> pages{makePage(kPageWidth, kPageHeight, c.colourType, c.blank, 1),
                                  makePage(kNarrowWidth, kPageHeight, c.colourType, c.blank, 2)};
    Format out;
    out.width = kPageWidth;
    out.height = c.window.toolbar + c.window.view + c.window.statusBar;
    out.bitDepth = 8;
    out.colourType = c.colourType;
    out.rowBytes = rowBytesOf(out);

    const std::vector<uint8_t> gap = gapRow(out.rowBytes);
    OverlapStage stage(out, 1, gap);
    Rows written(out.rowBytes);
    std::string kinds;
    for (const Shot& shot : c.shots) {
        ASSERT_TRUE(pass(stage, capture(pages[shot.page], shot.scroll, c.window), out.rowBytes, written));
        kinds += kindLetter(stage.step().kind);
    }
    ASSERT_TRUE(stage.finish(written));
    EXPECT_EQ(kinds, c.kinds);

    const std::vector<std::vector<uint8_t>> expected =
        piecesRows(pages, c.expected, c.window, out.rowBytes, {gapRow(out.rowBytes)});
    EXPECT_EQ(firstDifference(written.given, expected, pages[0], c.window), "");
}

const Window kWindow{};
const Window kBare{0, 0, 120, 6};

INSTANTIATE_TEST_SUITE_P(
    Captures, Stitching,
    ::testing::Values(
        StageCase{"small_scrolls", 2, kWindow, {}, {{0, 0}, {0, 10}, {0, 20}, {0, 35}, {0, 47}}, "FSSSS",
                  {{0, {0, 10, 20, 35, 47}}}},
        StageCase{"large_scrolls", 2, kWindow, {}, {{0, 0}, {0, 100}, {0, 200}, {0, 300}}, "FSSS",
                  {{0, {0, 100, 200, 300}}}},
        StageCase{"no_bars", 2, kBare, {}, {{0, 0}, {0, 37}, {0, 90}}, "FSS", {{0, {0, 37, 90}}}},
        StageCase{"jump_without_overlap", 2, kWindow, {}, {{0, 0}, {0, 60}, {0, 250}, {0, 300}}, "FSWS",
                  {{0, {0, 60}}, {0, {250, 300}}}},
        StageCase{"repeated_shot", 2, kWindow, {}, {{0, 0}, {0, 50}, {0, 50}, {0, 100}}, "FSNS", {{0, {0, 50, 100}}}},
        StageCase{"repeated_first_shot", 2, kWindow, {}, {{0, 0}, {0, 0}, {0, 40}}, "FNS", {{0, {0, 40}}}},
        // Shots wholly within the blank rows prove nothing: joined whole, and
        // the second of two alike adds nothing.
        StageCase{"blank_region_taller_than_a_shot",
                  2,
                  kWindow,
                  {{200, 400}},
                  {{0, 100}, {0, 160}, {0, 220}, {0, 280}, {0, 340}, {0, 400}},
                  "FSWNWS",
                  {{0, {100, 160}}, {0, {220}}, {0, {340, 400}}}},
        StageCase{"other_width_in_the_middle", 2, kWindow, {}, {{0, 0}, {0, 40}, {1, 0}, {0, 80}, {0, 120}}, "FSWWS",
                  {{0, {0, 40}}, {1, {0}}, {0, {80, 120}}}},
        StageCase{"rgba", 6, kWindow, {}, {{0, 0}, {0, 30}, {0, 200}, {0, 230}}, "FSWS",
                  {{0, {0, 30}}, {0, {200, 230}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused row stops the entry whose end gives it, and the last one's finish.
TEST(Stitching, StopsWhenARowIsRefused)
{
    const Page page = makePage(kPageWidth, kPageHeight, 2);
    const Window window;
    Format out;
    out.width = kPageWidth;
    out.bitDepth = 8;
    out.colourType = 2;
    out.rowBytes = rowBytesOf(out);
    const std::vector<uint8_t> background(out.rowBytes);
    OverlapStage stage(out, 0, background);
    Rows refusing(out.rowBytes, true);
    std::string ends;
    for (uint32_t scroll : {0u, 30u, 400u})
        ends += pass(stage, capture(page, scroll, window), out.rowBytes, refusing) ? 'y' : 'n';
    EXPECT_EQ(ends, "ynn");
    EXPECT_FALSE(stage.finish(refusing));
}

} // namespace
} // namespace quorvel::test
