// A few threads that run tasks in the order given; each task's result comes
// back through its own future, so a waiter never depends on any other task.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "join/files/signal_registry.h"

namespace quorvel {

class TaskPool {
public:
    // Starts up to `threads` threads: fewer, or none, when the system allows no more.
    explicit TaskPool(unsigned threads)
    {
        for (unsigned k = 0; k < threads; ++k) {
            try {
                m_threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~TaskPool() { stop(); }
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    unsigned threads() const { return unsigned(m_threads.size()); }

    template <class F>
    auto run(F f) -> std::future<decltype(f())>
    {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto future = task->get_future();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.emplace_back([task] { (*task)(); });
        }
        m_wake.notify_one();
        return future;
    }

    // Lets running tasks end, drops the others (their futures report a broken
    // promise) and joins the threads.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_queue.clear();
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    void work()
    {
        blockStopSignalsInThisThread();
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping)
                    return;
                task = std::move(m_queue.front());
                m_queue.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Threads for decoding or filling rows beside the encoder's, which pay when
// there are threads to spare: none when the join is to use one thread. Half
// the cores, or every core when entries are carried over (`everyCore`): their
// streams leave the encoder little to deflate, so inflating them is the
// join's work.
inline unsigned decodeThreads(unsigned requested, bool everyCore = false)
{
    if (requested == 1)
        return 0;
    const unsigned threads = requested ? requested : std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(everyCore ? threads : threads / 2, 1u, 8u);
}

} // namespace quorvel
