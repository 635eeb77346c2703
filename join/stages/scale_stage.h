// Scales one entry to another size as its rows are decoded: a separable
// Lanczos-3 filter, horizontal as each row arrives, vertical over a ring of
// the few rows it still needs, so memory does not grow with the entry's height.
#pragma once

#include "join/base/format.h"
#include "join/stages/scale_filter.h"
#include "join/stages/stage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvel {

// The depth scaled rows take for an output: 16 bits only where it keeps them.
int scaledDepth(const PngHeader& output);

// The format ScaleStage gives for `entry` at `width` by `height` and `depth`.
Format scaledFormat(const Format& entry, uint32_t width, uint32_t height, int depth);

class ScaleStage;
// The stage that scales an entry to `side` for `output`, or none when the
// entry has that side already.
std::unique_ptr<ScaleStage> scaleStageFor(const Format& entry, uint32_t side, bool across, const PngHeader& output);

// The first stage of a scaled entry's chain: rows as decoded in, scaled rows
// of format() out, as each becomes complete.
class ScaleStage final : public RowStage {
public:
    // `entry`: any PNG format (palette and tRNS, colour key, 1 to 16 bits);
    // `depth`: 8 or 16, the depth of the scaled rows.
    ScaleStage(const Format& entry, uint32_t width, uint32_t height, int depth);

    // The scaled rows' format, lossless for RowConverter to take on: grey,
    // grey and alpha, RGB or RGBA at `depth` bits, with alpha when the entry
    // has any (its own, a colour key or a palette's tRNS), since filtering
    // makes partial alpha out of it. A palette entry comes out as RGB(A).
    const Format& format() const { return m_format; }

    // Takes the entry's next row as libpng decodes it without transforms.
    // Before the next push, every scaled row it completed must be taken with
    // next(): the ring keeps only the rows still to be read. Neither call
    // allocates or throws.
    void push(const uint8_t* row);
    // Writes the next scaled row once every source row it reads has come;
    // false otherwise, and after the last.
    bool next(uint8_t* row);

    uint32_t rowsIn() const { return m_rowsIn; }
    uint32_t rowsOut() const { return m_rowsOut; }

    // As a stage: each row pushed, then every scaled row it completed given.
    std::size_t outputBytes() const override { return m_format.rowBytes; }
    bool take(const uint8_t* row, RowOutput& out) override
    {
        push(row);
        return drain(out);
    }
    bool end(RowOutput& out) override { return drain(out); }
    // Whether the scaled rows' format is other than the entry's.
    bool converts() const override { return m_converts; }

private:
    void expand(const uint8_t* row, float* out) const;
    void expandGrey(const uint8_t* row, float* out) const;
    void expandColour(const uint8_t* row, float* out) const;
    void horizontal(const float* source, float* out) const;
    void vertical(float* out) const;
    void store(const float* sums, uint8_t* row) const;
    void storeColour(const float* sums, uint8_t* row, float max) const;
    void planNext();
    bool drain(RowOutput& out);

    Format m_entry;
    Format m_format;
    unsigned m_work = 4;      // floats per pixel while filtering: 1, 2 or 4 (RGB with a spare)
    bool m_alpha = false;     // filtered premultiplied, stored with alpha
    bool m_converts = false;
    bool m_hasKey = false;
    uint16_t m_key[3] = {};
    std::vector<float> m_levels;               // stored value -> level, entries of up to 8 bits a sample
    std::array<float, 256 * 4> m_palette{};    // premultiplied RGBA per index
    TapTable m_horizontal;
    AxisTaps m_vertical;
    uint32_t m_ringRows = 0;
    std::size_t m_rowFloats = 0;               // a filtered row: output width * m_work
    std::vector<float> m_source;               // the row arrived, expanded
    std::vector<float> m_ring;                 // filtered rows, row r at r % m_ringRows
    std::vector<float> m_sums;                 // one output row before storing
    std::vector<float> m_rowWeights;           // the next output row's vertical taps
    uint32_t m_rowFirst = 0, m_rowTaps = 0;
    uint32_t m_rowsIn = 0, m_rowsOut = 0;
};

} // namespace quorvel
