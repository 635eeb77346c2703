// One join on a thread of its own: the engine as quorvel-join runs it, its
// progress and its end posted to a window, and a way to stop it.
#pragma once

#include "join/join.h"

#include <wx/event.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

struct JoinOutcome {
    JoinResult result;
    bool cancelled = false; // stopped on request: nothing written
    std::string failure;    // the join ended with this error: nothing written
    bool written() const { return !cancelled && failure.empty() && result.written(); }
};

// Both are posted to the sink with no data: the worker holds the latest.
wxDECLARE_EVENT(JOIN_PROGRESS_EVENT, wxThreadEvent);
wxDECLARE_EVENT(JOIN_DONE_EVENT, wxThreadEvent);

class JoinWorker {
public:
    // Starts at once; `options`' callbacks are replaced by the worker's own.
    JoinWorker(wxEvtHandler* sink, std::vector<std::string> inputs, std::string output, JoinOptions options);
    // Cancels a join still running and waits for it.
    ~JoinWorker();
    JoinWorker(const JoinWorker&) = delete;
    JoinWorker& operator=(const JoinWorker&) = delete;

    // Asks the join to stop at its next step; it then ends as cancelled
    // unless it had already put the output in place.
    void cancel() { m_cancel = true; }
    bool cancelRequested() const { return m_cancel; }

    // Entries done and entries in all, as of the latest progress event;
    // taking it lets the next step post another.
    std::pair<std::size_t, std::size_t> takeProgress();
    const std::vector<std::string>& inputs() const { return m_inputs; }

    // Whether the join has ended, waiting at most `limit` for it.
    bool waitUntilDone(std::chrono::milliseconds limit);
    // Once the join has ended: waits for the thread and hands over the outcome.
    JoinOutcome finish();

private:
    void run(JoinOptions options);
    void step();

    wxEvtHandler* m_sink;
    std::vector<std::string> m_inputs;
    std::string m_output;
    JoinOutcome m_outcome;
    std::atomic<bool> m_cancel{false};
    std::atomic<std::size_t> m_entriesDone{0};
    std::atomic<std::size_t> m_total{0};
    std::atomic<bool> m_progressPosted{false};
    std::mutex m_mutex;
    std::condition_variable m_endedChanged;
    bool m_ended = false; // under m_mutex
    std::thread m_thread;
};

} // namespace quorvel

#define EVT_JOIN_PROGRESS(func) wx__DECLARE_EVT0(quorvel::JOIN_PROGRESS_EVENT, wxThreadEventHandler(func))
#define EVT_JOIN_DONE(func) wx__DECLARE_EVT0(quorvel::JOIN_DONE_EVENT, wxThreadEventHandler(func))
