/*
 * Builds Lanczos-3 resampling weights for one axis, along with two size helpers. AxisTaps gives,
 * for each output index, the first input sample and the normalised weights of the samples the
 * kernel reaches. When shrinking, the kernel is widened by the scale step. TapTable stores these
 * as fixed runs of span() weights per output index, so every run can be read with the same count.
 */
#include "join/stages/scale_filter.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kLobes = 3;

double sinc(double x)
{
    if (x == 0)
        return 1;
    const double px = M_PI * x;
    return std::sin(px) / px;
}

double lanczos3(double x)
{
    return std::fabs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0;
}

} // namespace

uint64_t proportionalSide(uint32_t other, uint32_t from, uint32_t to)
{
    // A source side of zero gives 1, and the result is never below 1.
    if (from == 0)
        return 1;
    // Both factors below 2^32: the product is exact in 64 bits.
    const uint64_t product = uint64_t(other) * to;
    // Rounded half up. Other 300, from 1000 and to 500 give 150000 / 1000 = 150.
    uint64_t side = product / from;
    if (2 * (product % from) >= from)
        ++side;
    return std::max<uint64_t>(side, 1);
}

uint32_t resolveTarget(const ScaleTarget& target, const std::vector<uint32_t>& sides)
{
    switch (target.kind) {
    case ScaleTarget::Kind::None: return 0;
    case ScaleTarget::Kind::Pixels: return target.pixels;
    case ScaleTarget::Kind::Min:
        // Min or Max over no sides gives 0, as None does.
        return sides.empty() ? 0 : *std::min_element(sides.begin(), sides.end());
    case ScaleTarget::Kind::Max:
        return sides.empty() ? 0 : *std::max_element(sides.begin(), sides.end());
    }
    return 0;
}

AxisTaps::AxisTaps(uint32_t in, uint32_t out)
    : m_in(in), m_out(out), m_step(double(in) / out), m_widen(std::max(1.0, m_step))
{
    // An open interval of length 2 * support holds at most ceil(2 * support) samples.
    const double most = std::ceil(2 * kLobes * m_widen) + 1;
    // Shrinking 1000 to 250 gives step 4 and support 12, so a run holds at most ceil(24) + 1 = 25
    // taps, never more than the input has.
    m_span = in == out ? 1 : uint32_t(std::min<double>(most, in));
}

uint32_t AxisTaps::compute(uint32_t i, float* weights, uint32_t* count) const
{
    if (m_in == m_out) {
        weights[0] = 1;
        *count = 1;
        return i;
    }
    // Output pixel centres are mapped into input coordinates: with step 4, output 0 lands at 1.5.
    const double centre = (i + 0.5) * m_step - 0.5;
    const double support = kLobes * m_widen;
    // These are the integer samples strictly inside (centre - support, centre + support), clamped
    // to the input. For centre 1.5 and support 12 that is samples 0..13, so 14 taps.
    const double lowest = std::max(0.0, std::floor(centre - support) + 1);
    const double highest = std::min(double(m_in) - 1, std::ceil(centre + support) - 1);
    const uint32_t first = uint32_t(lowest);
    const uint32_t n = std::min(m_span, uint32_t(highest - lowest) + 1);
    double sum = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const double w = lanczos3((first + k - centre) / m_widen);
        weights[k] = float(w);
        sum += w;
    }
    if (!(sum > 1e-9)) { // cannot happen for a kernel this wide; stay safe anyway
        const uint32_t nearest = uint32_t(std::clamp(std::lround(centre), 0L, long(m_in) - 1));
        weights[0] = 1;
        *count = 1;
        return nearest;
    }
    // The weights are normalised to sum to 1, so flat input stays flat.
    for (uint32_t k = 0; k < n; ++k)
        weights[k] = float(weights[k] / sum);
    *count = n;
    return first;
}

TapTable::TapTable(const AxisTaps& axis) : taps(axis.span())
{
    first.resize(axis.out());
    weights.assign(std::size_t(axis.out()) * taps, 0.0f);
    std::vector<float> scratch(taps);
    for (uint32_t i = 0; i < axis.out(); ++i) {
        uint32_t n = 0;
        const uint32_t from = axis.compute(i, scratch.data(), &n);
        // Slide the run back from the end so that every run fits in the input.
        const uint32_t start = std::min(from, axis.in() - taps);
        first[i] = start;
        std::copy(scratch.begin(), scratch.begin() + n, weights.begin() + std::ptrdiff_t(i) * taps + (from - start));
    }
}

} // namespace quorvel
