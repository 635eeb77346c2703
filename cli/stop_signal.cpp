// The stop-signal handler of quorvel-join: the temporary file removed, one
// line saying what was written, and the program ended by the same signal.
#include "cli/stop_signal.h"

#include "cli/progress_bar.h"
#include "join/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quorvel::cli {

namespace {

std::atomic_flag g_ending = ATOMIC_FLAG_INIT;
volatile sig_atomic_t g_batch = 0;

// Ends the program at once, even while it waits for an input, once the
// temporary file is gone; only a complete image being put in place finishes
// first. A later signal neither cuts the clean-up short nor changes the
// status. Async-signal-safe throughout.
void onStopSignal(int signo)
{
    const int savedErrno = errno;
    const SignalCleanup state = cleanUpForSignal(signo);
    if (state == SignalCleanup::Busy || state == SignalCleanup::Ongoing) {
        errno = savedErrno;
        return;
    }
    if (!g_ending.test_and_set()) {
        static const char kNothing[] = "quorvel-join: interrupted: nothing written\n";
        static const char kAfter[] = "quorvel-join: interrupted after writing the output\n";
        if (g_barShown)
            (void)!write(STDERR_FILENO, "\n", 1);
        static const char kBatch[] = "quorvel-join: interrupted: the join under way wrote nothing, "
                                     "those before it were written\n";
        if (state == SignalCleanup::Written && g_batch)
            (void)!write(STDERR_FILENO, kBatch, sizeof kBatch - 1);
        else if (state == SignalCleanup::Written)
            (void)!write(STDERR_FILENO, kAfter, sizeof kAfter - 1);
        else
            (void)!write(STDERR_FILENO, kNothing, sizeof kNothing - 1);
    }
    // Die of the same signal, so the caller sees how the run ended; it
    // arrives as soon as this handler returns.
    signal(signo, SIG_DFL);
    raise(signo);
    // The signal is blocked until the handler returns: whatever the
    // interrupted code was doing with errno, it finds it as it was.
    errno = savedErrno;
}

} // namespace

void catchStopSignals(bool batch)
{
    g_batch = batch;
    quorvel::catchStopSignals(onStopSignal);
}

} // namespace quorvel::cli
