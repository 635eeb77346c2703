// The parallel deflate: blocks compressed by libdeflate on worker threads, joined into one zlib stream.
#include "join/deflate_stream.h"

#include "join/limits.h"
#include "join/row_filter.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace quorvel {

namespace {

// libdeflate's level 5 beats zlib 6 (libpng's default) on size at several times its speed.
constexpr int kLevel = 5;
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

// ---------------------------------------------------------------------------

struct SyncFlushPatcher::Impl {
    z_stream zs{};
    bool ready = false;
    std::vector<uint8_t> scratch = std::vector<uint8_t>(64 * 1024);

    ~Impl()
    {
        if (ready)
            inflateEnd(&zs);
    }
};

SyncFlushPatcher::SyncFlushPatcher() : m_impl(std::make_unique<Impl>()) {}

SyncFlushPatcher::~SyncFlushPatcher() = default;

bool SyncFlushPatcher::patch(std::vector<uint8_t>& stream)
{
    z_stream& zs = m_impl->zs;
    if (!m_impl->ready) {
        if (inflateInit2(&zs, -15) != Z_OK)
            throw std::bad_alloc();
        m_impl->ready = true;
    } else if (inflateReset(&zs) != Z_OK) {
        return false;
    }
    // Inflating block by block is the only way to find where blocks end; the
    // output itself is thrown away.
    zs.next_in = stream.data();
    zs.avail_in = uInt(stream.size());
    uint64_t lastStart = 0; // bit where the block being decoded began
    uint64_t end = 0;
    int stalls = 0;
    for (;;) {
        zs.next_out = m_impl->scratch.data();
        zs.avail_out = uInt(m_impl->scratch.size());
        const int rc = inflate(&zs, Z_BLOCK);
        if (rc == Z_BUF_ERROR && ++stalls < 2)
            continue;
        if (rc != Z_OK)
            return false;
        stalls = 0;
        // At a block's end: bit 7 set, the low bits count the bits not yet used of the last byte read.
        if (zs.data_type & 128) {
            const uint64_t at = uint64_t(stream.size() - zs.avail_in) * 8 - unsigned(zs.data_type & 7);
            if (zs.data_type & 64) { // that was the final block
                end = at;
                break;
            }
            lastStart = at;
        }
    }
    stream.resize(std::size_t((end + 7) / 8));
    if (end % 8)
        stream.back() &= uint8_t((1u << (end % 8)) - 1);
    stream[std::size_t(lastStart / 8)] &= uint8_t(~(1u << (lastStart % 8)));
    // An empty stored block: three header bits, zeros to the byte boundary, then LEN 0 and NLEN.
    const unsigned used = unsigned(end % 8);
    if (used == 0 || used > 5)
        stream.push_back(0);
    static const uint8_t kEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};
    stream.insert(stream.end(), kEmpty, kEmpty + 4);
    return true;
}

// ---------------------------------------------------------------------------

namespace {

struct Job {
    RowBlock block;
    std::vector<uint8_t> out; // deflated, ending on a byte boundary
    uint32_t adler = 1;       // of the filtered rows
    std::size_t filteredSize = 0;
    std::string error;
    bool done = false;
};

// What one thread needs to filter and deflate a block.
struct Worker {
    RowFilter filter;
    std::vector<uint8_t> filtered;
    libdeflate_compressor* compressor = nullptr;
    SyncFlushPatcher patcher;

    Worker()
    {
        compressor = libdeflate_alloc_compressor(kLevel);
        if (!compressor)
            throw std::bad_alloc();
    }
    ~Worker() { libdeflate_free_compressor(compressor); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void process(Job& job, std::size_t bpp)
    {
        RowBlock& b = job.block;
        const std::size_t n = b.rowBytes;
        const std::size_t line = n + 1;
        filtered.resize(b.count * line);
        for (std::size_t r = 0; r < b.count; ++r) {
            const uint8_t* prev = r ? b.rows.data() + (r - 1) * n : b.above.empty() ? nullptr : b.above.data();
            filter.filter(b.rows.data() + r * n, prev, n, bpp, b.filters, filtered.data() + r * line);
        }
        job.filteredSize = filtered.size();
        job.adler = libdeflate_adler32(1, filtered.data(), filtered.size());
        // The rows are no longer needed while the block waits to be written.
        std::vector<uint8_t>().swap(b.rows);
        std::vector<uint8_t>().swap(b.above);

        const std::size_t bound = libdeflate_deflate_compress_bound(compressor, filtered.size());
        job.out.resize(bound);
        const std::size_t size =
            libdeflate_deflate_compress(compressor, filtered.data(), filtered.size(), job.out.data(), bound);
        job.out.resize(size);
        if (size == 0 || !patcher.patch(job.out)) {
            job.error = "the compressor failed";
            return;
        }
        job.out.shrink_to_fit();
    }
};

void runJob(Job& job, Worker& worker, std::size_t bpp)
{
    try {
        worker.process(job, bpp);
    } catch (const std::bad_alloc&) {
        job.error = "out of memory";
    } catch (const std::exception& e) {
        job.error = std::string("the compressor failed: ") + e.what();
    }
}

} // namespace

struct DeflateStream::Impl {
    std::size_t bpp = 1;
    unsigned maxThreads = 1;
    Writer writer;

    std::mutex mutex;
    std::condition_variable workReady;
    std::condition_variable jobDone;
    std::deque<std::shared_ptr<Job>> queue;    // waiting for a worker
    std::deque<std::shared_ptr<Job>> inFlight; // queued, not yet collected, in order
    std::vector<std::thread> workers;
    unsigned idle = 0;
    bool stopping = false;
    bool startRefused = false;
    std::size_t maxInFlight = 2;
    std::unique_ptr<Worker> inlineWorker;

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
        std::unique_ptr<Worker> worker;
        for (;;) {
            std::shared_ptr<Job> job;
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
                    worker = std::make_unique<Worker>();
                runJob(*job, *worker, bpp);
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

    bool collect(Job& job)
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
            std::shared_ptr<Job> job;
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
        auto job = std::make_shared<Job>();
        job->block = std::move(block);
        startWorkerIfNeeded();
        if (workers.empty()) {
            if (!inlineWorker)
                inlineWorker = std::make_unique<Worker>();
            runJob(*job, *inlineWorker, bpp);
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

const std::string& DeflateStream::error() const { return m_impl->error; }

unsigned DeflateStream::threadsStarted() const { return unsigned(m_impl->workers.size()); }

} // namespace quorvel
