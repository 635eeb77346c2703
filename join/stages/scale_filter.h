// Sizes of scaled entries and the Lanczos-3 weights that take one axis of
// samples to another length.
#pragma once

#include "join/option_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

// The other side of a picture whose `from` side becomes `to`, in proportion:
// rounded to the nearest whole pixel, a half upwards, never 0. 64 bits, since
// a thin picture widened a lot can pass every limit; the caller checks them.
uint64_t proportionalSide(uint32_t other, uint32_t from, uint32_t to);

// The side every entry is scaled to, from the sides of the entries whose
// header read; 0 when none did (or the target is none).
uint32_t resolveTarget(const ScaleTarget& target, const std::vector<uint32_t>& sides);

// One axis of the separable filter: for each output sample, the run of input
// samples it reads and their weights, summing to 1. Output sample i is centred
// on (i + 0.5) * in / out - 0.5 of the input; when shrinking, the kernel is
// widened by in / out so that detail finer than the output's grid is filtered
// out rather than folded back. Taps past either end are dropped and the rest
// renormalised, so an edge keeps its level.
class AxisTaps {
public:
    AxisTaps(uint32_t in, uint32_t out);

    // At most this many taps for any output sample: the rows a vertical pass keeps.
    uint32_t span() const { return m_span; }
    uint32_t in() const { return m_in; }
    uint32_t out() const { return m_out; }

    // The taps of output sample `i`, written to `weights` (span() of room):
    // the first input sample read, and the count.
    uint32_t compute(uint32_t i, float* weights, uint32_t* count) const;

private:
    uint32_t m_in, m_out;
    double m_step;   // input samples per output sample
    double m_widen;  // the kernel's stretch: 1 when enlarging
    uint32_t m_span;
};

// Every output sample's taps at once, padded to the same count so that inner
// loops run a fixed length: the horizontal pass, computed once per entry.
struct TapTable {
    explicit TapTable(const AxisTaps& axis);

    uint32_t taps = 0;               // per output sample
    std::vector<uint32_t> first;     // first input sample of each
    std::vector<float> weights;      // taps per output sample, zero where unused
};

} // namespace quorvel
