#include "join/temp_folder.h"

#include "join/output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// What a signal handler may look at: fixed storage and lock-free atomics only.
constexpr int kSlots = 8;               // paged joins running at once in one process
constexpr std::size_t kPathRoom = 4096; // PATH_MAX

enum SlotState { Free, Busy, Held, Removing };

struct Slot {
    std::atomic<int> state{Free};
    std::atomic<uint64_t> files{0}; // numbered 1 to this, with their backups
    char path[kPathRoom];
};

Slot g_slots[kSlots];

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the folder registry needs lock-free atomics");

int registerFolder(const std::string& path)
{
    if (path.size() + 32 >= kPathRoom)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = Free;
        if (g_slots[i].state.compare_exchange_strong(expected, Busy)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            g_slots[i].files.store(0);
            g_slots[i].state.store(Held);
            return i;
        }
    }
    return -1; // not removed by a signal then; still removed on every other way out
}

void releaseFolder(int slot)
{
    if (slot < 0)
        return;
    int expected = Held;
    if (g_slots[slot].state.compare_exchange_strong(expected, Busy))
        g_slots[slot].state.store(Free);
}

// "folder/N" or "folder/oN" into `out`, without the library's formatting.
void fileName(const char* folder, bool backup, uint64_t number, char* out)
{
    std::size_t n = std::strlen(folder);
    std::memcpy(out, folder, n);
    out[n++] = '/';
    if (backup)
        out[n++] = 'o';
    char digits[24];
    int d = 0;
    do {
        digits[d++] = char('0' + number % 10);
        number /= 10;
    } while (number);
    while (d)
        out[n++] = digits[--d];
    out[n] = '\0';
}

void removeAll(const char* folder, uint64_t files)
{
    char path[kPathRoom + 32];
    for (uint64_t number = 1; number <= files; ++number)
        for (bool backup : {false, true}) {
            fileName(folder, backup, number, path);
            ::unlink(path);
        }
    ::rmdir(folder);
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

void removeTempFoldersForSignal() noexcept
{
    for (Slot& slot : g_slots) {
        int expected = Held;
        if (slot.state.compare_exchange_strong(expected, Removing))
            removeAll(slot.path, slot.files.load());
    }
}

TempFolder::~TempFolder()
{
    remove();
}

void TempFolder::remove()
{
    if (m_path.empty())
        return;
    SignalShield shield;
    removeAll(m_path.c_str(), m_files);
    releaseFolder(m_slot);
    m_slot = -1;
    m_path.clear();
}

std::string TempFolder::create(const std::string& folder, const std::string& name)
{
    // Cut the name so that the dot and the random tail fit in a folder entry.
    std::string pattern = (folder == "/" ? std::string() : folder) + "/." + name.substr(0, 240) + ".XXXXXX";
    SignalShield shield; // named and registered at once, so that a signal finds it
    if (!::mkdtemp(&pattern[0]))
        return "cannot create a temporary folder in " + folder + ": " + std::strerror(errno);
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

std::FILE* TempFolder::open(uint64_t number, std::string& error)
{
    // Counted before it exists, so that a signal in between removes it too.
    m_files = std::max(m_files, number);
    if (m_slot >= 0)
        g_slots[m_slot].files.store(m_files);
    const std::string file = path(number);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    std::FILE* stream = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
    if (!stream) {
        error = "cannot create a temporary file in " + m_parent + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
    }
    return stream;
}

// Keeps what is at each target under a second name in the folder, so that a
// failure part way can put it back; refuses a folder as a target.
std::string TempFolder::prepare(const std::vector<std::string>& targets, std::vector<bool>& existed)
{
    existed.assign(targets.size(), false);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        struct stat st;
        if (::lstat(targets[i].c_str(), &st) != 0) {
            if (errno != ENOENT)
                return "cannot write " + targets[i] + ": " + std::strerror(errno);
            continue;
        }
        if (S_ISDIR(st.st_mode))
            return "cannot write " + targets[i] + ": " + std::strerror(EISDIR);
        if (::link(targets[i].c_str(), backup(i + 1).c_str()) != 0)
            return "cannot replace " + targets[i] + ": " + std::strerror(errno);
        existed[i] = true;
        if (S_ISREG(st.st_mode) && ::chmod(path(i + 1).c_str(), st.st_mode & 0777) != 0)
            return "cannot set the permissions of " + targets[i] + ": " + std::strerror(errno);
    }
    return {};
}

std::string TempFolder::commit(const std::vector<std::string>& targets)
{
    if (targets.size() > m_files)
        return "cannot write " + (targets.empty() ? m_parent : targets.back()) + ": no such page";
    std::vector<bool> existed;
    if (std::string error = prepare(targets, existed); !error.empty())
        return error;
    {
        SignalShield shield;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (::rename(path(i + 1).c_str(), targets[i].c_str()) == 0)
                continue;
            const std::string error = "cannot replace " + targets[i] + ": " + std::strerror(errno);
            for (std::size_t j = 0; j < i; ++j) {
                if (existed[j])
                    (void)::rename(backup(j + 1).c_str(), targets[j].c_str());
                else
                    (void)::unlink(targets[j].c_str());
            }
            return error;
        }
        notePlaced();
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
