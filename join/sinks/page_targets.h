// Whether a path may take pages: the output a paged join is named after, and
// each existing file a page would replace, refused as the single output
// refuses what it cannot become.
#pragma once

#include "join/reason.h"

#include <string>

namespace quorvel {

// The output of a paged join must name what could be a single output file: not
// a path ending in '/', a folder, a device, FIFO or socket (links followed).
// None when fine, else why not (the path and errno, or what is there instead).
Reason refusedPageOutput(const std::string& output);

// The single output may name a device, FIFO or socket (it takes the image as
// a stream), never a folder: a path ending in '/' or a folder, links followed.
Reason refusedFileOutput(const std::string& output);

// An existing file a page would replace: as above, and a read-only file
// refused as a read-only output is. None when fine or when nothing is there.
Reason refusedPageTarget(const std::string& path);

} // namespace quorvel
