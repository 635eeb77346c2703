#include "app/stop_signals.h"

#include "join/stop_signals.h"

#include <cerrno>

#ifndef _WIN32
#include <signal.h>
#endif

namespace quorvel {

#ifndef _WIN32

namespace {

// Async-signal-safe throughout: removes the temporary file, then the program
// dies of the same signal, as it would have without the handler. A complete
// image being put in place finishes first; the signal then comes again. A
// later signal leaves the first one's clean-up to end the process.
void onStopSignal(int signo)
{
    const int savedErrno = errno;
    const SignalCleanup state = cleanUpForSignal(signo);
    if (state == SignalCleanup::Busy || state == SignalCleanup::Ongoing) {
        errno = savedErrno;
        return;
    }
    signal(signo, SIG_DFL);
    raise(signo);
    // The signal is blocked until the handler returns: whatever the
    // interrupted code was doing with errno, it finds it as it was.
    errno = savedErrno;
}

} // namespace

void catchStopSignals()
{
    quorvel::catchStopSignals(onStopSignal);
}

#else

void catchStopSignals() {}

#endif

} // namespace quorvel
