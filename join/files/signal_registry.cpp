// The signal registry.
#include "join/files/signal_registry.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace quorvel {

namespace {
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
std::atomic<int> g_deferred{0};  // the first signal that came meanwhile
std::atomic<bool> g_placed{false};
// The signal whose handler is removing every temporary file; 0: none.
std::atomic<int> g_cleaning{0};
// Stop signals sent to a handler by catchStopSignals, one bit each.
std::atomic<unsigned> g_caught{0};
std::atomic<unsigned> g_stopAt{0}; // StopPoints a test asked for, one bit each

constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal registry needs lock-free atomics");

constexpr int kFolderSlots = 8; // paged joins running at once in one process

struct FolderSlot {
    std::atomic<int> state{Free};
    std::atomic<uint64_t> files{0};
    char path[kPathRoom];
};

FolderSlot g_folders[kFolderSlots];

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the signal registry needs lock-free atomics");

// "folder/N" or "folder/oN" into `out`, without the library's formatting.
void numberedName(const char* folder, bool backup, uint64_t number, char* out)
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

void removeFolder(const char* folder, uint64_t files)
{
    char path[kPathRoom + 32];
    for (uint64_t number = 1; number <= files; ++number)
        for (bool backup : {false, true}) {
            numberedName(folder, backup, number, path);
            ::unlink(path);
        }
    ::rmdir(folder);
}

} // namespace

int registerFolder(const std::string& path)
{
    if (path.size() + 32 >= kPathRoom)
        return -1;
    for (int i = 0; i < kFolderSlots; ++i) {
        int expected = Free;
        if (g_folders[i].state.compare_exchange_strong(expected, Busy)) {
            std::memcpy(g_folders[i].path, path.c_str(), path.size() + 1);
            g_folders[i].files.store(0);
            g_folders[i].state.store(Held);
            return i;
        }
    }
    return -1;
}

void setFolderFiles(int slot, uint64_t files)
{
    if (slot >= 0)
        g_folders[slot].files.store(files);
}

void releaseFolder(int slot)
{
    if (slot < 0)
        return;
    int expected = Held;
    if (g_folders[slot].state.compare_exchange_strong(expected, Busy))
        g_folders[slot].state.store(Free);
}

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

void markPlaced()
{
    g_placed.store(true);
}

SignalShield::SignalShield()
{
    sigset_t set;
    sigfillset(&set);
    // Faults must still stop the program, and a closed pipe end it.
    for (int signo : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT, SIGPIPE})
        sigdelset(&set, signo);
    // Caught stop signals reach the handler, which keeps the first: blocked,
    // two of them would come later in the order of their numbers instead.
    for (int signo : kStops)
        if (g_caught.load() & 1u << signo)
            sigdelset(&set, signo);
    for (;;) {
        g_shielded.fetch_add(1);
        if (g_cleaning.load() == 0)
            break;
        g_shielded.fetch_sub(1);
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    pthread_sigmask(SIG_BLOCK, &set, &m_old);
}

SignalShield::~SignalShield()
{
    const bool last = g_shielded.fetch_sub(1) == 1;
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr); // one blocked here arrives now
    if (last)
        if (const int signo = g_deferred.exchange(0))
            ::raise(signo);
}

SignalCleanup cleanUpForSignal(int signo) noexcept
{
    int none = 0;
    if (!g_cleaning.compare_exchange_strong(none, signo))
        return SignalCleanup::Ongoing;
    if (g_shielded.load() > 0) {
        none = 0;
        g_deferred.compare_exchange_strong(none, signo);
        g_cleaning.store(0);
        return SignalCleanup::Busy;
    }
    stopForTest(StopPoint::CleanUp);
    for (Slot& slot : g_slots) {
        int expected = Held;
        if (slot.state.compare_exchange_strong(expected, Removing))
            ::unlink(slot.path);
    }
    for (FolderSlot& slot : g_folders) {
        int expected = Held;
        if (slot.state.compare_exchange_strong(expected, Removing))
            removeFolder(slot.path, slot.files.load());
    }
    return g_placed.load() ? SignalCleanup::Written : SignalCleanup::NothingWritten;
}

void catchStopSignals(void (*handler)(int))
{
    if (const char* at = std::getenv("QUORVEL_STOP_AT")) {
        const unsigned points = (std::strcmp(at, "clean-up") == 0 ? 1u << int(StopPoint::CleanUp) : 0u) |
                                (std::strcmp(at, "rename") == 0 ? 1u << int(StopPoint::Rename) : 0u);
        g_stopAt.store(points);
    }
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signo : kStops)
        sigaddset(&action.sa_mask, signo);
    for (int signo : kStops) {
        struct sigaction old {};
        if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        if (sigaction(signo, &action, nullptr) == 0)
            g_caught.fetch_or(1u << signo);
    }
    signal(SIGXFSZ, SIG_IGN);
}

void blockStopSignalsInThisThread() noexcept
{
    sigset_t set;
    sigemptyset(&set);
    for (int signo : kStops)
        sigaddset(&set, signo);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void awaitStopSignal()
{
    while (g_cleaning.load() != 0) {
        const timespec pause{0, 10000000};
        ::nanosleep(&pause, nullptr);
    }
}

void stopForTest(StopPoint point) noexcept
{
    if (g_stopAt.load() & 1u << int(point))
        ::raise(SIGSTOP);
}

} // namespace quorvel
