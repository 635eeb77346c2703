// Plain rows in every kind of format, where pages end, and how pages are named.
#include "join/sinks/page_cuts.h"
#include "join/sinks/page_names.h"
#include "join/stages/plain_row.h"
#include "tests/support/png_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace quorvel {
namespace {

// Builds a one-row Format, since the plain-row checks look at a single row at a time.
// rowBytesOf(f) reads width, bit depth and colour type, so it must run after they are set. Palette
// and tRNS are moved in as given, with no check against the colour type.
Format format(uint32_t width, int bitDepth, int colourType, std::vector<uint8_t> palette = {},
              std::vector<uint8_t> transparency = {})
{
    Format f;
    f.width = width;
    f.height = 1;
    f.bitDepth = bitDepth;
    f.colourType = colourType;
    f.rowBytes = rowBytesOf(f);
    f.palette = std::move(palette);
    f.transparency = std::move(transparency);
    return f;
}

// An 8-bit row of `pixels` pixels of `channels` samples, all `fill`, with
// pixel `at` set to `pixel`.
std::vector<uint8_t> row8(std::size_t pixels, std::vector<uint8_t> fill, std::size_t at, std::vector<uint8_t> pixel)
{
    std::vector<uint8_t> row;
    for (std::size_t x = 0; x < pixels; ++x) {
        // If `at` is past the last pixel, every pixel is `fill`. `fill` and `pixel` must have the
        // same length, or the row no longer matches rowBytes, which both parameterised tests
        // assert first.
        const auto& p = x == at ? pixel : fill;
        row.insert(row.end(), p.begin(), p.end());
    }
    return row;
}

// `tolerance` is the largest step between neighbouring pixels still taken as plain. `plain` is the
// expected verdict at that tolerance.
struct PlainCase {
    std::string name;
    Format format;
    std::vector<uint8_t> row;
    unsigned tolerance;
    bool plain;
};

std::vector<PlainCase> plainCases()
{
    // The palette's tRNS gives entries 0 to 2 full alpha and entry 3 zero. So index 3 has the same
    // colour as index 0 but shows as transparent.
    const auto rgba = format(40, 8, 6);
    const auto rgb = format(40, 8, 2);
    const auto palette = format(4, 8, 3, {0, 0, 0, 10, 10, 10, 200, 0, 0, 0, 0, 0}, {255, 255, 255, 0});
    // Worked edges: 125 against 100 is a step of 25, plain at 25, and 126 is not. Grey1 0x0F holds
    // pixels 0,0,0,0,1,1,1,1, a step of 255. Grey4 0x01 holds levels 0 and 1, which scale to 0 and
    // 17. Grey2 0b00010000 holds 0,1,0,0, a step of 85. In grey16_key the key 0x0102 hides pixel
    // 0, although pixel 1 (0x0103) differs only in the low byte. The key is therefore matched on
    // all 16 bits, while steps are judged on the high byte.
    return {
        {"rgba_step_of_25_at_25", rgba, row8(40, {100, 100, 100, 255}, 17, {125, 100, 100, 255}), 25, true},
        {"rgba_step_of_26_at_25", rgba, row8(40, {100, 100, 100, 255}, 17, {100, 100, 126, 255}), 25, false},
        {"rgba_step_of_26_at_26", rgba, row8(40, {100, 100, 100, 255}, 17, {100, 100, 126, 255}), 26, true},
        {"rgba_alpha_only", rgba, row8(40, {0, 0, 0, 0}, 3, {0, 0, 0, 40}), 25, false},
        // Samples are compared with the same sample of the next pixel, not the next byte.
        {"rgba_channels_far_apart", rgba, row8(40, {0, 255, 0, 255}, 0, {0, 255, 0, 255}), 25, true},
        {"rgba_last_pixel", rgba, row8(40, {9, 9, 9, 9}, 39, {9, 9, 9, 200}), 25, false},
        {"rgb_step_in_the_tail", rgb, row8(40, {50, 50, 50}, 38, {50, 90, 50}), 25, false},
        {"rgb_step_in_the_middle", rgb, row8(40, {50, 50, 50}, 21, {50, 50, 10}), 25, false},
        {"rgb_zero_tolerance_flat", rgb, row8(40, {7, 8, 9}, 0, {7, 8, 9}), 0, true},
        {"rgb_zero_tolerance_step", rgb, row8(40, {7, 8, 9}, 5, {7, 8, 10}), 0, false},
        // A gradient: each neighbour close, the ends far apart.
        {"grey_gradient", format(5, 8, 0), {0, 20, 40, 60, 80}, 25, true},
        {"grey_alpha_alpha_step", format(3, 8, 4), {10, 255, 10, 255, 10, 200}, 25, false},
        {"one_pixel_wide", format(1, 8, 2), {0, 0, 0}, 0, true},
        // 16 bits by the high byte.
        {"rgb16_low_bytes_only", format(2, 16, 2), {1, 0, 1, 0, 1, 0, 1, 255, 1, 255, 1, 255}, 0, true},
        {"rgb16_high_byte_26", format(2, 16, 2), {1, 0, 1, 0, 1, 0, 1, 0, 27, 0, 1, 0}, 25, false},
        {"rgba16_alpha_high_byte", format(2, 16, 6), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 99, 0}, 25, false},
        // Palettes by colour and tRNS alpha.
        {"palette_same_colour_other_index", palette, {0, 3, 0, 3}, 0, false},
        {"palette_near_colours", palette, {0, 1, 1, 0}, 10, true},
        {"palette_far_colour", palette, {0, 2, 0, 0}, 25, false},
        {"palette_4bit_near", format(4, 4, 3, {0, 0, 0, 5, 5, 5}), {0x01, 0x10}, 5, true},
        {"palette_index_past_the_end_is_black", format(2, 8, 3, {0, 0, 0}), {0, 7}, 0, true},
        // Sub-8-bit grey scaled to 0..255.
        {"grey1_black_white_at_254", format(8, 1, 0), {0x0F}, 254, false},
        {"grey1_black_white_at_255", format(8, 1, 0), {0x0F}, 255, true},
        {"grey4_one_level_is_17", format(2, 4, 0), {0x01}, 17, true},
        {"grey4_two_levels_are_34", format(2, 4, 0), {0x02}, 25, false},
        {"grey2_one_level_is_85", format(4, 2, 0), {0b00010000}, 84, false},
        // A colour key makes its pixels transparent.
        {"grey_key_next_to_near_grey", format(3, 8, 0, {}, {0, 100}), {101, 100, 101}, 25, false},
        {"rgb_key_next_to_near_colour", format(2, 8, 2, {}, {0, 1, 0, 2, 0, 3}), {1, 2, 3, 1, 2, 4}, 25, false},
        {"rgb_key_elsewhere", format(2, 8, 2, {}, {0, 9, 0, 9, 0, 9}), {1, 2, 3, 1, 2, 4}, 25, true},
        {"grey16_key", format(2, 16, 0, {}, {1, 2}), {1, 2, 1, 3}, 25, false},
    };
}

class PlainRow : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainRow, IsToldByNeighbouringPixels)
{
    const PlainCase& c = GetParam();
    // A case whose bytes do not fit its format would read past the row or leave bytes unread, so
    // it stops here rather than giving a verdict.
    ASSERT_EQ(c.row.size(), c.format.rowBytes);
    const PlainRows rows(c.format, c.tolerance);
    // plain() gives the verdict at the tolerance the PlainRows was built with. level() gives the
    // largest neighbour step, independent of tolerance.
    EXPECT_EQ(rows.plain(c.row.data()), c.plain);
    // How busy the row is tells the same at every tolerance: the cases sit on its edge.
    EXPECT_EQ(rows.level(c.row.data()) <= c.tolerance, c.plain) << "level " << rows.level(c.row.data());
}

// Test names come from each case's name, so every name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Formats, PlainRow, ::testing::ValuesIn(plainCases()),
                         [](const auto& info) { return info.param.name; });

struct PlainSpanCase {
    std::string name;
    Format format;
    std::vector<uint8_t> row;
    // `first` and `count` are in pixels, not bytes. A span may reach past the row or start beyond
    // it.
    uint32_t first, count;
    bool plain;
};

// Lets gtest print a failing case by its name instead of dumping its row bytes.
void PrintTo(const PlainSpanCase& c, std::ostream* os)
{
    *os << c.name;
}

// Rows with one sharp step or keyed pixel, judged over part of their width.
std::vector<PlainSpanCase> plainSpanCases()
{
    const auto rgb = format(40, 8, 2);
    // Black, then white from pixel `x` on.
    auto whiteFrom = [](std::size_t x) {
        std::vector<uint8_t> row(40 * 3, 0);
        std::fill(row.begin() + std::ptrdiff_t(3 * x), row.end(), uint8_t(255));
        return row;
    };
    // With rgbStep5, span 5+35 covers pixels 5 to 39 and is plain, while 4+36 takes in pixel 4 and
    // is not. With rgbStep36, span 0+36 stops at pixel 35 and is plain, while 0+37 reaches pixel
    // 36 and is not.
    const auto rgbStep5 = whiteFrom(5), rgbStep36 = whiteFrom(36);
    const auto grey1 = format(16, 1, 0);
    const std::vector<uint8_t> grey1Step10 = {0x00, 0x3F}; // black up to pixel 9
    const auto rgba16 = format(5, 16, 6);
    std::vector<uint8_t> rgba16Step3(40, 0);
    rgba16Step3[3 * 8 + 6] = rgba16Step3[4 * 8 + 6] = 200; // alpha from pixel 3 on, high byte
    // The key hides grey 100, at pixel 1 only. A span that holds that pixel is not plain, even as
    // its first pixel. A span starting at pixel 2 never sees it.
    const auto keyed = format(6, 8, 0, {}, {0, 100});
    const std::vector<uint8_t> keyAt1 = {101, 100, 101, 101, 101, 101};
    return {
        // Byte by byte.
        {"bytes_step_left_of_the_span", rgb, rgbStep5, 5, 35, true},
        {"bytes_step_at_the_span_start", rgb, rgbStep5, 4, 36, false},
        {"bytes_step_right_of_the_span", rgb, rgbStep36, 0, 36, true},
        {"bytes_step_at_the_span_end", rgb, rgbStep36, 0, 37, false},
        {"bytes_step_in_a_block_of_64", rgb, rgbStep5, 3, 30, false},
        {"bytes_span_past_the_row", rgb, rgbStep36, 30, 100, false},
        {"bytes_span_beyond_the_row", rgb, rgbStep36, 45, 10, true},
        {"bytes_one_pixel", rgb, rgbStep5, 4, 1, true},
        // Pixel by pixel, within shared bytes.
        {"grey1_step_left_of_the_span", grey1, grey1Step10, 10, 6, true},
        {"grey1_step_at_the_span_start", grey1, grey1Step10, 9, 7, false},
        {"grey1_step_right_of_the_span", grey1, grey1Step10, 2, 8, true},
        {"rgba16_step_left_of_the_span", rgba16, rgba16Step3, 3, 2, true},
        {"rgba16_step_at_the_span_end", rgba16, rgba16Step3, 0, 4, false},
        {"key_left_of_the_span", keyed, keyAt1, 2, 4, true},
        {"key_within_the_span", keyed, keyAt1, 1, 5, false},
    };
}

class PlainSpan : public ::testing::TestWithParam<PlainSpanCase> {};

TEST_P(PlainSpan, LooksOnlyAtItsPixels)
{
    const PlainSpanCase& c = GetParam();
    ASSERT_EQ(c.row.size(), c.format.rowBytes);
    // The same tolerance serves every span case: each step is black to white or a hidden pixel, so
    // the verdict depends only on which pixels the span holds.
    EXPECT_EQ(PlainRows(c.format, kDefaultCutTolerance).plain(c.row.data(), c.first, c.count), c.plain);
}

INSTANTIATE_TEST_SUITE_P(Formats, PlainSpan, ::testing::ValuesIn(plainSpanCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------

struct Page {
    // `rows` is the page's length and `cut` how it ended. Last marks the final page of the strip.
    uint64_t rows;
    PageCut cut;
    bool operator==(const Page& o) const { return rows == o.rows && cut == o.cut; }
};

std::ostream& operator<<(std::ostream& out, const Page& p)
{
    // One letter per kind of cut keeps a mismatched page list readable in a failure message. Any
    // kind other than the first three prints as "l".
    return out << p.rows
               << (p.cut == PageCut::Plain ? "p" : p.cut == PageCut::LeastBusy ? "b" : p.cut == PageCut::Hard ? "h" : "l");
}

// Levels up to this value count as plain rows, matching the plain test the cases are written for.
constexpr unsigned kTolerance = 25;

// Runs the decider over a strip of rows as busy as `levels` says (plain up to
// 25), and checks that it never holds more than a page.
std::vector<Page> cut(const std::vector<unsigned>& levels, uint32_t pageRows, bool exact)
{
    // Pages are rebuilt from the decider's steps. A step adds rows to the open page, a step that
    // ends closes it with its cut, and a new page opens as Last until told otherwise.
    PageCuts cuts(pageRows, exact);
    std::vector<Page> pages;
    bool open = false;
    auto collect = [&] {
        for (const auto& step : cuts.take()) {
            if (!open)
                pages.push_back({0, PageCut::Last});
            open = true;
            pages.back().rows += step.rows;
            if (step.ends) {
                pages.back().cut = step.cut;
                open = false;
            }
        }
    };
    // The decider says how much it needs about each row. The level is given only when it asks for
    // it, and with Nothing the plain flag passed is false whatever the row holds.
    for (unsigned level : levels) {
        switch (cuts.need()) {
        case PageCuts::Need::Nothing: cuts.add(false); break;
        case PageCuts::Need::Plain: cuts.add(level <= kTolerance); break;
        case PageCuts::Need::Level: cuts.add(level <= kTolerance, level); break;
        }
        // Steps are drained after every row, so held() afterwards counts only rows still
        // undecided, and that must never exceed a page.
        collect();
        EXPECT_LE(cuts.held(), pageRows) << "held too many rows";
    }
    // finish() must release every held row and end the last page. An empty strip yields no pages
    // at all.
    cuts.finish();
    collect();
    EXPECT_EQ(cuts.held(), 0u);
    EXPECT_FALSE(open) << "the last page did not end";
    return pages;
}

// `rows` busy rows (255), plain (0) at the listed rows (from 0).
std::vector<unsigned> strip(std::size_t rows, std::vector<std::size_t> plainAt = {})
{
    std::vector<unsigned> levels(rows, 255);
    for (std::size_t r : plainAt)
        levels[r] = 0;
    return levels;
}

// `rows` busy rows (255), with the listed rows as busy as given.
std::vector<unsigned> busy(std::size_t rows, std::vector<std::pair<std::size_t, unsigned>> at)
{
    std::vector<unsigned> levels(rows, 255);
    for (const auto& [row, level] : at)
        levels[row] = level;
    return levels;
}

struct CutCase {
    std::string name;
    std::vector<unsigned> levels;
    uint32_t pageRows;
    bool exact;
    std::vector<Page> pages;
};

// Short names keep the expected page lists in the table on one line each.
constexpr PageCut P = PageCut::Plain, B = PageCut::LeastBusy, Hd = PageCut::Hard, L = PageCut::Last;

// Pages of 8 rows: the last quarter is rows 6 and 7 of a page.
std::vector<CutCase> cutCases()
{
    // Worked case: in plain_row_in_the_last_quarter the plain row 6 ends the first page after 7
    // rows. The second page, rows 7 to 14, has only busy rows in its last quarter. They tie, the
    // lower one wins, and the page takes 8 rows. The 5 rows left fit in one last page.
    return {
        {"fits_in_one_page", strip(8, {6}), 8, false, {{8, L}}},
        {"plain_row_in_the_last_quarter", strip(20, {6}), 8, false, {{7, P}, {8, B}, {5, L}}},
        {"plain_row_on_its_edge", strip(20, {3, 6, 12}), 8, false, {{7, P}, {8, B}, {5, L}}},
        {"plain_row_just_above_it", strip(20, {5}), 8, false, {{8, B}, {8, B}, {4, L}}},
        {"lowest_plain_row_wins", strip(20, {6, 7, 14}), 8, false, {{8, P}, {7, P}, {5, L}}},
        {"plain_row_of_the_next_page", strip(20, {8}), 8, false, {{8, B}, {8, B}, {4, L}}},
        {"rest_of_a_quarter_is_not_tiny", strip(10), 8, false, {{8, B}, {2, L}}},
        // No plain row in the last quarter: after its least busy row.
        {"least_busy_row", busy(20, {{6, 30}, {7, 60}}), 8, false, {{7, B}, {8, B}, {5, L}}},
        {"least_busy_lowest_on_a_tie", busy(30, {{9, 30}, {10, 30}, {11, 40}}), 12, false,
         {{11, B}, {12, B}, {7, L}}},
        {"least_busy_never_past_a_page", busy(20, {{6, 90}, {8, 26}, {9, 0}}), 8, false, {{7, B}, {8, B}, {5, L}}},
        {"least_busy_only_in_the_last_quarter", busy(20, {{5, 26}, {6, 200}}), 8, false, {{7, B}, {8, B}, {5, L}}},
        {"plain_beats_less_busy", busy(20, {{6, 25}, {7, 26}}), 8, false, {{7, P}, {8, B}, {5, L}}},
        // Too few rows left for a last page of a quarter: the last two share.
        {"shared_half_way", strip(9), 8, false, {{4, Hd}, {5, L}}},
        {"shared_on_a_plain_row", strip(9, {5}), 8, false, {{6, P}, {3, L}}},
        // The last quarter's plain row would leave one row: sharing takes the
        // lowest plain row that leaves a quarter.
        {"shared_below_the_normal_cut", strip(9, {4, 6, 7}), 8, false, {{7, P}, {2, L}}},
        {"shared_lowest_plain_row", strip(16, {6, 11, 13, 14}), 8, false, {{7, P}, {7, P}, {2, L}}},
        // Any plain row that keeps both pages within 8 rows and the last at 2.
        {"shared_on_a_plain_row_high_up", strip(9, {2, 7}), 8, false, {{3, P}, {6, L}}},
        {"shared_on_the_first_row", strip(9, {0, 8}), 8, false, {{1, P}, {8, L}}},
        {"shared_not_above_a_full_last_page", strip(14, {0}), 12, false, {{7, Hd}, {7, L}}},
        {"shared_after_earlier_pages", strip(17, {13}), 8, false, {{8, B}, {6, P}, {3, L}}},
        {"shared_first_page_up_to_a_full_one", strip(11, {7}), 8, false, {{8, P}, {3, L}}},
        {"exact_ignores_plain_rows", strip(20, {6}), 8, true, {{8, Hd}, {8, Hd}, {4, L}}},
        {"exact_keeps_a_tiny_last_page", strip(17), 8, true, {{8, Hd}, {8, Hd}, {1, L}}},
        {"exact_whole_pages", strip(16), 8, true, {{8, Hd}, {8, L}}},
        {"one_row_pages", strip(3, {0, 1}), 1, false, {{1, Hd}, {1, Hd}, {1, L}}},
        {"too_short_for_a_quarter", strip(7, {0, 1, 2}), 3, false, {{3, Hd}, {3, Hd}, {1, L}}},
        {"four_row_pages", strip(9, {3, 6}), 4, false, {{4, P}, {4, B}, {1, L}}},
        {"empty_strip", strip(0), 8, false, {}},
    };
}

class PageEnd : public ::testing::TestWithParam<CutCase> {};

TEST_P(PageEnd, FollowsTheCutRules)
{
    const CutCase& c = GetParam();
    EXPECT_EQ(cut(c.levels, c.pageRows, c.exact), c.pages);
}

INSTANTIATE_TEST_SUITE_P(Strips, PageEnd, ::testing::ValuesIn(cutCases()),
                         [](const auto& info) { return info.param.name; });

// The rules applied to a whole strip known in advance.
std::vector<Page> cutWhole(const std::vector<unsigned>& levels, uint64_t h, bool exact)
{
    // `q` is the last quarter of a page, rounded down. For pages of fewer than 4 rows it is 0, so
    // every cut falls exactly at a page, as one_row_pages and too_short_for_a_quarter expect.
    const uint64_t q = h / 4, n = levels.size();
    auto plain = [&](uint64_t row) { return levels[row] <= kTolerance; };
    std::vector<Page> pages;
    uint64_t s = 0;
    // A remainder of at most one page becomes the Last page, so a strip of up to `h` rows gives a
    // single page.
    while (n - s > h) {
        const uint64_t left = n - s;
        Page page{h, PageCut::Hard};
        if (!exact && q > 0) {
            page = {0, PageCut::LeastBusy};
            // Candidate lengths run over the last quarter, h - q + 1 to h, which is 7 and 8 for h
            // = 8. Using <= makes the later row win a tie, so with levels 30, 30, 40 at lengths 10
            // to 12 the page takes 11 rows.
            for (uint64_t l = h - q + 1; l <= h; ++l)
                if (page.rows == 0 || levels[s + l - 1] <= levels[s + page.rows - 1])
                    page.rows = l;
            // A plain row beats any least busy one. Among plain rows the loop keeps the last, so
            // the cut falls as low in the page as it can.
            for (uint64_t l = h - q + 1; l <= h; ++l)
                if (plain(s + l - 1))
                    page = {l, PageCut::Plain};
        }
        // If the chosen cut would leave fewer than `q` rows, the rest is split over two pages. The
        // first takes the largest plain row that keeps both pages within `h` rows and the last at
        // `q` or more. Failing that, it takes half, rounded down. Here `left` exceeds `h`, which
        // is at least `q`, so `left - q` cannot wrap.
        if (!exact && q > 0 && left - page.rows < q) {
            Page first{left / 2, PageCut::Hard};
            // The lower bound is at least 1, so the unsigned `--l` stops at 0 and never wraps. For
            // strip(14, {0}) with h = 12 the range is 11 down to 2, so plain row 0 is never chosen
            // and the split is 7 and 7.
            for (uint64_t l = std::min(h, left - q); l >= std::max<uint64_t>(left - h, 1); --l)
                if (plain(s + l - 1)) {
                    first = {l, PageCut::Plain};
                    break;
                }
            pages.push_back(first);
            s += first.rows;
            break;
        }
        pages.push_back(page);
        s += page.rows;
    }
    if (s < n)
        pages.push_back({n - s, PageCut::Last});
    return pages;
}

// Random strips of every length up to a few pages, for small and odd page
// sizes, against the rules applied to the whole strip at once; few levels, so
// that ties are common.
TEST(PageEnd, AsRowsArriveIsAsIfTheStripWereKnown)
{
    // A fixed seed makes every run draw the same strips, so a failure can be repeated.
    std::mt19937 random(7);
    for (uint32_t h : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 13u, 40u, 101u})
        for (double density : {0.0, 0.05, 0.3, 0.9})
            for (int round = 0; round < 30; ++round) {
                std::bernoulli_distribution isPlain(density);
                // Busy levels span only 26 to 29, all above the tolerance, so least-busy ties are
                // frequent.
                std::uniform_int_distribution<unsigned> busyLevel(26, 29);
                // Lengths from 0 to 5h + 3 include the empty strip and remainders of every size up
                // to several pages.
                std::vector<unsigned> levels(std::uniform_int_distribution<std::size_t>(0, 5 * h + 3)(random));
                for (auto& level : levels)
                    level = isPlain(random) ? 0 : busyLevel(random);
                for (bool exact : {false, true})
                    ASSERT_EQ(cut(levels, h, exact), cutWhole(levels, h, exact))
                        << "pages of " << h << ", " << levels.size() << " rows, exact " << exact;
            }
}

// ---------------------------------------------------------------------------

struct NameCase {
    // `count` sets the number's width: at least three digits, or as many as `count` has, so 1000
    // pages give 0001. The number goes before a final .png of the last path component, matched in
    // any case. Otherwise it is appended, as for a bare ".png" or a trailing "/".
    std::string output;
    uint64_t number, count;
    std::string name;
};

class PageName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PageName, PutsTheNumberBeforeThePngExtension)
{
    const NameCase& c = GetParam();
    // Names are built from the output path alone: a directory named sub.png or a "%" in the name
    // is kept as written.
    EXPECT_EQ(PageNames(c.output).name(c.number, c.count), c.name);
}

INSTANTIATE_TEST_SUITE_P(Names, PageName,
                         ::testing::Values(NameCase{"ch.png", 1, 7, "ch-001.png"},
                                           NameCase{"Ch.PNG", 2, 7, "Ch-002.PNG"},
                                           NameCase{"a.pNg", 3, 7, "a-003.pNg"},
                                           NameCase{"strip", 1, 1, "strip-001"},
                                           NameCase{"ch.png", 999, 999, "ch-999.png"},
                                           NameCase{"ch.png", 1, 1000, "ch-0001.png"},
                                           NameCase{"ch.png", 1000, 1000, "ch-1000.png"},
                                           NameCase{"ch.png", 42, 123456, "ch-000042.png"},
                                           NameCase{"out/sub.png/x.png", 5, 9, "out/sub.png/x-005.png"},
                                           NameCase{"/abs/ch.png", 5, 9, "/abs/ch-005.png"},
                                           NameCase{"x.png.bak", 1, 2, "x.png.bak-001"},
                                           NameCase{"x.jpg", 1, 2, "x.jpg-001"},
                                           NameCase{".png", 1, 2, ".png-001"},
                                           NameCase{"a.png", 1, 2, "a-001.png"},
                                           NameCase{"100% %d page.png", 1, 2, "100% %d page-001.png"},
                                           NameCase{"dir/", 1, 2, "dir/-001"}));

// The files are written empty, since only their names are looked at.
TEST(PageName, FindsOnlyPagesLeftFromAnEarlierRun)
{
    test::TempDir dir;
    for (const char* name : {"x-001.png", "x-007.png", "x-008.png", "x-009.png", "x-0001.png", "x-01.png",
                             "x-000.png", "x-00a.png", "x-008.PNG", "y-008.png", "x-010.png.old", "xx-012.png"})
        test::writeFile(dir.file(name), {});
    const PageNames names(dir.file("x.png"));
    // With 7 pages at three digits, x-001 and x-007 are names of the new run and are not listed.
    // x-0001 has another width and is listed. Wrong digits, zero, another stem, another extension
    // case or a longer suffix never match. Results come in name order.
    EXPECT_EQ(names.leftOver(7),
              (std::vector<std::string>{dir.file("x-0001.png"), dir.file("x-008.png"), dir.file("x-009.png")}));
    // With 1000 pages the width is four, so x-0001 is page 1 of the new run, and all the
    // three-digit pages become left over.
    EXPECT_EQ(names.leftOver(1000), (std::vector<std::string>{dir.file("x-001.png"), dir.file("x-007.png"),
                                                              dir.file("x-008.png"), dir.file("x-009.png")}));
}

} // namespace
} // namespace quorvel
