/*
 * Scales one PNG entry's rows to a new size as they are decoded. push expands each row to floats,
 * premultiplied when the result has alpha. It filters the row horizontally through the TapTable
 * and stores it in ring slot rowsIn % m_ringRows. next waits until every source row of the planned
 * output row has arrived, sums those ring rows with the vertical weights, and quantises the result
 * to 8- or 16-bit big-endian samples. planNext runs after each output row, so m_rowFirst,
 * m_rowTaps and m_rowWeights always describe the row next() will make; rows a push completes must
 * be taken before the next push reuses a slot.
 */
#include "join/stages/scale_stage.h"

#include "join/plan/plan.h"

#include <png.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace quorvel {

namespace {

// Samples under 8 bits are packed most significant first. For bits 2 and x 5: at is 10, so it
// reads byte 1, shifts right by 8 - 2 - 2 = 4 and masks with 3.
uint32_t packedAt(const uint8_t* row, uint32_t x, unsigned bits)
{
    const uint64_t at = uint64_t(x) * bits;
    return (row[at / 8] >> (8 - bits - at % 8)) & ((1u << bits) - 1);
}

// 16-bit samples are stored big-endian, high byte first.
template <unsigned Bytes>
uint32_t sampleAt(const uint8_t* p)
{
    if constexpr (Bytes == 2)
        return (uint32_t(p[0]) << 8) | p[1];
    else
        return p[0];
}

// The key is compared with the raw stored values before scaling. A keyed pixel becomes all zeros,
// which is transparent in premultiplied form; every other pixel gets alpha 1.
template <unsigned Bytes>
void expandRgb(const uint8_t* row, uint32_t width, const uint16_t* key, float* out)
{
    const float unit = Bytes == 2 ? 1.0f / 65535 : 1.0f / 255;
    for (uint32_t x = 0; x < width; ++x, row += 3 * Bytes, out += 4) {
        const uint32_t r = sampleAt<Bytes>(row), g = sampleAt<Bytes>(row + Bytes), b = sampleAt<Bytes>(row + 2 * Bytes);
        if (key && r == key[0] && g == key[1] && b == key[2]) {
            out[0] = out[1] = out[2] = out[3] = 0;
            continue;
        }
        out[0] = float(r) * unit;
        out[1] = float(g) * unit;
        out[2] = float(b) * unit;
        out[3] = 1;
    }
}

// colour folds the 1/max scale and alpha into one factor, so the result is premultiplied. For 8
// bits, r 255 with a 128 gives a ≈ 0.502 and out[0] ≈ 0.502.
template <unsigned Bytes>
void expandRgba(const uint8_t* row, uint32_t width, float* out)
{
    const float unit = Bytes == 2 ? 1.0f / 65535 : 1.0f / 255;
    for (uint32_t x = 0; x < width; ++x, row += 4 * Bytes, out += 4) {
        const float a = float(sampleAt<Bytes>(row + 3 * Bytes)) * unit;
        const float colour = a * unit;
        out[0] = float(sampleAt<Bytes>(row)) * colour;
        out[1] = float(sampleAt<Bytes>(row + Bytes)) * colour;
        out[2] = float(sampleAt<Bytes>(row + 2 * Bytes)) * colour;
        out[3] = a;
    }
}

// Four floats in one register; GCC and clang both take this form.
typedef float Quad __attribute__((vector_size(16)));

// memcpy lets p be a float pointer of any alignment, which a direct vector load would not.
Quad loadQuad(const float* p)
{
    Quad q;
    std::memcpy(&q, p, sizeof q);
    return q;
}

// One output pixel's taps over `Channels` floats a pixel. RGB(A) pixels are
// one register each: GCC gathers them a float at a time when left alone.
template <unsigned Channels>
void filterRow(const TapTable& taps, const float* __restrict source, float* __restrict out)
{
    // n is the padded tap count; padding weights are zero, so every output sample runs the same
    // loop length.
    const uint32_t n = taps.taps;
    const float* w = taps.weights.data();
    for (std::size_t x = 0; x < taps.first.size(); ++x, w += n, out += Channels) {
        const float* s = source + std::size_t(taps.first[x]) * Channels;
        if constexpr (Channels == 4) {
            // Two sums so that each addition need not wait for the one before.
            Quad even = {0, 0, 0, 0}, odd = {0, 0, 0, 0};
            uint32_t k = 0;
            // Taps go in pairs; an odd last tap is added by the check below.
            for (; k + 1 < n; k += 2) {
                even += w[k] * loadQuad(s + 4 * k);
                odd += w[k + 1] * loadQuad(s + 4 * k + 4);
            }
            if (k < n)
                even += w[k] * loadQuad(s + 4 * k);
            even += odd;
            std::memcpy(out, &even, sizeof even);
        } else {
            float sum[Channels] = {};
            for (uint32_t k = 0; k < n; ++k)
                for (unsigned c = 0; c < Channels; ++c)
                    sum[c] += w[k] * s[k * Channels + c];
            for (unsigned c = 0; c < Channels; ++c)
                out[c] = sum[c];
        }
    }
}

// RGB(A) sums to stored samples; with alpha, back from premultiplied first:
// a colour over (nearly) nothing is no colour.
template <bool Wide, unsigned Channels>
void storeQuads(const float* sums, uint32_t width, uint8_t* row)
{
    // Integer lanes of the same width, for the conversion below.
    typedef int32_t Ints __attribute__((vector_size(16)));
    constexpr float max = Wide ? 65535.0f : 255.0f;
    const Quad zero = {0, 0, 0, 0}, top = {max, max, max, max}, half = {0.5f, 0.5f, 0.5f, 0.5f};
    for (uint32_t x = 0; x < width; ++x, sums += 4) {
        Quad v = loadQuad(sums);
        if (Channels == 4) {
            const float a = v[3];
            // Alpha is kept only if it rounds to at least one stored level, for example 0.001 *
            // 255 + 0.5 = 0.755 is dropped. The negated form also sends a NaN alpha to zero.
            if (!(a * max + 0.5f >= 1.0f)) {
                v = zero;
            } else {
                const float unmultiply = 1.0f / a;
                v *= Quad{unmultiply, unmultiply, unmultiply, 1.0f};
            }
        }
        // Scaling, adding a half and converting by truncation rounds half up. Clamping below at
        // half (not 0) keeps negative ringing from truncating to a negative integer. For 8 bits,
        // 0.5 gives 128.
        v = v * top + half;
        v = v < half ? half : v;
        v = v > top ? top : v;
        const Ints q = __builtin_convertvector(v, Ints);
        // With 3 channels the fourth (spare) lane is dropped; wide samples go out high byte first.
        for (unsigned c = 0; c < Channels; ++c) {
            if (Wide)
                *row++ = uint8_t(q[c] >> 8);
            *row++ = uint8_t(q[c]);
        }
    }
}

// Clamped to [0, 1], then rounded half up: 0.5 at 8 bits gives 128.
uint32_t quantise(float v, float max)
{
    return uint32_t(std::clamp(v, 0.0f, 1.0f) * max + 0.5f);
}

// Writes one sample big-endian (two bytes when wide) and returns the position after it.
uint8_t* put(uint8_t* p, uint32_t v, bool wide)
{
    if (wide) {
        *p++ = uint8_t(v >> 8);
    }
    *p++ = uint8_t(v);
    return p;
}

} // namespace

int scaledDepth(const PngHeader& output)
{
    // Any output depth other than 16, including those below 8, gets 8-bit scaled rows.
    return output.bitDepth == 16 ? 16 : 8;
}

Format scaledFormat(const Format& entry, uint32_t width, uint32_t height, int depth)
{
    const int type = entry.colourType;
    const bool grey = type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA;
    // A colour key is a tRNS of one 16-bit value for grey (2 bytes) or three for RGB (6 bytes).
    const bool key = (type == PNG_COLOR_TYPE_GRAY && entry.transparency.size() == 2) ||
                     (type == PNG_COLOR_TYPE_RGB && entry.transparency.size() == 6);
    // Filtering makes partial alpha out of a colour key or a palette's tRNS.
    const bool alpha = key || type == PNG_COLOR_TYPE_GRAY_ALPHA || type == PNG_COLOR_TYPE_RGB_ALPHA ||
                       (type == PNG_COLOR_TYPE_PALETTE && !entry.transparency.empty());
    Format f;
    f.width = width;
    f.height = height;
    f.bitDepth = depth;
    // A palette is not grey, so it becomes RGB, or RGBA with tRNS.
    f.colourType = grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                        : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    f.rowBytes = rowBytesOf(f);
    return f;
}

ScaleStage::ScaleStage(const Format& entry, uint32_t width, uint32_t height, int depth)
    : m_entry(entry), m_horizontal(AxisTaps(entry.width, width)), m_vertical(entry.height, height)
{
    const int type = entry.colourType;
    const bool grey = type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA;
    m_hasKey = (type == PNG_COLOR_TYPE_GRAY && entry.transparency.size() == 2) ||
               (type == PNG_COLOR_TYPE_RGB && entry.transparency.size() == 6);
    // Joins the big-endian tRNS bytes into 16-bit key values: one for grey, three for RGB.
    for (std::size_t i = 0; m_hasKey && i < entry.transparency.size() / 2; ++i)
        m_key[i] = uint16_t((entry.transparency[2 * i] << 8) | entry.transparency[2 * i + 1]);
    m_format = scaledFormat(entry, width, height, depth);
    m_alpha = (m_format.colourType & PNG_COLOR_MASK_ALPHA) != 0;
    // RGB has no alpha and still takes 4 floats, so colour is always filtered one register a
    // pixel.
    m_work = grey ? (m_alpha ? 2 : 1) : 4;
    m_converts = m_format.colourType != type || m_format.bitDepth != entry.bitDepth || m_hasKey;

    // A lookup from each stored value of up to 8 bits to its level. At depth 2, top is 3 and the
    // levels are 0, 1/3, 2/3 and 1.
    if (entry.bitDepth <= 8) {
        const uint32_t top = (1u << entry.bitDepth) - 1;
        m_levels.resize(top + 1);
        for (uint32_t v = 0; v <= top; ++v)
            m_levels[v] = float(v) / float(top);
    }
    // All 256 slots are filled, so any index of up to 8 bits reads inside the table. A tRNS
    // shorter than the palette leaves the remaining entries opaque.
    if (type == PNG_COLOR_TYPE_PALETTE) {
        for (std::size_t i = 0; i < 256; ++i) {
            float* p = &m_palette[4 * i];
            p[3] = 1; // past the palette: opaque black, as the conversion shows it
            if (int(i) >= entry.paletteEntries())
                continue;
            const float a = i < entry.transparency.size() ? entry.transparency[i] / 255.0f : 1.0f;
            for (int c = 0; c < 3; ++c)
                p[c] = entry.palette[3 * i + std::size_t(c)] / 255.0f * a;
            p[3] = a;
        }
    }

    // The ring holds as many rows as the most vertical taps any output row reads. Its rows are
    // already filtered horizontally, so each is output width long, while m_source is input width
    // long.
    m_ringRows = m_vertical.span();
    m_rowFloats = std::size_t(width) * m_work;
    m_source.resize(std::size_t(entry.width) * m_work);
    m_ring.resize(m_rowFloats * m_ringRows);
    m_sums.resize(m_rowFloats);
    m_rowWeights.resize(m_ringRows);
    // Plans output row 0 so that next() can tell when enough rows have come.
    planNext();
}

void ScaleStage::push(const uint8_t* row)
{
    // Rows past the entry's height are ignored.
    if (m_rowsIn >= m_entry.height)
        return;
    // The slot taken holds a row the next output row may still read.
    assert(m_rowsOut >= m_format.height || m_rowsIn < m_ringRows || m_rowFirst > m_rowsIn - m_ringRows);
    expand(row, m_source.data());
    horizontal(m_source.data(), m_ring.data() + std::size_t(m_rowsIn % m_ringRows) * m_rowFloats);
    ++m_rowsIn;
}

bool ScaleStage::next(uint8_t* row)
{
    // Every row in [m_rowFirst, m_rowFirst + m_rowTaps) must have been pushed: for first 10 and 6
    // taps, rowsIn must be at least 16. The 64-bit sum cannot overflow.
    if (m_rowsOut >= m_format.height || uint64_t(m_rowFirst) + m_rowTaps > m_rowsIn)
        return false;
    vertical(m_sums.data());
    store(m_sums.data(), row);
    ++m_rowsOut;
    planNext();
    return true;
}

// Writes each ready row straight into out's room. It returns false as soon as out refuses a row,
// and true once no more rows are ready.
bool ScaleStage::drain(RowOutput& out)
{
    while (next(out.room()))
        if (!out.give())
            return false;
    return true;
}

void ScaleStage::planNext()
{
    // After the last output row there is nothing to plan.
    if (m_rowsOut < m_format.height)
        m_rowFirst = m_vertical.compute(m_rowsOut, m_rowWeights.data(), &m_rowTaps);
}

void ScaleStage::expand(const uint8_t* row, float* out) const
{
    const int type = m_entry.colourType;
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        return expandGrey(row, out);
    expandColour(row, out);
}

void ScaleStage::expandGrey(const uint8_t* row, float* out) const
{
    const uint32_t width = m_entry.width;
    const unsigned depth = unsigned(m_entry.bitDepth);
    if (m_entry.colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        const float unit = depth == 16 ? 1.0f / 65535 : 1.0f / 255;
        for (uint32_t x = 0; x < width; ++x, out += 2) {
            // Grey with alpha is 8 or 16 bits, 2 or 4 bytes a pixel. Grey is multiplied by alpha
            // here, as with RGBA.
            const float g = float(depth == 16 ? sampleAt<2>(row + 4 * x) : row[2 * x]) * unit;
            const float a = float(depth == 16 ? sampleAt<2>(row + 4 * x + 2) : row[2 * x + 1]) * unit;
            out[0] = g * a;
            out[1] = a;
        }
        return;
    }
    for (uint32_t x = 0; x < width; ++x) {
        // Plain grey may be packed (1, 2 or 4 bits), a byte, or 16 bits.
        const uint32_t raw = depth == 16 ? sampleAt<2>(row + 2 * x) : depth == 8 ? row[x] : packedAt(row, x, depth);
        const float level = depth == 16 ? float(raw) / 65535 : m_levels[raw];
        if (!m_hasKey) {
            out[x] = level;
        } else {
            // The key is matched against the raw stored value, before the level lookup; a keyed
            // pixel is written as zero grey and zero alpha.
            const bool keyed = raw == m_key[0];
            out[2 * x] = keyed ? 0 : level;
            out[2 * x + 1] = keyed ? 0 : 1;
        }
    }
}

void ScaleStage::expandColour(const uint8_t* row, float* out) const
{
    const uint32_t width = m_entry.width;
    const bool wide = m_entry.bitDepth == 16;
    switch (m_entry.colourType) {
    case PNG_COLOR_TYPE_PALETTE:
        for (uint32_t x = 0; x < width; ++x) {
            // Indices of 1, 2 or 4 bits are packed; each copies the 4 premultiplied floats of its
            // palette slot.
            const uint32_t index = m_entry.bitDepth == 8 ? row[x] : packedAt(row, x, unsigned(m_entry.bitDepth));
            std::copy_n(&m_palette[4 * index], 4, out + 4 * std::size_t(x));
        }
        break;
    case PNG_COLOR_TYPE_RGB:
        if (wide)
            expandRgb<2>(row, width, m_hasKey ? m_key : nullptr, out);
        else
            expandRgb<1>(row, width, m_hasKey ? m_key : nullptr, out);
        break;
    // The remaining colour type, RGB with alpha.
    default:
        if (wide)
            expandRgba<2>(row, width, out);
        else
            expandRgba<1>(row, width, out);
        break;
    }
}

void ScaleStage::horizontal(const float* source, float* out) const
{
    // The floats per pixel choose the filterRow instance; the result is one filtered row of output
    // width.
    switch (m_work) {
    case 1: return filterRow<1>(m_horizontal, source, out);
    case 2: return filterRow<2>(m_horizontal, source, out);
    default: return filterRow<4>(m_horizontal, source, out);
    }
}

void ScaleStage::vertical(float* __restrict out) const
{
    // Rows of whole quads (m_work is 4, or the width even for grey and
    // alpha); a lone grey float at the end is summed on its own.
    const std::size_t n = m_rowFloats, quads = n / 4;
    // The ring slot of source row m_rowFirst + k.
    auto row = [&](uint32_t k) { return m_ring.data() + std::size_t((m_rowFirst + k) % m_ringRows) * n; };
    // Zeroed first, since each sweep adds to out.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = 0;
    uint32_t k = 0;
    // Two rows a sweep: half the trips through `out`.
    for (; k < m_rowTaps; k += 2) {
        const float* a = row(k);
        const float wa = m_rowWeights[k];
        // An odd last tap is paired with itself at weight 0.
        const bool pair = k + 1 < m_rowTaps;
        const float* b = pair ? row(k + 1) : a;
        const float wb = pair ? m_rowWeights[k + 1] : 0.0f;
        for (std::size_t q = 0; q < quads; ++q) {
            Quad sum = loadQuad(out + 4 * q) + wa * loadQuad(a + 4 * q) + wb * loadQuad(b + 4 * q);
            std::memcpy(out + 4 * q, &sum, sizeof sum);
        }
        // The floats past the last whole quad: for a grey width of 7, one quad and then 3 floats.
        for (std::size_t i = 4 * quads; i < n; ++i)
            out[i] += wa * a[i] + wb * b[i];
    }
}

void ScaleStage::store(const float* sums, uint8_t* row) const
{
    const bool wide = m_format.bitDepth == 16;
    const float max = wide ? 65535.0f : 255.0f;
    if (m_work == 4)
        return storeColour(sums, row, max);
    // Grey without alpha is 1 float a pixel; grey with alpha (or a key) is 2.
    for (uint32_t x = 0; x < m_format.width; ++x, sums += m_work) {
        if (!m_alpha) {
            row = put(row, quantise(sums[0], max), wide);
            continue;
        }
        // Back from premultiplied: a colour over (nearly) nothing is no colour.
        const uint32_t alpha = quantise(sums[1], max);
        row = put(row, alpha ? quantise(sums[0] / sums[1], max) : 0, wide);
        row = put(row, alpha, wide);
    }
}

void ScaleStage::storeColour(const float* sums, uint8_t* row, float max) const
{
    const uint32_t width = m_format.width;
    // A max above 255 means 16-bit samples; alpha chooses 4 stored channels over 3.
    if (max > 255)
        return m_alpha ? storeQuads<true, 4>(sums, width, row) : storeQuads<true, 3>(sums, width, row);
    m_alpha ? storeQuads<false, 4>(sums, width, row) : storeQuads<false, 3>(sums, width, row);
}

std::unique_ptr<ScaleStage> scaleStageFor(const Format& entry, uint32_t side, bool across, const PngHeader& output)
{
    // No stage when the entry is already shown at that size.
    if (!isScaled(entry, side, across))
        return nullptr;
    const PngHeader to = *shownHeader(entry, side, across);
    // The shown header gives the target width and height, and the output decides the depth.
    return std::make_unique<ScaleStage>(entry, to.width, to.height, scaledDepth(output));
}

} // namespace quorvel
