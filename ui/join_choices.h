// The join's choices as the window offers them, how they become the engine's
// options, and how they are kept between runs.
#pragma once

#include "join/join.h"
#include "join/limits.h"
#include "join/option_rules.h"

#include <cstdint>
#include <vector>

class wxConfigBase;

namespace quorvel {

// Defaults are the plain join "Do It" has always made.
struct JoinChoices {
    bool across = false;
    Layout::Size size = Layout::Size::First;
    // Every image scaled to one width (height side by side): size and
    // alignment have nothing to do then and are set aside.
    ScaleTarget scale;
    // The pixels offered for a scale before any were chosen.
    static constexpr uint32_t kOfferedScalePixels = 800;
    Layout::Align align = Layout::Align::Start;
    uint32_t gap = 0;
    bool hasBackground = false;
    // RGBA at 8 bits, as a colour picker holds it; kept while unused so the
    // picker shows the last colour chosen.
    uint8_t background[4] = {255, 255, 255, 255};
    bool raw = false;
    bool strict = false;
    // Screenshots taken while scrolling stitched where they overlap; top to bottom only.
    bool overlap = false;
    // Pages of at most pageRows rows, each its own file; top to bottom only.
    bool pages = false;
    uint32_t pageRows = 2000;
    bool cutExact = false;      // every page but the last exactly pageRows rows, not ended on a plain row
    unsigned cutTolerance = kDefaultCutTolerance; // how far neighbouring pixels of a plain row may differ
    // Not with raw, which keeps the first image's format: set aside then.
    FormatRequest format;

    bool operator==(const JoinChoices& other) const;
    bool operator!=(const JoinChoices& other) const { return !(*this == other); }
};

// The engine's options for these choices, as quorvel-join would set them from
// the matching command-line options. A choice the rules between options
// refuse beside the others (kept so that it comes back when they change) is
// set aside, and each rule that did so goes into `setAside`.
JoinOptions toJoinOptions(const JoinChoices& choices, std::vector<OptionConflict>* setAside = nullptr);

// The choices stored in `config`, each missing or unreadable one at its default.
JoinChoices loadChoices(const wxConfigBase& config);
void saveChoices(wxConfigBase& config, const JoinChoices& choices);

} // namespace quorvel
