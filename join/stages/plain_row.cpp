/*
 * Decides whether a row, or a run of its pixels, is plain, and measures how busy a row is. From
 * the format, the constructor picks one of three ways to read pixels. Unkeyed 8-bit samples are
 * compared byte by byte with the same byte one pixel to the right, using SSE2 where built.
 * Palettes and low-depth or keyed grey go through a 256-entry RGBA table. Everything else is
 * unpacked pixel by pixel to 8-bit RGBA. plain() clamps the run to the row before choosing a path,
 * and level() returns the largest neighbour difference read the same way.
 */
#include "join/stages/plain_row.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel {

namespace {

// The largest difference over the four packed 8-bit channels of two pixels.
unsigned distance(uint32_t p, uint32_t q)
{
    unsigned largest = 0;
    for (unsigned shift = 0; shift < 32; shift += 8)
        largest = std::max(largest, unsigned(std::abs(int((p >> shift) & 255) - int((q >> shift) & 255))));
    return largest;
}

bool near(uint32_t p, uint32_t q, unsigned tolerance)
{
    // Same test as distance, but stops at the first channel over the tolerance.
    for (unsigned shift = 0; shift < 32; shift += 8)
        if (unsigned(std::abs(int((p >> shift) & 255) - int((q >> shift) & 255))) > tolerance)
            return false;
    return true;
}

uint32_t rgba(unsigned r, unsigned g, unsigned b, unsigned a)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// Whether a[i] and b[i] differ by more than `tolerance` anywhere below n.
bool differ(const uint8_t* a, const uint8_t* b, std::size_t n, uint8_t tolerance)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // Saturated subtraction both ways, ORed, gives |x - y| per byte; subtracting the tolerance
    // with saturation leaves non-zero only where it is exceeded. For x 10, y 30 and tolerance 25:
    // 0 | 20 = 20, then 0.
    const __m128i limit = _mm_set1_epi8(char(tolerance));
    const __m128i zero = _mm_setzero_si128();
    while (i + 64 <= n) {
        __m128i over = zero;
        for (std::size_t k = i; k < i + 64; k += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
            const __m128i distance = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
            over = _mm_or_si128(over, _mm_subs_epu8(distance, limit));
        }
        // All sixteen bytes zero gives mask 0xFFFF. Any other mask means some byte in these 64
        // went over. Bytes left after the last full block fall to the loop below.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(over, zero)) != 0xFFFF)
            return true;
        i += 64;
    }
#endif
    for (; i < n; ++i)
        if ((a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]) > tolerance)
            return true;
    return false;
}

// The largest |a[i] - b[i]| below n.
unsigned largestDifference(const uint8_t* a, const uint8_t* b, std::size_t n)
{
    std::size_t i = 0;
    unsigned largest = 0;
#if defined(__SSE2__)
    __m128i top = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        top = _mm_max_epu8(top, _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x)));
    }
    alignas(16) uint8_t lanes[16];
    // The per-lane maxima are folded into one value here; bytes after the last full 16 are handled
    // by the scalar loop.
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), top);
    for (uint8_t lane : lanes)
        largest = std::max<unsigned>(largest, lane);
#endif
    for (; i < n; ++i)
        largest = std::max<unsigned>(largest, a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    return largest;
}

} // namespace

// The tolerance is capped at 255 because it is narrowed to a byte for the SSE2 comparison.
PlainRows::PlainRows(const Format& format, unsigned tolerance)
    : m_width(format.width), m_tolerance(std::min(tolerance, 255u)),
      m_depth(format.bitDepth), m_channels(channelsOf(format.colourType))
{
    const int type = format.colourType;
    // A grey key is one big-endian 16-bit value (2 bytes of tRNS), an RGB key three (6 bytes);
    // shorter tRNS data sets no key.
    if ((type == 0 || type == 2) && format.transparency.size() >= std::size_t(type == 0 ? 2 : 6)) {
        m_hasKey = true;
        for (int c = 0; c < (type == 0 ? 1 : 3); ++c)
            m_key[c] = uint16_t(format.transparency[2 * c] << 8 | format.transparency[2 * c + 1]);
    }
    if (type == 3) {
        m_lookup = true;
        m_colours.fill(rgba(0, 0, 0, 255)); // an index past the palette shows opaque black
        for (int i = 0; i < format.paletteEntries() && i < 256; ++i) {
            const uint8_t* p = format.palette.data() + 3 * i;
            // Palette alpha comes from tRNS entries in order; entries beyond them are opaque.
            const unsigned alpha = std::size_t(i) < format.transparency.size() ? format.transparency[i] : 255;
            m_colours[i] = rgba(p[0], p[1], p[2], alpha);
        }
    } else if (type == 0 && m_depth <= 8 && (m_depth < 8 || m_hasKey)) {
        m_lookup = true;
        const unsigned levels = (1u << m_depth) - 1;
        for (unsigned v = 0; v <= levels; ++v) {
            const unsigned grey = v * 255 / levels;
            m_colours[v] = rgba(grey, grey, grey, m_hasKey && v == m_key[0] ? 0 : 255);
        }
    } else {
        // Only unkeyed 8-bit samples are compared as bytes; 16-bit and keyed RGB are read per
        // pixel.
        m_bytes = m_depth == 8 && !m_hasKey;
    }
}

bool PlainRows::plain(const uint8_t* row, uint32_t first, uint32_t count) const
{
    // Width 100, first 90 and count 20 give count 10; a first past the row gives count 0.
    first = std::min(first, m_width);
    count = std::min(count, m_width - first);
    // Fewer than two pixels have no neighbour to differ from.
    if (count < 2)
        return true;
    return m_bytes ? plainBytes(row, first, count) : plainPixels(row, first, count);
}

bool PlainRows::plainBytes(const uint8_t* row, uint32_t first, uint32_t count) const
{
    // Each sample against the same sample of the pixel to its right.
    const std::size_t step = std::size_t(m_channels);
    const uint8_t* p = row + std::size_t(first) * step;
    // Each pixel's bytes are compared with the next pixel's: for RGBA and count 3 that is 8 bytes,
    // p[0..7] against p[4..11].
    return !differ(p, p + step, std::size_t(count - 1) * step, uint8_t(m_tolerance));
}

bool PlainRows::plainPixels(const uint8_t* row, uint32_t first, uint32_t count) const
{
    uint32_t previous = pixel(row, first);
    for (uint32_t x = first + 1; x < first + count; ++x) {
        const uint32_t current = pixel(row, x);
        if (!near(previous, current, m_tolerance))
            return false;
        previous = current;
    }
    return true;
}

unsigned PlainRows::level(const uint8_t* row) const
{
    if (m_width < 2)
        return 0;
    if (m_bytes)
        return largestDifference(row, row + m_channels, std::size_t(m_width - 1) * std::size_t(m_channels));
    unsigned largest = 0;
    uint32_t previous = pixel(row, 0);
    for (uint32_t x = 1; x < m_width; ++x) {
        const uint32_t current = pixel(row, x);
        largest = std::max(largest, distance(previous, current));
        previous = current;
    }
    return largest;
}

uint32_t PlainRows::pixel(const uint8_t* row, uint32_t x) const
{
    if (m_lookup) {
        const unsigned bits = unsigned(m_depth);
        const std::size_t bit = std::size_t(x) * bits;
        // Samples are packed high bits first: at depth 2, pixel 5 is bit 10, in byte 1, shifted
        // right by 4.
        const unsigned value = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        return m_colours[value];
    }
    const int bytes = m_depth / 8;
    const uint8_t* p = row + std::size_t(x) * std::size_t(m_channels * bytes);
    unsigned sample[4];
    bool keyed = m_hasKey;
    for (int c = 0; c < m_channels; ++c) {
        // The key is checked against the full 16-bit sample even though only the high byte is kept
        // for comparing.
        sample[c] = p[c * bytes]; // the high byte of a 16-bit sample
        const unsigned full = bytes == 2 ? unsigned(p[2 * c] << 8 | p[2 * c + 1]) : p[c];
        if (keyed && c < 3 && full != m_key[c])
            keyed = false;
    }
    switch (m_channels) {
    case 1: return rgba(sample[0], sample[0], sample[0], keyed ? 0 : 255);
    case 2: return rgba(sample[0], sample[0], sample[0], sample[1]);
    case 3: return rgba(sample[0], sample[1], sample[2], keyed ? 0 : 255);
    default: return rgba(sample[0], sample[1], sample[2], sample[3]);
    }
}

} // namespace quorvel
