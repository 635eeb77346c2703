#include "join/output_file.h"

#include "join/temp_folder.h"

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

namespace {

// ---------------------------------------------------------------------------
// What a signal handler may look at: fixed storage and lock-free atomics only.

constexpr int kSlots = 16;             // joins running at once in one process
constexpr std::size_t kPathRoom = 4096; // PATH_MAX: no longer path reaches a file anyway

enum SlotState { Free, Busy, Held, Removing };

struct Slot {
    std::atomic<int> state{Free};
    char path[kPathRoom];
};

Slot g_slots[kSlots];
std::atomic<int> g_shielded{0};  // threads putting an output in place
std::atomic<int> g_deferred{0};  // a signal that came meanwhile
std::atomic<bool> g_placed{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal registry needs lock-free atomics");

int registerTemporary(const std::string& path)
{
    if (path.size() >= kPathRoom)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = Free;
        if (g_slots[i].state.compare_exchange_strong(expected, Busy)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            g_slots[i].state.store(Held);
            return i;
        }
    }
    return -1; // not removed by a signal then; still removed on every other way out
}

void releaseTemporary(int slot)
{
    if (slot < 0)
        return;
    int expected = Held;
    // Removing: a handler has the path and the process is about to end; leave it.
    if (g_slots[slot].state.compare_exchange_strong(expected, Busy))
        g_slots[slot].state.store(Free);
}

// ---------------------------------------------------------------------------

std::string cannotWrite(const std::string& path, int error)
{
    return "cannot write " + path + ": " + std::strerror(error);
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The kernel's rule for links in shared folders such as /tmp: one planted by
// another user is not followed.
bool mayFollow(const std::string& link, const struct stat& linkStat)
{
    struct stat folder;
    if (::stat(folderOf(link).c_str(), &folder) != 0)
        return true;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || linkStat.st_uid == ::geteuid() || linkStat.st_uid == folder.st_uid;
}

// Follows the symbolic links at `path` as opening it would. `target` gets the
// path of what is at the end of them; `exists` whether there is anything
// there (a dangling link names a file yet to be created).
std::string followLinks(const std::string& path, std::string& target, bool& exists, struct stat& st)
{
    std::string current = path;
    for (int hops = 0; hops <= 40; ++hops) {
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return cannotWrite(path, errno);
            target = current;
            exists = false;
            return {};
        }
        if (!S_ISLNK(st.st_mode)) {
            target = current;
            exists = true;
            return {};
        }
        if (!mayFollow(current, st))
            return cannotWrite(path, EACCES);
        std::vector<char> buffer(std::size_t(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return cannotWrite(path, errno);
        if (std::size_t(n) >= buffer.size()) // grew since lstat
            return cannotWrite(path, ENAMETOOLONG);
        const std::string link(buffer.data(), std::size_t(n));
        const std::size_t slash = current.rfind('/');
        current = link[0] == '/' || slash == std::string::npos ? link : current.substr(0, slash + 1) + link;
    }
    return cannotWrite(path, ELOOP);
}

void randomTail(char* tail)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t mix = uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ uint64_t(::getpid()) << 20 ^ uint64_t(now.tv_sec);
        for (auto& b : bytes) {
            b = uint8_t(mix);
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        }
    }
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        tail[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
}

// Creates a new file named `prefix` + six random characters; the kernel
// applies the umask to `mode`.
int createUnique(const std::string& prefix, unsigned mode, std::string& path)
{
    std::vector<char> name(prefix.begin(), prefix.end());
    name.resize(prefix.size() + 7, '\0');
    for (int attempt = 0; attempt < 100; ++attempt) {
        randomTail(name.data() + prefix.size());
        const int fd = ::open(name.data(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
        if (fd >= 0 || errno != EEXIST) {
            if (fd >= 0)
                path = name.data();
            return fd;
        }
    }
    return -1;
}

// Writes all of `from`'s first `size` bytes to `to`: from its start when
// `atStart`, else where it stands (a stream).
bool copyAll(int from, int to, uint64_t size, bool atStart)
{
    std::vector<char> buffer(std::size_t(1) << 20);
    for (uint64_t done = 0; done < size;) {
        const std::size_t want = std::size_t(std::min<uint64_t>(buffer.size(), size - done));
        const ssize_t got = ::pread(from, buffer.data(), want, off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO; // the temporary file shrank
            return false;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = atStart ? ::pwrite(to, buffer.data() + put, std::size_t(got - put), off_t(done + put))
                                      : ::write(to, buffer.data() + put, std::size_t(got - put));
            if (n < 0 && errno == EAGAIN) { // a stream someone left non-blocking
                pollfd ready{to, POLLOUT, 0};
                ::poll(&ready, 1, -1);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            put += n;
        }
        done += uint64_t(got);
    }
    return true;
}

} // namespace

SignalShield::SignalShield()
{
    sigset_t set;
    sigfillset(&set);
    // Faults must still stop the program, and a closed pipe end it.
    for (int signo : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT, SIGPIPE})
        sigdelset(&set, signo);
    pthread_sigmask(SIG_BLOCK, &set, &m_old);
    g_shielded.fetch_add(1);
}

SignalShield::~SignalShield()
{
    const bool last = g_shielded.fetch_sub(1) == 1;
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr); // one blocked here arrives now
    if (last)
        if (const int signo = g_deferred.exchange(0))
            ::raise(signo);
}

void notePlaced() noexcept
{
    g_placed.store(true);
}

SignalCleanup cleanUpForSignal(int signo) noexcept
{
    if (g_shielded.load() > 0) {
        g_deferred.store(signo);
        return SignalCleanup::Busy;
    }
    for (Slot& slot : g_slots) {
        int expected = Held;
        if (slot.state.compare_exchange_strong(expected, Removing))
            ::unlink(slot.path);
    }
    removeTempFoldersForSignal();
    return g_placed.load() ? SignalCleanup::Written : SignalCleanup::NothingWritten;
}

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

std::string TempOutput::create(const std::string& output)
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
    if (std::string error = followLinks(output, m_target, exists, end); !error.empty())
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
    const std::string prefix = (slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1)) + "." + name + ".";
    // No wider permissions than the file it replaces while the image is
    // incomplete; the kernel applies the umask to a new file's.
    return openNamedTemporary(exists ? unsigned(end.st_mode & 0777) : 0666u, prefix);
}

std::string TempOutput::createForDescriptor(int fd, const std::string& name)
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

std::string TempOutput::openNamedTemporary(unsigned mode, const std::string& prefix)
{
    int fd;
    {
        // Named and registered at once, so that a signal finds it to remove.
        SignalShield shield;
        fd = createUnique(prefix, mode, m_path);
        if (fd >= 0)
            m_slot = registerTemporary(m_path);
    }
    if (fd < 0)
        return "cannot create a temporary file in " + m_folder + ": " + std::strerror(errno);
    m_file = ::fdopen(fd, "w+b");
    if (!m_file) {
        const int error = errno;
        ::close(fd);
        return cannotWrite(m_path, error);
    }
    return {};
}

std::string TempOutput::openUnnamedTemporary()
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
        return "cannot create a temporary file in " + folder + ": " + std::strerror(errno);
    m_file = ::fdopen(fd, "w+b");
    if (!m_file) {
        const int error = errno;
        ::close(fd);
        return "cannot create a temporary file in " + folder + ": " + std::strerror(error);
    }
    return {};
}

std::string TempOutput::commit(uint64_t* size)
{
    struct stat written;
    if (std::fflush(m_file) != 0 || ::fstat(::fileno(m_file), &written) != 0)
        return "cannot write " + (m_path.empty() ? std::string("the temporary file") : m_path) + ": " +
               std::strerror(errno);
    *size = uint64_t(written.st_size);
    switch (m_kind) {
    case Kind::Replace: return replace(*size);
    case Kind::Rewrite: return rewriteInPlace(m_target, *size);
    case Kind::Stream: return copyToStream(*size);
    }
    return {};
}

std::string TempOutput::replace(uint64_t size)
{
    struct stat existing;
    const bool exists = ::lstat(m_target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (exists && existing.st_nlink > 1) {
        // Renaming would split it from its other names: they must see the new image too.
        std::string error = rewriteInPlace(m_target, size);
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
            return cannotWrite(m_path, errno);
        bool ownerKept = temp.st_uid == existing.st_uid && temp.st_gid == existing.st_gid;
        if (!ownerKept && ::fchown(fd, existing.st_uid, existing.st_gid) == 0)
            ownerKept = true;
        else if (!ownerKept && temp.st_gid != existing.st_gid)
            (void)::fchown(fd, uid_t(-1), existing.st_gid); // a group of ours, at least
        const mode_t mode = existing.st_mode & (ownerKept ? 07777 : 0777);
        if (::fchmod(fd, mode) != 0)
            return "cannot set the permissions of " + m_path + ": " + std::strerror(errno);
    }
    if (::fsync(fd) != 0)
        return cannotWrite(m_path, errno);
    const int closed = std::fclose(m_file);
    m_file = nullptr;
    if (closed != 0)
        return cannotWrite(m_path, errno);
    {
        SignalShield shield;
        if (::rename(m_path.c_str(), m_target.c_str()) != 0)
            return "cannot replace " + m_output + ": " + std::strerror(errno);
        releaseTemporary(m_slot);
        m_slot = -1;
        m_path.clear();
        g_placed.store(true);
    }
    // The rename itself is durable once the folder is synced.
    const int folder = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

std::string TempOutput::rewriteInPlace(const std::string& path, uint64_t size)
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
    std::string failure;
    {
        SignalShield shield;
        if (!copyAll(::fileno(m_file), out, size, true) || ::ftruncate(out, off_t(size)) != 0 || ::fsync(out) != 0)
            failure = cannotWrite(m_output, errno) + " (it was being rewritten and may be damaged)";
        else
            g_placed.store(true);
    }
    ::close(out);
    return failure;
}

std::string TempOutput::copyToStream(uint64_t size)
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
    g_placed.store(true);
    return {};
}

} // namespace quorvel
