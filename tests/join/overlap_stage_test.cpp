// Made screen captures stitched by the stage, checked row by row against the
// page they were cut from: what each shot became, and where gaps may stand.
#include "join/overlap_stage.h"
#include "tests/support/screen_captures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvel::test {
namespace {

// The narrower page is 8 pixels less wide, so its shots reach the stage with rows shorter than the
// output's and must be padded by widened first.
constexpr uint32_t kPageWidth = 80, kNarrowWidth = 72, kPageHeight = 600;

// Selects which of the two made pages the shot is cut from, by index into the test's pages array.
struct Shot {
    int page; // 0: the page, 1: a narrower one
    uint32_t scroll;
};

// Shots that end up together in the output, stitched (or one whole).
struct Piece {
    int page;
    // Scrolls of the shots that form one unbroken run of output rows; stitched() rebuilds that run
    // from the page itself, and a piece of one scroll is a shot joined whole.
    std::vector<uint32_t> scrolls;
};

struct StageCase {
    const char* name;
    int colourType;
    Window window;
    // Row ranges passed to makePage as blank; shots that fall wholly inside them carry nothing to
    // match on.
    std::vector<std::pair<uint32_t, uint32_t>> blank;
    std::vector<Shot> shots;
    // One letter per shot, in order, as kindLetter maps the step kinds; compared as a whole
    // string, so a missing or extra step fails too.
    const char* kinds; // F first, S stitched, W joined whole, N added nothing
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
    }
    return '?';
}

// An output row standing where a gap would: only between pieces joined whole.
const std::vector<uint8_t>& gapRow(std::size_t bytes)
{
    // One shared buffer is refilled on every call, so the returned reference is good only until
    // the next call; callers copy it at once with push_back. The 0x55 fill keeps a marker row
    // apart from the page's own rows and from zero padding.
    static std::vector<uint8_t> row;
    row.assign(bytes, 0x55);
    return row;
}

std::vector<uint8_t> widened(const std::vector<uint8_t>& row, std::size_t bytes)
{
    // Extra bytes are zero: a 72-pixel RGB row of 216 bytes becomes 240 bytes for the 80-pixel
    // output.
    std::vector<uint8_t> out(row);
    out.resize(bytes, 0);
    return out;
}

class Stitching : public ::testing::TestWithParam<StageCase> {};

TEST_P(Stitching, ShowsThePageOnceBetweenTheBars)
{
    const StageCase& c = GetParam();
    const Page pages[] = {makePage(kPageWidth, kPageHeight, c.colourType, c.blank, 1),
                          makePage(kNarrowWidth, kPageHeight, c.colourType, c.blank, 2)};
    Format out;
    out.width = kPageWidth;
    // The output holds one capture's full height, bars included, whatever the window.
    out.height = c.window.toolbar + c.window.view + c.window.statusBar;
    out.bitDepth = 8;
    out.colourType = c.colourType;
    out.rowBytes = rowBytesOf(out);

    std::vector<std::vector<uint8_t>> written;
    // The sink copies each row at out.rowBytes and returns an empty string, which the stage takes
    // as success.
    OverlapStage stage(out, [&](const uint8_t* rows, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k)
            written.emplace_back(rows + k * out.rowBytes, rows + (k + 1) * out.rowBytes);
        return std::string();
    });
    std::string kinds;
    for (const Shot& shot : c.shots) {
        const Image image = capture(pages[shot.page], shot.scroll, c.window);
        // The buffer goes in as a shared pointer beside its data pointer, so it does not have to
        // outlive this iteration on its own.
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        for (const auto& row : image.rows) {
            const std::vector<uint8_t> wide = widened(row, out.rowBytes);
            bytes->insert(bytes->end(), wide.begin(), wide.end());
        }
        // Rows are packed at the output's row size even for the narrower page, while the width
        // given is the shot's own.
        const OverlapStep step = stage.add({{bytes, bytes->data()}, image.header.height, image.header.width, 0});
        ASSERT_EQ(step.error, "");
        kinds += kindLetter(step.kind);
        if (step.kind == OverlapStep::Kind::JoinedWhole)
            written.push_back(gapRow(out.rowBytes));
    }
    // written is compared only after finish, so rows the stage still holds count too.
    ASSERT_EQ(stage.finish(), "");
    EXPECT_EQ(kinds, c.kinds);

    std::vector<std::vector<uint8_t>> expected;
    for (const Piece& piece : c.expected) {
        // Marker rows stand only between pieces, never before the first.
        if (!expected.empty())
            expected.push_back(gapRow(out.rowBytes));
        for (const auto& row : stitched(pages[piece.page], piece.scrolls, c.window))
            expected.push_back(widened(row, out.rowBytes));
    }
    EXPECT_EQ(firstDifference(written, expected, pages[0], c.window), "");
    // The marker rows are the test's own, one per 'W', so they are taken off before comparing with
    // the stage's count.
    EXPECT_EQ(stage.rowsWritten(), written.size() - std::count(kinds.begin(), kinds.end(), 'W'));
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

TEST(Stitching, StopsOnTheSinksError)
{
    const Page page = makePage(kPageWidth, kPageHeight, 2);
    const Window window;
    Format out;
    out.width = kPageWidth;
    out.bitDepth = 8;
    out.colourType = 2;
    out.rowBytes = rowBytesOf(out);
    // This sink refuses every write, so each error below can only come from it.
    OverlapStage stage(out, [](const uint8_t*, std::size_t) { return std::string("disk full"); });
    std::string errors;
    for (uint32_t scroll : {0u, 30u, 400u}) {
        const Image image = capture(page, scroll, window);
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        for (const auto& row : image.rows)
            bytes->insert(bytes->end(), row.begin(), row.end());
        errors += stage.add({{bytes, bytes->data()}, image.header.height, image.header.width, 0}).error + ";";
    }
    // The first add gives no error, so it writes nothing yet; every later add and finish pass on
    // the sink's message.
    EXPECT_EQ(errors, ";disk full;disk full;");
    EXPECT_EQ(stage.finish(), "disk full");
}

} // namespace
} // namespace quorvel::test
