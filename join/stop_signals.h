// Stop signals (SIGINT, SIGTERM, SIGHUP) for a program that runs joins: the
// handler removes every temporary output of the process before it dies, so
// that a stopped join leaves nothing behind.
#pragma once

namespace quorvel {

// What a handler of a signal that ends the process finds; async-signal-safe.
enum class SignalCleanup {
    Busy,           // an output is being put in place: return, the first signal comes again once it is done
    Ongoing,        // an earlier signal's clean-up has begun: return, that one ends the process
    NothingWritten, // every temporary output file of this process is removed
    Written,        // the same, but an output was already put in place
};
SignalCleanup cleanUpForSignal(int signo) noexcept;

// Sends SIGINT, SIGTERM and SIGHUP to `handler` (each blocked while it runs),
// except one the caller was started to ignore (nohup and friends), and
// ignores SIGXFSZ, so that past a file-size limit a write fails with EFBIG and
// the join says so, instead of the process dying with its temporary file left.
void catchStopSignals(void (*handler)(int));

// Returns at once unless a stop signal's clean-up has begun; then waits for
// it to end the process, so that its status is the one the caller sees.
void awaitStopSignal();

} // namespace quorvel
