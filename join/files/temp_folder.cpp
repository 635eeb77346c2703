#include "join/files/temp_folder.h"

#include "join/files/signal_registry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

TempFolder::~TempFolder()
{
    remove();
    unlock();
}

// The folder itself is the lock, so that none is ever left behind; where it
// cannot be opened, the files go in place unguarded.
void TempFolder::lock()
{
    if (m_lock >= 0)
        return;
    m_lock = ::open(m_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_lock < 0)
        return;
    while (::flock(m_lock, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void TempFolder::unlock()
{
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
}

void TempFolder::remove()
{
    if (m_path.empty())
        return;
    SignalShield shield;
    for (uint64_t number = 1; number <= m_files; ++number) {
        ::unlink(path(number).c_str());
        ::unlink(backup(number).c_str());
    }
    ::rmdir(m_path.c_str());
    releaseFolder(m_slot);
    m_slot = -1;
    m_path.clear();
}

Reason TempFolder::create(const std::string& folder, const std::string& name)
{
    // Cut the name so that the dot and the random tail fit in a folder entry.
    std::string pattern = (folder == "/" ? std::string() : folder) + "/." + name.substr(0, 240) + ".XXXXXX";
    SignalShield shield; // named and registered at once, so that a signal finds it
    if (!::mkdtemp(&pattern[0]))
        return withPathAndErrno(ReasonKind::CannotCreateTemporaryFolder, folder, errno);
    m_path = pattern;
    m_parent = folder;
    m_slot = registerFolder(m_path);
    return {};
}

std::string TempFolder::path(uint64_t number) const
{
    return m_path + "/" + std::to_string(number);
}

std::string TempFolder::backup(uint64_t number) const
{
    return m_path + "/o" + std::to_string(number);
}

std::FILE* TempFolder::open(uint64_t number, Reason& error)
{
    const std::string file = path(number);
    int fd;
    {
        // Counted and created while no signal's clean-up runs, so that it finds every file.
        SignalShield shield;
        m_files = std::max(m_files, number);
        setFolderFiles(m_slot, m_files);
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    std::FILE* stream = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
    if (!stream) {
        error = withPathAndErrno(ReasonKind::CannotCreateTemporary, m_parent, errno);
        if (fd >= 0)
            ::close(fd);
    }
    return stream;
}

// Keeps what is at each target under a second name in the folder, so that a
// failure part way can put it back; refuses a folder as a target.
Reason TempFolder::prepare(const std::vector<std::string>& targets, std::vector<bool>& existed)
{
    existed.assign(targets.size(), false);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        struct stat st;
        if (::lstat(targets[i].c_str(), &st) != 0) {
            if (errno != ENOENT)
                return withPathAndErrno(ReasonKind::CannotWriteOutput, targets[i], errno);
            continue;
        }
        if (S_ISDIR(st.st_mode))
            return withPathAndErrno(ReasonKind::CannotWriteOutput, targets[i], EISDIR);
        if (::link(targets[i].c_str(), backup(i + 1).c_str()) != 0)
            return withPathAndErrno(ReasonKind::CannotReplaceOutput, targets[i], errno);
        existed[i] = true;
        if (S_ISREG(st.st_mode) && ::chmod(path(i + 1).c_str(), st.st_mode & 0777) != 0)
            return withPathAndErrno(ReasonKind::CannotSetPermissions, targets[i], errno);
    }
    return {};
}

Reason TempFolder::syncFiles(uint64_t count) const
{
    for (uint64_t number = 1; number <= count; ++number) {
        const std::string file = path(number);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            const Reason error = withPathAndErrno(ReasonKind::CannotWriteOutput, file, errno);
            if (fd >= 0)
                ::close(fd);
            return error;
        }
        ::close(fd);
    }
    return {};
}

Reason TempFolder::commit(const std::vector<std::string>& targets)
{
    if (targets.size() > m_files)
        return withPath(ReasonKind::NoSuchPage, targets.empty() ? m_parent : targets.back());
    if (Reason error = syncFiles(targets.size()))
        return error;
    // Another run putting files of this folder in place finishes first.
    lock();
    std::vector<bool> existed;
    {
        // The backups are made while no signal's clean-up runs, so that it finds them all.
        SignalShield shield;
        if (Reason error = prepare(targets, existed))
            return error;
    }
    {
        SignalShield shield;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (::rename(path(i + 1).c_str(), targets[i].c_str()) == 0) {
                stopForTest(StopPoint::Rename);
                continue;
            }
            const Reason error = withPathAndErrno(ReasonKind::CannotReplaceOutput, targets[i], errno);
            for (std::size_t j = 0; j < i; ++j) {
                if (existed[j])
                    (void)::rename(backup(j + 1).c_str(), targets[j].c_str());
                else
                    (void)::unlink(targets[j].c_str());
            }
            return error;
        }
        markPlaced();
    }
    // The renames themselves are durable once the folders are synced.
    std::vector<std::string> synced;
    for (const std::string& target : targets) {
        const std::string folder = folderOf(target);
        if (!synced.empty() && synced.back() == folder)
            continue;
        synced.push_back(folder);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    remove();
    return {};
}

} // namespace quorvel
