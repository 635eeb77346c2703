// How an entry of another format becomes rows of the output's format, pixel by pixel.
#include "join/stages/convert.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace quorvel {

namespace {

// Fixed-point grey weights out of 32768, to match greyOf's shift by 15; blue takes the remainder,
// so the three weights sum to exactly 32768.
constexpr uint32_t kRed = 6968, kGreen = 23434, kBlue = 32768 - kRed - kGreen;
// 4096 slots, the 12 bits that cachedNearest's hash keeps.
constexpr std::size_t kCacheSlots = 4096;
// Lies above the RGBA (bits 8 to 39) and the index (bits 0 to 7), so a slot still at zero is never
// read as transparent black at index 0.
constexpr uint64_t kCacheFilled = uint64_t(1) << 40;

// Width is not compared: copy() handles a width difference by trimming or zero padding.
bool sameFormat(const Format& a, const Format& b)
{
    if (a.colourType != b.colourType || a.bitDepth != b.bitDepth)
        return false;
    if (a.colourType == PNG_COLOR_TYPE_PALETTE && a.palette != b.palette)
        return false;
    // Only palettes and colour keys are held in `transparency`; alpha types have none.
    return a.transparency == b.transparency;
}

// PNG stores 16-bit samples big-endian, high byte first.
uint32_t sample16(const uint8_t* p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}

// png_composite and png_composite_16 over a black background.
uint32_t overBlack(uint32_t v, uint32_t a, unsigned depth)
{
    if (depth == 8) {
        // This is v * a / 255 rounded. For v = 255 and a = 128, t = 32768, and (32768 + 128) >> 8
        // gives 128.
        const uint32_t t = v * a + 128;
        return (t + (t >> 8)) >> 8;
    }
    // The same rounding at 16 bits, dividing by 65535.
    const uint64_t t = uint64_t(v) * a + 32768;
    return uint32_t((t + (t >> 16)) >> 16);
}

// libpng rounds at 16 bits but truncates at 8.
uint32_t greyOf(uint32_t r, uint32_t g, uint32_t b, unsigned depth)
{
    // Equal samples skip the weights, so a grey pixel keeps its exact level.
    if (r == g && r == b)
        return r;
    // For r = 255, g = b = 0 at 8 bits: 6968 * 255 >> 15 = 54.
    return (kRed * r + kGreen * g + kBlue * b + (depth == 16 ? 16384 : 0)) >> 15;
}

uint32_t to8(uint32_t v16)
{
    // For 0xFFFF: (16711425 + 32895) >> 16 = 255. For 0x8000 it gives 128.
    return (v16 * 255 + 32895) >> 16;
}

} // namespace

RowConverter::RowConverter(const Format& entry, const Format& output, bool raw)
    : m_inBytes(entry.rowBytes), m_outBytes(output.rowBytes), m_inBits(entry.bitsPerPixel()),
      m_outBits(output.bitsPerPixel()), m_inWidth(entry.width), m_outWidth(output.width),
      m_inType(entry.colourType), m_inDepth(entry.bitDepth), m_outType(output.colourType),
      m_outDepth(output.bitDepth)
{
    // raw forces the byte copy. Otherwise any difference in type, depth, PLTE or tRNS turns
    // conversion on, and only then are the fields below filled.
    m_converts = !raw && !sameFormat(entry, output);
    if (!m_converts)
        return;
    // Every depth below 16 is worked at 8 bits.
    m_work = entry.bitDepth == 16 ? 16 : 8;
    // Entry pixels past the output's width are dropped; output pixels past the entry's width stay
    // zero from convert's memset.
    m_pixels = std::min(entry.width, output.width);
    const int entryAlphas = int(entry.transparency.size()), outputAlphas = int(output.transparency.size());
    // A colour key is 2 tRNS bytes for grey or 6 for RGB, one 16-bit sample per channel, so
    // entryAlphas / 2 gives 1 or 3 key samples.
    if ((m_inType == PNG_COLOR_TYPE_GRAY && entryAlphas == 2) || (m_inType == PNG_COLOR_TYPE_RGB && entryAlphas == 6)) {
        m_hasKey = true;
        for (int i = 0; i < entryAlphas / 2; ++i)
            m_key[i] = uint16_t(sample16(entry.transparency.data() + 2 * i));
    }
    if (m_inType == PNG_COLOR_TYPE_PALETTE) {
        m_entryPalette.fill(0x000000FFu); // past the palette: opaque black, as libpng and lodepng show it
        // Each colour is packed red-high with its tRNS alpha, or 255 for indexes past the tRNS
        // entries.
        for (int i = 0; i < entry.paletteEntries(); ++i) {
            const uint8_t* c = entry.palette.data() + 3 * i;
            const uint32_t alpha = i < entryAlphas ? entry.transparency[std::size_t(i)] : 255;
            m_entryPalette[std::size_t(i)] =
                (uint32_t(c[0]) << 24) | (uint32_t(c[1]) << 16) | (uint32_t(c[2]) << 8) | alpha;
        }
    }
    // Only the output palette's real entries are held, so nearest() picks no index past them.
    if (m_outType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < output.paletteEntries(); ++i) {
            const uint8_t* c = output.palette.data() + 3 * i;
            const uint32_t alpha = i < outputAlphas ? output.transparency[std::size_t(i)] : 255;
            m_outPalette.push_back((uint32_t(c[0]) << 24) | (uint32_t(c[1]) << 16) | (uint32_t(c[2]) << 8) | alpha);
        }
    }
    // At most 8 bits per pixel means at most 256 stored values, each converted once here, so
    // convert() only looks up: 4-bit grey gives 16 entries.
    if (m_inBits <= 8) {
        m_lookup.resize(std::size_t(1) << m_inBits);
        for (uint32_t v = 0; v < m_lookup.size(); ++v)
            m_lookup[v] = toOutput(fromStored(v));
    } else if (m_outType == PNG_COLOR_TYPE_PALETTE) {
        // Wider entries into a palette use the RGBA cache; other wide entries convert each pixel
        // directly.
        m_cache.assign(kCacheSlots, 0);
    }
}

void RowConverter::convert(const uint8_t* in, uint8_t* out) const
{
    if (!m_converts)
        return copy(in, out);
    // The cleared row lets put() OR sub-byte pixels in, and leaves pixels past m_pixels and any
    // trailing bits at zero.
    std::memset(out, 0, m_outBytes);
    if (!m_lookup.empty()) {
        const unsigned bits = m_inBits;
        const uint32_t mask = (1u << bits) - 1;
        for (uint32_t x = 0; x < m_pixels; ++x) {
            const uint64_t at = uint64_t(x) * bits;
            // Values are packed from the high bit. With 2 bits, pixel 5 starts at bit 10: byte 1,
            // shifted right by 8 - 2 - 2 = 4.
            const uint32_t value = (in[at / 8] >> (8 - bits - at % 8)) & mask;
            put(out, x, m_lookup[value]);
        }
        return;
    }
    // More than 8 bits per pixel: each pixel is read, converted and placed on its own.
    for (uint32_t x = 0; x < m_pixels; ++x)
        put(out, x, toOutput(read(in, x)));
}

void RowConverter::copy(const uint8_t* in, uint8_t* out) const
{
    // The shorter row is copied, and the rest of a wider output is zero-filled below.
    const std::size_t n = std::min(m_inBytes, m_outBytes);
    std::memcpy(out, in, n);
    // Bits past the entry's last pixel are no pixels of it: a narrower image
    // leaves zero to its right.
    if (m_inBits < 8 && n == m_inBytes && n > 0) {
        // spare counts the padding bits in the entry's last byte: 3 pixels of 2 bits in 1 byte
        // leave 2, masked with 0xFC. This holds only when the whole entry row was copied.
        const unsigned spare = unsigned(m_inBytes * 8 - uint64_t(m_inWidth) * m_inBits);
        out[n - 1] &= uint8_t(0xFF << spare);
    }
    std::memset(out + n, 0, m_outBytes - n);
    if (m_outBits < 8 && m_outBytes > 0) {
        // Likewise, when the entry was wider, bits past the output's last pixel are cleared.
        const unsigned spare = unsigned(m_outBytes * 8 - uint64_t(m_outWidth) * m_outBits);
        out[m_outBytes - 1] &= uint8_t(0xFF << spare);
    }
}

RowConverter::Pixel RowConverter::fromStored(uint32_t value) const
{
    if (m_inType == PNG_COLOR_TYPE_PALETTE) {
        // The value is below 2^bits, at most 256, so it always indexes the 256-entry table.
        const uint32_t c = m_entryPalette[value];
        const uint32_t a = c & 0xFF;
        // libpng composites a palette's colours before it greys them.
        if (m_outType == PNG_COLOR_TYPE_GRAY)
            return {overBlack(c >> 24, a, 8), overBlack((c >> 16) & 0xFF, a, 8), overBlack((c >> 8) & 0xFF, a, 8), 255};
        // Other outputs keep the palette alpha for toOutput to composite or carry.
        return {c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF, a};
    }
    // The value is scaled to 8 bits exactly: a 4-bit 5 gives 5 * 255 / 15 = 85.
    const uint32_t grey = value * 255 / ((1u << m_inDepth) - 1);
    // The key is compared with the stored value, before scaling.
    const uint32_t alpha = m_hasKey && value == m_key[0] ? 0 : 255;
    return {grey, grey, grey, alpha};
}

RowConverter::Pixel RowConverter::read(const uint8_t* row, uint32_t x) const
{
    // Entries of more than 8 bits per pixel: whole bytes, 8 or 16 bits a sample.
    const uint32_t max = m_work == 16 ? 0xFFFF : 0xFF;
    // 16-bit RGBA gives 64 / 16 = 4 channels of 2 bytes each.
    const unsigned step = m_work / 8;
    const unsigned channels = m_inBits / m_work;
    const uint8_t* p = row + std::size_t(x) * channels * step;
    uint32_t s[4];
    for (unsigned c = 0; c < channels; ++c)
        s[c] = step == 2 ? sample16(p + 2 * c) : p[c];
    switch (m_inType) {
    case PNG_COLOR_TYPE_GRAY:
        // Without a key match, alpha is the working maximum, 255 or 65535.
        return {s[0], s[0], s[0], m_hasKey && s[0] == m_key[0] ? 0 : max};
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return {s[0], s[0], s[0], s[1]};
    case PNG_COLOR_TYPE_RGB:
        return {s[0], s[1], s[2],
                m_hasKey && s[0] == m_key[0] && s[1] == m_key[1] && s[2] == m_key[2] ? 0 : max};
    default:
        // RGBA: all four samples as stored.
        return {s[0], s[1], s[2], s[3]};
    }
}

uint16_t RowConverter::scale(uint32_t v) const
{
    const unsigned to = unsigned(m_outDepth);
    // 8 to 16 bits repeats the byte: 0xAB * 257 = 0xABAB.
    if (to == m_work)
        return uint16_t(v);
    if (to == 16)
        return uint16_t(v * 257);
    if (m_work == 16 && to == 8)
        return uint16_t(to8(v));
    // To 1, 2 or 4 bits: the nearest level (never a tie: the input's maximum is odd).
    const uint64_t in = m_work == 16 ? 0xFFFF : 0xFF;
    const uint64_t outMax = (uint64_t(1) << to) - 1;
    // Rounded to the nearest level. For 8 to 2 bits with v = 128: (768 + 255) / 510 = 2, i.e. 170
    // rather than 85.
    return uint16_t((2 * uint64_t(v) * outMax + in) / (2 * in));
}

RowConverter::Samples RowConverter::toOutput(const Pixel& p) const
{
    Samples s{};
    switch (m_outType) {
    case PNG_COLOR_TYPE_PALETTE: {
        // Palette matching always compares at 8 bits, so 16-bit samples go through to8 first.
        const uint32_t rgba = m_work == 16 ? (to8(p.r) << 24) | (to8(p.g) << 16) | (to8(p.b) << 8) | to8(p.a)
                                           : (p.r << 24) | (p.g << 16) | (p.b << 8) | p.a;
        // Lookup-table entries leave m_cache empty and reach nearest once per stored value.
        s.v[0] = m_cache.empty() ? nearest(rgba) : cachedNearest(rgba);
        break;
    }
    case PNG_COLOR_TYPE_GRAY:
        // Without alpha in the output, the pixel is greyed first and then composited over black.
        s.v[0] = scale(overBlack(greyOf(p.r, p.g, p.b, m_work), p.a, m_work));
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        s.v[0] = scale(greyOf(p.r, p.g, p.b, m_work));
        s.v[1] = scale(p.a);
        break;
    case PNG_COLOR_TYPE_RGB:
        // Each channel is composited on its own, and the alpha is dropped.
        s.v[0] = scale(overBlack(p.r, p.a, m_work));
        s.v[1] = scale(overBlack(p.g, p.a, m_work));
        s.v[2] = scale(overBlack(p.b, p.a, m_work));
        break;
    default:
        s.v[0] = scale(p.r);
        s.v[1] = scale(p.g);
        s.v[2] = scale(p.b);
        s.v[3] = scale(p.a);
        break;
    }
    return s;
}

uint8_t RowConverter::nearest(uint32_t rgba) const
{
    // Squared distance over all four bytes, at most 4 * 255^2, fits in 32 bits. Strict < keeps the
    // lowest index on ties, and an exact match stops the search. An empty palette gives 0.
    uint32_t best = UINT32_MAX;
    uint8_t index = 0;
    for (std::size_t i = 0; i < m_outPalette.size(); ++i) {
        const uint32_t c = m_outPalette[i];
        uint32_t distance = 0;
        for (unsigned shift = 0; shift < 32; shift += 8) {
            const int d = int((rgba >> shift) & 0xFF) - int((c >> shift) & 0xFF);
            distance += uint32_t(d * d);
        }
        if (distance < best) {
            best = distance;
            index = uint8_t(i);
            if (distance == 0)
                break;
        }
    }
    return index;
}

uint8_t RowConverter::cachedNearest(uint32_t rgba) const
{
    // The product wraps in 32 bits; the top 12 bits give a slot from 0 to 4095.
    const std::size_t slot = (rgba * 2654435761u) >> 20; // 12 bits
    const uint64_t held = m_cache[slot];
    // One colour per slot: a different colour landing there replaces it.
    if ((held & kCacheFilled) && uint32_t(held >> 8) == rgba)
        return uint8_t(held);
    const uint8_t index = nearest(rgba);
    m_cache[slot] = kCacheFilled | (uint64_t(rgba) << 8) | index;
    return index;
}

void RowConverter::put(uint8_t* out, uint32_t x, const Samples& s) const
{
    const unsigned depth = unsigned(m_outDepth);
    // Sub-byte outputs hold one sample, grey or index, ORed in high bit first; this relies on
    // convert's memset.
    if (depth < 8) {
        const uint64_t at = uint64_t(x) * depth;
        out[at / 8] |= uint8_t(s.v[0] << (8 - depth - at % 8));
        return;
    }
    const unsigned channels = m_outBits / depth;
    if (depth == 8) {
        uint8_t* p = out + std::size_t(x) * channels;
        for (unsigned c = 0; c < channels; ++c)
            p[c] = uint8_t(s.v[c]);
    } else {
        // 16-bit samples are written big-endian.
        uint8_t* p = out + std::size_t(x) * channels * 2;
        for (unsigned c = 0; c < channels; ++c) {
            p[2 * c] = uint8_t(s.v[c] >> 8);
            p[2 * c + 1] = uint8_t(s.v[c]);
        }
    }
}

std::vector<uint8_t> convertColour(const uint16_t rgba[4], const Format& output)
{
    // A 1x1 16-bit RGBA source, so the colour follows the same rules as entry pixels.
    Format colour;
    colour.width = 1;
    colour.height = 1;
    colour.bitDepth = 16;
    colour.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    colour.rowBytes = 8;
    uint8_t in[8];
    for (int c = 0; c < 4; ++c) {
        in[2 * c] = uint8_t(rgba[c] >> 8);
        in[2 * c + 1] = uint8_t(rgba[c]);
    }
    Format pixel = output;
    pixel.width = 1;
    // The output format is narrowed to one pixel, and rowBytes is recomputed for that width.
    pixel.rowBytes = rowBytesOf(pixel);
    std::vector<uint8_t> out(pixel.rowBytes);
    RowConverter(colour, pixel, false).convert(in, out.data());
    return out;
}

} // namespace quorvel
