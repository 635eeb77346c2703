// Walks a folder for its images: names in natural order, formats by content.
#include "join/folder_images.h"

#include "join/natural_order.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvel {
namespace {

// Adds a slash only when the folder lacks one: "a/" or "a" with "b.png" both give "a/b.png".
std::string childPath(const std::string& folder, const std::string& name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The names in a folder, without "." and ".."; false with errno set when it cannot be read.
bool readNames(const std::string& folder, std::vector<std::string>& names, struct stat& self)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    // The device and inode of the folder actually opened go to m_inside so that a link back to it
    // can be spotted. errno is saved across closedir so the caller sees the failure's own code.
    if (fstat(dirfd(dir), &self) != 0) {
        const int saved = errno;
        closedir(dir);
        errno = saved;
        return false;
    }
    // readdir returns null both at the end and on error, so errno is cleared before each call and
    // read afterwards to tell the two apart.
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    const int saved = errno;
    closedir(dir);
    errno = saved;
    return saved == 0;
}

// The format of a regular file by its first bytes; false when it cannot be opened or read.
bool sniffFile(const std::string& path, InputFormat& format)
{
    // Non-blocking: the file may have become a FIFO since it was looked at.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char bytes[kSniffBytes];
    std::size_t got = 0;
    // Reads until kSniffBytes are in or the file ends or fails, retrying interrupted reads. A
    // short or failing file is sniffed on whatever bytes arrived, even none.
    while (got < sizeof bytes) {
        const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    close(fd);
    format = sniffFormat(bytes, got);
    return true;
}

class Walker {
public:
    Walker(bool recursive, FolderImages& out) : m_recursive(recursive), m_out(out) {}

    void walk(const std::string& folder)
    {
        std::vector<std::string> names;
        struct stat self {};
        // An empty m_inside means the top folder: its failure becomes the result's error, while a
        // failing subfolder only joins unreadable and the walk goes on.
        if (!readNames(folder, names, self)) {
            const Reason reason = withErrno(ReasonKind::CannotReadFolder, errno);
            if (m_inside.empty())
                m_out.error = reason;
            else
                m_out.unreadable.push_back({folder, reason});
            return;
        }
        // Names are sorted before any is taken, so files and subfolders come out depth first in
        // natural order.
        std::sort(names.begin(), names.end(), naturalLess);
        m_inside.emplace_back(self.st_dev, self.st_ino);
        for (const std::string& name : names)
            take(childPath(folder, name), name);
        m_inside.pop_back();
    }

private:
    void take(const std::string& path, const std::string& name)
    {
        struct stat st {};
        // Hidden names are skipped before stat, so a hidden subfolder is never entered.
        if (name[0] == '.') {
            m_out.skipped.push_back({path, ReasonKind::HiddenFile});
        } else if (stat(path.c_str(), &st) != 0) {
            m_out.unreadable.push_back({path, withErrno(ReasonKind::CannotRead, errno)});
        } else if (S_ISDIR(st.st_mode)) {
            enter(path, st);
        } else if (!S_ISREG(st.st_mode)) {
            m_out.skipped.push_back({path, ReasonKind::NotRegularFile});
        } else {
            InputFormat format = InputFormat::Unknown;
            // A file that cannot be opened is still listed, so the join names it with the system's
            // reason; only one read and found to be another format is skipped.
            if (!sniffFile(path, format) || isImageFormat(format))
                m_out.images.push_back(path);
            else
                m_out.skipped.push_back({path, ReasonKind::NotAnImageInFolder});
        }
    }

    void enter(const std::string& path, const struct stat& st)
    {
        const std::pair<dev_t, ino_t> id(st.st_dev, st.st_ino);
        // Without recursion every subfolder is skipped. Otherwise a folder whose device and inode
        // match one on the current chain would loop forever, so it is skipped as a link back.
        if (!m_recursive)
            m_out.skipped.push_back({path, ReasonKind::SubfolderSkipped});
        else if (std::find(m_inside.begin(), m_inside.end(), id) != m_inside.end())
            m_out.skipped.push_back({path, ReasonKind::LinkBack});
        else
            walk(path);
    }

    bool m_recursive;
    FolderImages& m_out;
    std::vector<std::pair<dev_t, ino_t>> m_inside; // the folders from the top down to the one being read
};

} // namespace

bool isImageFormat(InputFormat format)
{
    return format == InputFormat::Png || format == InputFormat::Jpeg || format == InputFormat::WebP;
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FolderImages listFolderImages(const std::string& folder, bool recursive)
{
    FolderImages out;
    Walker(recursive, out).walk(folder);
    return out;
}

} // namespace quorvel
