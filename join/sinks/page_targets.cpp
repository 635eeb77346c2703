// Whether a path may take pages.
#include "join/sinks/page_targets.h"

#include "join/files/output_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel {

namespace {

// What a path names once links are followed, when it is no file: "" otherwise.
Reason notAFile(const std::string& path, const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return cannotWrite(path, EISDIR);
    if (S_ISREG(st.st_mode))
        return {};
    const char* kind = S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
    Reason refused = withDetail(ReasonKind::OutputNotRegular, kind);
    refused.path = path;
    return refused;
}

} // namespace

Reason refusedPageOutput(const std::string& output)
{
    if (!output.empty() && output.back() == '/')
        return cannotWrite(output, EISDIR);
    struct stat st;
    if (::stat(output.c_str(), &st) != 0)
        return errno == ENOENT ? Reason() : cannotWrite(output, errno);
    return notAFile(output, st);
}

Reason refusedFileOutput(const std::string& output)
{
    struct stat st;
    if ((!output.empty() && output.back() == '/') || (::stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return cannotWrite(output, EISDIR);
    return {};
}

Reason refusedPageTarget(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Reason() : cannotWrite(path, errno);
    if (Reason refused = notAFile(path, st))
        return refused;
    // By the rules opening it for writing would follow (effective IDs, ACLs, read-only mounts).
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return cannotWrite(path, errno);
    return {};
}

} // namespace quorvel
