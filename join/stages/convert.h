// How an entry's stored rows become rows of the output's format.
#pragma once

#include "join/base/format.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quorvel {

// Built once per entry from its format and the output's. convert() reads one
// row as libpng decodes it without transforms, of which only the first
// min(entry width, output width) pixels, and writes one whole output row:
// pixels past the entry's width are zero, bits past the last pixel cleared.
//
// An entry of the output's format (colour type and bit depth; for palettes the
// same PLTE and tRNS; for grey and RGB the same colour key or none), or any
// entry when `raw`, is copied byte for byte. Any other entry is converted so
// that it shows the picture libpng's read transforms would give, without gamma:
// - samples are brought to 8 bits, exactly (16 bits stay 16); a palette index
//   becomes its RGB and tRNS alpha (an index past the palette: opaque black);
//   a pixel equal to the tRNS colour key gets alpha 0, others full alpha;
// - into grey: R = G = B gives R, else (6968 R + 23434 G + 2366 B + 16384) >> 15
//   (png_set_rgb_to_gray's default weights);
// - into an output without alpha (one with a colour key counts as without):
//   composited over black, round(v * alpha / max), at 8 or 16 bits as above,
//   after greying, but a palette's colours before it;
// - then to the output depth: 8 to 16 bits v * 257; 16 to 8 bits
//   (v * 255 + 32895) >> 16 (png_set_scale_16); to 1, 2 or 4 bits the nearest
//   level; grey into colour R = G = B; into alpha fully opaque;
// - into a palette: the pixel's RGBA at 8 bits (16-bit samples scaled as above)
//   takes the output palette entry (alpha from its tRNS, else 255) nearest by
//   squared RGBA distance, the lowest index on a tie, so an equal entry wins.
class RowConverter {
public:
    RowConverter(const Format& entry, const Format& output, bool raw);

    // Allocates nothing and never throws: it may run inside libpng's frames.
    void convert(const uint8_t* entryRow, uint8_t* outputRow) const;

    // False when rows travel byte for byte.
    bool converts() const { return m_converts; }

private:
    struct Pixel { // RGBA at the working depth (8 or 16 bits)
        uint32_t r, g, b, a;
    };
    struct Samples { // one output pixel: its samples at the output depth, or a palette index
        uint16_t v[4];
    };

    void copy(const uint8_t* in, uint8_t* out) const;
    Pixel read(const uint8_t* row, uint32_t x) const;
    Pixel fromStored(uint32_t value) const; // grey level or palette index
    Samples toOutput(const Pixel& p) const;
    uint16_t scale(uint32_t v) const;
    uint8_t nearest(uint32_t rgba) const;
    uint8_t cachedNearest(uint32_t rgba) const;
    void put(uint8_t* out, uint32_t x, const Samples& s) const;

    bool m_converts = false;
    // The byte copy.
    std::size_t m_inBytes = 0, m_outBytes = 0;
    unsigned m_inBits = 0, m_outBits = 0;
    uint32_t m_inWidth = 0, m_outWidth = 0;
    // The conversion.
    int m_inType = 0, m_inDepth = 0, m_outType = 0, m_outDepth = 0;
    unsigned m_work = 8; // 8 or 16
    uint32_t m_pixels = 0; // pixels taken from the entry
    bool m_hasKey = false;
    uint16_t m_key[3] = {};
    std::array<uint32_t, 256> m_entryPalette{}; // RGBA, red in the top byte
    std::vector<uint32_t> m_outPalette;         // same layout
    // Entries of at most 8 bits per pixel: the output pixel for every stored value.
    std::vector<Samples> m_lookup;
    // Palette outputs: RGBA -> index, direct-mapped; one converter is used by one thread.
    mutable std::vector<uint64_t> m_cache;
};

// One pixel of RGBA at 16 bits as a row of `output`'s format one pixel wide,
// converted by the rules above (into a palette: the nearest entry).
std::vector<uint8_t> convertColour(const uint16_t rgba[4], const Format& output);

} // namespace quorvel
