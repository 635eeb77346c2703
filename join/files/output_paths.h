// Paths and descriptors for the output file: links followed as opening would
// follow them, temporary files of unique names, and whole copies.
#pragma once

#include "join/reason.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace quorvel {

// "cannot write PATH: " and the system's reason, as messages say it.
Reason cannotWrite(const std::string& path, int error);

// The folder `path` is in.
std::string folderOf(const std::string& path);

// Whether two stats are of the same file.
bool sameFile(const struct stat& a, const struct stat& b);

// Follows the symbolic links at `path` as opening it would. `target` gets the
// path of what is at the end of them; `exists` whether there is anything
// there (a dangling link names a file yet to be created).
Reason followLinks(const std::string& path, std::string& target, bool& exists, struct stat& st);

// Creates a new file named `prefix` + six random characters; the kernel
// applies the umask to `mode`.
int createUnique(const std::string& prefix, unsigned mode, std::string& path);

// Gives the open unnamed file `fd` (O_TMPFILE) the name `prefix` + six
// random characters: 0, or -1 with errno set.
int linkUnique(int fd, const std::string& prefix, std::string& path);

// Writes all of `from`'s first `size` bytes to `to`: from its start when
// `atStart`, else where it stands (a stream).
bool copyAll(int from, int to, uint64_t size, bool atStart);

} // namespace quorvel
