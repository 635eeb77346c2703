// The parallel deflate: blocks compressed by libdeflate on worker threads, joined into one zlib stream.
#include "join/deflate_stream.h"

#include "join/limits.h"
#include "join/row_filter.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace quorvel {

namespace {

// libdeflate's level 5 beats zlib 6 (libpng's default) on size at several times its speed.
// Level 4 is a quarter cheaper but hardly smaller than zlib 6; keeping the smaller of
// level 4 and zlib's run-length deflate per block is 4% smaller again, at half as much time again.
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

// Walks the blocks of a deflate stream without producing its output: only the
// codes are decoded, and every match is skipped, so that it costs a fraction of
// inflating. Anything out of place fails the walk.
class BlockWalker {
public:
    // Finds the bit where the final block starts and the bit just after its end.
    bool walk(const uint8_t* data, std::size_t size, uint64_t* finalStart, uint64_t* end)
    {
        m_data = data;
        m_size = size;
        m_pos = 0;
        for (;;) {
            const uint64_t start = m_pos;
            const unsigned head = unsigned(take(3));
            bool ok = false;
            switch (head >> 1) {
            case 0: ok = stored(); break;
            case 1: ok = fixedTables() && codes(); break;
            case 2: ok = dynamicTables() && codes(); break;
            default: return false;
            }
            if (!ok || m_pos > uint64_t(m_size) * 8)
                return false;
            if (head & 1) {
                *finalStart = start;
                *end = m_pos;
                return true;
            }
        }
    }

private:
    static constexpr unsigned kMaxBits = 15;

    // A table indexed by the next `bits` bits of the stream: symbol << 4 | code length; 0 for no code.
    struct Table {
        std::vector<uint16_t> entries;
        unsigned bits = 0;
        uint64_t mask = 0;
    };

    const uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    uint64_t m_pos = 0; // in bits
    Table m_lit, m_dist, m_lengths;
    bool m_fixed = false; // m_lit and m_dist hold the fixed codes

    // The next 57 bits or more, zeros past the end (the walk then ends past it and fails).
    uint64_t peek() const
    {
        const std::size_t at = std::size_t(m_pos >> 3);
        uint64_t word = 0;
        if (at + 8 <= m_size) {
            std::memcpy(&word, m_data + at, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            word = __builtin_bswap64(word);
#endif
        } else {
            for (std::size_t k = 0; at + k < m_size && k < 8; ++k)
                word |= uint64_t(m_data[at + k]) << (8 * k);
        }
        return word >> (m_pos & 7);
    }

    uint64_t take(unsigned n)
    {
        const uint64_t v = peek() & ((uint64_t(1) << n) - 1);
        m_pos += n;
        return v;
    }

    static bool build(Table& table, const uint8_t* lengths, unsigned count)
    {
        unsigned perLength[kMaxBits + 1] = {};
        unsigned longest = 0;
        for (unsigned i = 0; i < count; ++i) {
            ++perLength[lengths[i]];
            longest = std::max<unsigned>(longest, lengths[i]);
        }
        perLength[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            left = left * 2 - int(perLength[len]);
            if (left < 0)
                return false; // more codes than the lengths allow
        }
        table.bits = std::max(1u, longest);
        table.mask = (uint64_t(1) << table.bits) - 1;
        table.entries.assign(std::size_t(1) << table.bits, 0);
        unsigned next[kMaxBits + 2] = {};
        for (unsigned len = 1; len <= kMaxBits; ++len)
            next[len + 1] = (next[len] + perLength[len]) << 1;
        for (unsigned symbol = 0; symbol < count; ++symbol) {
            const unsigned len = lengths[symbol];
            if (!len)
                continue;
            const unsigned code = next[len]++;
            // Codes go into the stream from their top bit; the table is indexed from the first bit read.
            unsigned reversed = 0;
            for (unsigned k = 0; k < len; ++k)
                reversed |= ((code >> k) & 1u) << (len - 1 - k);
            const uint16_t entry = uint16_t(symbol << 4 | len);
            for (std::size_t i = reversed; i < table.entries.size(); i += std::size_t(1) << len)
                table.entries[i] = entry;
        }
        return true;
    }

    // The symbol of the next code, or -1 for none.
    int decode(const Table& table)
    {
        const uint16_t entry = table.entries[std::size_t(peek() & table.mask)];
        if (!entry)
            return -1;
        m_pos += entry & 15u;
        return entry >> 4;
    }

    bool stored()
    {
        m_pos = (m_pos + 7) & ~uint64_t(7);
        const std::size_t at = std::size_t(m_pos >> 3);
        if (at + 4 > m_size)
            return false;
        const unsigned len = m_data[at] | unsigned(m_data[at + 1]) << 8;
        const unsigned nlen = m_data[at + 2] | unsigned(m_data[at + 3]) << 8;
        if ((len ^ 0xFFFFu) != nlen || at + 4 + len > m_size)
            return false;
        m_pos += uint64_t(4 + len) * 8;
        return true;
    }

    bool fixedTables()
    {
        if (m_fixed)
            return true;
        uint8_t lengths[288 + 32];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 320, 5);
        m_fixed = build(m_lit, lengths, 288) && build(m_dist, lengths + 288, 32);
        return m_fixed;
    }

    bool dynamicTables()
    {
        m_fixed = false;
        const unsigned litCount = unsigned(take(5)) + 257;
        const unsigned distCount = unsigned(take(5)) + 1;
        const unsigned lengthCount = unsigned(take(4)) + 4;
        if (litCount > 286 || distCount > 30)
            return false;
        static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        uint8_t lengthLengths[19] = {};
        for (unsigned i = 0; i < lengthCount; ++i)
            lengthLengths[kOrder[i]] = uint8_t(take(3));
        if (!build(m_lengths, lengthLengths, 19))
            return false;
        uint8_t lengths[286 + 30] = {};
        const unsigned total = litCount + distCount;
        for (unsigned i = 0; i < total;) {
            const int symbol = decode(m_lengths);
            if (symbol < 0)
                return false;
            if (symbol < 16) {
                lengths[i++] = uint8_t(symbol);
                continue;
            }
            unsigned repeat = 0;
            uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0)
                    return false;
                value = lengths[i - 1];
                repeat = 3 + unsigned(take(2));
            } else if (symbol == 17) {
                repeat = 3 + unsigned(take(3));
            } else {
                repeat = 11 + unsigned(take(7));
            }
            if (i + repeat > total)
                return false;
            std::fill(lengths + i, lengths + i + repeat, value);
            i += repeat;
        }
        if (m_pos > uint64_t(m_size) * 8 || lengths[256] == 0)
            return false;
        return build(m_lit, lengths, litCount) && build(m_dist, lengths + litCount, distCount);
    }

    // Several codes are decoded from one read of the stream: a code and its
    // extra bits take at most 20 bits for a length, 28 for a distance.
    bool codes()
    {
        static const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        const uint64_t limit = uint64_t(m_size) * 8;
        constexpr unsigned kWord = 56; // bits peek() always has
        const uint16_t* lit = m_lit.entries.data();
        const uint16_t* dist = m_dist.entries.data();
        auto skipDistance = [&](uint64_t word, unsigned& used) {
            const uint16_t code = dist[std::size_t((word >> used) & m_dist.mask)];
            const unsigned distance = code >> 4;
            used += (code & 15u) + (distance < 4 ? 0 : distance / 2 - 1);
            return code && distance <= 29;
        };
        bool distanceNext = false; // a length was read, its distance was not
        for (;;) {
            const uint64_t word = peek();
            unsigned used = 0;
            if (distanceNext && !skipDistance(word, used))
                return false;
            distanceNext = false;
            while (used + 20 <= kWord) {
                const uint16_t entry = lit[std::size_t((word >> used) & m_lit.mask)];
                if (!entry)
                    return false;
                used += entry & 15u;
                const unsigned symbol = entry >> 4;
                if (symbol < 256)
                    continue;
                if (symbol == 256) {
                    m_pos += used;
                    return m_pos <= limit;
                }
                if (symbol > 285)
                    return false;
                used += kLengthExtra[symbol - 257];
                if (used + 28 > kWord) {
                    distanceNext = true;
                    break;
                }
                if (!skipDistance(word, used))
                    return false;
            }
            m_pos += used;
            if (m_pos > limit)
                return false;
        }
    }
};

struct SyncFlushPatcher::Impl {
    BlockWalker walker;
};

SyncFlushPatcher::SyncFlushPatcher() : m_impl(std::make_unique<Impl>()) {}

SyncFlushPatcher::~SyncFlushPatcher() = default;

bool SyncFlushPatcher::patch(std::vector<uint8_t>& stream)
{
    uint64_t lastStart = 0;
    uint64_t end = 0;
    if (stream.empty() || !m_impl->walker.walk(stream.data(), stream.size(), &lastStart, &end))
        return false;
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

} // namespace quorvel
