// A reason an entry is left out or a join fails, in the user's language: a
// plain phrase, then the technical detail (a library's or the system's words)
// in brackets when there is one.
#pragma once

#include "join/reason.h"

#include <wx/string.h>

namespace quorvel {

wxString reasonInWords(const Reason& reason);

} // namespace quorvel
