// Pair decisions for stitched screenshots on small row sets: bars at the same
// place, the shift, what proves an overlap; and which bits of a row count.
#include "join/stages/overlap_match.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace quorvel {
namespace {

constexpr uint32_t kWidth = 16; // under 40 columns: rows compared whole

Format greyFormat(uint32_t width, int depth = 8, int colourType = 0)
{
    Format f;
    f.width = width;
    f.height = 1;
    f.bitDepth = depth;
    f.colourType = colourType;
    f.rowBytes = rowBytesOf(f);
    return f;
}

// One letter a row: '.' blank, '-' a plain gradient, any other a busy row of its own.
std::vector<uint8_t> letterRow(char c)
{
    std::vector<uint8_t> row(kWidth);
    for (uint32_t x = 0; x < kWidth; ++x) {
        if (c == '.')
            row[x] = 200;
        else if (c == '-')
            row[x] = uint8_t(40 + 12 * x);
        else
            row[x] = uint8_t((x * 7 + unsigned(c) * 13) % 5 < 2 ? 30 : 220);
    }
    row[0] = c == '.' || c == '-' ? row[0] : uint8_t(c); // tells letters apart
    return row;
}

std::shared_ptr<const uint8_t> rowsOf(const std::string& letters)
{
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    for (char c : letters) {
        const std::vector<uint8_t> row = letterRow(c);
        bytes->insert(bytes->end(), row.begin(), row.end());
    }
    return {bytes, bytes->data()};
}

struct PairCase {
    const char* name;
    const char* a;
    const char* b;
    uint32_t aWritten;
    uint32_t header, footer;
    bool found;
    uint32_t shift, shared;
    bool addsNothing;
    bool ambiguous = false;
};

void PrintTo(const PairCase& c, std::ostream* os)
{
    *os << c.name;
}

class Pair : public ::testing::TestWithParam<PairCase> {};

TEST_P(Pair, IsDecidedByItsRows)
{
    const PairCase& c = GetParam();
    const RowLook look(greyFormat(kWidth));
    const ShotRows a(look, rowsOf(c.a), kWidth, uint32_t(std::strlen(c.a)), 0, kWidth);
    const ShotRows b(look, rowsOf(c.b), kWidth, uint32_t(std::strlen(c.b)), 0, kWidth);
    const PairMatch m = matchPair(a, b, c.aWritten);
    EXPECT_TRUE(m.sameWidth);
    EXPECT_EQ(m.header, c.header);
    EXPECT_EQ(m.footer, c.footer);
    ASSERT_EQ(m.found, c.found);
    EXPECT_EQ(m.ambiguous, c.ambiguous);
    if (c.found) {
        EXPECT_EQ(m.shift, c.shift);
        EXPECT_EQ(m.shared, c.shared);
        EXPECT_EQ(m.addsNothing, c.addsNothing);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Pair,
    ::testing::Values(
        PairCase{"scrolled_under_bars", "TTabcdefghijklFF", "TTcdefghijklmnFF", 0, 2, 2, true, 2, 10, false},
        PairCase{"no_bars", "abcdefghijkl", "efghijklmnop", 0, 0, 0, true, 4, 8, false},
        // Every second shift fits the repeating rows: none is taken.
        PairCase{"repeating_rows", "Tqrababababababab", "Tababababababababxy", 0, 1, 0, false, 0, 0, false, true},
        // Two shifts fit only over the last rows of the one before.
        PairCase{"repeat_at_the_end", "pqabcdefghijklmabcdefgh", "abcdefghijklmabcdefghrs", 0, 0, 0, false, 0, 0,
                 false, true},
        // A shift that fits all but one row does not make it ambiguous.
        PairCase{"near_repeat", "pqabcdefghijklmabcdefgx", "abcdefghijklmabcdefgxrs", 0, 0, 0, true, 2, 21, false},
        // A gap between paragraphs crossed by a rule: busy rows, but all one
        // row. That B starts and A ends in such a gap proves nothing.
        PairCase{"gap_crossed_by_a_rule", "abcdefghRRRRRRRRRRijklmnopRRRRRRRRRR",
                 "RRRRRRRRRRijklmnopRRRRRRRRRRqrstuvwx", 0, 0, 0, true, 8, 28, false},
        // Only a run of one row: no shift proves anything.
        PairCase{"rule_only", "abcdefghRRRRRRRRRRRR", "RRRRRRRRRRRRijklmnop", 0, 0, 0, false, 0, 0, false},
        // Blank rows meet blank rows at several shifts, but only one fits.
        PairCase{"blank_rows_at_the_top", "abcdefghijkl......mnopqrst......", "......mnopqrst......uvwxyz", 0, 0, 0,
                 true, 12, 20, false},
        PairCase{"taken_twice", "TTabcdefghijFF", "TTabcdefghijFF", 0, 0, 0, true, 0, 14, true},
        PairCase{"within_the_one_before", "TTabcdefghijklFF", "TTbcdefghijkFF", 0, 2, 2, true, 1, 10, true},
        // Blank and gradient rows agree at any shift and prove nothing.
        PairCase{"seven_busy_rows", "TTpqabcdefg...-....FF", "TTabcdefg...-....hijFF", 0, 2, 2, false, 0, 0, false},
        PairCase{"eight_busy_rows", "TTpqabcdefgh...-...FF", "TTabcdefgh...-...hijFF", 0, 2, 2, true, 2, 15, false},
        PairCase{"blank_only", "TTab..........FF", "TT..........cdFF", 0, 2, 2, false, 0, 0, false},
        // Bars of 10 and 9 rows leave 5 of 24: less than a quarter, so no bars.
        PairCase{"bars_leave_too_little", "ABCDEFGHIJpqrstKLMNOPQRS", "ABCDEFGHIJuvwxyKLMNOPQRS", 0, 0, 0, false, 0, 0,
                 false},
        PairCase{"bars_leave_a_quarter", "ABCDEFGHIJpqrstzKLMNOPQR", "ABCDEFGHIJuvwxyvKLMNOPQR", 0, 10, 8, false, 0,
                 0, false},
        PairCase{"no_shift_fits", "TTabcdefghijFF", "TTmnopqrstuvFF", 0, 2, 2, false, 0, 0, false},
        // The footer does not reach into rows already written: they stay content.
        PairCase{"footer_stops_at_written_rows", "TTabcdefghijklFFFF", "TTefghijklmnopFFFF", 16, 2, 2, false, 0, 0,
                 false},
        PairCase{"footer_below_written_rows", "TTabcdefghijklFFFF", "TTefghijklmnopFFFF", 14, 2, 4, true, 4, 8,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pair, OfOtherWidthsIsNeverMatched)
{
    const RowLook look(greyFormat(kWidth));
    const ShotRows a(look, rowsOf("abcdefghij"), kWidth, 10, 0, kWidth);
    const ShotRows b(look, rowsOf("abcdefghij"), kWidth, 10, 0, kWidth - 1);
    const PairMatch m = matchPair(a, b);
    EXPECT_FALSE(m.sameWidth);
    EXPECT_FALSE(m.found);
}

struct SpanCase {
    const char* name;
    int colourType, depth;
    uint32_t outputWidth, x, width; // the entry at x in the output
    uint32_t changed;               // the pixel that differs
    bool compared;
};

void PrintTo(const SpanCase& c, std::ostream* os)
{
    *os << c.name;
}

class Span : public ::testing::TestWithParam<SpanCase> {};

// Two rows differing in one pixel are told apart by hash and by bytes
// exactly when that pixel is compared.
TEST_P(Span, ComparesAllButTheMargins)
{
    const SpanCase& c = GetParam();
    const Format format = greyFormat(c.outputWidth, c.depth, c.colourType);
    const RowLook look(format);
    const RowLook::Span span = look.span(c.x, c.width);
    std::vector<uint8_t> a(format.rowBytes), b;
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = uint8_t(i * 37 + 11);
    b = a;
    const unsigned bits = format.bitsPerPixel();
    const uint64_t bit = uint64_t(c.changed) * bits;
    for (unsigned k = 0; k < bits; ++k)
        b[(bit + k) / 8] ^= uint8_t(0x80 >> ((bit + k) % 8));
    EXPECT_EQ(look.equal(a.data(), b.data(), span), !c.compared);
    EXPECT_EQ(look.hash(a.data(), span) == look.hash(b.data(), span), !c.compared);
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, Span,
    ::testing::Values(
        // 64 wide: 8 columns of margin at each side.
        SpanCase{"rgb_left_margin", 2, 8, 64, 0, 64, 7, false}, SpanCase{"rgb_first_compared", 2, 8, 64, 0, 64, 8, true},
        SpanCase{"rgb_last_compared", 2, 8, 64, 0, 64, 55, true},
        SpanCase{"rgb_right_margin", 2, 8, 64, 0, 64, 56, false},
        // 400 wide: width / 20 = 20 columns.
        SpanCase{"rgba16_wide_margin", 6, 16, 400, 0, 400, 19, false},
        SpanCase{"rgba16_wide_compared", 6, 16, 400, 0, 400, 20, true},
        SpanCase{"grey_narrow_whole", 0, 8, 39, 0, 39, 0, true},
        SpanCase{"grey_narrow_whole_right", 0, 8, 39, 0, 39, 38, true},
        // Pixels of the margin sharing a byte with compared ones.
        SpanCase{"grey1_margin_in_shared_byte", 0, 1, 200, 0, 200, 9, false},
        SpanCase{"grey1_compared_in_shared_byte", 0, 1, 200, 0, 200, 10, true},
        SpanCase{"grey1_right_compared", 0, 1, 200, 0, 200, 189, true},
        SpanCase{"grey1_right_margin_in_shared_byte", 0, 1, 200, 0, 200, 190, false},
        SpanCase{"palette2_margin_in_shared_byte", 3, 2, 200, 0, 200, 9, false},
        SpanCase{"palette2_compared_in_shared_byte", 3, 2, 200, 0, 200, 10, true},
        // An entry placed further in, and one cut at the output's edge.
        SpanCase{"placed_left_margin", 2, 8, 200, 20, 100, 27, false},
        SpanCase{"placed_compared", 2, 8, 200, 20, 100, 28, true},
        SpanCase{"placed_right_margin", 2, 8, 200, 20, 100, 112, false},
        SpanCase{"cut_last_pixel", 2, 8, 200, 0, 300, 199, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlainCase {
    const char* name;
    int colourType, depth;
    std::vector<uint8_t> row; // stored bytes
    bool plain;
};

void PrintTo(const PlainCase& c, std::ostream* os)
{
    *os << c.name;
}

class Plain : public ::testing::TestWithParam<PlainCase> {};

TEST_P(Plain, AllowsTwentyFiveLevelsBetweenNeighbours)
{
    const PlainCase& c = GetParam();
    const int channels = channelsOf(c.colourType);
    const uint32_t width = uint32_t(c.row.size() * 8 / (channels * c.depth));
    Format format = greyFormat(width, c.depth, c.colourType);
    if (c.colourType == 3) {
        // Index 0 and 1 alike, 2 far off; 3 differs from 0 only in its alpha.
        format.palette = {100, 100, 100, 120, 110, 90, 0, 0, 255, 100, 100, 100};
        format.transparency = {255, 255, 255, 200};
    }
    const RowLook look(format);
    EXPECT_EQ(look.plain(c.row.data(), look.span(0, width)), c.plain);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Plain,
    ::testing::Values(PlainCase{"rgb8_steps_of_25", 2, 8, {0, 0, 0, 25, 10, 5, 50, 35, 30}, true},
                      PlainCase{"rgb8_step_of_26_in_blue", 2, 8, {0, 0, 0, 25, 10, 31}, false},
                      PlainCase{"grey_alpha8_alpha_jumps", 4, 8, {50, 255, 50, 0}, false},
                      // 16 bits by the high byte: 0x1900 to 0x32ff is 25 levels.
                      PlainCase{"grey16_high_byte", 0, 16, {0x19, 0x00, 0x32, 0xff, 0x19, 0x80}, true},
                      PlainCase{"grey16_low_byte_ignored", 0, 16, {0x10, 0x00, 0x10, 0xff}, true},
                      PlainCase{"grey16_26_levels", 0, 16, {0x10, 0xff, 0x2a, 0x00}, false},
                      // Four bits: one level is 17 at 8 bits, two are 34.
                      PlainCase{"grey4_one_level", 0, 4, {0x12, 0x32}, true},
                      PlainCase{"grey4_two_levels", 0, 4, {0x13}, false},
                      PlainCase{"grey1_any_change", 0, 1, {0x7f}, false},
                      PlainCase{"grey1_even", 0, 1, {0xff}, true},
                      PlainCase{"palette_near_colours", 3, 8, {0, 1, 0, 1}, true},
                      PlainCase{"palette_far_colour", 3, 8, {0, 1, 2}, false},
                      PlainCase{"palette_alpha_differs", 3, 8, {0, 3}, false},
                      PlainCase{"palette2_near_colours", 3, 2, {0x14}, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct MarginCase {
    const char* name;
    std::array<uint8_t, 3> after;      // the colour from pixel `from` on, (1, 2, 4) before it
    uint32_t from;
    std::vector<uint8_t> transparency; // an RGB colour key, if any
    bool plain;
};

void PrintTo(const MarginCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlainMargins : public ::testing::TestWithParam<MarginCase> {};

// RGB rows 64 wide are compared from pixel 8 to 55: a step or a keyed pixel
// counts only there.
TEST_P(PlainMargins, LeaveOutTheEdgeColumns)
{
    const MarginCase& c = GetParam();
    Format format = greyFormat(64, 8, 2);
    format.transparency = c.transparency;
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < 64; ++x) {
        const std::array<uint8_t, 3> before = {1, 2, 4};
        const auto& p = x < c.from ? before : c.after;
        row.insert(row.end(), p.begin(), p.end());
    }
    const RowLook look(format);
    EXPECT_EQ(look.plain(row.data(), look.span(0, 64)), c.plain);
}

constexpr std::array<uint8_t, 3> kWhite = {255, 255, 255}, kNear = {1, 2, 3};
const std::vector<uint8_t> kKey = {0, 1, 0, 2, 0, 3};

INSTANTIATE_TEST_SUITE_P(Rows, PlainMargins,
                         ::testing::Values(MarginCase{"step_in_the_left_margin", kWhite, 8, {}, true},
                                           MarginCase{"step_at_the_first_compared", kWhite, 9, {}, false},
                                           MarginCase{"step_at_the_last_compared", kWhite, 55, {}, false},
                                           MarginCase{"step_in_the_right_margin", kWhite, 56, {}, true},
                                           MarginCase{"near_colour", kNear, 20, {}, true},
                                           MarginCase{"keyed_colour_is_transparent", kNear, 20, kKey, false},
                                           MarginCase{"keyed_colour_in_the_margin", kNear, 56, kKey, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvel
