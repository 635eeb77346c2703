// Where the pages of a strip end, decided while its rows arrive and before
// its length is known: on the lowest plain row of a page's last quarter, with
// no tiny last page. Holds flags only, never rows, and never more than a page's.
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

    // Whether the next row's plain flag can matter; when not, add() may be told false.
    bool wantsFlag() const;
    // The next row of the strip.
    void add(bool plain);
    // The strip has no more rows.
    void finish();

    // What the rows added so far become, in order: the oldest `rows` rows not
    // yet given out go to the page being written, then, if `ends`, it ends.
    // Rows not yet given out are the ones a caller must hold (at most 3/4 of
    // a page, plus one row).
    struct Step {
        uint64_t rows = 0;
        bool ends = false;
        PageCut cut = PageCut::Last;
    };
    // The steps decided since the last call.
    std::vector<Step> take();
    uint64_t held() const { return m_added - m_given; }

private:
    void giveTo(uint64_t row); // every row before `row` goes out
    void endPage(uint64_t end, PageCut cut);
    void shareLastTwo();
    // The lowest plain row whose page would be from `shortest` to `longest`
    // rows long: the page's length, or 0 for none.
    uint64_t lowestPlain(uint64_t shortest, uint64_t longest) const;

    uint64_t m_pageRows, m_quarter, m_half;
    bool m_exact;
    uint64_t m_start = 0; // the current page's first row
    uint64_t m_added = 0; // rows added
    uint64_t m_given = 0; // rows given out by steps
    // A page that will end at this length once a quarter page more has
    // arrived, telling that what follows is not a tiny last page; 0: none yet.
    uint64_t m_pending = 0;
    PageCut m_pendingCut = PageCut::Hard;
    std::deque<uint64_t> m_plain; // plain rows where the current page could end, ascending
    std::vector<Step> m_steps;
};

} // namespace quorvel
