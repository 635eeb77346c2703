/*
 * Picks the output's PNG format from the entries' headers. FormatChooser::add folds each header
 * into a few flags (every entry grey, any entry with alpha, every entry sharing the first one's
 * PLTE and tRNS) and two running depths, and keeps a copy of only the first header. chosen() then
 * returns the first entry's format, the automatic pick or a named colour type, and always gives it
 * the first entry's size and interlacing through inChosenFormat. The helpers in the anonymous
 * namespace each judge a single Format.
 */
#include "join/plan/format_choice.h"

#include <png.h>

#include <algorithm>

namespace quorvel {

namespace {

bool greyPalette(const Format& f)
{
    // The palette is read as RGB triples, and a trailing partial triple is never looked at; an
    // empty palette passes, so isGrey relies on it only for palette images.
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
    // True for the colour types whose alpha bit is set (grey-alpha and RGBA), and for any format
    // with tRNS bytes, whatever its colour type.
    return (f.colourType & PNG_COLOR_MASK_ALPHA) != 0 || !f.transparency.empty();
}

// The fewest bits a sample of `f` needs. A palette's colours are 8-bit
// levels; grey ones are held by 1, 2 or 4 bits only when each is one of their
// levels.
int sampleBits(const Format& f)
{
    // Grey and colour formats need exactly their declared depth; only a palette can need less than
    // it declares.
    if (f.colourType != PNG_COLOR_TYPE_PALETTE)
        return f.bitDepth;
    if (!greyPalette(f))
        return 8;
    // The depths are tried from fewest bits up, so the first that fits is the smallest one.
    for (int bits : {1, 2, 4}) {
        // The spacing of the levels a depth can show: 1 bit gives 255 (levels 0 and 255), 2 bits
        // give 85 (0, 85, 170, 255), and 4 bits give 17.
        const int step = 255 / ((1 << bits) - 1);
        bool held = true;
        // Only the red byte is checked, since greyPalette already proved the three bytes equal.
        // For example, a palette {0, 255} fits 1 bit, while {0, 128} fails 255, 85 and 17 and
        // falls to 8.
        for (std::size_t i = 0; i < f.palette.size() && held; i += 3)
            held = f.palette[i] % step == 0;
        if (held)
            return bits;
    }
    return 8;
}

bool samePalette(const Format& a, const Format& b)
{
    // Both formats must be palette images with byte-identical PLTE and tRNS.
    return a.colourType == PNG_COLOR_TYPE_PALETTE && b.colourType == PNG_COLOR_TYPE_PALETTE &&
           a.palette == b.palette && a.transparency == b.transparency;
}

} // namespace

void FormatChooser::add(const Format& entry)
{
    // The first entry is set once, and every later entry is compared against it.
    if (!m_first)
        m_first = entry;
    m_grey = m_grey && isGrey(entry);
    m_alpha = m_alpha || hasAlpha(entry);
    // The first entry is compared with itself, so a first entry that is not a palette image clears
    // m_onePalette at once.
    m_onePalette = m_onePalette && samePalette(entry, *m_first);
    // This takes every entry's bit depth, but it is used only while m_onePalette holds, and then
    // every entry is a palette image.
    m_paletteDepth = std::max(m_paletteDepth, entry.bitDepth);
    m_depth = std::max(m_depth, sampleBits(entry));
}

Format FormatChooser::autoFormat() const
{
    Format out;
    // An explicit depth request rules out keeping the shared palette.
    if (m_onePalette && m_request.depth == 0) {
        out.colourType = PNG_COLOR_TYPE_PALETTE;
        out.bitDepth = m_paletteDepth;
        out.palette = m_first->palette;
        out.transparency = m_first->transparency;
        return out;
    }
    // Grey below 8 bits has no alpha, and colour none at all.
    out.bitDepth = m_request.depth ? m_request.depth : m_alpha || !m_grey ? std::max(m_depth, 8) : m_depth;
    if (m_grey)
        out.colourType = m_alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    else
        out.colourType = m_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    return out;
}

Format FormatChooser::chosen() const
{
    // With no entry added, a default Format comes back.
    if (!m_first)
        return {};
    // First returns the first entry's header unchanged, palette and colour key included.
    if (m_request.first())
        return *m_first;
    Format out;
    switch (m_request.kind) {
    case FormatRequest::Kind::Auto: out = autoFormat(); break;
    case FormatRequest::Kind::Grey: out.colourType = PNG_COLOR_TYPE_GRAY; break;
    case FormatRequest::Kind::GreyAlpha: out.colourType = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case FormatRequest::Kind::Rgb: out.colourType = PNG_COLOR_TYPE_RGB; break;
    // Every other named kind ends up as RGBA.
    default: out.colourType = PNG_COLOR_TYPE_RGB_ALPHA; break;
    }
    // The automatic choice has set its own depth already; a named type takes the requested depth,
    // or 8.
    if (m_request.kind != FormatRequest::Kind::Auto)
        out.bitDepth = m_request.depth ? m_request.depth : 8;
    return inChosenFormat(*m_first, out);
}

Format chooseFormat(const FormatRequest& request, const std::vector<const Format*>& entries)
{
    FormatChooser chooser(request);
    // When the vector is empty, chosen() returns a default Format.
    for (const Format* entry : entries)
        chooser.add(*entry);
    return chooser.chosen();
}

Format inChosenFormat(const Format& entry, const Format& chosen)
{
    Format out = chosen;
    out.width = entry.width;
    out.height = entry.height;
    out.interlace = entry.interlace;
    // The row length is recomputed because the colour type and depth may differ from the entry's.
    out.rowBytes = rowBytesOf(out);
    return out;
}

} // namespace quorvel
