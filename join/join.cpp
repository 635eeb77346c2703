#include "join/join.h"

#include "join/convert.h"
#include "join/limits.h"
#include "join/output_file.h"
#include "join/png_encoder.h"
#include "join/png_reader.h"
#include "join/task_pool.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <thread>

namespace quorvel {

namespace {

// Entries decoded ahead may take this much together even when each is smaller.
constexpr uint64_t kAheadBytes = uint64_t(32) << 20;

// Streams rows into the file as they come; holds no more than the encoder does
// (an interlaced image whole, but deflated).
class RowSink {
public:
    RowSink(std::FILE* file, const Format& format, unsigned threads)
        : m_encoder(file, settings(format, threads)), m_rowBytes(format.rowBytes)
    {
    }

    std::string add(const uint8_t* rows, std::size_t count)
    {
        if (!m_encoder.addRows(rows, count, m_rowBytes))
            return "cannot write the image: " + m_encoder.error();
        return {};
    }

    std::string finish()
    {
        if (!m_encoder.finish())
            return "cannot write the image: " + m_encoder.error();
        return {};
    }

private:
    static PngStreamEncoder::Settings settings(const Format& format, unsigned threads)
    {
        PngStreamEncoder::Settings s;
        s.header = format;
        s.threads = threads;
        s.palette = format.palette;
        s.transparency = format.transparency;
        return s;
    }

    PngStreamEncoder m_encoder;
    std::size_t m_rowBytes;
};

// ---------------------------------------------------------------------------

// What is kept of an entry between reading its header and decoding it: little,
// since there may be a hundred thousand.
struct Plan {
    bool ok = false;   // its header read
    PngHeader header;
    uint32_t palette = 0; // digest of its palette and colour key, to tell a file that changed
    HeldInput held;    // a stream's bytes
};

struct Failure {
    JoinStatus status;
    std::string message;
};

// An entry being decoded ahead of its turn.
struct Ahead {
    std::size_t index;
    uint64_t bytes; // what its rows will take, by its header
    std::future<DecodedEntry> decoded;
};

class Joiner {
public:
    Joiner(const std::vector<std::string>& inputs, const std::string& output, const JoinOptions& options,
           JoinResult& result)
        : m_inputs(inputs), m_output(output), m_options(options), m_result(result)
    {
    }

    // Stopping the pool first lets the tasks still running end, and joins
    // their threads, before the futures and the rest go away.
    ~Joiner() { m_pool.reset(); }

    void run()
    {
        m_result.entries.resize(m_inputs.size());
        for (std::size_t i = 0; i < m_inputs.size(); ++i)
            m_result.entries[i].path = m_inputs[i];

        // Headers first: cheap, and they fix the output format when entry 0 reads.
        m_plans.resize(m_inputs.size());
        bool anyPlanned = false;
        for (std::size_t i = 0; i < m_inputs.size(); ++i) {
            planEntry(i);
            if (m_failure)
                return fail();
            anyPlanned = anyPlanned || m_plans[i].ok;
        }
        if (!anyPlanned) {
            m_result.status = JoinStatus::NoUsableEntry;
            m_result.message = "no input could be read as a PNG image";
            for (std::size_t i = 0; i < m_inputs.size(); ++i) {
                if (m_options.entryDone)
                    m_options.entryDone(i, m_result.entries[i]);
                if (m_options.progress)
                    m_options.progress(i + 1, m_inputs.size());
            }
            return;
        }
        for (std::size_t i = 0; i < m_inputs.size() && !m_candidate; ++i)
            if (m_plans[i].ok)
                m_candidate = m_plans[i].header;
        if (m_format)
            m_result.header = *m_format;

        const std::string created = m_options.outputFd >= 0
                                        ? m_temp.createForDescriptor(m_options.outputFd, m_output)
                                        : m_temp.create(m_output);
        if (!created.empty()) {
            for (EntryResult& entry : m_result.entries)
                entry.reason = "not read: the output could not be created";
            return fail({JoinStatus::WriteFailed, created});
        }

        // Entries are decoded ahead on worker threads while the encoder takes
        // the rows of the one before.
        if (const unsigned workers = decodeThreads(); workers > 0) {
            m_pool.emplace(workers);
            m_ahead = m_pool->threads();
            if (m_ahead == 0)
                m_pool.reset();
        }
        for (std::size_t i = 0; i < m_inputs.size(); ++i) {
            if (m_plans[i].ok)
                handle(i, take(i));
            if (m_failure) {
                m_pool.reset();
                for (std::size_t k = i + 1; k < m_inputs.size(); ++k)
                    m_result.entries[k].reason = "not read: the join stopped before it";
                return fail();
            }
            if (m_options.entryDone)
                m_options.entryDone(i, m_result.entries[i]);
            if (m_options.progress)
                m_options.progress(i + 1, m_inputs.size());
        }
        m_pool.reset();

        if (m_rows == 0) {
            m_result.status = JoinStatus::NoUsableEntry;
            m_result.message = "no input could be decoded";
            return;
        }
        if (m_options.strict) {
            const auto leftOut = std::count_if(m_result.entries.begin(), m_result.entries.end(),
                                               [](const EntryResult& e) { return !e.placed; });
            if (leftOut > 0)
                return fail({JoinStatus::EntriesLeftOut,
                             std::to_string(leftOut) + (leftOut == 1 ? " input was" : " inputs were") +
                                 " left out"});
        }
        if (std::string error = m_sink->finish(); !error.empty())
            return fail({JoinStatus::WriteFailed, error});
        m_sink.reset(); // done with the file before it is closed
        uint64_t size = 0;
        if (std::string error = m_temp.commit(&size); !error.empty())
            return fail({JoinStatus::WriteFailed, error});
        m_result.status = JoinStatus::Written;
        m_result.message.clear();
        m_result.rowsWritten = m_rows;
        m_result.bytesWritten = size;
        m_result.header = *m_format;
        m_result.header.height = png_uint_32(m_rows);
    }

private:
    // Decoding ahead pays when there are threads to spare beside the encoder's.
    unsigned decodeThreads() const
    {
        if (m_options.threads == 1)
            return 0;
        const unsigned threads = m_options.threads ? m_options.threads : std::max(1u, std::thread::hardware_concurrency());
        return std::clamp(threads / 2, 1u, 8u);
    }

    void planEntry(std::size_t i)
    {
        Plan& plan = m_plans[i];
        EntryResult& entry = m_result.entries[i];
        const std::string& path = m_inputs[i];
        if (isStream(path)) {
            // Standard input is read once, however often "-" is listed.
            if (path == "-" && m_standardInput) {
                plan.held = m_standardInput->held;
                entry.reason = m_standardInput->error;
            } else {
                entry.reason = readWhole(path, &plan.held);
                if (path == "-")
                    m_standardInput = StandardInput{plan.held, entry.reason};
            }
            if (!entry.reason.empty())
                return;
        }
        Reader reader(&entry.warnings);
        entry.reason = reader.open(path, plan.held);
        if (reader.messages().outOfMemory)
            return outOfMemory(i);
        if (!entry.reason.empty())
            return;
        std::optional<Format> format = readEntryHeader(reader);
        if (!format) {
            if (reader.messages().outOfMemory)
                return outOfMemory(i);
            entry.reason = reader.error();
            return;
        }
        // Decoding reads the header again and repeats its warnings.
        entry.warnings.clear();
        plan.ok = true;
        plan.header = *format;
        entry.format = plan.header;
        plan.palette = format->paletteDigest();
        if (i == 0)
            m_format = std::move(*format);
    }

    // The output the rows of an entry decoded now or ahead will go to: the
    // candidate until some entry has fixed it.
    PngHeader expectedOutput() const { return m_format ? PngHeader(*m_format) : *m_candidate; }

    DecodedEntry decodeNow(std::size_t i)
    {
        const Plan& plan = m_plans[i];
        // With no format yet, this entry sets it if it decodes.
        const PngHeader output = m_format ? PngHeader(*m_format) : plan.header;
        return decodeEntry(m_inputs[i], plan.held, plan.header, plan.palette, output);
    }

    // What the rows of entry k take once decoded, by its header.
    uint64_t heldBytes(std::size_t k) const
    {
        return uint64_t(m_plans[k].header.height) * keptRowBytes(m_plans[k].header, expectedOutput());
    }

    // Keeps the futures of the next planned entries after `from` filled: at
    // most m_ahead entries, and beyond the first no more bytes than the
    // largest entry takes (or a few screenfuls), so that memory stays near
    // twice the largest entry whatever the number of threads.
    void decodeAhead(std::size_t from)
    {
        if (!m_pool)
            return;
        if (m_budget == 0) {
            m_budget = kAheadBytes;
            for (std::size_t k = 0; k < m_inputs.size(); ++k)
                if (m_plans[k].ok)
                    m_budget = std::max(m_budget, heldBytes(k));
        }
        m_nextAhead = std::max(m_nextAhead, from);
        while (m_queue.size() < m_ahead && m_nextAhead < m_inputs.size()) {
            const std::size_t k = m_nextAhead;
            const Plan& plan = m_plans[k];
            if (!plan.ok) {
                ++m_nextAhead;
                continue;
            }
            const uint64_t bytes = heldBytes(k);
            if (!m_queue.empty() && m_queuedBytes + bytes > m_budget)
                break;
            ++m_nextAhead;
            // The task holds copies: it shares nothing with the joiner.
            m_queue.push_back({k, bytes, m_pool->run([path = m_inputs[k], held = plan.held, header = plan.header,
                                                      palette = plan.palette, output = expectedOutput()] {
                                   return decodeEntry(path, held, header, palette, output);
                               })});
            m_queuedBytes += bytes;
        }
    }

    DecodedEntry take(std::size_t i)
    {
        decodeAhead(i);
        if (m_queue.empty() || m_queue.front().index != i)
            return decodeNow(i);
        DecodedEntry decoded = m_queue.front().decoded.get();
        m_queuedBytes -= m_queue.front().bytes;
        m_queue.pop_front();
        decodeAhead(i + 1);
        // Decoded ahead: the file may have changed since (a progress callback
        // can change it), or the output turned out other than expected. Then it
        // is decoded again now, in its turn.
        const bool changed = decoded.stamp && !unchanged(m_inputs[i], *decoded.stamp);
        const PngHeader output = m_format ? PngHeader(*m_format) : PngHeader(decoded.format);
        const bool cut = decoded.outcome == DecodedEntry::Outcome::Whole &&
                         decoded.keptBytes < keptRowBytes(decoded.format, output);
        if (changed || cut)
            return decodeNow(i);
        return decoded;
    }

    // Runs on the joining thread, in entry order.
    void handle(std::size_t i, DecodedEntry decoded)
    {
        using Outcome = DecodedEntry::Outcome;
        EntryResult& entry = m_result.entries[i];
        entry.warnings = std::move(decoded.warnings);
        switch (decoded.outcome) {
        case Outcome::OutOfMemory:
            return outOfMemory(i);
        case Outcome::Changed:
            entry.reason = "file changed while joining";
            return setFailure({JoinStatus::ReadFailed, m_inputs[i] + " changed while joining"});
        case Outcome::LeftOut:
            entry.reason = std::move(decoded.reason);
            return;
        case Outcome::Whole:
            break;
        }
        // Past the row limit the entry was still decoded, to tell a whole
        // image (the join fails) from a damaged one (left out).
        if (m_rows + decoded.format.height > kMaxRows) {
            entry.reason = "more than 1000000 rows in all";
            return setFailure({JoinStatus::TooManyRows, "the joined image would have more than 1000000 rows, libpng's limit"});
        }
        if (!m_format) {
            m_format = decoded.format;
            m_result.header = *m_format;
        }
        place(i, decoded);
    }

    // Hands an entry's rows to the encoder, each converted to the output's
    // format only now, so that no entry is ever held at the output's size.
    void place(std::size_t i, const DecodedEntry& decoded)
    {
        const Format& out = *m_format;
        if (!m_sink)
            m_sink.emplace(m_temp.file(), out, m_options.threads);
        const Format& in = decoded.format;
        const RowConverter converter(in, out, m_options.raw);
        const std::size_t batchRows = std::max<std::size_t>(1, (std::size_t(1) << 20) / out.rowBytes);
        if (m_batch.empty())
            m_batch.resize(batchRows * out.rowBytes);
        const uint8_t* rows = decoded.rows.get();
        for (png_uint_32 y = 0; y < in.height;) {
            const std::size_t count = std::min<std::size_t>(batchRows, in.height - y);
            for (std::size_t k = 0; k < count; ++k, ++y)
                converter.convert(rows + std::size_t(y) * decoded.keptBytes, m_batch.data() + k * out.rowBytes);
            if (std::string error = m_sink->add(m_batch.data(), count); !error.empty())
                return setFailure({JoinStatus::WriteFailed, error});
        }
        EntryResult& entry = m_result.entries[i];
        entry.placed = true;
        entry.converted = converter.converts();
        entry.rows = in.height;
        m_rows += in.height;
    }

    void outOfMemory(std::size_t i)
    {
        m_result.entries[i].reason = "out of memory";
        setFailure({JoinStatus::ReadFailed, "out of memory while reading " + m_inputs[i]});
    }

    void setFailure(Failure f) { m_failure = std::move(f); }
    void fail(Failure f)
    {
        setFailure(std::move(f));
        fail();
    }
    void fail()
    {
        m_result.status = m_failure->status;
        m_result.message = m_failure->message;
        m_result.rowsWritten = 0;
        m_result.bytesWritten = 0;
    }

    struct StandardInput {
        HeldInput held;
        std::string error;
    };

    const std::vector<std::string>& m_inputs;
    const std::string& m_output;
    const JoinOptions& m_options;
    JoinResult& m_result;
    std::vector<Plan> m_plans;
    std::optional<StandardInput> m_standardInput;
    std::optional<Format> m_format;
    std::optional<PngHeader> m_candidate; // the first header that read: the format if it decodes
    TempOutput m_temp;
    std::optional<RowSink> m_sink;
    std::vector<uint8_t> m_batch; // rows converted for the encoder
    uint64_t m_rows = 0;          // placed
    std::optional<Failure> m_failure;

    std::optional<TaskPool> m_pool;
    unsigned m_ahead = 0;         // entries decoded ahead at most
    std::size_t m_nextAhead = 0;  // the next entry to consider for decoding ahead
    std::deque<Ahead> m_queue;    // in entry order
    uint64_t m_queuedBytes = 0;   // of the entries in m_queue
    uint64_t m_budget = 0;        // for m_queuedBytes, once known
};

} // namespace

JoinResult joinPngs(const std::vector<std::string>& inputs, const std::string& output, const JoinOptions& options)
{
    JoinResult result;
    if (inputs.empty()) {
        result.status = JoinStatus::NoInput;
        result.message = "no input files";
        return result;
    }
    if (output.empty()) {
        result.status = JoinStatus::NoInput;
        result.message = "no output path";
        return result;
    }
    try {
        Joiner joiner(inputs, output, options, result);
        joiner.run();
    } catch (const std::bad_alloc&) {
        // The joiner's destructor has removed the temporary file by now.
        result.status = JoinStatus::ReadFailed;
        result.message = "out of memory";
        result.rowsWritten = 0;
        result.bytesWritten = 0;
        // The first entry not yet judged is the one memory ran out on.
        bool first = true;
        for (EntryResult& entry : result.entries)
            if (!entry.placed && entry.reason.empty()) {
                entry.reason = first ? "out of memory" : "not read: the join stopped before it";
                first = false;
            }
    }
    return result;
}

} // namespace quorvel
