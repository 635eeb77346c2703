/*
 * Edits the ordered list of image paths, apart from the list box itself. Commands reorder or
 * remove entries by selected row and report which rows to select afterwards. New paths are
 * appended while skipping duplicates. Dropped folders expand into their images.
 */
#include "ui/image_list.h"

#include "join/folder_images.h"

#include <algorithm>
#include <vector>

namespace quorvel {

namespace {

bool isListed(const wxArrayString& paths, const wxString& path)
{
    // wxString's operator== compares lengths before bytes.
    return std::any_of(paths.begin(), paths.end(), [&](const wxString& p) { return p == path; });
}

} // namespace

ListChange applyListCommand(ListCommand command, wxArrayString& paths, const wxArrayInt& selection)
{
    ListChange change;
    // The list box reports its selection lowest first; the commands rely on that.
    std::vector<int> rows(selection.begin(), selection.end());
    std::sort(rows.begin(), rows.end());
    const int count = static_cast<int>(paths.size());

    switch (command) {
    case ListCommand::Up: {
        // Up moves only the lowest selected row. For a selection of {2, 5}, entries 1 and 2 swap
        // and row 1 becomes selected. Row 0, or a row out of range, leaves everything as it was
        // and returns changed false.
        if (rows.empty() || rows.front() <= 0 || rows.front() >= count)
            return change;
        const int s = rows.front();
        std::swap(paths[s], paths[s - 1]);
        change.selection.push_back(s - 1);
        break;
    }
    case ListCommand::Down: {
        // Down also moves only the lowest selected row, and the last row cannot move.
        if (rows.empty() || rows.front() < 0 || rows.front() >= count - 1)
            return change;
        const int s = rows.front();
        std::swap(paths[s], paths[s + 1]);
        change.selection.push_back(s + 1);
        break;
    }
    // After a Delete the new selection is empty; rows out of range are skipped.
    case ListCommand::Delete:
        if (rows.empty())
            return change;
        // Highest first, so that the indices still to go keep pointing at their entries.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            if (*it >= 0 && *it < static_cast<int>(paths.size()))
                paths.RemoveAt(static_cast<size_t>(*it));
        }
        break;
    // Reverse ignores the selection and reports a change even for an empty or one-entry list.
    case ListCommand::Reverse:
        std::reverse(paths.begin(), paths.end());
        break;
    }
    change.changed = true;
    return change;
}

size_t appendNewPaths(wxArrayString& paths, const wxArrayString& chosen)
{
    size_t added = 0;
    for (const wxString& path : chosen) {
        // Checks against `paths` as it grows, so a path repeated within `chosen` is added once.
        if (isListed(paths, path))
            continue;
        paths.Add(path);
        ++added;
    }
    return added;
}

bool hasPngExtension(const wxString& path)
{
    return path.Lower().EndsWith(".png");
}

bool hasImageExtension(const wxString& path)
{
    if (hasPngExtension(path))
        return true;
    const wxString lower = path.Lower();
    for (const char* extension : {".jpg", ".jpeg", ".jfif", ".webp"})
        if (lower.EndsWith(extension))
            return true;
    return false;
}

wxArrayString droppedPaths(const wxArrayString& dropped)
{
    wxArrayString paths;
    for (const wxString& name : dropped) {
        // File names travel as UTF-8, as the file dialogs give them.
        const std::string native = name.utf8_string();
        // Anything that is not a folder is treated as a file and kept only by its extension.
        if (!isFolder(native)) {
            if (hasImageExtension(name))
                paths.Add(name);
            continue;
        }
        for (const std::string& image : listFolderImages(native, false).images)
            paths.Add(wxString::FromUTF8(image));
    }
    return paths;
}

} // namespace quorvel
