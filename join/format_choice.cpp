/*
 * Chooses the output PNG format from the entries' headers. chooseFormat returns the first entry's
 * format as it stands for First, hands Auto to autoFormat, and otherwise sets the named colour
 * type at the request's depth or 8. autoFormat folds every entry through isGrey, hasAlpha,
 * samePalette and greyBits to find the smallest colour type and depth, keeping a shared palette
 * only when all entries match and no depth was requested. Outside First, width, height and
 * interlacing are copied from the first entry and the row size is worked out again for the chosen
 * type.
 */
#include "join/format_choice.h"

#include <png.h>

#include <algorithm>

namespace quorvel {

namespace {

bool greyPalette(const Format& f)
{
    // The palette is held as RGB triples, and one triple whose channels differ makes it colour; an
    // empty palette counts as grey.
    for (std::size_t i = 0; i + 2 < f.palette.size(); i += 3)
        if (f.palette[i] != f.palette[i + 1] || f.palette[i] != f.palette[i + 2])
            return false;
    return true;
}

bool isGrey(const Format& f)
{
    return f.colourType == PNG_COLOR_TYPE_GRAY || f.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ||
           (f.colourType == PNG_COLOR_TYPE_PALETTE && greyPalette(f));
}

// Only palettes and colour keys are held in `transparency`.
bool hasAlpha(const Format& f)
{
    return (f.colourType & PNG_COLOR_MASK_ALPHA) != 0 || !f.transparency.empty();
}

// The fewest bits a grey sample of `f` needs: a grey palette's colours are
// 8-bit levels, held by 1, 2 or 4 bits only when each is one of their levels.
int greyBits(const Format& f)
{
    if (f.colourType != PNG_COLOR_TYPE_PALETTE)
        return f.bitDepth;
    for (int bits : {1, 2, 4}) {
        // The step between levels is 255 for 1 bit, 85 for 2 and 17 for 4, so a palette of 0, 170
        // and 255 fits 2 bits. Only the first sample of each triple is tested, and a colour result
        // is raised to 8 bits later anyway.
        const int step = 255 / ((1 << bits) - 1);
        bool held = true;
        for (std::size_t i = 0; i < f.palette.size() && held; i += 3)
            held = f.palette[i] % step == 0;
        if (held)
            return bits;
    }
    return 8;
}

bool samePalette(const Format& a, const Format& b)
{
    return a.colourType == PNG_COLOR_TYPE_PALETTE && b.colourType == PNG_COLOR_TYPE_PALETTE &&
           a.palette == b.palette && a.transparency == b.transparency;
}

Format autoFormat(const std::vector<const Format*>& entries, int requestedDepth)
{
    const Format& first = *entries.front();
    // A palette can be kept only when no depth is requested.
    bool grey = true, alpha = false, onePalette = requestedDepth == 0;
    int depth = 1, paletteDepth = 1;
    for (const Format* e : entries) {
        grey = grey && isGrey(*e);
        alpha = alpha || hasAlpha(*e);
        onePalette = onePalette && samePalette(*e, first);
        // paletteDepth, the deepest index depth, is used only when the palette is kept; otherwise
        // a palette entry adds its grey bits, so 4-bit indices over colours 0 and 255 add only 1.
        paletteDepth = std::max(paletteDepth, e->bitDepth);
        depth = std::max(depth, e->colourType == PNG_COLOR_TYPE_PALETTE ? greyBits(*e) : e->bitDepth);
    }
    Format out;
    if (onePalette) {
        out.colourType = PNG_COLOR_TYPE_PALETTE;
        out.bitDepth = paletteDepth;
        out.palette = first.palette;
        out.transparency = first.transparency;
        return out;
    }
    // Grey below 8 bits has no alpha, and colour none at all.
    if (alpha || !grey)
        depth = std::max(depth, 8);
    // A requested depth replaces the depth found outright, even below an entry's 16 bits.
    out.bitDepth = requestedDepth ? requestedDepth : depth;
    if (grey)
        out.colourType = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    else
        out.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    return out;
}

} // namespace

Format chooseFormat(const FormatRequest& request, const std::vector<const Format*>& entries)
{
    // No entries give a default Format.
    if (entries.empty())
        return {};
    const Format& first = *entries.front();
    if (request.first())
        return first;
    Format out;
    switch (request.kind) {
    case FormatRequest::Kind::Auto: out = autoFormat(entries, request.depth); break;
    case FormatRequest::Kind::Grey: out.colourType = PNG_COLOR_TYPE_GRAY; break;
    case FormatRequest::Kind::GreyAlpha: out.colourType = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case FormatRequest::Kind::Rgb: out.colourType = PNG_COLOR_TYPE_RGB; break;
    default: out.colourType = PNG_COLOR_TYPE_RGB_ALPHA; break;
    }
    // Auto has already set its depth.
    if (request.kind != FormatRequest::Kind::Auto)
        out.bitDepth = request.depth ? request.depth : 8;
    out.width = first.width;
    out.height = first.height;
    out.interlace = first.interlace;
    // The row size depends on the colour type and depth just chosen, so it is computed here rather
    // than copied.
    out.rowBytes = rowBytesOf(out);
    return out;
}

} // namespace quorvel
