// Whether a path may take pages: the output a paged join is named after, and
// each existing file a page would replace, refused as the single output
// refuses what it cannot become.
#pragma once

#include <string>

namespace quorvel {

// The output of a paged join must name what could be a single output file: not
// a path ending in '/', a folder, a device, FIFO or socket (links followed).
// Empty when fine, else "cannot write PATH: REASON".
std::string refusedPageOutput(const std::string& output);

// An existing file a page would replace: as above, and a read-only file
// refused as a read-only output is. Empty when fine or when nothing is there.
std::string refusedPageTarget(const std::string& path);

} // namespace quorvel
