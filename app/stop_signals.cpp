#include "app/stop_signals.h"

#include "join/output_file.h"

#include <cerrno>

#ifndef _WIN32
#include <signal.h>
#endif

namespace quorvel {

#ifndef _WIN32

namespace {

// Async-signal-safe throughout: removes the temporary file, then the program
// dies of the same signal, as it would have without the handler. A complete
// image being put in place finishes first; the signal then comes again.
void onStopSignal(int signo)
{
    const int savedErrno = errno;
    if (cleanUpForSignal(signo) == SignalCleanup::Busy) {
        errno = savedErrno;
        return;
    }
    signal(signo, SIG_DFL);
    raise(signo);
}

} // namespace

void catchStopSignals()
{
    const int stops[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signo : stops)
        sigaddset(&action.sa_mask, signo);
    for (int signo : stops) {
        struct sigaction old {};
        if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signo, &action, nullptr);
    }
    // Past a file-size limit a write fails with "File too large" and the
    // window says so, instead of the program being killed with its temporary file left.
    signal(SIGXFSZ, SIG_IGN);
}

#else

void catchStopSignals() {}

#endif

} // namespace quorvel
