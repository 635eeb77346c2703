// On GTK a multiple-selection list box behaves as an extended one: a plain
// click selects its row alone, and a Ctrl+click is lost while the list lacks
// the focus. The window hands the list's mouse-down here so that a click
// toggles one row, as the list box does on the toolkit's other ports.
#pragma once

#include <wx/gdicmn.h>

class wxListBox;

namespace quorvel {

// Gives the list the focus; then, for a plain or Ctrl click, toggles the row
// under `position` (the list's client coordinates) and puts the keyboard
// cursor on it, the other rows keeping their selection. Returns false for any
// other click (Shift, Alt, or no row there), which the toolkit then handles as
// its own.
bool toggleClickedRow(wxListBox& list, const wxPoint& position, int modifiers);

} // namespace quorvel
