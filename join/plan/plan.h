// The planner: from the entries' headers and the options, the output's format
// and where each entry's rows go in it. Pure: it opens no file, sees no pixel.
#pragma once

#include "join/base/format.h"
#include "join/input/input_format.h"
#include "join/join.h"
#include "join/plan/format_choice.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

// What is kept of an entry between reading its header and decoding it:
// little, since there may be a hundred thousand.
struct EntryHeader {
    bool ok = false; // its header read
    PngHeader header;
    uint32_t palette = 0; // digest of its palette and colour key, to tell a file that changed
    InputFormat kind = InputFormat::Png; // JPEG and WebP rows are of a PNG format too
    bool wholeOnly = false; // decoded whole only: a WebP, a JPEG its orientation turns
};

// The output's format before any entry is decoded: `first`, entry 0's format
// when its header read, at the stack's width, in the colour type and depth
// `chosen` from every header when the options ask for one (see
// outputFormatOf). None when entry 0's did not read: then the first entry
// that decodes whole sets the size.
std::optional<Format> plannedOutput(const std::optional<Format>& first, const std::vector<EntryHeader>& headers,
                                    const Layout& layout, const std::optional<Format>& chosen = std::nullopt);

// The format `request` chooses from every header that read, as `chooser` took
// them; none when the header entry's format stays (First, or raw rows).
std::optional<Format> chosenFormat(const FormatChooser& chooser, const FormatRequest& request, bool raw);

// The output's format from the entry that sets it: its own, or its size and
// interlacing in the `chosen` format.
Format outputFormatOf(const Format& headerEntry, const std::optional<Format>& chosen);

// Stacking, with Size::Max: the largest width of a header that read, whether
// or not its entry decodes later; 0 otherwise (the header entry's width).
uint32_t stackWidth(const std::vector<EntryHeader>& headers, const Layout& layout);

// What entries decoded before the format is fixed are decoded for: the first
// header that read, at the stack's width. None when no header read.
std::optional<PngHeader> expectedOutput(const std::vector<EntryHeader>& headers, uint32_t width);

// The output's format when stacking: `headerEntry`'s, widened to `width`.
Format stackOutput(const Format& headerEntry, uint32_t width);

// What fixes the output's format once the headers are read; the join takes
// the format from stackedOutput and planAcross and derives none itself.
struct OutputRule {
    std::optional<Format> chosen; // the colour type and depth asked for, when not the header entry's
    uint32_t width = 0;           // stacking: the output's width, when not the header entry's
    uint32_t scaleSide = 0;       // every entry's width (height across) when scaling; 0: none
};
OutputRule outputRule(const std::vector<EntryHeader>& headers, const Layout& layout,
                      const std::optional<Format>& chosen);

// The output's format, `headerEntry` setting it: entry 0's header when it
// read, else the first entry decoded whole (stacking) or placed (across),
// as it is. Across, only until planAcross fixes the width.
Format stackedOutput(const Format& headerEntry, const OutputRule& rule);

// Where one entry's rows go, and what they become on the way: rows of
// `piece`, converted from the entry's own format.
struct Placement {
    Format piece;        // the output's format at the width the entry shows
    bool direct = false; // pieces are whole output rows, padded with zero bits
    uint32_t x = 0;      // pixels before the piece in each output row
    uint32_t y = 0;      // across: output rows above its first row
    uint32_t rows = 0;   // rows it shows
    uint32_t gap = 0;    // stacking: rows of background above it
};

// An entry of header `entry` in a stack of `output`; `below` when some entry is
// placed above it already.
Placement placeDown(const Format& output, const PngHeader& entry, const Layout& layout, bool below);

// Scaling. The side every entry is scaled to (its width when stacking, its
// height across), from the headers that read; 0 without scaling.
uint32_t scaleSide(const std::vector<EntryHeader>& headers, const Layout& layout);
// `entry` once scaled to `side`, its other side in proportion, however long:
// the sink's limits are the caller's to check. None when that side is past
// what a PNG header can hold.
std::optional<PngHeader> scaledHeader(const PngHeader& entry, uint32_t side, bool across);

// Whether scaling to `side` (0: none) changes the entry, and the entry as it
// then shows in the output; none when that is past what a PNG header holds.
bool isScaled(const PngHeader& entry, uint32_t side, bool across);
std::optional<PngHeader> shownHeader(const PngHeader& entry, uint32_t side, bool across);
// What entries are decoded for when some are scaled: whole rows of each, so
// as wide as the widest header.
PngHeader decodedFor(const PngHeader& output, const std::vector<EntryHeader>& headers, const Layout& layout);

struct AcrossPlan {
    Format output;                  // its height is still the header entry's
    uint32_t height = 0;            // rows written
    std::vector<Placement> columns; // one per placed entry, left to right
};

// The placed entries side by side under `headerEntry`'s format (entry 0's when
// its header read, else the first placed): none when the output would be wider
// than kMaxWidth.
std::optional<AcrossPlan> planAcross(const Format& headerEntry, const std::vector<PngHeader>& placed,
                                     const Layout& layout);
// The same from the header entry as it is, in the rule's format and, when
// scaling, at the height every entry is scaled to.
std::optional<AcrossPlan> planAcross(const Format& headerEntry, const OutputRule& rule,
                                     const std::vector<PngHeader>& placed, const Layout& layout);

} // namespace quorvel
