#include "join/join.h"

#include "join/png_encoder.h"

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

// ---------------------------------------------------------------------------
// libpng glue. Every setjmp lives in a small function whose locals have
// trivial destructors; libpng's messages land in plain buffers and become
// C++ values only after that function has returned.

struct PngMessages {
    char error[256] = {};
    bool outOfMemory = false;
    std::vector<std::string>* warnings = nullptr;
};

bool mentionsMemory(const char* text)
{
    std::string lower(text);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("out of memory") != std::string::npos ||
           lower.find("insufficient memory") != std::string::npos;
}

[[noreturn]] void onPngError(png_structp png, png_const_charp text)
{
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    if (messages) {
        std::snprintf(messages->error, sizeof messages->error, "%s", text ? text : "libpng error");
        // Matching by text allocates; a failure here must not unwind through libpng.
        try {
            if (mentionsMemory(messages->error))
                messages->outOfMemory = true;
        } catch (...) {
            messages->outOfMemory = true;
        }
    }
    png_longjmp(png, 1);
}

void onPngWarning(png_structp png, png_const_charp text)
{
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    if (!messages || !messages->warnings)
        return;
    try {
        messages->warnings->emplace_back(text ? text : "libpng warning");
    } catch (...) {
        messages->outOfMemory = true;
    }
}

struct Format {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    std::size_t rowBytes = 0;
    int paletteEntries = 0;
    uint8_t palette[768] = {};
    int transparencyBytes = 0;
    uint8_t transparency[256] = {};

    bool sameAs(const Format& o) const
    {
        return width == o.width && height == o.height && bitDepth == o.bitDepth && colourType == o.colourType &&
               interlace == o.interlace && rowBytes == o.rowBytes && paletteEntries == o.paletteEntries &&
               transparencyBytes == o.transparencyBytes &&
               std::memcmp(palette, o.palette, sizeof palette) == 0 &&
               std::memcmp(transparency, o.transparency, sizeof transparency) == 0;
    }
    unsigned bitsPerPixel() const
    {
        const int channels = colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                             : colourType == PNG_COLOR_TYPE_RGB       ? 3
                             : colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                      : 1;
        return unsigned(channels * bitDepth);
    }
    PngHeader header() const { return PngHeader{width, height, bitDepth, colourType, interlace}; }
};

// One input file open for reading; closes and frees whatever it holds.
class Reader {
public:
    explicit Reader(std::vector<std::string>* warnings) { m_messages.warnings = warnings; }
    ~Reader()
    {
        if (m_png)
            png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
        if (m_file)
            std::fclose(m_file);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens the file and checks the whole signature. Empty string when fine.
    std::string open(const std::string& path)
    {
        m_file = std::fopen(path.c_str(), "rb");
        if (!m_file)
            return std::string("cannot open: ") + std::strerror(errno);
        png_byte signature[8];
        if (std::fread(signature, 1, 8, m_file) != 8 || png_sig_cmp(signature, 0, 8) != 0)
            return "not a PNG file";
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_messages, onPngError, onPngWarning);
        if (m_png)
            m_info = png_create_info_struct(m_png);
        if (!m_png || !m_info) {
            m_messages.outOfMemory = true;
            return "out of memory";
        }
        return {};
    }

    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }
    std::FILE* file() const { return m_file; }
    PngMessages& messages() { return m_messages; }
    std::string error() const { return m_messages.error[0] ? m_messages.error : "libpng error"; }

private:
    std::FILE* m_file = nullptr;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    PngMessages m_messages;
};

bool readHeaderStep(png_structp png, png_infop info, std::FILE* file, Format* format)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    png_get_IHDR(png, info, &format->width, &format->height, &format->bitDepth, &format->colourType,
                 &format->interlace, nullptr, nullptr);
    format->rowBytes = png_get_rowbytes(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count) & PNG_INFO_PLTE) {
        count = count > 256 ? 256 : count;
        for (int i = 0; i < count; ++i) {
            format->palette[3 * i] = colours[i].red;
            format->palette[3 * i + 1] = colours[i].green;
            format->palette[3 * i + 2] = colours[i].blue;
        }
        format->paletteEntries = count;
    }
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (format->colourType == PNG_COLOR_TYPE_PALETTE &&
        (png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) & PNG_INFO_tRNS) && alpha) {
        alphaCount = alphaCount > 256 ? 256 : alphaCount;
        std::memcpy(format->transparency, alpha, std::size_t(alphaCount));
        format->transparencyBytes = alphaCount;
    }
    return true;
}

// How decoded rows become rows of the output format.
struct RowShape {
    std::size_t inBytes;
    unsigned inBitsPerPixel;
    png_uint_32 inWidth;
    std::size_t outBytes;
    unsigned outBitsPerPixel;
    png_uint_32 outWidth;
};

void convertRow(const RowShape& s, const uint8_t* in, uint8_t* out)
{
    const std::size_t n = std::min(s.inBytes, s.outBytes);
    std::memcpy(out, in, n);
    // Bits past the entry's last pixel are no pixels of it: a narrower image
    // leaves zero to its right.
    if (s.inBitsPerPixel < 8 && n == s.inBytes && n > 0) {
        const unsigned spare = unsigned(s.inBytes * 8 - uint64_t(s.inWidth) * s.inBitsPerPixel);
        out[n - 1] &= uint8_t(0xFF << spare);
    }
    std::memset(out + n, 0, s.outBytes - n);
    if (s.outBitsPerPixel < 8 && s.outBytes > 0) {
        const unsigned spare = unsigned(s.outBytes * 8 - uint64_t(s.outWidth) * s.outBitsPerPixel);
        out[s.outBytes - 1] &= uint8_t(0xFF << spare);
    }
}

struct DecodeJob {
    RowShape shape;
    png_uint_32 height;
    bool interlaced;
    bool keep;          // false: decode only to learn whether the entry is whole
    uint8_t* input;     // interlaced: the whole image; otherwise one row
    uint8_t* output;    // grown as rows arrive, so a lying header costs little
    std::size_t capacity; // rows `output` has room for
    bool outOfMemory;
};

bool makeRoom(DecodeJob* job, std::size_t rows)
{
    if (rows <= job->capacity)
        return true;
    constexpr std::size_t kFirstBytes = std::size_t(64) << 20;
    std::size_t want = job->capacity ? job->capacity * 2
                                     : std::max<std::size_t>(1, kFirstBytes / std::max<std::size_t>(1, job->shape.outBytes));
    want = std::min<std::size_t>(std::max(want, rows), job->height);
    void* grown = std::realloc(job->output, want * job->shape.outBytes);
    if (!grown) {
        job->outOfMemory = true;
        return false;
    }
    job->output = static_cast<uint8_t*>(grown);
    job->capacity = want;
    return true;
}

bool decodeStep(png_structp png, png_infop info, DecodeJob* job)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const int passes = job->interlaced ? png_set_interlace_handling(png) : 1;
    png_start_read_image(png);
    const RowShape& shape = job->shape;
    if (job->interlaced) {
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < job->height; ++y)
                png_read_row(png, job->input + std::size_t(y) * shape.inBytes, nullptr);
    } else {
        for (png_uint_32 y = 0; y < job->height; ++y) {
            png_read_row(png, job->input, nullptr);
            if (job->keep) {
                if (!makeRoom(job, std::size_t(y) + 1))
                    return false;
                convertRow(shape, job->input, job->output + std::size_t(y) * shape.outBytes);
            }
        }
    }
    // Damage after the image data, or a missing IEND, leaves the entry out.
    png_read_end(png, info);
    if (job->interlaced && job->keep) {
        if (!makeRoom(job, job->height))
            return false;
        for (png_uint_32 y = 0; y < job->height; ++y)
            convertRow(shape, job->input + std::size_t(y) * shape.inBytes, job->output + std::size_t(y) * shape.outBytes);
    }
    return true;
}

// Frees what the decoding step allocated with malloc.
struct DecodeBuffers {
    DecodeJob job{};
    ~DecodeBuffers()
    {
        std::free(job.input);
        std::free(job.output);
    }
};

// ---------------------------------------------------------------------------
// The output: a temporary file next to the output path, renamed over it once
// complete, removed otherwise.

// Read from /proc where possible: umask() can only be read by setting it,
// which races with any other thread creating files.
mode_t currentUmask()
{
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        std::fclose(status);
        if (found)
            return mode_t(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

class TempOutput {
public:
    ~TempOutput()
    {
        if (m_file)
            std::fclose(m_file);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }

    std::string create(const std::string& output)
    {
        const std::size_t slash = output.rfind('/');
        m_folder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
        // Cut the name so that the dot and the random tail still fit in a
        // folder entry when the output's own name is as long as one may be.
        constexpr std::size_t kNameRoom = 240;
        const std::string name = (slash == std::string::npos ? output : output.substr(slash + 1)).substr(0, kNameRoom);
        std::string pattern = (slash == std::string::npos ? std::string() : output.substr(0, slash + 1)) + "." +
                              name + ".XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const int fd = ::mkstemp(buffer.data());
        if (fd < 0)
            return "cannot create a temporary file in " + m_folder + ": " + std::strerror(errno);
        m_path = buffer.data();
        m_file = ::fdopen(fd, "wb");
        if (!m_file) {
            const int error = errno;
            ::close(fd);
            return "cannot write " + m_path + ": " + std::strerror(error);
        }
        return {};
    }

    std::FILE* file() const { return m_file; }
    const std::string& path() const { return m_path; }

    // Makes the file durable and puts it in place of `output`.
    std::string commit(const std::string& output, uint64_t* size)
    {
        if (std::fflush(m_file) != 0 || ::fsync(::fileno(m_file)) != 0)
            return "cannot write " + m_path + ": " + std::strerror(errno);
        struct stat existing;
        const mode_t mode = ::stat(output.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                                ? (existing.st_mode & 0777)
                                : (0666 & ~currentUmask());
        if (::fchmod(::fileno(m_file), mode) != 0)
            return "cannot set the permissions of " + m_path + ": " + std::strerror(errno);
        struct stat written;
        if (::fstat(::fileno(m_file), &written) == 0)
            *size = uint64_t(written.st_size);
        const int closed = std::fclose(m_file);
        m_file = nullptr;
        if (closed != 0)
            return "cannot write " + m_path + ": " + std::strerror(errno);
        if (::rename(m_path.c_str(), output.c_str()) != 0)
            return "cannot replace " + output + ": " + std::strerror(errno);
        m_path.clear();
        // The rename itself is durable once the folder is synced.
        const int folder = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        return {};
    }

private:
    std::FILE* m_file = nullptr;
    std::string m_path;
    std::string m_folder;
};

// Takes rows in the output format, entry by entry, and writes them at finish().
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual std::string add(const uint8_t* rows, std::size_t count) = 0;
    virtual std::string finish(uint64_t rows) = 0;
};

// Streams rows into the file as they come; holds no more than the encoder does
// (an interlaced image whole, but deflated).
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
        if (format.colourType == PNG_COLOR_TYPE_PALETTE) {
            s.palette.assign(format.palette, format.palette + 3 * format.paletteEntries);
            s.transparency.assign(format.transparency, format.transparency + format.transparencyBytes);
        }
        return s;
    }

    PngStreamEncoder m_encoder;
    std::size_t m_rowBytes;
};

std::unique_ptr<RowSink> makeSink(std::FILE* file, const Format& format, unsigned threads)
{
    return std::make_unique<StreamSink>(file, format, threads);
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
            if (m_options.progress)
                for (std::size_t i = 0; i < m_inputs.size(); ++i)
                    m_options.progress(i + 1, m_inputs.size());
            return;
        }
        if (m_plans[0].ok) {
            m_format = std::make_unique<Format>(*m_plans[0].format);
            m_result.header = m_format->header();
        }

        if (std::string error = m_temp.create(m_output); !error.empty())
            return fail({JoinStatus::WriteFailed, error});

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
            if (m_options.progress)
                m_options.progress(i + 1, m_inputs.size());
        }
        stopDecoder();

        if (m_rows == 0) {
            m_result.status = JoinStatus::NoUsableEntry;
            m_result.message = "no input could be decoded";
            return;
        }
        if (std::string error = m_sink->finish(m_rows); !error.empty())
            return fail({JoinStatus::WriteFailed, error});
        m_sink.reset(); // done with the file before it is closed
        uint64_t size = 0;
        if (std::string error = m_temp.commit(m_output, &size); !error.empty())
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
