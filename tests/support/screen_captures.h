// Made screen captures for stitching tests: a tall page of text-like rows
// with blank regions, and shots of it at given scrolls, each with a toolbar,
// a status bar and a scroll bar whose thumb moves in the right margin.
#pragma once

#include "tests/support/png_fixtures.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

struct Page {
    uint32_t width = 0;
    int colourType = 2; // 2 (RGB) or 6 (RGBA), 8 bits
    std::vector<std::vector<uint8_t>> rows;
};

// Lines of "text" 14 rows apart with blank rows between them; every inked row
// differs from every other. `blank` lists [first, end) ranges of blank rows.
Page makePage(uint32_t width, uint32_t height, int colourType,
              const std::vector<std::pair<uint32_t, uint32_t>>& blank = {}, unsigned seed = 1);

// Pages that repeat themselves, where more than one scroll explains two shots.
enum class Pattern {
    Stripes,      // bands 20 rows high, every band alike, its rows busy and unlike each other
    Checkerboard, // squares of 8 pixels
    ListItems,    // 30 rows of heading, then identical list items 40 rows high
};
Page makePeriodicPage(Pattern pattern, uint32_t width, uint32_t height, int colourType = 2);

struct Window {
    uint32_t toolbar = 20;   // rows above the page
    uint32_t statusBar = 10; // rows below it
    uint32_t view = 120;     // page rows shown
    uint32_t scrollBar = 6;  // columns at the right edge beside the page rows
};

// The window showing the page from row `scroll` on.
Image capture(const Page& page, uint32_t scroll, const Window& window);

// What stitching shots at `scrolls` gives: the first shot's toolbar, the page
// from the first scroll to the end of the last view, the last one's status bar;
// one shot alone is itself.
std::vector<std::vector<uint8_t>> stitched(const Page& page, const std::vector<uint32_t>& scrolls,
                                           const Window& window);

// Shots that end up together in the output, stitched (or one whole).
struct Piece {
    int page; // index into the pages given with it
    std::vector<uint32_t> scrolls;
};

// What an output of `pieces` one after another shows: each as stitched()
// gives it, rows widened with zeros to `rowBytes`, and the rows of `gap`
// between two pieces.
std::vector<std::vector<uint8_t>> piecesRows(const std::vector<Page>& pages, const std::vector<Piece>& pieces,
                                             const Window& window, std::size_t rowBytes,
                                             const std::vector<std::vector<uint8_t>>& gap);

// Where rows first differ, leaving out the scroll bar's columns, whose thumb
// depends on the shot a row was taken from; "" when they show the same.
std::string firstDifference(const std::vector<std::vector<uint8_t>>& got,
                            const std::vector<std::vector<uint8_t>>& expected, const Page& page, const Window& window);

} // namespace quorvel::test
