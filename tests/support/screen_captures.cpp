/*
 * Builds synthetic pages and window shots of them, and the rows a stitcher should produce from
 * those shots. Pages are rows of 8-bit RGB or RGBA bytes. capture copies a run of page rows
 * between fixed toolbar and status bar rows and paints a scroll bar whose thumb moves with the
 * scroll. stitched and piecesRows predict the joined output straight from the page rows, which
 * carry no scroll bar. firstDifference therefore leaves the bar's columns out of its comparison.
 */
#include "tests/support/screen_captures.h"

#include <algorithm>

namespace quorvel::test {

namespace {

struct Rgba {
    uint8_t r, g, b, a;
};

// On RGBA pages the paper has an alpha of 230, so unlinked areas are not fully opaque; RGB pages
// drop alpha.
constexpr Rgba kPaper{246, 246, 240, 230}, kInk{40, 44, 52, 255};
constexpr Rgba kTrack{220, 220, 220, 255}, kThumb{120, 120, 120, 255};
constexpr uint32_t kLinePitch = 14;

int channels(int colourType)
{
    // Any colour type other than 6 is treated as 3-channel RGB.
    return colourType == 6 ? 4 : 3;
}

void put(std::vector<uint8_t>& row, int colourType, uint32_t x, Rgba c)
{
    // No bounds check is made: x must be below the row's width in pixels.
    uint8_t* p = row.data() + std::size_t(x) * channels(colourType);
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    if (colourType == 6)
        p[3] = c.a;
}

std::vector<uint8_t> filled(uint32_t width, int colourType, Rgba c)
{
    std::vector<uint8_t> row(std::size_t(width) * channels(colourType));
    for (uint32_t x = 0; x < width; ++x)
        put(row, colourType, x, c);
    return row;
}

uint32_t nextRandom(uint32_t& state)
{
    // A 32-bit xorshift with shifts 13, 17 and 5; a state of zero stays zero.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Window furniture: the same in every shot, busy enough to be told from paper.
std::vector<uint8_t> barRow(uint32_t width, int colourType, uint32_t y, uint8_t tone)
{
    // Stripes 5 columns wide repeat every 16 columns and shift 3 columns per row, so they slant.
    // Callers pass tones of 60 and 110, which keeps tone + 30 within a byte.
    std::vector<uint8_t> row = filled(width, colourType, {tone, uint8_t(tone + 30), 170, 255});
    for (uint32_t x = 0; x < width; ++x)
        if ((x + 3 * y) % 16 < 5)
            put(row, colourType, x, {250, uint8_t(200 - 4 * y), 40, 255});
    return row;
}

} // namespace

Page makePage(uint32_t width, uint32_t height, int colourType, const std::vector<std::pair<uint32_t, uint32_t>>& blank,
              unsigned seed)
{
    Page page;
    page.width = width;
    page.colourType = colourType;
    // On pages wider than 12 pixels the last 10 columns stay paper; narrower pages are inked up to
    // the edge.
    const uint32_t textEnd = width > 12 ? width - 10 : width;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row = filled(width, colourType, kPaper);
        const bool inBlank = std::any_of(blank.begin(), blank.end(),
                                         [y](const auto& range) { return y >= range.first && y < range.second; });
        const uint32_t lineRow = y % kLinePitch;
        // Within each 14-row pitch, rows 2 to 11 carry text. Rows 0, 1, 12 and 13 stay paper, as
        // does every row inside a blank range.
        if (!inBlank && lineRow >= 2 && lineRow < 12) {
            // The seed and the row number choose the state, so the same arguments always give the
            // same page. The first four draws are discarded.
            uint32_t state = (seed * 2654435761u) ^ (y * 40503u + 1);
            for (int warm = 0; warm < 4; ++warm)
                nextRandom(state);
            for (uint32_t x = 3; x < textEnd; ++x)
                if (nextRandom(state) % 5 < 2)
                    put(row, colourType, x, kInk);
            // Ink beside paper in the middle, whatever the draw gave.
            put(row, colourType, width / 2, kInk);
            // Whatever the draws gave, the centre always shows an ink pixel next to a paper pixel.
            put(row, colourType, width / 2 + 1, kPaper);
        }
        page.rows.push_back(std::move(row));
    }
    return page;
}

Page makePeriodicPage(Pattern pattern, uint32_t width, uint32_t height, int colourType)
{
    Page page;
    page.width = width;
    page.colourType = colourType;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row = filled(width, colourType, kPaper);
        // Ink wherever `inked` says, on each row's own pattern.
        auto ink = [&](auto inked) {
            for (uint32_t x = 0; x < width; ++x)
                if (inked(x))
                    put(row, colourType, x, kInk);
        };
        if (pattern == Pattern::Stripes)
            ink([k = y % 20](uint32_t x) { return (x + 3 * k) % (7 + k % 5) < 2; });
        else if (pattern == Pattern::Checkerboard)
            ink([y](uint32_t x) { return (x / 8 + y / 8) % 2 == 0; });
        else if (y < 30)
            ink([y](uint32_t x) { return (x * 5 + y * 11) % 13 < 4; });
        else
            // An icon, a line of text and a rule under each item.
            ink([k = (y - 30) % 40](uint32_t x) {
                // Within each 40-row item, row 39 is a full rule and rows 8 to 23 hold a 16-pixel
                // icon at x 10 to 25. Rows 12 to 19 carry text from x 30 on.
                return k == 39 || (k >= 8 && k < 24 && x >= 10 && x < 26) ||
                       (k >= 12 && k < 20 && x >= 30 && (x * 7 + k * 3) % 9 < 4);
            });
        page.rows.push_back(std::move(row));
    }
    return page;
}

Image capture(const Page& page, uint32_t scroll, const Window& window)
{
    Image shot;
    shot.header.width = page.width;
    shot.header.height = window.toolbar + window.view + window.statusBar;
    shot.header.bitDepth = 8;
    shot.header.colourType = page.colourType;
    const uint32_t pageHeight = uint32_t(page.rows.size());
    for (uint32_t y = 0; y < window.toolbar; ++y)
        shot.rows.push_back(barRow(page.width, page.colourType, y, 60));
    // The thumb is view² / page height, at least 8 rows. With view 120 and page 480 the thumb is
    // 30 and travel is 90, so scroll 180 of 360 puts thumbTop at 45. The max(1u, …) keeps an empty
    // page from dividing by zero.
    const uint32_t thumb = std::max<uint32_t>(8, window.view * window.view / std::max(1u, pageHeight));
    const uint32_t travel = window.view > thumb ? window.view - thumb : 0;
    const uint32_t thumbTop = pageHeight > window.view ? scroll * travel / (pageHeight - window.view) : 0;
    for (uint32_t y = 0; y < window.view; ++y) {
        // at() throws when scroll + view runs past the page's last row.
        std::vector<uint8_t> row = page.rows.at(scroll + y);
        const bool onThumb = y >= thumbTop && y < thumbTop + thumb;
        // The copied row gets the bar painted over its right scrollBar columns; page.rows itself
        // is left unchanged.
        for (uint32_t x = page.width - window.scrollBar; x < page.width; ++x)
            put(row, page.colourType, x, onThumb ? kThumb : kTrack);
        shot.rows.push_back(std::move(row));
    }
    for (uint32_t y = 0; y < window.statusBar; ++y)
        shot.rows.push_back(barRow(page.width, page.colourType, y, 110));
    return shot;
}

std::vector<std::vector<uint8_t>> stitched(const Page& page, const std::vector<uint32_t>& scrolls, const Window& window)
{
    // `scrolls` must hold at least one value.
    const Image first = capture(page, scrolls.front(), window);
    if (scrolls.size() == 1)
        return first.rows;
    const Image last = capture(page, scrolls.back(), window);
    std::vector<std::vector<uint8_t>> rows(first.rows.begin(), first.rows.begin() + window.toolbar);
    // Takes the scrolls to be ascending. With scrolls 0 and 100 and view 120, page rows 0 to 219
    // follow the toolbar.
    rows.insert(rows.end(), page.rows.begin() + scrolls.front(), page.rows.begin() + scrolls.back() + window.view);
    rows.insert(rows.end(), last.rows.end() - window.statusBar, last.rows.end());
    return rows;
}

std::vector<std::vector<uint8_t>> piecesRows(const std::vector<Page>& pages, const std::vector<Piece>& pieces,
                                             const Window& window, std::size_t rowBytes,
                                             const std::vector<std::vector<uint8_t>>& gap)
{
    std::vector<std::vector<uint8_t>> rows;
    for (const Piece& piece : pieces) {
        // Gap rows go only between pieces, never before the first or after the last.
        if (!rows.empty())
            rows.insert(rows.end(), gap.begin(), gap.end());
        for (auto row : stitched(pages[std::size_t(piece.page)], piece.scrolls, window)) {
            // Shorter rows are padded with zeros, and longer ones are cut to rowBytes.
            row.resize(rowBytes, 0);
            rows.push_back(row);
        }
    }
    return rows;
}

std::string firstDifference(const std::vector<std::vector<uint8_t>>& got,
                            const std::vector<std::vector<uint8_t>>& expected, const Page& page, const Window& window)
{
    // Only bytes before the scroll bar are compared: width 200 in RGB gives (200 - 6) × 3 = 582
    // bytes.
    const std::size_t shown = std::size_t(page.width - window.scrollBar) * channels(page.colourType);
    for (std::size_t y = 0; y < std::min(got.size(), expected.size()); ++y) {
        if (got[y].size() != expected[y].size())
            return "row " + std::to_string(y) + " is " + std::to_string(got[y].size()) + " bytes, expected " +
                   std::to_string(expected[y].size());
        if (!std::equal(got[y].begin(), got[y].begin() + std::min(shown, got[y].size()), expected[y].begin()))
            return "row " + std::to_string(y) + " differs";
    }
    // A difference in row count is reported only when every shared row matches.
    if (got.size() != expected.size())
        return std::to_string(got.size()) + " rows, expected " + std::to_string(expected.size());
    return {};
}

} // namespace quorvel::test
