#include "join/sinks/page_cuts.h"

#include <algorithm>

namespace quorvel {

// Under four rows a page has no quarter to search: every cut is exact.
PageCuts::PageCuts(uint32_t pageRows, bool exact)
    : m_pageRows(std::max<uint32_t>(pageRows, 1)), m_quarter(m_pageRows / 4), m_exact(exact || m_quarter == 0)
{
}

bool PageCuts::inLastQuarter(uint64_t offset) const
{
    return m_pending == 0 && offset >= m_pageRows - m_quarter && offset < m_pageRows;
}

PageCuts::Need PageCuts::need() const
{
    if (m_exact)
        return Need::Nothing;
    return inLastQuarter(m_added - m_start) && !m_quarterPlain ? Need::Level : Need::Plain;
}

void PageCuts::add(bool plain, unsigned level)
{
    const uint64_t row = m_added++;
    const uint64_t offset = row - m_start;
    if (m_exact) {
        if (offset == m_pageRows)
            endPage(row, PageCut::Hard);
        giveTo(m_added);
        return;
    }
    m_plain.push_back(plain);
    if (inLastQuarter(offset)) {
        if (plain) {
            m_quarterPlain = true;
        } else if (!m_quarterPlain && level <= m_leastLevel) {
            m_leastLevel = level;
            m_leastRow = offset;
        }
    }
    if (m_pending == 0 && offset == m_pageRows)
        decide();
    if (m_pending && m_added >= m_start + m_pending + m_quarter) {
        endPage(m_start + m_pending, m_pendingCut);
        return;
    }
    // A page that ends later is at least as long as the strip past a page
    // from its start: those of its rows are settled.
    const uint64_t seen = m_added - m_start;
    if (seen > m_pageRows)
        giveTo(m_start + (seen - m_pageRows));
}

// More than a page: this one ends in its last quarter, unless the strip ends
// within a quarter page past that end.
void PageCuts::decide()
{
    m_pending = lowestPlain(m_pageRows - m_quarter + 1, m_pageRows);
    m_pendingCut = PageCut::Plain;
    if (!m_pending) {
        m_pending = m_leastRow + 1;
        m_pendingCut = PageCut::LeastBusy;
    }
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
// is left, the first ending on the lowest plain row that keeps both within a
// page and the last at a quarter at least, else half way.
void PageCuts::shareLastTwo()
{
    const uint64_t left = m_added - m_start;
    const uint64_t shortest = std::max<uint64_t>(left - std::min(left, m_pageRows), 1);
    const uint64_t longest = std::min(m_pageRows, left - m_quarter);
    const uint64_t plain = lowestPlain(shortest, longest);
    endPage(m_start + (plain ? plain : left / 2), plain ? PageCut::Plain : PageCut::Hard);
}

uint64_t PageCuts::lowestPlain(uint64_t shortest, uint64_t longest) const
{
    longest = std::min<uint64_t>(longest, m_plain.size());
    for (uint64_t length = longest; length >= shortest && length > 0; --length)
        if (m_plain[length - 1])
            return length;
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
    m_plain.erase(m_plain.begin(), m_plain.begin() + std::ptrdiff_t(std::min<uint64_t>(end - m_start, m_plain.size())));
    m_start = end;
    m_pending = 0;
    m_quarterPlain = false;
    m_leastLevel = ~0u;
    m_leastRow = 0;
}

std::vector<PageCuts::Step> PageCuts::take()
{
    std::vector<Step> steps;
    steps.swap(m_steps);
    return steps;
}

} // namespace quorvel
