#include "ui/row_toggle.h"

#include <wx/defs.h>
#include <wx/listbox.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace quorvel {

namespace {

// Moves the keyboard cursor to `row` and leaves exactly `selected` selected,
// so that the arrow keys and a Shift+click go on from the clicked row.
void placeCursor(wxListBox& list, int row, const wxArrayInt& selected)
{
#ifdef __WXGTK__
    // GTK offers no cursor move that leaves the selection alone: setting the
    // cursor selects its row only, and the selection is put back afterwards.
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_set_cursor(list.m_treeview, path, nullptr, FALSE);
    gtk_tree_path_free(path);
#endif
    list.DeselectAll();
    for (int s : selected)
        list.SetSelection(s, true);
}

} // namespace

bool toggleClickedRow(wxListBox& list, const wxPoint& position, int modifiers)
{
    // GTK ignores a modified click that is the one to bring the focus to the
    // list, so the focus comes first, whoever then handles the click.
    if (!list.HasFocus())
        list.SetFocus();
    if (modifiers != wxMOD_NONE && modifiers != wxMOD_CONTROL)
        return false;
    const int row = list.HitTest(position);
    if (row == wxNOT_FOUND)
        return false;

    wxArrayInt selected;
    list.GetSelections(selected);
    if (list.IsSelected(row))
        selected.Remove(row);
    else
        selected.Add(row);
    placeCursor(list, row, selected);
    return true;
}

} // namespace quorvel
