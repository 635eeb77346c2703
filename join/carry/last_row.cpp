// Keeps the last row of an image, unfiltering only the rows it depends on.
#include "join/carry/last_row.h"

#include "join/carry/row_unfilter.h"

namespace quorvel {

namespace {

// Rows wait this long at most for a row that makes them needless; then they
// are unfiltered, so that memory stays flat whatever the filters.
constexpr std::size_t kMaxPendingBytes = 256 * 1024;

} // namespace

LastRow::LastRow(std::size_t rowBytes, std::size_t bpp) : m_rowBytes(rowBytes), m_bpp(bpp ? bpp : 1) {}

void LastRow::add(unsigned type, const uint8_t* filtered)
{
    if (type <= 1) // None and Sub: what came before no longer matters
        m_pending.clear();
    m_pending.push_back(uint8_t(type));
    m_pending.insert(m_pending.end(), filtered, filtered + m_rowBytes);
    if (m_pending.size() >= kMaxPendingBytes)
        settle();
}

const std::vector<uint8_t>& LastRow::last()
{
    settle();
    return m_above;
}

void LastRow::settle()
{
    const std::size_t line = m_rowBytes + 1;
    m_row.resize(m_rowBytes);
    for (std::size_t at = 0; at + line <= m_pending.size(); at += line) {
        // The first pending row of all, or one that looks at no row above, has none.
        const uint8_t* above = m_above.empty() ? nullptr : m_above.data();
        unfilterRow(m_pending[at], m_pending.data() + at + 1, above, m_row.data(), m_rowBytes, m_bpp);
        m_row.swap(m_above);
        m_row.resize(m_rowBytes);
    }
    m_pending.clear();
}

} // namespace quorvel
