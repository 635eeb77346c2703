// Whether the encoder's settings make a PNG that libpng reads: header, PLTE and tRNS.
#include "join/encode/png_settings.h"

#include "join/limits.h"

namespace quorvel {

namespace {

// The bit depths allowed for each colour type; an unknown colour type allows none, so colour type
// 3 with depth 16 returns false.
bool validDepth(int colourType, int depth)
{
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

} // namespace

// Checks run in order and return the first problem found; the header's height is not checked.
std::string settingsProblem(const PngStreamEncoder::Settings& settings)
{
    const PngHeader& h = settings.header;
    if (h.width == 0)
        return "the image width is zero";
    if (h.width > kMaxWidth)
        return "the image width exceeds libpng's limit of 1,000,000 pixels";
    if (!channelsOf(h.colourType))
        return "invalid colour type " + std::to_string(h.colourType);
    if (!validDepth(h.colourType, h.bitDepth))
        return "invalid bit depth " + std::to_string(h.bitDepth) + " for colour type " +
               std::to_string(h.colourType);
    if (h.interlace != 0 && h.interlace != 1)
        return "invalid interlace method " + std::to_string(h.interlace);
    const std::size_t plte = settings.palette.size();
    // The palette must be whole 3-byte entries, at most 256 of them.
    if (plte % 3 != 0 || plte > 3 * 256)
        return "invalid palette length";
    if (h.colourType == 3) {
        if (plte == 0)
            return "a palette image needs a palette";
        // At bit depth 2 an index reaches 4 entries, so a 15-byte, five-entry palette fails.
        if (plte / 3 > (std::size_t(1) << h.bitDepth))
            return "the palette has more entries than the bit depth allows";
    } else if (plte && (h.colourType == 0 || h.colourType == 4)) {
        return "a greyscale image cannot carry a palette";
    }
    const std::size_t trns = settings.transparency.size();
    if (trns) {
        // A palette image takes one alpha byte per entry, up to the palette's size; greyscale
        // takes one 2-byte sample and RGB takes three; colour types 4 and 6 take none.
        const bool ok = (h.colourType == 3 && trns <= plte / 3) || (h.colourType == 0 && trns == 2) ||
                        (h.colourType == 2 && trns == 6);
        if (!ok)
            return "invalid transparency chunk for this colour type";
    }
    return {};
}

} // namespace quorvel
