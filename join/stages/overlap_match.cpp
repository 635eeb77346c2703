#include "join/stages/overlap_match.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace quorvel {

namespace {

// Fixed, whatever pages are cut at: what proves an overlap stays the same.
constexpr unsigned kPlainTolerance = 25;
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull, kPrime2 = 0xC2B2AE3D27D4EB4Full;

uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

uint64_t rotl(uint64_t v, int r)
{
    return (v << r) | (v >> (64 - r));
}

uint64_t round64(uint64_t h, uint64_t w)
{
    return rotl(h + w * kPrime2, 31) * kPrime1;
}

// Four independent lanes keep the multiplier busy: a screenshot row is hashed
// at several bytes a cycle, so hashing every row costs little beside encoding.
uint64_t hashBytes(const uint8_t* p, std::size_t n, uint64_t seed)
{
    uint64_t lane[4] = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 4; ++k)
            lane[k] = round64(lane[k], load64(p + i + 8 * k));
    uint64_t h = rotl(lane[0], 1) + rotl(lane[1], 7) + rotl(lane[2], 12) + rotl(lane[3], 18) + n;
    for (; i + 8 <= n; i += 8)
        h = rotl(h ^ round64(0, load64(p + i)), 27) * kPrime1 + kPrime2;
    if (i < n) {
        uint8_t rest[8] = {};
        std::memcpy(rest, p + i, n - i);
        h = rotl(h ^ round64(0, load64(rest)), 27) * kPrime1 + kPrime2;
    }
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    return h;
}

} // namespace

RowLook::RowLook(const Format& output)
    : m_width(output.width), m_bits(output.bitsPerPixel()), m_plain(output, kPlainTolerance)
{
}

RowLook::Span RowLook::span(uint32_t x, uint32_t width) const
{
    const uint32_t margin = width < 40 ? 0 : std::max<uint32_t>(8, width / 20);
    Span s;
    const uint64_t first = uint64_t(x) + margin, end = std::min<uint64_t>(uint64_t(x) + width - margin, m_width);
    if (first >= end)
        return s;
    s.first = uint32_t(first);
    s.end = uint32_t(end);
    const uint64_t firstBit = first * m_bits, endBit = end * m_bits;
    s.begin = std::size_t(firstBit / 8);
    s.bytes = std::size_t((endBit + 7) / 8 - s.begin);
    s.head = uint8_t(0xff >> (firstBit % 8));
    s.tail = uint8_t(0xff << ((8 - endBit % 8) % 8));
    if (s.bytes == 1) {
        s.head &= s.tail;
        s.tail = s.head;
    }
    return s;
}

uint64_t RowLook::hash(const uint8_t* row, const Span& s) const
{
    if (s.bytes == 0)
        return 0;
    const uint8_t* p = row + s.begin;
    if (s.head == 0xff && s.tail == 0xff)
        return hashBytes(p, s.bytes, 0);
    // Bits of pixels outside the span share the edge bytes: masked off.
    const uint64_t edges = uint64_t(p[0] & s.head) << 8 | (p[s.bytes - 1] & s.tail);
    return hashBytes(p + 1, s.bytes < 2 ? 0 : s.bytes - 2, edges * kPrime1);
}

bool RowLook::equal(const uint8_t* a, const uint8_t* b, const Span& s) const
{
    if (s.bytes == 0)
        return true;
    a += s.begin;
    b += s.begin;
    if (s.head == 0xff && s.tail == 0xff)
        return std::memcmp(a, b, s.bytes) == 0;
    if (((a[0] ^ b[0]) & s.head) || ((a[s.bytes - 1] ^ b[s.bytes - 1]) & s.tail))
        return false;
    return s.bytes < 2 || std::memcmp(a + 1, b + 1, s.bytes - 2) == 0;
}

bool RowLook::plain(const uint8_t* row, const Span& s) const
{
    return m_plain.plain(row, s.first, s.end - s.first);
}

ShotRows::ShotRows(const RowLook& look, std::shared_ptr<const uint8_t> rows, std::size_t rowBytes, uint32_t height,
                   uint32_t x, uint32_t width)
    : m_look(look), m_rows(std::move(rows)), m_rowBytes(rowBytes), m_height(height), m_width(width),
      m_span(look.span(x, width)), m_hashes(height), m_plain(height, -1)
{
    for (uint32_t y = 0; y < height; ++y)
        m_hashes[y] = look.hash(row(y), m_span);
}

bool ShotRows::equal(uint32_t y, const ShotRows& other, uint32_t oy) const
{
    if (m_hashes[y] != other.m_hashes[oy])
        return false;
    return y < m_first || oy < other.m_first || m_look.equal(row(y), other.row(oy), m_span);
}

void ShotRows::dropBefore(uint32_t y)
{
    y = std::min(y, m_height);
    if (y <= m_first)
        return;
    // Mapped on its own, so that its pages go back to the system with it
    // rather than stay in the heap between screenshots of other sizes.
    const std::size_t bytes = std::max<std::size_t>(1, std::size_t(m_height - y) * m_rowBytes);
    void* kept = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (kept == MAP_FAILED)
        return; // keeping them all is no harm
    std::memcpy(kept, row(y), std::size_t(m_height - y) * m_rowBytes);
    m_rows = std::shared_ptr<const uint8_t>(static_cast<const uint8_t*>(kept),
                                            [bytes](const uint8_t* p) { ::munmap(const_cast<uint8_t*>(p), bytes); });
    m_first = y;
}

bool ShotRows::plain(uint32_t y) const
{
    if (y < m_first)
        return true; // let go: it proves nothing any more
    if (m_plain[y] < 0)
        m_plain[y] = m_look.plain(row(y), m_span) ? 1 : 0;
    return m_plain[y] == 1;
}

namespace {

// Whether B's content rows from `b0`, `count` of them, equal A's from `a0`:
// hashes first, then, if they all agree and enough rows are neither plain nor
// a repeat of the row above, bytes.
bool sharesRows(const ShotRows& a, uint32_t a0, const ShotRows& b, uint32_t b0, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (a.hash(a0 + i) != b.hash(b0 + i))
            return false;
    // A row like the one above it proves no more than a blank one: a rule
    // crossing the gap between paragraphs matches itself at every shift.
    uint32_t telling = 0;
    for (uint32_t i = 0; i < count && telling < kMinSharedRows; ++i)
        telling += b.plain(b0 + i) || (i > 0 && b.hash(b0 + i) == b.hash(b0 + i - 1)) ? 0 : 1;
    if (telling < kMinSharedRows)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!a.equal(a0 + i, b, b0 + i))
            return false;
    return true;
}

} // namespace

PairMatch matchPair(const ShotRows& a, const ShotRows& b, uint32_t aWritten)
{
    PairMatch m;
    if (a.width() != b.width())
        return m;
    m.sameWidth = true;
    const uint32_t shorter = std::min(a.height(), b.height());
    uint32_t header = 0, footer = 0;
    while (header < shorter && a.equal(header, b, header))
        ++header;
    const uint32_t footerRoom = std::min(shorter, a.height() - std::min(aWritten, a.height()));
    while (footer < footerRoom && a.equal(a.height() - 1 - footer, b, b.height() - 1 - footer))
        ++footer;
    // Bars that leave too little between them are not bars: shots alike
    // almost everywhere are compared whole.
    if ((int64_t(shorter) - header - footer) * 4 >= int64_t(shorter)) {
        m.header = header;
        m.footer = footer;
    }
    const uint32_t top = m.header;
    const uint32_t lengthA = a.height() - m.header - m.footer, lengthB = b.height() - m.header - m.footer;
    if (lengthA < kMinSharedRows || lengthB < kMinSharedRows)
        return m;
    // Only shifts where B's first content row meets its equal are tried. Every
    // one is, since a second that fits makes the first a guess.
    for (uint32_t d = 0; d + kMinSharedRows <= lengthA; ++d) {
        if (a.hash(top + d) != b.hash(top))
            continue;
        const uint32_t count = std::min(lengthB, lengthA - d);
        if (!sharesRows(a, top + d, b, top, count))
            continue;
        if (m.found) {
            m.found = m.addsNothing = false;
            m.shift = m.shared = 0;
            m.ambiguous = true;
            return m;
        }
        m.found = true;
        m.shift = d;
        m.shared = count;
        m.addsNothing = count == lengthB;
    }
    return m;
}

} // namespace quorvel
