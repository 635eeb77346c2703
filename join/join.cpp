#include "join/join.h"

#include "join/convert.h"
#include "join/output_file.h"
#include "join/png_encoder.h"
#include "join/png_reader.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

constexpr uint32_t kMaxRows = 1000000; // libpng's default user limit, kept for the output too

struct WriteJob {
    std::FILE* file;
    const Format* format; // the output's format; height = number of rows
    png_bytep* rows;
};

bool writeStep(png_structp png, png_infop info, const WriteJob* job)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const Format& f = *job->format;
    png_init_io(png, job->file);
    // Rows pass byte for byte under the header entry's format, whatever palette
    // indices they hold; the streaming writer does not check them either.
    png_set_check_for_invalid_index(png, 0);
    png_set_IHDR(png, info, f.width, f.height, f.bitDepth, f.colourType, f.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    if (f.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < f.paletteEntries; ++i) {
            colours[i].red = f.palette[3 * i];
            colours[i].green = f.palette[3 * i + 1];
            colours[i].blue = f.palette[3 * i + 2];
        }
        png_set_PLTE(png, info, colours, f.paletteEntries);
        if (f.transparencyBytes > 0)
            png_set_tRNS(png, info, const_cast<png_bytep>(f.transparency), f.transparencyBytes, nullptr);
    } else if (f.transparencyBytes > 0) {
        // The header entry's colour key is part of how it looks.
        png_color_16 key{};
        const auto sample = [&f](int i) { return png_uint_16((f.transparency[2 * i] << 8) | f.transparency[2 * i + 1]); };
        if (f.colourType == PNG_COLOR_TYPE_GRAY) {
            key.gray = sample(0);
        } else {
            key.red = sample(0);
            key.green = sample(1);
            key.blue = sample(2);
        }
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    if (f.interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    png_write_image(png, job->rows);
    png_write_end(png, info);
    return true;
}

// Takes rows in the output format, entry by entry, and writes them at finish().
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual std::string add(const uint8_t* rows, std::size_t count) = 0;
    virtual std::string finish(uint64_t rows) = 0;
};

// Holds every row and writes with libpng at the end: interlaced output needs
// all rows for its passes.
class HeldSink : public RowSink {
public:
    HeldSink(std::FILE* file, const Format& format) : m_file(file), m_format(format) {}

    std::string add(const uint8_t* rows, std::size_t count) override
    {
        m_rows.insert(m_rows.end(), rows, rows + count * m_format.rowBytes);
        return {};
    }

    std::string finish(uint64_t rows) override
    {
        std::vector<png_bytep> pointers(rows);
        for (uint64_t y = 0; y < rows; ++y)
            pointers[y] = m_rows.data() + y * m_format.rowBytes;
        auto format = std::make_unique<Format>(m_format);
        format->height = png_uint_32(rows);
        PngMessages messages;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, onPngError, onPngWarning);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        if (!png || !info) {
            png_destroy_write_struct(&png, nullptr);
            throw std::bad_alloc();
        }
        const WriteJob job{m_file, format.get(), pointers.data()};
        errno = 0;
        const bool ok = writeStep(png, info, &job);
        png_destroy_write_struct(&png, &info);
        if (messages.outOfMemory)
            throw std::bad_alloc();
        if (!ok)
            return std::string("cannot write the image: ") + (messages.error[0] ? messages.error : "libpng error") +
                   (errno ? std::string(" (") + std::strerror(errno) + ")" : std::string());
        return {};
    }

private:
    std::FILE* m_file;
    Format m_format;
    std::vector<uint8_t> m_rows;
};

// Streams rows into the file as they come; holds no more than the encoder does.
class StreamSink : public RowSink {
public:
    StreamSink(std::FILE* file, const Format& format, unsigned threads)
        : m_encoder(file, settings(format, threads)), m_rowBytes(format.rowBytes)
    {
    }

    std::string add(const uint8_t* rows, std::size_t count) override
    {
        if (!m_encoder.addRows(rows, count, m_rowBytes))
            return "cannot write the image: " + m_encoder.error();
        return {};
    }

    std::string finish(uint64_t) override
    {
        if (!m_encoder.finish())
            return "cannot write the image: " + m_encoder.error();
        return {};
    }

private:
    static PngStreamEncoder::Settings settings(const Format& format, unsigned threads)
    {
        PngStreamEncoder::Settings s;
        s.header = format.header();
        s.threads = threads;
        if (format.colourType == PNG_COLOR_TYPE_PALETTE)
            s.palette.assign(format.palette, format.palette + 3 * format.paletteEntries);
        // A palette's alphas, or the colour key of a grey or RGB header entry.
        s.transparency.assign(format.transparency, format.transparency + format.transparencyBytes);
        return s;
    }

    PngStreamEncoder m_encoder;
    std::size_t m_rowBytes;
};

std::unique_ptr<RowSink> makeSink(std::FILE* file, const Format& format, unsigned threads)
{
    if (format.interlace == PNG_INTERLACE_NONE)
        return std::make_unique<StreamSink>(file, format, threads);
    return std::make_unique<HeldSink>(file, format);
}

// ---------------------------------------------------------------------------

struct Plan {
    bool ok = false;
    std::unique_ptr<Format> format;
    std::string reason;
    std::vector<std::string> warnings;
};

struct Failure {
    JoinStatus status;
    std::string message;
};

// One entry as the decoding thread hands it to the joining thread.
struct Decoded {
    std::unique_ptr<DecodeBuffers> buffers; // the rows to place; null when the entry is left out
    png_uint_32 rows = 0;
    std::unique_ptr<Failure> failure;       // the join stops at this entry
    bool outOfMemory = false;
    bool setFormat = false;                 // this entry fixed the output format
    bool stamped = false;                   // `stamp` holds the file as it was opened
    struct stat stamp {};
};

// Whether the file at `path` is still the one that was opened, unmodified.
bool unchanged(const std::string& path, const struct stat& then)
{
    struct stat now;
    return ::stat(path.c_str(), &now) == 0 && now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
           now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == then.st_mtim.tv_nsec && now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

class Joiner {
public:
    Joiner(const std::vector<std::string>& inputs, const std::string& output, const JoinOptions& options,
           JoinResult& result)
        : m_inputs(inputs), m_output(output), m_options(options), m_result(result)
    {
    }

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
            for (std::size_t i = 0; i < m_inputs.size(); ++i) {
                m_result.entries[i].reason = m_plans[i].reason;
                m_result.entries[i].warnings = m_plans[i].warnings;
            }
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
        if (m_plans[0].ok) {
            m_format = std::make_unique<Format>(*m_plans[0].format);
            m_result.header = m_format->header();
        }

        const std::string created = m_options.outputFd >= 0
                                        ? m_temp.createForDescriptor(m_options.outputFd, m_output)
                                        : m_temp.create(m_output);
        if (!created.empty()) {
            for (EntryResult& entry : m_result.entries)
                entry.reason = "not read: the output could not be created";
            return fail({JoinStatus::WriteFailed, created});
        }

        // Entries are decoded one ahead on a thread of their own while the
        // encoder takes the rows of the one before.
        if (m_options.threads != 1) {
            try {
                m_allowed = 1;
                m_decoder = std::thread([this] { decodeAll(); });
            } catch (const std::system_error&) {
                // No thread: each entry is decoded when its turn comes.
            }
        }
        for (std::size_t i = 0; i < m_inputs.size(); ++i) {
            Decoded decoded = take(i);
            if (decoded.outOfMemory)
                setFailure({JoinStatus::ReadFailed, "out of memory while reading " + m_inputs[i]});
            else if (decoded.failure)
                m_failure = std::move(decoded.failure);
            else if (decoded.buffers)
                place(i, decoded);
            if (m_failure) {
                stopDecoder();
                for (std::size_t k = i + 1; k < m_inputs.size(); ++k)
                    m_result.entries[k].reason = "not read: the join stopped before it";
                return fail();
            }
            decoded = Decoded();
            if (m_options.entryDone)
                m_options.entryDone(i, m_result.entries[i]);
            if (m_options.progress)
                m_options.progress(i + 1, m_inputs.size());
        }
        stopDecoder();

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
        if (std::string error = m_sink->finish(m_rows); !error.empty())
            return fail({JoinStatus::WriteFailed, error});
        m_sink.reset(); // done with the file before it is closed
        uint64_t size = 0;
        if (std::string error = m_temp.commit(&size); !error.empty())
            return fail({JoinStatus::WriteFailed, error});
        m_result.status = JoinStatus::Written;
        m_result.message.clear();
        m_result.rowsWritten = m_rows;
        m_result.bytesWritten = size;
        m_result.header = m_format->header();
        m_result.header.height = png_uint_32(m_rows);
    }

private:
    void planEntry(std::size_t i)
    {
        Plan& plan = m_plans[i];
        Reader reader(&plan.warnings);
        plan.reason = reader.open(m_inputs[i]);
        if (reader.messages().outOfMemory)
            return setFailure({JoinStatus::ReadFailed, "out of memory"});
        if (!plan.reason.empty())
            return;
        plan.format = std::make_unique<Format>();
        if (!readHeaderStep(reader.png(), reader.info(), reader.file(), plan.format.get())) {
            if (reader.messages().outOfMemory)
                return setFailure({JoinStatus::ReadFailed, "out of memory"});
            plan.reason = reader.error();
            plan.format.reset();
            return;
        }
        plan.ok = true;
    }

    // The decoding thread's loop: each entry in order, started only once the
    // joining thread has taken the one before, so at most two decoded entries
    // exist at a time, and handed over through a single slot.
    void decodeAll()
    {
        for (std::size_t i = 0; i < m_inputs.size(); ++i) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_slotChanged.wait(lock, [&] { return m_stopDecoding || m_allowed > i; });
                if (m_stopDecoding)
                    return;
            }
            Decoded decoded = decodeSafely(i);
            const bool last = decoded.failure || decoded.outOfMemory;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_slot = std::move(decoded);
                m_slotFull = true;
            }
            m_slotChanged.notify_all();
            if (last)
                return;
        }
    }

    Decoded take(std::size_t i)
    {
        if (!m_decoder.joinable())
            return decodeSafely(i);
        Decoded decoded;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_slotChanged.wait(lock, [this] { return m_slotFull; });
            decoded = std::move(m_slot);
            m_slotFull = false;
        }
        // Decoded ahead, the file may have changed since (a progress callback
        // can change it): then it is decoded again now, as if in its turn. The
        // decoding thread waits meanwhile, so the shared state is ours.
        if (decoded.stamped && !unchanged(m_inputs[i], decoded.stamp)) {
            if (decoded.buffers)
                m_decodedRows -= decoded.rows;
            if (decoded.setFormat) {
                m_format.reset();
                m_result.header = PngHeader{};
            }
            m_result.entries[i].reason.clear();
            m_result.entries[i].warnings.clear();
            decoded = decodeSafely(i);
        }
        if (!decoded.failure && !decoded.outOfMemory) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_allowed = i + 2;
            }
            m_slotChanged.notify_all();
        }
        return decoded;
    }

    void stopDecoder()
    {
        if (!m_decoder.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopDecoding = true;
        }
        m_slotChanged.notify_all();
        m_decoder.join();
    }

    Decoded decodeSafely(std::size_t i)
    {
        try {
            return decodeEntry(i);
        } catch (const std::bad_alloc&) {
            Decoded decoded;
            decoded.outOfMemory = true;
            return decoded;
        }
    }

    // Runs on the decoding thread: touches only entry i's result, the output
    // format (set once, by the first entry that decodes) and its own row count.
    Decoded decodeEntry(std::size_t i)
    {
        Decoded result;
        auto stop = [&result](Failure f) {
            result.failure = std::make_unique<Failure>(std::move(f));
            return std::move(result);
        };
        EntryResult& entry = m_result.entries[i];
        Plan& plan = m_plans[i];
        if (!plan.ok) {
            entry.reason = plan.reason;
            entry.warnings = plan.warnings;
            return result;
        }
        const Format& planned = *plan.format;
        const Format& out = m_format ? *m_format : planned; // the first entry that decodes sets the format
        entry.format = planned.header();

        Reader reader(&entry.warnings);
        const std::string opened = reader.open(m_inputs[i]);
        if (reader.file() && ::fstat(::fileno(reader.file()), &result.stamp) == 0)
            result.stamped = true;
        auto now = std::make_unique<Format>();
        const bool headerRead = opened.empty() &&
                                readHeaderStep(reader.png(), reader.info(), reader.file(), now.get());
        if (reader.messages().outOfMemory)
            return stop({JoinStatus::ReadFailed, "out of memory while reading " + m_inputs[i]});
        if (!headerRead || !now->sameAs(planned)) {
            // Its header read a moment ago: the file changed in between.
            entry.reason = "file changed while joining";
            return stop({JoinStatus::ReadFailed, m_inputs[i] + " changed while joining"});
        }

        auto buffers = std::make_unique<DecodeBuffers>();
        DecodeJob& job = buffers->job;
        job.shape = RowShape{planned.rowBytes, planned.bitsPerPixel(), planned.width,
                             out.rowBytes,     out.bitsPerPixel(),     out.width};
        const RowConverter converter(planned, out, m_options.raw);
        job.converter = &converter;
        job.height = planned.height;
        job.interlaced = planned.interlace != PNG_INTERLACE_NONE;
        // Past the row limit the entry is still decoded, to tell a whole
        // image (the join fails) from a damaged one (left out), but not kept.
        const bool overLimit = m_decodedRows + planned.height > kMaxRows;
        job.keep = !overLimit;
        // Zeroed, and lazily by the system for a large interlaced image.
        job.input = static_cast<uint8_t*>(
            std::calloc(job.interlaced ? std::size_t(planned.height) : 1, planned.rowBytes));
        if (!job.input)
            return stop({JoinStatus::ReadFailed, "out of memory while reading " + m_inputs[i]});
        const bool decoded = decodeStep(reader.png(), reader.info(), &job);
        job.converter = nullptr; // it goes out of scope here; the rows are converted
        if (reader.messages().outOfMemory || job.outOfMemory)
            return stop({JoinStatus::ReadFailed, "out of memory while reading " + m_inputs[i]});
        if (!decoded) {
            entry.reason = reader.error();
            return result;
        }
        std::free(job.input);
        job.input = nullptr;

        if (overLimit) {
            entry.reason = "more than 1000000 rows in all";
            return stop({JoinStatus::TooManyRows,
                               "the joined image would have more than 1000000 rows, libpng's limit"});
        }
        if (!m_format) {
            m_format = std::make_unique<Format>(planned);
            m_result.header = m_format->header();
            result.setFormat = true;
        }
        m_decodedRows += planned.height;
        entry.converted = converter.converts();
        result.rows = planned.height;
        result.buffers = std::move(buffers);
        return result;
    }

    // Runs on the joining thread: hands a decoded entry's rows to the encoder.
    void place(std::size_t i, const Decoded& decoded)
    {
        if (!m_sink) {
            if (m_format->colourType == PNG_COLOR_TYPE_PALETTE && m_format->paletteEntries == 0)
                return setFailure({JoinStatus::MissingPalette, "the palette image that sets the format has no palette"});
            m_sink = makeSink(m_temp.file(), *m_format, m_options.threads);
        }
        if (std::string error = m_sink->add(decoded.buffers->job.output, decoded.rows); !error.empty())
            return setFailure({JoinStatus::WriteFailed, error});
        EntryResult& entry = m_result.entries[i];
        entry.placed = true;
        entry.rows = decoded.rows;
        m_rows += decoded.rows;
    }

    void setFailure(Failure f) { m_failure = std::make_unique<Failure>(std::move(f)); }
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

    const std::vector<std::string>& m_inputs;
    const std::string& m_output;
    const JoinOptions& m_options;
    JoinResult& m_result;
    std::vector<Plan> m_plans;
    std::unique_ptr<Format> m_format;
    TempOutput m_temp;
    std::unique_ptr<RowSink> m_sink;
    uint64_t m_rows = 0;        // placed, on the joining thread
    uint64_t m_decodedRows = 0; // decoded and kept, on the decoding thread
    std::unique_ptr<Failure> m_failure;

    std::mutex m_mutex;
    std::condition_variable m_slotChanged;
    Decoded m_slot;
    bool m_slotFull = false;
    bool m_stopDecoding = false;
    std::size_t m_allowed = 0; // entries the decoding thread may start
    std::thread m_decoder; // last: stopped before anything it uses goes away

public:
    ~Joiner() { stopDecoder(); }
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
    }
    return result;
}

} // namespace quorvel
