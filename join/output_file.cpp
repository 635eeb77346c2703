#include "join/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace {

// Read from /proc where possible: umask() can only be read by setting it,
// which races with any other thread creating files.
mode_t currentUmask()
{
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        std::fclose(status);
        if (found)
            return mode_t(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

} // namespace

TempOutput::~TempOutput()
{
    if (m_file)
        std::fclose(m_file);
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

std::string TempOutput::create(const std::string& output)
{
    const std::size_t slash = output.rfind('/');
    m_folder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    // Cut the name so that the dot and the random tail still fit in a
    // folder entry when the output's own name is as long as one may be.
    constexpr std::size_t kNameRoom = 240;
    const std::string name = (slash == std::string::npos ? output : output.substr(slash + 1)).substr(0, kNameRoom);
    std::string pattern = (slash == std::string::npos ? std::string() : output.substr(0, slash + 1)) + "." +
                          name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0)
        return "cannot create a temporary file in " + m_folder + ": " + std::strerror(errno);
    m_path = buffer.data();
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        const int error = errno;
        ::close(fd);
        return "cannot write " + m_path + ": " + std::strerror(error);
    }
    return {};
}

std::string TempOutput::commit(const std::string& output, uint64_t* size)
{
    if (std::fflush(m_file) != 0 || ::fsync(::fileno(m_file)) != 0)
        return "cannot write " + m_path + ": " + std::strerror(errno);
    struct stat existing;
    const mode_t mode = ::stat(output.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                            ? (existing.st_mode & 0777)
                            : (0666 & ~currentUmask());
    if (::fchmod(::fileno(m_file), mode) != 0)
        return "cannot set the permissions of " + m_path + ": " + std::strerror(errno);
    struct stat written;
    if (::fstat(::fileno(m_file), &written) == 0)
        *size = uint64_t(written.st_size);
    const int closed = std::fclose(m_file);
    m_file = nullptr;
    if (closed != 0)
        return "cannot write " + m_path + ": " + std::strerror(errno);
    if (::rename(m_path.c_str(), output.c_str()) != 0)
        return "cannot replace " + output + ": " + std::strerror(errno);
    m_path.clear();
    // The rename itself is durable once the folder is synced.
    const int folder = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

} // namespace quorvel
