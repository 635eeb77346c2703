// The zlib stream of the image data: blocks handed to worker threads (started
// only while every one is busy) or deflated on the calling thread, collected in
// order, lanes held back until the end, and the stream's header and checksum.
#include "join/encode/deflate_stream.h"

#include "join/encode/deflate_block.h"
#include "join/files/signal_registry.h"
#include "join/limits.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace quorvel {

namespace {

// Raw rows queued for the workers: enough that they keep busy while the caller
// decodes the next input, little enough to keep memory flat.
constexpr std::size_t kBacklogBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxBacklogBytes = 32 * 1024 * 1024;

void putU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

struct DeflateStream::Impl {
    std::size_t bpp = 1;
    unsigned maxThreads = 1;
    Writer writer;

    std::mutex mutex;
    std::condition_variable workReady;
    std::condition_variable jobDone;
    std::deque<std::shared_ptr<DeflateJob>> queue;    // waiting for a worker
    std::deque<std::shared_ptr<DeflateJob>> inFlight; // queued, not yet collected, in order
    std::vector<std::thread> workers;
    unsigned idle = 0;
    bool stopping = false;
    bool startRefused = false;
    std::size_t maxInFlight = 2;
    std::unique_ptr<BlockDeflater> inlineWorker;

    struct Lane {
        std::deque<std::vector<uint8_t>> held;
        uint32_t adler = 1;
        uint64_t length = 0;
    };
    Lane lanes[kLanes];
    bool headerWritten = false;
    bool failed = false;
    bool finished = false;
    std::string error;

    ~Impl()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        workReady.notify_all();
        for (auto& t : workers)
            t.join();
    }

    bool fail(const std::string& message)
    {
        if (!failed) {
            failed = true;
            error = message;
        }
        return false;
    }

    bool write(const uint8_t* data, std::size_t size)
    {
        if (!headerWritten) {
            // zlib header: 32 KiB window, a fast level, no dictionary.
            static const uint8_t kHeader[2] = {0x78, 0x5E};
            headerWritten = true;
            if (!writer(kHeader, 2))
                return fail("");
        }
        return writer(data, size) || fail("");
    }

    void workerLoop()
    {
        blockStopSignalsInThisThread();
        std::unique_ptr<BlockDeflater> worker;
        for (;;) {
            std::shared_ptr<DeflateJob> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++idle;
                workReady.wait(lock, [&] { return stopping || !queue.empty(); });
                --idle;
                if (stopping)
                    return;
                job = queue.front();
                queue.pop_front();
            }
            try {
                if (!worker)
                    worker = std::make_unique<BlockDeflater>();
                worker->run(*job, bpp);
            } catch (const std::bad_alloc&) {
                job->error = "out of memory";
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                job->done = true;
            }
            jobDone.notify_all();
        }
    }

    bool collect(DeflateJob& job)
    {
        if (!job.error.empty())
            return fail(job.error);
        const unsigned lane = job.block.lane;
        Lane& l = lanes[lane];
        l.adler = uint32_t(adler32_combine(l.adler, job.adler, z_off_t(job.filteredSize)));
        l.length += job.filteredSize;
        if (lane == 0)
            return write(job.out.data(), job.out.size());
        l.held.push_back(std::move(job.out));
        return true;
    }

    // Collects the finished blocks at the head of the line; with `all`, waits for every block.
    bool drain(bool all)
    {
        for (;;) {
            std::shared_ptr<DeflateJob> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (inFlight.empty())
                    return true;
                if (all || inFlight.size() >= maxInFlight)
                    jobDone.wait(lock, [&] { return inFlight.front()->done; });
                else if (!inFlight.front()->done)
                    return true;
                job = inFlight.front();
                inFlight.pop_front();
            }
            if (!collect(*job))
                return false;
        }
    }

    // One more worker while every worker is busy; none at all when the system
    // refuses, and then the calling thread does the work.
    void startWorkerIfNeeded()
    {
        if (maxThreads <= 1 || startRefused || workers.size() >= maxThreads)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.size() < idle)
                return;
        }
        try {
            workers.emplace_back([this] { workerLoop(); });
        } catch (const std::system_error&) {
            startRefused = true;
        }
    }

    bool add(RowBlock block)
    {
        if (failed)
            return false;
        if (finished)
            return fail("rows added after the image was finished");
        if (block.lane >= kLanes)
            return fail("no such lane");
        auto job = std::make_shared<DeflateJob>();
        job->block = std::move(block);
        startWorkerIfNeeded();
        if (workers.empty()) {
            if (!inlineWorker)
                inlineWorker = std::make_unique<BlockDeflater>();
            inlineWorker->run(*job, bpp);
            return collect(*job);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(job);
            inFlight.push_back(job);
        }
        workReady.notify_one();
        return drain(false);
    }

    bool finish()
    {
        if (failed)
            return false;
        if (finished)
            return fail("the stream was already finished");
        finished = true;
        if (!drain(true))
            return false;
        uint32_t adler = lanes[0].adler;
        for (unsigned lane = 1; lane < kLanes; ++lane) {
            Lane& l = lanes[lane];
            while (!l.held.empty()) {
                if (!write(l.held.front().data(), l.held.front().size()))
                    return false;
                l.held.pop_front();
            }
            adler = uint32_t(adler32_combine(adler, l.adler, z_off_t(l.length)));
        }
        // The end: an empty final block with fixed codes, then the checksum.
        uint8_t tail[6] = {0x03, 0x00};
        putU32(tail + 2, adler);
        return write(tail, sizeof tail);
    }
};

DeflateStream::DeflateStream(std::size_t bpp, unsigned threads, Writer writer) : m_impl(std::make_unique<Impl>())
{
    m_impl->bpp = std::max<std::size_t>(1, bpp);
    const unsigned wanted = threads ? threads : std::thread::hardware_concurrency();
    m_impl->maxThreads = std::clamp(wanted, 1u, kMaxThreads);
    // Never more blocks queued than memory allows, whatever the number of threads asked for.
    m_impl->maxInFlight = std::clamp<std::size_t>(std::size_t(m_impl->maxThreads) * 2, kBacklogBytes / DeflateStream::kBlockBytes,
                                                  kMaxBacklogBytes / DeflateStream::kBlockBytes);
    m_impl->writer = std::move(writer);
}

DeflateStream::~DeflateStream() = default;

bool DeflateStream::add(RowBlock block)
{
    try {
        return m_impl->add(std::move(block));
    } catch (const std::bad_alloc&) {
        return m_impl->fail("out of memory");
    }
}

bool DeflateStream::finish()
{
    try {
        return m_impl->finish();
    } catch (const std::bad_alloc&) {
        return m_impl->fail("out of memory");
    }
}

bool DeflateStream::restart()
{
    Impl& s = *m_impl;
    if (s.failed || !s.finished)
        return s.fail("the stream was not finished");
    for (auto& lane : s.lanes)
        lane = Impl::Lane{};
    s.headerWritten = false;
    s.finished = false;
    return true;
}

const std::string& DeflateStream::error() const { return m_impl->error; }

} // namespace quorvel
