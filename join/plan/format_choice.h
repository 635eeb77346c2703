// Chooses the output's format from the headers of the entries to be placed,
// before any row is written, so that no entry is ever held to decide it.
#pragma once

#include "join/base/format.h"
#include "join/option_types.h"

#include <optional>
#include <vector>

namespace quorvel {

// Takes every entry's header as it is read, keeping only the first one's
// palette, so that a hundred thousand entries cost nothing to look at. The
// choice for `request`:
// - First: the first entry's format, palette and colour key included;
// - Auto: the smallest format that holds every entry's picture exactly: grey
//   when every entry is grey (a palette of grey colours counts), else RGB;
//   with alpha when any entry has alpha or a tRNS; 16 bits when any entry has
//   16, else 8; grey of 1, 2 or 4 bits when no entry needs more (a grey
//   palette needs the fewest bits whose levels hold its colours). When every
//   entry is a palette image of one PLTE and tRNS, that palette, at the
//   deepest of their depths. A depth in the request replaces the one found
//   and rules out a palette;
// - a named colour type: at the request's depth, 8 when none is given.
// Width, height and interlacing are the first entry's.
class FormatChooser {
public:
    explicit FormatChooser(const FormatRequest& request) : m_request(request) {}

    // Every entry whose header read, in order.
    void add(const Format& entry);
    bool empty() const { return !m_first; }
    // The choice, once an entry was added.
    Format chosen() const;

private:
    Format autoFormat() const;

    FormatRequest m_request;
    std::optional<Format> m_first;
    bool m_grey = true, m_alpha = false, m_onePalette = true;
    int m_depth = 1;        // grey or colour samples
    int m_paletteDepth = 1; // indices, while every entry is of one palette
};

// The same choice for entries at hand (at least one).
Format chooseFormat(const FormatRequest& request, const std::vector<const Format*>& entries);

// `entry`'s size and interlacing in `chosen`'s colour type, depth, PLTE and tRNS.
Format inChosenFormat(const Format& entry, const Format& chosen);

} // namespace quorvel
