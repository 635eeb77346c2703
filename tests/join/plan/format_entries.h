// Entries of one stated format for the format tests: any colour type and
// depth, with a palette's tRNS or a colour key, or a palette of greys.
#pragma once

#include "tests/support/png_fixtures.h"

#include <cstdint>
#include <string>

namespace quorvel::test {

struct EntryFormat {
    int colourType;
    int bitDepth;
    bool transparency = false; // a palette's tRNS, or a grey or RGB colour key
    bool greyPalette = false;  // a palette of evenly spread grey levels, as few as its depth holds
    unsigned seed = 1;
};

inline std::string entryFormatName(const EntryFormat& f)
{
    static const char* names[] = {"grey", "", "rgb", "palette", "greyalpha", "", "rgba"};
    return std::string(f.greyPalette ? "greypalette" : names[f.colourType]) + std::to_string(f.bitDepth) +
           (f.transparency ? "_trns" : "");
}

inline Image makeEntry(const EntryFormat& f, uint32_t width, uint32_t height)
{
    Image image = makeImage(width, height, f.bitDepth, f.colourType, 0, f.seed, f.transparency);
    if (f.greyPalette) {
        const unsigned entries = unsigned(image.palette.size() / 3);
        for (unsigned i = 0; i < entries; ++i)
            for (unsigned c = 0; c < 3; ++c)
                image.palette[3 * i + c] = uint8_t(i * 255 / (entries - 1));
    }
    return image;
}

} // namespace quorvel::test
