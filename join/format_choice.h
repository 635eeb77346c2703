// Chooses the output's format from the headers of the entries to be placed,
// before any row is written, so that no entry is ever held to decide it.
#pragma once

#include "join/format_request.h"
#include "join/png_reader.h"

#include <vector>

namespace quorvel {

// The output's colour type, depth, PLTE and tRNS for `entries` (every entry
// whose header read, in order; at least one) under `request`:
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
// Width, height and interlacing are the first entry's, for the caller to set.
Format chooseFormat(const FormatRequest& request, const std::vector<const Format*>& entries);

} // namespace quorvel
