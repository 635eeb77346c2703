// Where the pages of a strip end, decided while its rows arrive and before
// its length is known: on the lowest plain row of a page's last quarter, else
// after its least busy row there, with no tiny last page. Holds a flag a row,
// never rows.
#pragma once

#include "join/join.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace quorvel {

class PageCuts {
public:
    // Pages of at most `pageRows` (1 or more) rows; `exact`: every page but
    // the last has exactly that many, with no search for plain rows.
    PageCuts(uint32_t pageRows, bool exact);

    // What add() must be told of the next row.
    enum class Need {
        Nothing, // no flag matters: add(false)
        Plain,   // whether it is plain
        Level,   // that, and how busy it is (PlainRows::level)
    };
    Need need() const;
    // The next row of the strip.
    void add(bool plain, unsigned level = 0);
    // The strip has no more rows.
    void finish();

    // What the rows added so far become, in order: the oldest `rows` rows not
    // yet given out go to the page being written, then, if `ends`, it ends.
    // Rows not yet given out are the ones a caller must hold: up to a page
    // and a quarter, since a strip that ends within that shares its last two
    // pages, and the first of them may end on any of its rows.
    struct Step {
        uint64_t rows = 0;
        bool ends = false;
        PageCut cut = PageCut::Last;
    };
    // The steps decided since the last call.
    std::vector<Step> take();
    uint64_t held() const { return m_added - m_given; }

private:
    bool inLastQuarter(uint64_t offset) const;
    void decide();
    void giveTo(uint64_t row); // every row before `row` goes out
    void endPage(uint64_t end, PageCut cut);
    void shareLastTwo();
    // The lowest plain row whose page would be from `shortest` to `longest`
    // rows long: the page's length, or 0 for none.
    uint64_t lowestPlain(uint64_t shortest, uint64_t longest) const;

    uint64_t m_pageRows, m_quarter;
    bool m_exact;
    uint64_t m_start = 0; // the current page's first row
    uint64_t m_added = 0; // rows added
    uint64_t m_given = 0; // rows given out by steps
    // The length the current page will have once a quarter page more has
    // arrived, telling that what follows is not a tiny last page; 0: not yet known.
    uint64_t m_pending = 0;
    PageCut m_pendingCut = PageCut::Hard;
    std::deque<bool> m_plain; // whether each row from m_start on is plain
    bool m_quarterPlain = false; // a plain row in the current page's last quarter
    unsigned m_leastLevel = ~0u; // the least busy row there, the lowest on a tie
    uint64_t m_leastRow = 0;     // as an offset from m_start
    std::vector<Step> m_steps;
};

} // namespace quorvel
