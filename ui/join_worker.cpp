/*
 * Runs joinPngs on a thread the constructor starts, and reports to the sink through two events
 * that carry no data. Each of the engine's callbacks goes through step, which throws Cancelled
 * once cancel has been asked for, so the join unwinds from whichever callback runs next. run
 * records the outcome, sets the ended flag under the mutex and wakes waitUntilDone, and only then
 * posts the done event. finish joins the thread and moves the outcome out.
 */
#include "ui/join_worker.h"

#include <exception>
#include <utility>

namespace quorvel {

wxDEFINE_EVENT(JOIN_PROGRESS_EVENT, wxThreadEvent);
wxDEFINE_EVENT(JOIN_DONE_EVENT, wxThreadEvent);

namespace {

// Thrown from the engine's callbacks; the engine removes its temporary file
// and stops its threads on the way out.
struct Cancelled {};

} // namespace

JoinWorker::JoinWorker(wxEvtHandler* sink, std::vector<std::string> inputs, std::string output,
                       JoinOptions options)
    : m_sink(sink), m_inputs(std::move(inputs)), m_output(std::move(output))
{
    // The total starts as the number of inputs, until the engine's progress callback reports its
    // own.
    m_total = m_inputs.size();
    options.entryDone = [this](std::size_t, const EntryResult&) { step(); };
    // Within a large entry too, so that Cancel answers before the entry ends.
    options.rowsWritten = [this](uint64_t) { step(); };
    // Only one progress event is queued at a time: the flag stays set until takeProgress clears
    // it, so a fast engine does not flood the window's queue.
    options.progress = [this](std::size_t done, std::size_t total) {
        m_entriesDone = done;
        m_total = total;
        if (!m_progressPosted.exchange(true))
            wxQueueEvent(m_sink, new wxThreadEvent(JOIN_PROGRESS_EVENT));
        step();
    };
    m_thread = std::thread(&JoinWorker::run, this, std::move(options));
}

JoinWorker::~JoinWorker()
{
    // Cancelling first makes a running join throw at its next callback, so the join below returns
    // soon.
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void JoinWorker::step()
{
    if (m_cancel)
        throw Cancelled{};
}

void JoinWorker::run(JoinOptions options)
{
    // No exception leaves the thread; each ending is recorded in m_outcome, which the window reads
    // only after finish has joined the thread.
    try {
        m_outcome.result = joinPngs(m_inputs, m_output, options);
    } catch (const Cancelled&) {
        m_outcome.cancelled = true;
    } catch (const std::exception& e) {
        m_outcome.failure = e.what();
    } catch (...) {
        m_outcome.failure = "unknown error";
    }
    {
        // m_ended is written under the mutex, so waitUntilDone's predicate cannot miss the notify.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
    }
    m_endedChanged.notify_all();
    wxQueueEvent(m_sink, new wxThreadEvent(JOIN_DONE_EVENT));
}

bool JoinWorker::waitUntilDone(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_endedChanged.wait_for(lock, limit, [this] { return m_ended; });
}

std::pair<std::size_t, std::size_t> JoinWorker::takeProgress()
{
    // Cleared before the counts are read, so a progress call that lands in between posts a new
    // event rather than being lost.
    m_progressPosted = false;
    return {m_entriesDone.load(), m_total.load()};
}

JoinOutcome JoinWorker::finish()
{
    // Joining the thread makes its writes to m_outcome visible before they are moved out.
    if (m_thread.joinable())
        m_thread.join();
    return std::move(m_outcome);
}

} // namespace quorvel
