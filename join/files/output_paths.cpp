// Paths and descriptors for the output file.
#include "join/files/output_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace quorvel {

namespace {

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

} // namespace

Reason cannotWrite(const std::string& path, int error)
{
    return withPathAndErrno(ReasonKind::CannotWriteOutput, path, error);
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

// Follows the symbolic links at `path` as opening it would. `target` gets the
// path of what is at the end of them; `exists` whether there is anything
// there (a dangling link names a file yet to be created).
Reason followLinks(const std::string& path, std::string& target, bool& exists, struct stat& st)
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

int linkUnique(int fd, const std::string& prefix, std::string& path)
{
    // Through /proc, as linkat's AT_EMPTY_PATH would need a privilege.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> name(prefix.begin(), prefix.end());
    name.resize(prefix.size() + 7, '\0');
    for (int attempt = 0; attempt < 100; ++attempt) {
        randomTail(name.data() + prefix.size());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.data(), AT_SYMLINK_FOLLOW) == 0) {
            path = name.data();
            return 0;
        }
        if (errno != EEXIST)
            return -1;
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

} // namespace quorvel
