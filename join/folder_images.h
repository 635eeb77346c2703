// The images in a folder, in natural order: what a folder given to the
// command line or dropped on the window stands for. Shared by both so that
// they take the same files in the same order.
#pragma once

#include "join/input/input_format.h"
#include "join/reason.h"

#include <string>
#include <vector>

namespace quorvel {

// The formats a folder's file is taken for: PNG, JPEG and WebP.
bool isImageFormat(InputFormat format);

struct FolderEntry {
    std::string path;
    Reason why;
};

struct FolderImages {
    // Regular files whose first bytes are an image's, in natural order of
    // their names; subfolders, when recursive, where their names stand,
    // depth first. A file that cannot be opened is listed too, so that the
    // join names it with the system's reason.
    std::vector<std::string> images;
    // Left out by design: hidden names (a leading '.'), files that are not
    // images, special files, subfolders when not recursive, and links back
    // into a folder the walk is inside.
    std::vector<FolderEntry> skipped;
    // Subfolders or links that could not be read: images there may be missed.
    std::vector<FolderEntry> unreadable;
    // The folder itself could not be read (CannotReadFolder); nothing else is set.
    Reason error;
};

// Whether `path` is a folder, following links.
bool isFolder(const std::string& path);

// Lists the folder's images; with `recursive` its subfolders' too, never
// following a link into a folder on the way down to it (device and inode).
FolderImages listFolderImages(const std::string& folder, bool recursive);

} // namespace quorvel
