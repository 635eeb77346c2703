// The output file put in place: renamed over, rewritten in place, or copied to a stream.
#include "join/files/output_file.h"

#include "join/files/output_paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvel {

TempOutput::~TempOutput()
{
    if (m_file)
        std::fclose(m_file);
    removeTemporary();
    if (m_ownsStream && m_stream >= 0)
        ::close(m_stream);
}

void TempOutput::removeTemporary()
{
    if (m_path.empty())
        return;
    SignalShield shield;
    ::unlink(m_path.c_str());
    releaseTemporary(m_slot);
    m_slot = -1;
    m_path.clear();
}

Reason TempOutput::create(const std::string& output)
{
    m_output = output;
    struct stat st;
    const bool found = ::stat(output.c_str(), &st) == 0;
    if (found && S_ISDIR(st.st_mode))
        return cannotWrite(output, EISDIR);
    if (found && !S_ISREG(st.st_mode)) {
        m_kind = Kind::Stream;
        // A FIFO is opened now only when a reader waits already; otherwise
        // once the image is ready, so that the join does not wait for one.
        const int fd = ::open(output.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            m_stream = fd;
            m_ownsStream = true;
        } else if (!(errno == ENXIO && S_ISFIFO(st.st_mode))) {
            return cannotWrite(output, errno);
        }
        return openUnnamedTemporary();
    }

    bool exists = false;
    struct stat end;
    if (Reason error = followLinks(output, m_target, exists, end))
        return error;
    if (exists && !S_ISREG(end.st_mode))
        return cannotWrite(output, S_ISDIR(end.st_mode) ? EISDIR : EINVAL);
    // Refused when opening it for writing would be, by the same rules
    // (effective IDs, ACLs, read-only mounts), without touching it.
    if ((exists || found) && ::faccessat(AT_FDCWD, output.c_str(), W_OK, AT_EACCESS) != 0)
        return cannotWrite(output, errno);
    if (found && !(exists && sameFile(st, end))) {
        // A file reached through a link that names no path of it (/proc/self/fd/N
        // of a deleted file): written over where it is.
        m_kind = Kind::Rewrite;
        m_target = output;
        return openUnnamedTemporary();
    }

    m_kind = Kind::Replace;
    m_folder = folderOf(m_target);
    const std::size_t slash = m_target.rfind('/');
    // Cut the name so that the dot and the random tail still fit in a
    // folder entry when the output's own name is as long as one may be.
    constexpr std::size_t kNameRoom = 240;
    const std::string name = (slash == std::string::npos ? m_target : m_target.substr(slash + 1)).substr(0, kNameRoom);
    m_prefix = (slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1)) + "." + name + ".";
    // No wider permissions than the file it replaces while the image is
    // incomplete; the kernel applies the umask to a new file's.
    return openTemporaryBeside(exists ? unsigned(end.st_mode & 0777) : 0666u);
}

Reason TempOutput::createForDescriptor(int fd, const std::string& name)
{
    m_output = name;
    m_kind = Kind::Stream;
    struct stat st;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fstat(fd, &st) != 0)
        return cannotWrite(name, errno);
    if ((flags & O_ACCMODE) == O_RDONLY)
        return cannotWrite(name, EBADF);
    if (S_ISDIR(st.st_mode))
        return cannotWrite(name, EISDIR);
    m_stream = fd;
    m_ownsStream = false;
    return openUnnamedTemporary();
}

// An unnamed file in the output's folder, so that it can be named and renamed
// over the output at the end; a named one where the file system has none, or
// where it fails for a reason the named one then reports.
Reason TempOutput::openTemporaryBeside(unsigned mode)
{
    // Naming it at the end goes through /proc (nameUnnamed).
    const int fd = ::access("/proc/self/fd", X_OK) == 0
                       ? ::open(m_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode_t(mode))
                       : -1;
    if (fd < 0)
        return openNamedTemporary(mode);
    m_file = ::fdopen(fd, "w+b");
    if (!m_file) {
        const int error = errno;
        ::close(fd);
        return withPathAndErrno(ReasonKind::CannotCreateTemporary, m_folder, error);
    }
    return {};
}

Reason TempOutput::openNamedTemporary(unsigned mode)
{
    int fd;
    {
        // Named and registered at once, so that a signal finds it to remove.
        SignalShield shield;
        fd = createUnique(m_prefix, mode, m_path);
        if (fd >= 0)
            m_slot = registerTemporary(m_path);
    }
    if (fd < 0)
        return withPathAndErrno(ReasonKind::CannotCreateTemporary, m_folder, errno);
    m_file = ::fdopen(fd, "w+b");
    if (!m_file) {
        const int error = errno;
        ::close(fd);
        return cannotWrite(m_path, error);
    }
    return {};
}

Reason TempOutput::openUnnamedTemporary()
{
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string folder = tmpdir && *tmpdir ? tmpdir : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files on this file system: a name for a moment only.
        SignalShield shield;
        std::string path;
        fd = createUnique(folder + "/.quorvel.", 0600, path);
        if (fd >= 0)
            ::unlink(path.c_str());
    }
    if (fd < 0)
        return withPathAndErrno(ReasonKind::CannotCreateTemporary, folder, errno);
    m_file = ::fdopen(fd, "w+b");
    if (!m_file) {
        const int error = errno;
        ::close(fd);
        return withPathAndErrno(ReasonKind::CannotCreateTemporary, folder, error);
    }
    return {};
}

// The complete unnamed file gets its name beside the output, registered at
// once so that a signal finds it to remove; the rename follows.
Reason TempOutput::nameUnnamed(int fd)
{
    SignalShield shield;
    if (linkUnique(fd, m_prefix, m_path) != 0)
        return withPathAndErrno(ReasonKind::CannotCreateTemporary, m_folder, errno);
    m_slot = registerTemporary(m_path);
    return {};
}

std::string TempOutput::temporaryName() const
{
    return m_path.empty() ? std::string("the temporary file") : m_path;
}

Reason TempOutput::commit(uint64_t* size)
{
    struct stat written;
    if (std::fflush(m_file) != 0 || ::fstat(::fileno(m_file), &written) != 0)
        return withPathAndErrno(ReasonKind::CannotWriteOutput, temporaryName(), errno);
    *size = uint64_t(written.st_size);
    switch (m_kind) {
    case Kind::Replace: return replace(*size);
    case Kind::Rewrite: return rewriteInPlace(m_target, *size);
    case Kind::Stream: return copyToStream(*size);
    }
    return {};
}

Reason TempOutput::replace(uint64_t size)
{
    struct stat existing;
    const bool exists = ::lstat(m_target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (exists && existing.st_nlink > 1) {
        // Renaming would split it from its other names: they must see the new image too.
        Reason error = rewriteInPlace(m_target, size);
        std::fclose(m_file);
        m_file = nullptr;
        removeTemporary();
        return error;
    }
    const int fd = ::fileno(m_file);
    if (exists) {
        // The file keeps who owns it and who may read it, as far as this
        // process may say so; never a set-ID bit for a changed owner.
        struct stat temp;
        if (::fstat(fd, &temp) != 0)
            return cannotWrite(temporaryName(), errno);
        bool ownerKept = temp.st_uid == existing.st_uid && temp.st_gid == existing.st_gid;
        if (!ownerKept && ::fchown(fd, existing.st_uid, existing.st_gid) == 0)
            ownerKept = true;
        else if (!ownerKept && temp.st_gid != existing.st_gid)
            (void)::fchown(fd, uid_t(-1), existing.st_gid); // a group of ours, at least
        const mode_t mode = existing.st_mode & (ownerKept ? 07777 : 0777);
        if (::fchmod(fd, mode) != 0)
            return withPathAndErrno(ReasonKind::CannotSetPermissions, temporaryName(), errno);
    }
    if (::fsync(fd) != 0)
        return cannotWrite(temporaryName(), errno);
    if (m_path.empty())
        if (Reason error = nameUnnamed(fd))
            return error;
    const int closed = std::fclose(m_file);
    m_file = nullptr;
    if (closed != 0)
        return cannotWrite(m_path, errno);
    {
        SignalShield shield;
        if (::rename(m_path.c_str(), m_target.c_str()) != 0)
            return withPathAndErrno(ReasonKind::CannotReplaceOutput, m_output, errno);
        releaseTemporary(m_slot);
        m_slot = -1;
        m_path.clear();
        markPlaced();
    }
    // The rename itself is durable once the folder is synced.
    const int folder = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

Reason TempOutput::rewriteInPlace(const std::string& path, uint64_t size)
{
    const int out = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out < 0)
        return cannotWrite(m_output, errno);
    struct stat before;
    const int error = ::fstat(out, &before) != 0 ? errno : S_ISREG(before.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        ::close(out);
        return cannotWrite(m_output, error);
    }
    // Reserve the room first: running out of it must stop us before the
    // first byte of the old image is overwritten.
    if (size > uint64_t(before.st_size) && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
        const int reserveError = errno;
        (void)::ftruncate(out, before.st_size); // gives back what was reserved past its end
        ::close(out);
        return cannotWrite(m_output, reserveError);
    }
    Reason failure;
    {
        SignalShield shield;
        if (!copyAll(::fileno(m_file), out, size, true) || ::ftruncate(out, off_t(size)) != 0 || ::fsync(out) != 0)
            failure = withPathAndErrno(ReasonKind::OutputDamagedByRewrite, m_output, errno);
        else
            markPlaced();
    }
    ::close(out);
    return failure;
}

Reason TempOutput::copyToStream(uint64_t size)
{
    if (m_stream < 0) {
        // A FIFO that had no reader: wait for one now.
        m_stream = ::open(m_output.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (m_stream < 0)
            return cannotWrite(m_output, errno);
        m_ownsStream = true;
    }
    SignalShield shield;
    if (!copyAll(::fileno(m_file), m_stream, size, false))
        return cannotWrite(m_output, errno);
    markPlaced();
    return {};
}

} // namespace quorvel
