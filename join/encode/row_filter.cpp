// libpng's default adaptive filter choice, all five sums in one pass over the row.
#include "join/encode/row_filter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel {

unsigned libpngFilters(int colourType, int bitDepth, uint32_t width, uint64_t height)
{
    if (colourType == 3 || bitDepth < 8)
        return kFilterNone;
    unsigned allowed = kFilterAll;
    if (height == 1)
        allowed &= ~unsigned(kFilterUp | kFilterAvg | kFilterPaeth);
    if (width == 1)
        allowed &= ~unsigned(kFilterSub | kFilterAvg | kFilterPaeth);
    return allowed ? allowed : unsigned(kFilterNone);
}

namespace {

// libpng's measure of a filtered row: bytes taken as signed, absolute values summed.
inline unsigned weight(uint8_t v) { return v < 128 ? v : 256u - v; }

inline uint8_t paeth(int a, int b, int c)
{
    int pa = b - c;
    int pb = a - c;
    int pc = pa + pb;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

#if defined(__SSE2__)
inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

inline __m128i paeth16(__m128i a, __m128i b, __m128i c)
{
    __m128i pa = _mm_sub_epi16(b, c);
    __m128i pb = _mm_sub_epi16(a, c);
    __m128i pc = _mm_add_epi16(pa, pb);
    pa = abs16(pa);
    pb = abs16(pb);
    pc = abs16(pc);
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i useC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, b));
    return _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
}

// Weight of 16 bytes (min(v, -v) as unsigned is |signed v|), summed into two 64-bit lanes.
inline __m128i weigh(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

inline std::size_t lanes(__m128i v)
{
    return std::size_t(_mm_cvtsi128_si64(v)) + std::size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}

// The four filters and the five sums over whole runs of 16 bytes, from the
// row's start; the byte it stopped at, for the plain loop to go on from.
inline std::size_t filterWide(const uint8_t* x, const uint8_t* a, const uint8_t* b, const uint8_t* c, std::size_t n,
                              uint8_t* const tried[4], std::size_t sums[5])
{
    uint8_t* sub = tried[0];
    uint8_t* up = tried[1];
    uint8_t* avg = tried[2];
    uint8_t* pth = tried[3];
    std::size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero, s4 = zero;
    for (; i + 16 <= n; i += 16) {
        const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i C = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        const __m128i vs = _mm_sub_epi8(X, A);
        const __m128i vu = _mm_sub_epi8(X, B);
        // _mm_avg_epu8 rounds up; PNG's average rounds down.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(A, B), _mm_and_si128(_mm_xor_si128(A, B), one));
        const __m128i va = _mm_sub_epi8(X, mean);
        const __m128i lo = paeth16(_mm_unpacklo_epi8(A, zero), _mm_unpacklo_epi8(B, zero),
                                   _mm_unpacklo_epi8(C, zero));
        const __m128i hi = paeth16(_mm_unpackhi_epi8(A, zero), _mm_unpackhi_epi8(B, zero),
                                   _mm_unpackhi_epi8(C, zero));
        const __m128i vp = _mm_sub_epi8(X, _mm_packus_epi16(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sub + i), vs);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(up + i), vu);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(avg + i), va);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pth + i), vp);
        s0 = _mm_add_epi64(s0, weigh(X));
        s1 = _mm_add_epi64(s1, weigh(vs));
        s2 = _mm_add_epi64(s2, weigh(vu));
        s3 = _mm_add_epi64(s3, weigh(va));
        s4 = _mm_add_epi64(s4, weigh(vp));
    }
    sums[0] = lanes(s0);
    sums[1] = lanes(s1);
    sums[2] = lanes(s2);
    sums[3] = lanes(s3);
    sums[4] = lanes(s4);
    return i;
}
#endif

} // namespace

void RowFilter::filter(const uint8_t* row, const uint8_t* prev, std::size_t n, std::size_t bpp, unsigned allowed,
                       uint8_t* out)
{
    if ((allowed & kFilterAll) == kFilterNone) {
        out[0] = 0;
        std::memcpy(out + 1, row, n);
        return;
    }
    if (!prev) {
        m_zeros.resize(n);
        prev = m_zeros.data();
    }
    for (auto& p : m_padded)
        p.resize(n + bpp);
    for (auto& t : m_tried)
        t.resize(n);
    std::memset(m_padded[0].data(), 0, bpp);
    std::memset(m_padded[1].data(), 0, bpp);
    std::memcpy(m_padded[0].data() + bpp, row, n);
    std::memcpy(m_padded[1].data() + bpp, prev, n);
    // x is the byte, a the one to its left, b the one above, c above and left; zero beyond the edge.
    const uint8_t* x = m_padded[0].data() + bpp;
    const uint8_t* a = m_padded[0].data();
    const uint8_t* b = m_padded[1].data() + bpp;
    const uint8_t* c = m_padded[1].data();
    uint8_t* const tried[4] = {m_tried[0].data(), m_tried[1].data(), m_tried[2].data(), m_tried[3].data()};
    uint8_t* sub = tried[0];
    uint8_t* up = tried[1];
    uint8_t* avg = tried[2];
    uint8_t* pth = tried[3];
    std::size_t sums[5] = {0, 0, 0, 0, 0};
    std::size_t i = 0;
#if defined(__SSE2__)
    i = filterWide(x, a, b, c, n, tried, sums);
#endif
    for (; i < n; ++i) {
        sub[i] = uint8_t(x[i] - a[i]);
        up[i] = uint8_t(x[i] - b[i]);
        avg[i] = uint8_t(x[i] - ((unsigned(a[i]) + b[i]) >> 1));
        pth[i] = uint8_t(x[i] - paeth(a[i], b[i], c[i]));
        sums[0] += weight(x[i]);
        sums[1] += weight(sub[i]);
        sums[2] += weight(up[i]);
        sums[3] += weight(avg[i]);
        sums[4] += weight(pth[i]);
    }
    // libpng replaces its best only on a strictly lower sum, trying None, Sub, Up, Average, Paeth in turn.
    int best = -1;
    for (int k = 0; k < 5; ++k)
        if ((allowed & (1u << k)) && (best < 0 || sums[k] < sums[best]))
            best = k;
    out[0] = uint8_t(best);
    std::memcpy(out + 1, best ? m_tried[best - 1].data() : row, n);
}

} // namespace quorvel
