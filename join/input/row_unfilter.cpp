// Undoes one row's filter, as a PNG decoder does.
#include "join/input/row_unfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel {

namespace {

inline uint8_t paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

#if defined(__SSE2__)
// Paeth a pixel at a time, its 3 or 4 samples side by side at 16 bits: the
// samples of one pixel do not depend on each other, only on the pixel before.
template <std::size_t kBpp>
void paethPixels(const uint8_t* in, const uint8_t* above, uint8_t* out, std::size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    auto load = [&](const uint8_t* p) {
        uint32_t v = 0;
        std::memcpy(&v, p, kBpp);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), zero);
    };
    auto absolute = [&](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(zero, x)); };
    auto pick = [](__m128i when, __m128i then, __m128i otherwise) {
        return _mm_or_si128(_mm_and_si128(when, then), _mm_andnot_si128(when, otherwise));
    };
    for (std::size_t i = 0; i + kBpp <= n; i += kBpp) {
        const __m128i b = load(above + i);
        __m128i pa = _mm_sub_epi16(b, c);
        __m128i pb = _mm_sub_epi16(a, c);
        __m128i pc = absolute(_mm_add_epi16(pa, pb));
        pa = absolute(pa);
        pb = absolute(pb);
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i nearest =
            pick(_mm_cmpeq_epi16(smallest, pa), a, pick(_mm_cmpeq_epi16(smallest, pb), b, c));
        // Sums wrap at 8 bits; the high byte of each lane stays zero.
        a = _mm_add_epi8(load(in + i), nearest);
        const uint32_t v = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        std::memcpy(out + i, &v, kBpp);
        c = b;
    }
}
#endif

// The bytes of `in` to `out`, which may be the same bytes.
inline void copyRaw(uint8_t* out, const uint8_t* in, std::size_t n)
{
    if (out != in)
        std::memcpy(out, in, n);
}

} // namespace

void unfilterRow(unsigned type, const uint8_t* in, const uint8_t* above, uint8_t* out, std::size_t n,
                 std::size_t bpp)
{
    const std::size_t lead = bpp < n ? bpp : n;
    switch (type) {
    case 1: // Sub
        copyRaw(out, in, lead);
        for (std::size_t i = lead; i < n; ++i)
            out[i] = uint8_t(in[i] + out[i - bpp]);
        return;
    case 2: // Up; with no row above, None
        if (!above)
            break;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = uint8_t(in[i] + above[i]);
        return;
    case 3: // Average
        if (!above) {
            copyRaw(out, in, lead);
            for (std::size_t i = lead; i < n; ++i)
                out[i] = uint8_t(in[i] + out[i - bpp] / 2);
            return;
        }
        for (std::size_t i = 0; i < lead; ++i)
            out[i] = uint8_t(in[i] + above[i] / 2);
        for (std::size_t i = lead; i < n; ++i)
            out[i] = uint8_t(in[i] + (out[i - bpp] + above[i]) / 2);
        return;
    case 4: // Paeth; with no row above it looks left only, as Sub
        if (!above)
            return unfilterRow(1, in, above, out, n, bpp);
#if defined(__SSE2__)
        if (bpp == 4 && n % 4 == 0)
            return paethPixels<4>(in, above, out, n);
        if (bpp == 3 && n % 3 == 0)
            return paethPixels<3>(in, above, out, n);
#endif
        for (std::size_t i = 0; i < lead; ++i)
            out[i] = uint8_t(in[i] + above[i]);
        for (std::size_t i = lead; i < n; ++i)
            out[i] = uint8_t(in[i] + paeth(out[i - bpp], above[i], above[i - bpp]));
        return;
    default:
        break;
    }
    copyRaw(out, in, n); // None
}

} // namespace quorvel
