// The planner on headers alone, and the chain that carries rows from stage to
// stage, with stages that give more or fewer rows than they take.
#include "join/limits.h"
#include "join/plan/plan.h"
#include "join/stages/stage.h"

#include <gtest/gtest.h>
#include <png.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// RGB at 8 bits takes 3 bytes a pixel, so rowBytes comes to width times 3.
Format rgb8(uint32_t width, uint32_t height)
{
    Format f;
    f.width = width;
    f.height = height;
    f.bitDepth = 8;
    f.colourType = PNG_COLOR_TYPE_RGB;
    f.rowBytes = rowBytesOf(f);
    return f;
}

PngHeader header(uint32_t width, uint32_t height)
{
    // An 8-bit, non-interlaced RGB header, so every piece width below maps to 3 bytes a pixel.
    return PngHeader{width, height, 8, PNG_COLOR_TYPE_RGB, 0};
}

Layout layout(bool across, Layout::Size size, uint32_t gap, Layout::Align align)
{
    Layout l;
    l.across = across;
    l.size = size;
    l.gap = gap;
    l.align = align;
    return l;
}

struct DownCase {
    const char* name;
    Layout layout;
    uint32_t outputWidth, entryWidth;
    // Whether a gap may follow the entry: the same layout gives gap 3 with it and 0 without, as
    // the last two cases show.
    bool below;
    // Expected true only for the default layout, whose pieces are converted straight into whole
    // output rows.
    bool direct;
    uint32_t pieceWidth, x, gap;
};

void PrintTo(const DownCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlaceDown : public ::testing::TestWithParam<DownCase> {};

TEST_P(PlaceDown, PiecesSitWhereTheLayoutSays)
{
    const DownCase& c = GetParam();
    // The output's height plays no part here; the entry's 7 rows must all be placed.
    const Placement p = placeDown(rgb8(c.outputWidth, 1), header(c.entryWidth, 7), c.layout, c.below);
    EXPECT_EQ(p.direct, c.direct);
    EXPECT_EQ(p.piece.width, c.pieceWidth);
    EXPECT_EQ(p.piece.rowBytes, std::size_t(c.pieceWidth) * 3);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.gap, c.gap);
    EXPECT_EQ(p.rows, 7u);
}

using Size = Layout::Size;
using Align = Layout::Align;

INSTANTIATE_TEST_SUITE_P(
    Planner, PlaceDown,
    ::testing::Values(
        // The plain stack converts straight into whole output rows.
        DownCase{"plain_narrower", Layout{}, 10, 4, true, true, 10, 0, 0},
        DownCase{"start", layout(false, Size::Max, 0, Align::Start), 10, 4, false, false, 4, 0, 0},
        // An odd pixel goes after a centred entry.
        DownCase{"centre_odd", layout(false, Size::Max, 0, Align::Centre), 10, 5, false, false, 5, 2, 0},
        DownCase{"end", layout(false, Size::First, 0, Align::End), 10, 4, false, false, 4, 6, 0},
        // A wider entry is cut at its right, whatever the alignment.
        DownCase{"wider_cut", layout(false, Size::First, 0, Align::End), 10, 25, false, false, 10, 0, 0},
        DownCase{"gap_only_below", layout(false, Size::First, 3, Align::Start), 10, 4, false, false, 4, 0, 0},
        DownCase{"gap_below", layout(false, Size::First, 3, Align::Start), 10, 4, true, false, 4, 0, 3}),
    [](const ::testing::TestParamInfo<DownCase>& info) { return std::string(info.param.name); });

TEST(Planner, StackWidthIsTheWidestHeaderThatReadOnlyWithSizeMax)
{
    std::vector<EntryHeader> headers(3);
    headers[0] = {true, header(10, 5), 0};
    // Would give width 99 if unread headers counted.
    headers[1] = {false, header(99, 5), 0}; // did not read: does not count
    headers[2] = {true, header(30, 5), 0};
    EXPECT_EQ(stackWidth(headers, layout(false, Size::Max, 0, Align::Start)), 30u);
    // Only Size::Max in the down direction widens the stack; the other layouts give 0.
    EXPECT_EQ(stackWidth(headers, layout(false, Size::First, 0, Align::Start)), 0u);
    EXPECT_EQ(stackWidth(headers, layout(true, Size::Max, 0, Align::Start)), 0u);

    const Format first = rgb8(10, 5);
    const std::optional<Format> planned = plannedOutput(first, headers, layout(false, Size::Max, 0, Align::Start));
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->width, 30u);
    // 30 pixels at 3 bytes each gives 90.
    EXPECT_EQ(planned->rowBytes, 90u);
    // No first format means nothing to plan from, whatever the headers.
    EXPECT_FALSE(plannedOutput(std::nullopt, headers, Layout{}));

    // Before the format is fixed, entries are decoded for the first header that read.
    headers[0].ok = false;
    const std::optional<PngHeader> expected = expectedOutput(headers, 0);
    ASSERT_TRUE(expected);
    // With entries 0 and 1 unread, entry 2's width of 30 is used.
    EXPECT_EQ(expected->width, 30u);
    // A default header did not read, so there is no header to decode for.
    EXPECT_FALSE(expectedOutput({EntryHeader{}}, 0));
}

TEST(Planner, AcrossColumnsFollowEachOtherWithGapsAndAlignInTheHeight)
{
    const std::vector<PngHeader> placed = {header(4, 10), header(3, 6), header(5, 13)};
    struct Case {
        Layout layout;
        uint32_t width, height;
        std::vector<uint32_t> x, y, rows;
    };
    // The first format is 7 by 8, so Size::First clips every column to 8 rows. Widths 4, 3 and 5
    // sum to 12, and gaps of 2 make that 16. With Size::Max the height is 13, and centring the
    // 6-row column gives (13 - 6) / 2 = 3.
    const Case cases[] = {
        {layout(true, Size::First, 0, Align::Start), 12, 8, {0, 4, 7}, {0, 0, 0}, {8, 6, 8}},
        {layout(true, Size::First, 2, Align::End), 16, 8, {0, 6, 11}, {0, 2, 0}, {8, 6, 8}},
        {layout(true, Size::Max, 1, Align::Centre), 14, 13, {0, 5, 9}, {1, 3, 0}, {10, 6, 13}},
    };
    for (const Case& c : cases) {
        const std::optional<AcrossPlan> plan = planAcross(rgb8(7, 8), placed, c.layout);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->output.width, c.width);
        EXPECT_EQ(plan->height, c.height);
        ASSERT_EQ(plan->columns.size(), placed.size());
        for (std::size_t k = 0; k < placed.size(); ++k) {
            EXPECT_EQ(plan->columns[k].x, c.x[k]) << "column " << k;
            EXPECT_EQ(plan->columns[k].y, c.y[k]) << "column " << k;
            EXPECT_EQ(plan->columns[k].rows, c.rows[k]) << "column " << k;
            EXPECT_EQ(plan->columns[k].piece.width, placed[k].width);
        }
    }
}

TEST(Planner, AcrossRefusesAnOutputWiderThanTheLimit)
{
    const std::vector<PngHeader> placed = {header(kMaxWidth / 2, 1), header(kMaxWidth / 2, 1)};
    // The two halves side by side, with no gap, are accepted.
    EXPECT_TRUE(planAcross(rgb8(1, 1), placed, layout(true, Size::First, 0, Align::Start)));
    // The same two columns with a one-pixel gap between them are refused.
    EXPECT_FALSE(planAcross(rgb8(1, 1), placed, layout(true, Size::First, 1, Align::Start)));
}

// Rows are one byte here, so a row is its value.
class Collect final : public RowOutput {
public:
    explicit Collect(std::size_t refuseAfter = SIZE_MAX) : m_refuseAfter(refuseAfter) {}
    // The single byte handed out is reused for every row; give copies its value at that moment.
    uint8_t* room() override { return &m_row; }
    bool give() override
    {
        // Refuses once refuseAfter rows have been kept, so Collect(3) keeps three rows and turns
        // down the fourth.
        if (rows.size() == m_refuseAfter)
            return false;
        rows.push_back(m_row);
        return true;
    }
    std::vector<uint8_t> rows;

private:
    uint8_t m_row = 0;
    std::size_t m_refuseAfter;
};

// Gives each row twice, the second time plus one: a stage that makes more rows.
class Twice final : public RowStage {
public:
    std::size_t outputBytes() const override { return 1; }
    bool take(const uint8_t* row, RowOutput& out) override
    {
        *out.room() = row[0];
        // A refused first copy is passed back at once, and the second copy is never offered.
        if (!out.give())
            return false;
        *out.room() = uint8_t(row[0] + 1);
        return out.give();
    }
};

// Holds every row back and gives them in reverse at the end, but the first:
// a stage that needs a whole entry and drops some of it.
class ReverseDropFirst final : public RowStage {
public:
    std::size_t outputBytes() const override { return 1; }
    bool take(const uint8_t* row, RowOutput&) override
    {
        // Nothing is given while rows arrive; each row waits for end.
        m_held.push_back(row[0]);
        return true;
    }
    bool end(RowOutput& out) override
    {
        // Counts down from the last held row and stops before index 0, which drops the first row.
        for (std::size_t k = m_held.size(); k-- > 1;) {
            *out.room() = m_held[k];
            if (!out.give())
                return false;
        }
        // Clearing lets the same stage start the next entry empty when it outlives a chain.
        m_held.clear();
        return true;
    }

private:
    std::vector<uint8_t> m_held;
};

TEST(StageChain, RowsPassEveryStageInOrderAndHeldRowsComeAtTheEnd)
{
    struct Case {
        const char* name;
        std::vector<int> stages; // 0: Twice, 1: ReverseDropFirst
        std::vector<uint8_t> expected;
    };
    // In "twice then held", Twice gives 10, 11, 20, 21, 30, 31; reversal drops the first, 10. In
    // "held then twice", the held 30 and 20 still pass through Twice at end, which shows that end
    // feeds later stages.
    const Case cases[] = {
        {"one stage", {0}, {10, 11, 20, 21, 30, 31}},
        {"twice twice", {0, 0}, {10, 11, 11, 12, 20, 21, 21, 22, 30, 31, 31, 32}},
        {"twice then held", {0, 1}, {31, 30, 21, 20, 11}},
        {"held then twice", {1, 0}, {30, 31, 20, 21}},
    };
    for (const Case& c : cases) {
        Collect out;
        StageChain chain(out);
        for (int s : c.stages)
            if (s == 0)
                chain.add(std::make_unique<Twice>());
            else
                chain.add(std::make_unique<ReverseDropFirst>());
        // Each loop value stands as a one-byte row, passed by address.
        for (uint8_t row : {10, 20, 30})
            ASSERT_TRUE(chain.take(&row)) << c.name;
        ASSERT_TRUE(chain.end()) << c.name;
        EXPECT_EQ(out.rows, c.expected) << c.name;
    }
}

TEST(StageChain, ARefusedRowStopsTheEntry)
{
    Collect out(3);
    StageChain chain(out);
    chain.add(std::make_unique<Twice>());
    const uint8_t rows[] = {1, 2};
    EXPECT_TRUE(chain.take(&rows[0]));
    EXPECT_FALSE(chain.take(&rows[1]));
    // Row 1 gives 1 and 2, and row 2 gives 2; its second copy, 3, is the fourth row and is
    // refused.
    EXPECT_EQ(out.rows, (std::vector<uint8_t>{1, 2, 2}));
}

// A stage kept from entry to entry sees each entry's rows through a new chain.
TEST(StageChain, AStageMayOutliveItsChain)
{
    ReverseDropFirst kept;
    Collect out;
    for (uint8_t first : {1, 5}) {
        StageChain chain(out);
        // The stage is added by reference, so it lives on after this chain and its rows reach the
        // next chain's end.
        chain.add(kept);
        for (uint8_t row = first; row < first + 3; ++row)
            ASSERT_TRUE(chain.take(&row));
        ASSERT_TRUE(chain.end());
    }
    // Each entry's first row (1 and 5) is dropped, and nothing from the first entry comes again.
    EXPECT_EQ(out.rows, (std::vector<uint8_t>{3, 2, 7, 6}));
}

} // namespace
} // namespace quorvel
