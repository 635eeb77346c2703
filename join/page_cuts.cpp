#include "join/page_cuts.h"

#include <algorithm>

namespace quorvel {

// A page never ends before half its length: its first half goes out at once,
// and only the rest is held while the cut is open.
PageCuts::PageCuts(uint32_t pageRows, bool exact)
    : m_pageRows(std::max<uint32_t>(pageRows, 1)), m_quarter(m_pageRows / 4), m_half(m_pageRows / 2),
      m_exact(exact)
{
}

bool PageCuts::wantsFlag() const
{
    if (m_exact || m_quarter == 0)
        return false;
    // Cuts fall after a row at least half a page from the start, and within one page.
    const uint64_t offset = m_added - m_start;
    return offset + 1 >= m_half && offset < m_pageRows;
}

void PageCuts::add(bool plain)
{
    const uint64_t row = m_added++;
    const uint64_t offset = row - m_start;
    if (m_exact) {
        if (offset == m_pageRows)
            endPage(row, PageCut::Hard);
        giveTo(m_added);
        return;
    }
    if (plain && m_quarter > 0 && offset + 1 >= m_half && offset < m_pageRows)
        m_plain.push_back(row);
    if (offset < m_half) {
        giveTo(m_added);
        return;
    }
    if (m_pending == 0 && offset == m_pageRows) {
        // More than a page: this one ends in its last quarter.
        m_pending = lowestPlain(m_pageRows - m_quarter + 1, m_pageRows);
        m_pendingCut = m_pending ? PageCut::Plain : PageCut::Hard;
        if (!m_pending)
            m_pending = m_pageRows;
    }
    if (m_pending && m_added >= m_start + m_pending + m_quarter)
        endPage(m_start + m_pending, m_pendingCut);
}

void PageCuts::finish()
{
    if (m_pending)
        shareLastTwo();
    if (m_added > m_start) {
        giveTo(m_added);
        endPage(m_added, PageCut::Last);
    }
}

// The normal cut would leave a tiny last page: the last two pages share what
// is left, the first ending on a plain row that keeps both within a page and
// the last at a quarter at least, else half way.
void PageCuts::shareLastTwo()
{
    const uint64_t left = m_added - m_start;
    const uint64_t shortest = std::max(left - std::min(left, m_pageRows), m_half);
    const uint64_t longest = left - m_quarter;
    const uint64_t plain = lowestPlain(shortest, longest);
    endPage(m_start + (plain ? plain : left / 2), plain ? PageCut::Plain : PageCut::Hard);
}

uint64_t PageCuts::lowestPlain(uint64_t shortest, uint64_t longest) const
{
    for (auto it = m_plain.rbegin(); it != m_plain.rend(); ++it) {
        const uint64_t length = *it - m_start + 1;
        if (length < shortest)
            break;
        if (length <= longest)
            return length;
    }
    return 0;
}

void PageCuts::giveTo(uint64_t row)
{
    if (row <= m_given)
        return;
    const uint64_t rows = row - m_given;
    m_given = row;
    if (!m_steps.empty() && !m_steps.back().ends)
        m_steps.back().rows += rows;
    else
        m_steps.push_back(Step{rows, false, PageCut::Last});
}

void PageCuts::endPage(uint64_t end, PageCut cut)
{
    giveTo(end);
    if (!m_steps.empty() && !m_steps.back().ends) {
        m_steps.back().ends = true;
        m_steps.back().cut = cut;
    } else {
        m_steps.push_back(Step{0, true, cut});
    }
    m_start = end;
    m_pending = 0;
    while (!m_plain.empty() && m_plain.front() + 1 < m_start + m_half)
        m_plain.pop_front();
    // What was held past the cut is the new page's first half.
    giveTo(std::min(m_added, m_start + m_half));
}

std::vector<PageCuts::Step> PageCuts::take()
{
    std::vector<Step> steps;
    steps.swap(m_steps);
    return steps;
}

} // namespace quorvel
