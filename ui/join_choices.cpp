/*
 * Keeps the window's join settings: it loads them from a wxConfigBase under "/Join/", saves them
 * back, compares them, and turns them into JoinOptions. Each value read is range-checked, and a
 * missing or out-of-range entry gives its fallback. Stored values of any kind therefore still load
 * as usable choices. toJoinOptions passes its result through settleOptions, which may adjust it,
 * and can hand back the conflicts that were set aside.
 */
#include "ui/join_choices.h"

#include "join/limits.h"

#include <wx/confbase.h>

namespace quorvel {

namespace {

const char* const kGroup = "/Join/";

wxString key(const char* name)
{
    return wxString(kGroup) + name;
}

long readLong(const wxConfigBase& config, const char* name, long fallback, long low, long high)
{
    long value = fallback;
    // Out-of-range values give the fallback, not the nearest bound: a stored Gap above kMaxWidth
    // reads as 0.
    if (!config.Read(key(name), &value) || value < low || value > high)
        return fallback;
    return value;
}

bool readBool(const wxConfigBase& config, const char* name, bool fallback)
{
    bool value = fallback;
    return config.Read(key(name), &value) ? value : fallback;
}

// "#rrggbbaa", as written below; `rgba` stays as it is when the text is not that.
void readColour(const wxConfigBase& config, const char* name, uint8_t rgba[4])
{
    wxString text;
    // Only text exactly 9 characters long that starts with '#' is parsed; otherwise the caller's
    // colour stays as it was.
    if (!config.Read(key(name), &text) || text.length() != 9 || text[0] != '#')
        return;
    unsigned long value = 0;
    // ToULong in base 16 rejects text that is not hex. unsigned long has at least 32 bits, so 8
    // hex digits fit.
    if (!text.Mid(1).ToULong(&value, 16))
        return;
    for (int i = 0; i < 4; ++i)
        rgba[i] = uint8_t(value >> (24 - 8 * i));
}

} // namespace

bool JoinChoices::operator==(const JoinChoices& o) const
{
    for (int i = 0; i < 4; ++i)
        if (background[i] != o.background[i])
            return false;
    // Compares field by field, so any field added to JoinChoices must also be added here, or two
    // different choices compare equal.
    return scale.kind == o.scale.kind && scale.pixels == o.scale.pixels && format.kind == o.format.kind && format.depth == o.format.depth && across == o.across && size == o.size && align == o.align && gap == o.gap &&
           hasBackground == o.hasBackground && raw == o.raw && strict == o.strict && overlap == o.overlap &&
           pages == o.pages && pageRows == o.pageRows && cutExact == o.cutExact && cutTolerance == o.cutTolerance;
}

JoinOptions toJoinOptions(const JoinChoices& choices, std::vector<OptionConflict>* setAside)
{
    JoinOptions options;
    options.raw = choices.raw;
    options.strict = choices.strict;
    options.overlap = choices.overlap;
    // When pages is off, pageRows goes through as 0, whatever count is stored.
    options.pageRows = choices.pages ? choices.pageRows : 0;
    options.cutExact = choices.cutExact;
    options.cutTolerance = choices.cutTolerance;
    options.format = choices.format;
    Layout& layout = options.layout;
    layout.across = choices.across;
    layout.scale = choices.scale;
    layout.size = choices.size;
    layout.align = choices.align;
    layout.gap = choices.gap;
    layout.hasBackground = choices.hasBackground;
    // 8 bits to 16 as #rrggbbaa does on the command line: 0xab becomes 0xabab.
    for (int i = 0; i < 4; ++i)
        layout.background[i] = uint16_t(choices.background[i] * 257);
    // settleOptions runs on the filled options. Its conflicts are copied out only when setAside is
    // not null.
    const std::vector<OptionConflict> settled = settleOptions(options);
    if (setAside)
        *setAside = settled;
    return options;
}

JoinChoices loadChoices(const wxConfigBase& config)
{
    const JoinChoices defaults;
    JoinChoices c;
    c.across = readBool(config, "Across", defaults.across);
    // Size is stored as 0 or 1: 1 reads as Max, anything else as First.
    c.size = readLong(config, "Size", 0, 0, 1) == 1 ? Layout::Size::Max : Layout::Size::First;
    const long align = readLong(config, "Align", 0, 0, 2);
    c.align = align == 1 ? Layout::Align::Centre : align == 2 ? Layout::Align::End : Layout::Align::Start;
    c.gap = uint32_t(readLong(config, "Gap", 0, 0, long(kMaxWidth)));
    c.hasBackground = readBool(config, "HasBackground", defaults.hasBackground);
    readColour(config, "Background", c.background);
    c.raw = readBool(config, "Raw", defaults.raw);
    c.strict = readBool(config, "Strict", defaults.strict);
    c.overlap = readBool(config, "Overlap", defaults.overlap);
    c.pages = readBool(config, "Pages", defaults.pages);
    c.pageRows = uint32_t(readLong(config, "PageRows", long(defaults.pageRows), 1, long(kMaxRows)));
    c.cutExact = readBool(config, "CutExact", defaults.cutExact);
    c.cutTolerance = unsigned(readLong(config, "CutTolerance", long(defaults.cutTolerance), 0, 255));
    // The cast to Kind happens only after the value is checked to lie between 0 and Kind::Max.
    c.scale.kind = ScaleTarget::Kind(readLong(config, "Scale", 0, 0, long(ScaleTarget::Kind::Max)));
    c.scale.pixels = uint32_t(readLong(config, "ScalePixels", 0, 0, long(kMaxWidth)));
    // A Pixels scale with no pixel count reads as None.
    if (c.scale.kind == ScaleTarget::Kind::Pixels && c.scale.pixels == 0)
        c.scale.kind = ScaleTarget::Kind::None;
    c.format.kind = FormatRequest::Kind(readLong(config, "Format", 0, 0, long(FormatRequest::Kind::Rgba)));
    const long depth = readLong(config, "Depth", 0, 0, 16);
    // A stored depth other than 8 or 16 reads as 0.
    c.format.depth = depth == 8 || depth == 16 ? int(depth) : 0;
    return c;
}

void saveChoices(wxConfigBase& config, const JoinChoices& c)
{
    config.Write(key("Across"), c.across);
    // Each write mirrors a read in loadChoices, with the same key and encoding; enums are stored
    // as their numeric values.
    config.Write(key("Size"), c.size == Layout::Size::Max ? 1L : 0L);
    config.Write(key("Align"), c.align == Layout::Align::Centre ? 1L : c.align == Layout::Align::End ? 2L : 0L);
    config.Write(key("Gap"), long(c.gap));
    config.Write(key("HasBackground"), c.hasBackground);
    // The background is written as "#rrggbbaa" in lowercase hex, the form readColour parses.
    config.Write(key("Background"), wxString::Format("#%02x%02x%02x%02x", c.background[0], c.background[1],
                                                     c.background[2], c.background[3]));
    config.Write(key("Raw"), c.raw);
    config.Write(key("Strict"), c.strict);
    config.Write(key("Overlap"), c.overlap);
    config.Write(key("Pages"), c.pages);
    config.Write(key("PageRows"), long(c.pageRows));
    config.Write(key("CutExact"), c.cutExact);
    config.Write(key("CutTolerance"), long(c.cutTolerance));
    config.Write(key("Scale"), long(c.scale.kind));
    config.Write(key("ScalePixels"), long(c.scale.pixels));
    config.Write(key("Format"), long(c.format.kind));
    config.Write(key("Depth"), long(c.format.depth));
    // Flush commits the writes to the store.
    config.Flush();
}

} // namespace quorvel
