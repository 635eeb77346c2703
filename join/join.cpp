#include "join/join.h"

#include "join/convert.h"
#include "join/layout.h"
#include "join/limits.h"
#include "join/output_file.h"
#include "join/png_encoder.h"
#include "join/png_reader.h"
#include "join/task_pool.h"

#include <dirent.h>
#include <png.h>
#include <sys/resource.h>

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
// An entry whose rows take more is not held: it is checked whole, keeping no
// rows, and read again row by row in its turn. Decoding twice costs less than
// holding photos of hundreds of megabytes, and memory stays flat.
constexpr uint64_t kStreamedBytes = uint64_t(32) << 20;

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

// The rows of an entry in its turn, in order: those held, or, for an entry
// that was only checked, each read again from its input.
class EntryRows {
public:
    explicit EntryRows(const DecodedEntry& decoded) : m_decoded(decoded) {}

    // Reads the entry again, as it was checked; empty string when fine, else
    // RowStream's reason.
    std::string stream(const std::string& path, const Plan& plan)
    {
        m_stream = std::make_unique<RowStream>();
        m_row.resize(m_decoded.format.rowBytes);
        return m_stream->open(path, plan.held, plan.header, plan.palette, m_decoded.stamp);
    }

    // The next row; null when the input no longer reads as it did.
    const uint8_t* next()
    {
        if (!m_stream)
            return m_decoded.rows.get() + m_y++ * m_decoded.keptBytes;
        return m_stream->next(m_row.data()) ? m_row.data() : nullptr;
    }

private:
    const DecodedEntry& m_decoded;
    std::unique_ptr<RowStream> m_stream;
    std::vector<uint8_t> m_row;
    std::size_t m_y = 0;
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
            for (std::size_t i = 0; i < m_inputs.size(); ++i)
                done(i);
            return;
        }
        for (std::size_t i = 0; i < m_inputs.size() && !m_candidate; ++i)
            if (m_plans[i].ok)
                m_candidate = m_plans[i].header;
        if (!m_layout.across && m_layout.size == Layout::Size::Max) {
            // The width is fixed before the first row: the largest header that
            // read, whether or not its entry decodes later.
            for (const Plan& plan : m_plans)
                if (plan.ok)
                    m_stackWidth = std::max(m_stackWidth, plan.header.width);
            m_candidate->width = m_stackWidth;
        }
        if (m_format) {
            m_format = shaped(*m_format);
            m_result.header = *m_format;
        }

        const std::string created = m_options.outputFd >= 0
                                        ? m_temp.createForDescriptor(m_options.outputFd, m_output)
                                        : m_temp.create(m_output);
        if (!created.empty()) {
            for (EntryResult& entry : m_result.entries)
                entry.reason = "not read: the output could not be created";
            return fail({JoinStatus::WriteFailed, created});
        }

        if (m_layout.across)
            return across();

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
                return stopAfter(i);
            }
            done(i);
        }
        m_pool.reset();

        if (m_rows == 0) {
            m_result.status = JoinStatus::NoUsableEntry;
            m_result.message = "no input could be decoded";
            return;
        }
        finishOutput();
    }

private:
    // Strict check, the end of the image, the file put in place.
    void finishOutput()
    {
        if (std::optional<Failure> strict = strictFailure())
            return fail(*strict);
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

    std::optional<Failure> strictFailure() const
    {
        if (!m_options.strict)
            return std::nullopt;
        const auto leftOut = std::count_if(m_result.entries.begin(), m_result.entries.end(),
                                           [](const EntryResult& e) { return !e.placed; });
        if (leftOut == 0)
            return std::nullopt;
        return Failure{JoinStatus::EntriesLeftOut,
                       std::to_string(leftOut) + (leftOut == 1 ? " input was" : " inputs were") + " left out"};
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
        return decodeEntry(m_inputs[i], plan.held, plan.header, plan.palette, output, !streamed(i));
    }

    // Whether entry k is read row by row in its turn rather than held. An
    // interlaced one cannot be: its last pass completes its first row.
    bool streamed(std::size_t k) const
    {
        const PngHeader& header = m_plans[k].header;
        return header.interlace == PNG_INTERLACE_NONE && uint64_t(header.height) * rowBytesOf(header) > kStreamedBytes;
    }

    // What the rows of entry k take once decoded, by its header.
    uint64_t heldBytes(std::size_t k) const
    {
        if (streamed(k))
            return 0;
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
                                                      palette = plan.palette, output = expectedOutput(),
                                                      keep = !streamed(k)] {
                                   return decodeEntry(path, held, header, palette, output, keep);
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
        const bool cut = decoded.outcome == DecodedEntry::Outcome::Whole && !streamed(i) &&
                         decoded.keptBytes < keptRowBytes(decoded.format, output);
        if (changed || cut)
            return decodeNow(i);
        return decoded;
    }

    // Takes entry i's warnings and tells whether it decoded whole; if not,
    // records why it was left out, or why the join fails.
    bool whole(std::size_t i, DecodedEntry& decoded)
    {
        using Outcome = DecodedEntry::Outcome;
        EntryResult& entry = m_result.entries[i];
        entry.warnings = std::move(decoded.warnings);
        switch (decoded.outcome) {
        case Outcome::OutOfMemory:
            outOfMemory(i);
            return false;
        case Outcome::Changed:
            changed(i);
            return false;
        case Outcome::LeftOut:
            entry.reason = std::move(decoded.reason);
            return false;
        case Outcome::Whole:
            break;
        }
        return true;
    }

    // Runs on the joining thread, in entry order.
    void handle(std::size_t i, DecodedEntry decoded)
    {
        if (!whole(i, decoded))
            return;
        EntryResult& entry = m_result.entries[i];
        // Past the row limit the entry was still decoded, to tell a whole
        // image (the join fails) from a damaged one (left out).
        if (m_rows + gapBefore() + decoded.format.height > kMaxRows) {
            entry.reason = "more than 1000000 rows in all";
            return setFailure({JoinStatus::TooManyRows, "the joined image would have more than 1000000 rows, libpng's limit"});
        }
        if (!m_format) {
            m_format = shaped(decoded.format);
            m_result.header = *m_format;
        }
        if (m_layout.plain())
            place(i, decoded);
        else
            placeLaidOut(i, decoded);
    }

    void changed(std::size_t i)
    {
        m_result.entries[i].reason = "file changed while joining";
        setFailure({JoinStatus::ReadFailed, m_inputs[i] + " changed while joining"});
    }

    // Entry i's rows in its turn; none, and the join fails, when an entry that
    // was only checked no longer opens as the file it was.
    std::optional<EntryRows> rowsOf(std::size_t i, const DecodedEntry& decoded)
    {
        std::optional<EntryRows> rows(std::in_place, decoded);
        if (decoded.rows)
            return rows;
        if (const std::string error = rows->stream(m_inputs[i], m_plans[i]); !error.empty()) {
            if (error == "out of memory")
                outOfMemory(i);
            else
                changed(i);
            return std::nullopt;
        }
        return rows;
    }

    // Hands an entry's rows to the encoder, each converted to the output's
    // format only now, so that no entry is ever held at the output's size.
    void place(std::size_t i, const DecodedEntry& decoded)
    {
        std::optional<EntryRows> rows = rowsOf(i, decoded);
        if (!rows)
            return;
        startBatches();
        const Format& out = *m_format;
        const Format& in = decoded.format;
        const RowConverter converter(in, out, m_options.raw);
        for (png_uint_32 y = 0; y < in.height;) {
            const std::size_t count = std::min<std::size_t>(m_batchRows, in.height - y);
            for (std::size_t k = 0; k < count; ++k, ++y) {
                const uint8_t* row = rows->next();
                if (!row)
                    return changed(i);
                converter.convert(row, m_batch.data() + k * out.rowBytes);
            }
            if (std::string error = m_sink->add(m_batch.data(), count); !error.empty())
                return setFailure({JoinStatus::WriteFailed, error});
        }
        EntryResult& entry = m_result.entries[i];
        entry.placed = true;
        entry.converted = converter.converts();
        entry.rows = in.height;
        m_rows += in.height;
    }

    // One placed entry of a join across.
    struct Column {
        std::size_t index;
        DecodedEntry decoded;              // rows held when not streamed
        std::unique_ptr<RowStream> stream; // read row by row
        uint32_t x = 0, y = 0, rows = 0;   // where it sits, and the rows shown
        std::unique_ptr<RowConverter> converter;
        std::vector<uint8_t> row, piece;   // as decoded, and in the output's format
    };

    // Files that may still be opened, leaving room for the output and a few more.
    static std::size_t openFileRoom()
    {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 0;
        const uint64_t allowed = limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : uint64_t(limit.rlim_cur);
        uint64_t open = 0;
        if (DIR* fds = ::opendir("/proc/self/fd")) {
            while (::readdir(fds))
                ++open;
            ::closedir(fds);
        }
        constexpr uint64_t kSpare = 16;
        if (allowed <= open + kSpare)
            return 0;
        return std::size_t(std::min<uint64_t>(allowed - open - kSpare, SIZE_MAX));
    }

    // Left to right. Every entry is decoded once first, to know which are
    // placed and so the width, keeping no rows; then the rows go out side by
    // side, each entry read again row by row. An interlaced entry, or one past
    // the open-file limit, is held decoded from the first pass instead.
    void across()
    {
        std::size_t room = openFileRoom();
        std::vector<Column> columns;
        // The checks run ahead on worker threads, a few entries at a time.
        if (const unsigned workers = decodeThreads(); workers > 0) {
            m_pool.emplace(workers);
            m_ahead = 2 * m_pool->threads();
            if (m_ahead == 0)
                m_pool.reset();
        }
        std::deque<Checking> checking;
        std::size_t next = 0;
        for (std::size_t i = 0; i < m_inputs.size(); ++i) {
            for (; next < m_inputs.size() && (next <= i || checking.size() < m_ahead); ++next)
                if (m_plans[next].ok)
                    checking.push_back(startCheck(next, room));
            if (m_plans[i].ok) {
                Checking c = std::move(checking.front());
                checking.pop_front();
                judge(i, c.keep, c.decoded.get(), columns);
            }
            if (m_failure) {
                m_pool.reset();
                return stopAfter(i);
            }
            done(i);
        }
        m_pool.reset();
        if (columns.empty()) {
            m_result.status = JoinStatus::NoUsableEntry;
            m_result.message = "no input could be decoded";
            return;
        }
        if (std::optional<Failure> strict = strictFailure())
            return fail(*strict);

        // Size::Max: the tallest placed entry, the header entry only if placed.
        uint32_t height = m_layout.size == Layout::Size::Max ? 0 : m_format->height;
        uint64_t width = uint64_t(m_layout.gap) * (columns.size() - 1);
        for (const Column& c : columns) {
            width += c.decoded.format.width;
            if (m_layout.size == Layout::Size::Max)
                height = std::max(height, c.decoded.format.height);
        }
        if (width > kMaxWidth)
            return fail({JoinStatus::TooWide, "the joined image would be more than 1000000 pixels wide, libpng's limit"});
        m_format = withWidth(*m_format, uint32_t(width));
        m_result.header = *m_format;
        const Format& out = *m_format;

        uint32_t x = 0;
        for (Column& c : columns) {
            const Format& in = c.decoded.format;
            const Format piece = withWidth(out, in.width);
            c.x = x;
            x += in.width + m_layout.gap;
            c.y = alignedOffset(height, in.height, m_layout.align);
            c.rows = std::min(in.height, height);
            c.converter = std::make_unique<RowConverter>(in, piece, m_options.raw);
            c.piece.resize(piece.rowBytes);
            EntryResult& entry = m_result.entries[c.index];
            entry.rows = c.rows;
            entry.converted = c.converter->converts();
            if (!c.stream)
                continue;
            c.row.resize(in.rowBytes);
            const Plan& plan = m_plans[c.index];
            if (std::string error = c.stream->open(m_inputs[c.index], plan.held, plan.header, plan.palette,
                                                   c.decoded.stamp);
                !error.empty())
                return fail({JoinStatus::ReadFailed, error == "out of memory"
                                                         ? "out of memory while reading " + m_inputs[c.index]
                                                         : m_inputs[c.index] + " changed while joining"});
        }

        startBatches();
        // Columns of whole bytes are filled on worker threads too, in groups
        // of about equal width, a batch of rows at a time.
        std::vector<std::vector<Column*>> groups(1);
        if (const unsigned workers = decodeThreads(); workers > 0 && out.bitsPerPixel() >= 8 && columns.size() > 1) {
            m_pool.emplace(workers);
            const std::size_t count = std::min<std::size_t>(columns.size(), m_pool->threads() + 1);
            groups.resize(count);
            for (Column& c : columns)
                groups[std::min<std::size_t>(count - 1, uint64_t(c.x) * count / out.width)].push_back(&c);
        } else {
            for (Column& c : columns)
                groups[0].push_back(&c);
        }
        for (uint32_t y = 0; y < height;) {
            const uint32_t count = uint32_t(std::min<uint64_t>(m_batchRows, height - y));
            for (uint32_t k = 0; k < count; ++k)
                std::memcpy(m_batch.data() + std::size_t(k) * out.rowBytes, m_background.data(), out.rowBytes);
            std::vector<std::future<const Column*>> pending;
            for (std::size_t g = 1; g < groups.size(); ++g)
                pending.push_back(m_pool->run([this, &groups, g, y, count] { return fill(groups[g], y, count); }));
            const Column* failed = fill(groups[0], y, count);
            for (auto& f : pending)
                if (const Column* c = f.get(); c && !failed)
                    failed = c;
            if (failed)
                return fail({JoinStatus::ReadFailed, m_inputs[failed->index] + " changed while joining"});
            if (std::string error = m_sink->add(m_batch.data(), count); !error.empty())
                return fail({JoinStatus::WriteFailed, error});
            y += count;
        }
        m_pool.reset();
        m_rows = height;
        finishOutput();
    }

    // Rows y to y + count of the batch, for these columns: the column whose
    // rows could not be read again, if any. Touches only the columns' own
    // state and their bytes of the batch, so groups run side by side.
    const Column* fill(const std::vector<Column*>& group, uint32_t y0, uint32_t count)
    {
        const Format& out = *m_format;
        const unsigned bits = out.bitsPerPixel();
        for (Column* c : group)
            for (uint32_t y = std::max(y0, c->y); y < y0 + count && y < c->y + c->rows; ++y) {
                const uint8_t* from = c->decoded.rows.get() + std::size_t(y - c->y) * c->decoded.keptBytes;
                if (c->stream) {
                    if (!c->stream->next(c->row.data()))
                        return c;
                    from = c->row.data();
                }
                c->converter->convert(from, c->piece.data());
                putPixels(c->piece.data(), c->decoded.format.width, bits, m_batch.data() + std::size_t(y - y0) * out.rowBytes,
                          c->x);
            }
        return nullptr;
    }

    struct Checking {
        bool keep; // rows held, not streamed
        std::future<DecodedEntry> decoded;
    };

    // The first pass across for entry i: held when interlaced or when no
    // file may be opened for it, otherwise only checked.
    Checking startCheck(std::size_t i, std::size_t& room)
    {
        const Plan& plan = m_plans[i];
        const bool needsFile = !plan.held;
        const bool keep = plan.header.interlace != PNG_INTERLACE_NONE || (needsFile && room == 0);
        if (!keep && needsFile)
            --room;
        // Kept at its own width: every pixel of it shows.
        auto task = [path = m_inputs[i], held = plan.held, header = plan.header, palette = plan.palette, keep] {
            return decodeEntry(path, held, header, palette, header, keep);
        };
        if (m_pool)
            return {keep, m_pool->run(std::move(task))};
        std::promise<DecodedEntry> now;
        now.set_value(task());
        return {keep, now.get_future()};
    }

    void judge(std::size_t i, bool keep, DecodedEntry decoded, std::vector<Column>& columns)
    {
        if (!whole(i, decoded))
            return;
        EntryResult& entry = m_result.entries[i];
        if (!m_format)
            m_format = decoded.format;
        Column c;
        c.index = i;
        c.decoded = std::move(decoded);
        if (!keep)
            c.stream = std::make_unique<RowStream>();
        columns.push_back(std::move(c));
        entry.placed = true;
    }

    // The output format for a stack: the header entry's, widened to the
    // largest planned width with Size::Max.
    Format shaped(const Format& format) const
    {
        return m_stackWidth > format.width ? withWidth(format, m_stackWidth) : format;
    }

    uint32_t gapBefore() const { return m_rows > 0 ? m_layout.gap : 0; }

    // Hands the batch to the encoder once it is full (or any of it with `flush`).
    bool batchRow(bool flush = false)
    {
        if (m_batched == 0 || (!flush && m_batched < m_batchRows))
            return true;
        const std::size_t count = m_batched;
        m_batched = 0;
        if (std::string error = m_sink->add(m_batch.data(), count); !error.empty()) {
            setFailure({JoinStatus::WriteFailed, error});
            return false;
        }
        return true;
    }

    uint8_t* nextBatchRow() { return m_batch.data() + m_batched++ * m_format->rowBytes; }

    void startBatches()
    {
        const Format& out = *m_format;
        if (!m_sink)
            m_sink.emplace(m_temp.file(), out, m_options.threads);
        m_batchRows = std::max<std::size_t>(1, (std::size_t(1) << 20) / out.rowBytes);
        if (m_batch.empty())
            m_batch.resize(m_batchRows * out.rowBytes);
        if (m_background.empty())
            m_background = backgroundRow(out, m_layout);
    }

    // A stack with gaps, a background, an alignment or a wider output: each
    // row converted at the entry's own width (cut to the output's), then put
    // at its place on a background row.
    void placeLaidOut(std::size_t i, const DecodedEntry& decoded)
    {
        std::optional<EntryRows> rows = rowsOf(i, decoded);
        if (!rows)
            return;
        startBatches();
        const Format& out = *m_format;
        const Format& in = decoded.format;
        const Format piece = withWidth(out, std::min(in.width, out.width));
        const uint32_t x = alignedOffset(out.width, piece.width, m_layout.align);
        const RowConverter converter(in, piece, m_options.raw);
        std::vector<uint8_t> pieceRow(piece.rowBytes);
        const unsigned bits = out.bitsPerPixel();
        const uint32_t gap = gapBefore();
        for (uint32_t g = 0; g < gap; ++g) {
            std::memcpy(nextBatchRow(), m_background.data(), out.rowBytes);
            if (!batchRow())
                return;
        }
        for (png_uint_32 y = 0; y < in.height; ++y) {
            const uint8_t* from = rows->next();
            if (!from)
                return changed(i);
            uint8_t* row = nextBatchRow();
            std::memcpy(row, m_background.data(), out.rowBytes);
            converter.convert(from, pieceRow.data());
            putPixels(pieceRow.data(), piece.width, bits, row, x);
            if (!batchRow())
                return;
        }
        // What is batched goes out before the next entry's rows may fail to come.
        if (!batchRow(true))
            return;
        EntryResult& entry = m_result.entries[i];
        entry.placed = true;
        entry.converted = converter.converts();
        entry.rows = in.height;
        m_rows += gap + in.height;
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
    // Entry i is placed or left out: the callers hear of it.
    void done(std::size_t i)
    {
        if (m_options.entryDone)
            m_options.entryDone(i, m_result.entries[i]);
        if (m_options.progress)
            m_options.progress(i + 1, m_inputs.size());
    }
    // The join stopped at entry i: the ones after it were never read.
    void stopAfter(std::size_t i)
    {
        for (std::size_t k = i + 1; k < m_inputs.size(); ++k)
            m_result.entries[k].reason = "not read: the join stopped before it";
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
    std::size_t m_batchRows = 0;  // rows m_batch holds
    std::size_t m_batched = 0;    // rows in m_batch now (laid-out joins)
    std::vector<uint8_t> m_background; // one output row of background
    const Layout& m_layout = m_options.layout;
    uint32_t m_stackWidth = 0;    // Size::Max stacks: the output's width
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
