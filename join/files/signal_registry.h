// The temporary output files a signal handler removes before the process
// dies, and the shield that keeps a stop signal away while an output is put
// in place; the handler's side is in stop_signals.h. Only fixed storage and
// lock-free atomics, so a handler may look.
#pragma once

#include "join/stop_signals.h"

#include <csignal>
#include <cstdint>
#include <string>

namespace quorvel {

// A slot for the temporary file at `path`, or -1 when none is free (then it
// is not removed by a signal, still on every other way out).
int registerTemporary(const std::string& path);
void releaseTemporary(int slot);
// An output was put in place: a signal now ends a process that wrote.
void markPlaced();

// A folder of temporary files numbered from 1 (each with a backup named "o"
// and its number), removed with them by a signal: a slot, or -1 when none is
// free. `files` says how many numbers may exist; it only grows.
int registerFolder(const std::string& path);
void setFolderFiles(int slot, uint64_t files);
void releaseFolder(int slot);

// Keeps stop signals away while a step must run to its end: the handler holds
// back the first that comes (in the order they come), other signals are
// blocked in this thread. While a handler's clean-up runs, a shield waits for
// the process to end instead, so that nothing is placed or removed meanwhile.
class SignalShield {
public:
    SignalShield();
    ~SignalShield();
    SignalShield(const SignalShield&) = delete;
    SignalShield& operator=(const SignalShield&) = delete;

private:
    sigset_t m_old;
};

// For threads a join starts: stop signals go to the thread that runs the join,
// so one that came while it was stopped is handled before it takes a step.
void blockStopSignalsInThisThread() noexcept;

// Places where a test may have the process stop itself (SIGSTOP), named in
// QUORVEL_STOP_AT when catchStopSignals runs, to send a signal at that moment.
enum class StopPoint { CleanUp, Rename };
void stopForTest(StopPoint point) noexcept;

} // namespace quorvel
