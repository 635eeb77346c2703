// The image list's editing rules, kept apart from the window so that every
// command changes the paths in one place and the list box is rebuilt from them.
#pragma once

#include <wx/arrstr.h>
#include <wx/dynarray.h>

namespace quorvel {

enum class ListCommand { Up, Down, Delete, Reverse };

struct ListChange {
    bool changed = false;  // false: the paths, the rows and the selection stay as they were
    wxArrayInt selection;  // rows to select once the rows are rebuilt from the paths
};

// Applies an Up, Down, Delete or Reverse to `paths`, given the selected rows.
ListChange applyListCommand(ListCommand command, wxArrayString& paths, const wxArrayInt& selection);

// Appends, in order, each of `chosen` that equals no listed path (whole string,
// case-sensitive, earlier additions included). Returns how many were appended.
size_t appendNewPaths(wxArrayString& paths, const wxArrayString& chosen);

// Whether a file name ends in ".png", any letter case.
bool hasPngExtension(const wxString& path);

// Whether a dropped file name looks like an image Quorvel joins: ends in
// ".png", ".jpg", ".jpeg", ".jfif" or ".webp", any letter case.
bool hasImageExtension(const wxString& path);

// What a drop on the list adds, in order: a folder stands for its images in
// natural order (not its subfolders'), as quorvel-join takes a folder; a
// file counts when hasImageExtension says so.
wxArrayString droppedPaths(const wxArrayString& dropped);

} // namespace quorvel
