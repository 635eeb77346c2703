// Reading PNG inputs: libpng set up with its messages as values, inputs
// opened or held whole, headers and palettes read, files told apart by stamp.
#include "join/input/png_reader.h"

#include "join/input/png_damage.h"
#include "join/input/readable_format.h"

#include <zlib.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvel {

namespace {

// libpng's allocator. A failed malloc is marked in the PngMessages passed as mem_ptr, so once
// libpng's error unwinds, running out of memory can be told apart from damage.
png_voidp allocate(png_structp png, png_alloc_size_t size)
{
    void* p = std::malloc(size);
    if (!p)
        if (auto* messages = static_cast<PngMessages*>(png_get_mem_ptr(png)))
            messages->outOfMemory = true;
    return p;
}

void release(png_structp, png_voidp p)
{
    std::free(p);
}

// Serves held bytes to libpng from Memory's offset. A request past the end sets `ended`, which
// failure() reports as EndsEarly, and png_error longjmps instead of returning.
void readMemory(png_structp png, png_bytep data, png_size_t length)
{
    auto* memory = static_cast<Reader::Memory*>(png_get_io_ptr(png));
    if (memory->size - memory->offset < length) {
        memory->ended = true;
        png_error(png, "Read Error");
    }
    std::memcpy(data, memory->data + memory->offset, length);
    memory->offset += length;
}


bool readHeaderStep(png_structp png, png_infop info, Format* format)
{
    // onPngError's png_longjmp lands here, so a header libpng refuses returns false.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_get_IHDR(png, info, &format->width, &format->height, &format->bitDepth, &format->colourType,
                 &format->interlace, nullptr, nullptr);
    format->rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool keyFits(const png_color_16& key, int colourType, int bitDepth)
{
    // The largest sample value at this bit depth: 8 bits gives 255, so a grey key of 300 does not
    // fit.
    const unsigned max = (1u << bitDepth) - 1;
    if (colourType == PNG_COLOR_TYPE_GRAY)
        return key.gray <= max;
    return key.red <= max && key.green <= max && key.blue <= max;
}

// A grey or RGB image's colour key, as its tRNS payload.
bool readColourKey(Reader& reader, Format* format)
{
    png_color_16p key = nullptr;
    if (!(png_get_tRNS(reader.png(), reader.info(), nullptr, nullptr, &key) & PNG_INFO_tRNS) || !key ||
        !keyFits(*key, format->colourType, format->bitDepth))
        return true; // a key beyond the bit depth matches no pixel, and libpng would not write it
    // Each sample goes in as two bytes, high first: an RGB key of (1,2,3) gives 00 01 00 02 00 03.
    // Other colour types leave `samples` empty.
    std::vector<png_uint_16> samples;
    if (format->colourType == PNG_COLOR_TYPE_GRAY)
        samples = {key->gray};
    else if (format->colourType == PNG_COLOR_TYPE_RGB)
        samples = {key->red, key->green, key->blue};
    for (png_uint_16 sample : samples) {
        format->transparency.push_back(uint8_t(sample >> 8));
        format->transparency.push_back(uint8_t(sample));
    }
    return true;
}


} // namespace

// Reads through to the image data, then copies the palette and tRNS. It is false only when libpng
// failed on the header.
bool readHeaderInto(Reader& reader, Format* format)
{
    if (!readHeaderStep(reader.png(), reader.info(), format))
        return false;
    if (format->colourType != PNG_COLOR_TYPE_PALETTE)
        return readColourKey(reader, format);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(reader.png(), reader.info(), &colours, &count) & PNG_INFO_PLTE) {
        // The palette is capped at 256 entries of three bytes each.
        format->palette.resize(std::size_t(std::min(count, 256)) * 3);
        for (std::size_t i = 0; i < format->palette.size() / 3; ++i) {
            format->palette[3 * i] = colours[i].red;
            format->palette[3 * i + 1] = colours[i].green;
            format->palette[3 * i + 2] = colours[i].blue;
        }
    }
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if ((png_get_tRNS(reader.png(), reader.info(), &alpha, &alphaCount, nullptr) & PNG_INFO_tRNS) && alpha)
        format->transparency.assign(alpha, alpha + std::min(alphaCount, 256));
    return true;
}

// Copies the message, cut to the buffer, then longjmps to the current setjmp; libpng's error
// handler must not return.
void onPngError(png_structp png, png_const_charp text)
{
    if (auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png)))
        std::snprintf(messages->error, sizeof messages->error, "%s", text ? text : "libpng error");
    png_longjmp(png, 1);
}

// A failure while storing a warning sets `outOfMemory` rather than letting an exception cross
// libpng's C frames.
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

// One PngMessages serves as both the error pointer and the memory pointer, so `allocate` and both
// handlers write to the same object.
png_structp createReadStruct(PngMessages* messages)
{
    return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, messages, onPngError, onPngWarning, messages,
                                    allocate, release);
}

png_structp createWriteStruct(PngMessages* messages)
{
    return png_create_write_struct_2(PNG_LIBPNG_VER_STRING, messages, onPngError, onPngWarning, messages,
                                     allocate, release);
}

// "-" is standard input. FIFOs, sockets and character devices are streams, while a path stat fails
// on is not.
bool isStream(const std::string& path)
{
    if (path == "-")
        return true;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode));
}

namespace {

// Follows the chunks of a PNG as its bytes come, to tell where it ends: at
// the end of IEND, or where a chunk length is out of range and libpng will
// stop anyway.
class ChunkWalk {
public:
    // The bytes to keep of those read so far, once the end is among them.
    std::optional<std::size_t> end(const std::vector<uint8_t>& bytes)
    {
        // A chunk's 8-byte length and type must be present before deciding. `m_next` carries the
        // position across calls as the bytes grow.
        while (bytes.size() >= m_next + 8) {
            const uint8_t* p = bytes.data() + m_next;
            const uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            // Keeps bytes only up to this chunk's header, where libpng stops.
            if (length > 0x7fffffffu)
                return std::size_t(m_next + 8);
            // The next chunk follows length, type, data and CRC: a 13-byte IHDR at offset 8 ends
            // at 8+12+13 = 33.
            const uint64_t after = m_next + 12 + length;
            if (std::memcmp(p + 4, "IEND", 4) != 0)
                m_next = after;
            else if (bytes.size() >= after)
                return std::size_t(after);
            else
                break;
        }
        return std::nullopt;
    }

private:
    uint64_t m_next = 8; // where the next chunk begins
};

// Whether a byte waits on `fd` now, read into `bytes` if so.
bool oneMoreByte(int fd, std::vector<uint8_t>& bytes)
{
    // A zero timeout only checks, never waits.
    pollfd ready{fd, POLLIN, 0};
    uint8_t byte = 0;
    if (::poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN) || ::read(fd, &byte, 1) != 1)
        return false;
    bytes.push_back(byte);
    return true;
}

} // namespace

Reason readWhole(const std::string& path, HeldInput* held)
{
    const bool standardInput = path == "-";
    // Opened without waiting for a writer; the wait is in poll(), where any
    // signal is taken at once.
    const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return withErrno(ReasonKind::CannotOpen, errno);
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    Reason error;
    ChunkWalk chunks;
    bool png = false; // only a PNG's end is found by its chunks
    uint8_t buffer[65536];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // An infinite timeout waits for data; EINTR goes round again.
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
            error = withErrno(ReasonKind::CannotRead, errno);
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // EINTR and EAGAIN, the latter possible on the nonblocking descriptor, go back to poll.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            error = withErrno(ReasonKind::CannotRead, errno);
            break;
        }
        if (n == 0)
            break;
        // Sniffs once, on the read that first brings the count to kReadableSniff.
        const bool unsniffed = bytes->size() < kReadableSniff;
        bytes->insert(bytes->end(), buffer, buffer + n);
        // A stream of no format read here (a device of endless bytes, say) is not read on.
        if (unsniffed && bytes->size() >= kReadableSniff) {
            const InputFormat format = sniffFormat(bytes->data(), std::min(bytes->size(), kSniffBytes));
            png = format == InputFormat::Png;
            if (!readable(format)) {
                error = unreadableReason(format);
                break;
            }
        }
        // Nor is one past its end. A byte of what follows is kept, so that
        // the tail is told as a file's is.
        if (const std::optional<std::size_t> end = png ? chunks.end(*bytes) : std::nullopt) {
            // If more than `end` was read, or one more byte waits, the held bytes become end plus
            // one. For example, end 100 with 120 read keeps 101.
            if (bytes->size() > *end || oneMoreByte(fd, *bytes))
                bytes->resize(*end + 1);
            bytes->shrink_to_fit();
            break;
        }
    }
    // Standard input is left open.
    if (!standardInput)
        ::close(fd);
    if (!error)
        *held = std::move(bytes);
    return error;
}

Reason openInputFile(const std::string& path, std::FILE** file, struct stat* st)
{
    // Opening nonblocking keeps open from waiting on a FIFO, which fstat then refuses. Blocking is
    // restored so stdio reads wait normally.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return withErrno(ReasonKind::CannotOpen, errno);
    if (::fstat(fd, st) != 0 || !(S_ISREG(st->st_mode) || S_ISDIR(st->st_mode))) {
        ::close(fd);
        return ReasonKind::NotRegularFile;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *file = ::fdopen(fd, "rb");
    if (!*file) {
        // errno is saved before close can change it.
        const int error = errno;
        ::close(fd);
        return withErrno(ReasonKind::CannotOpen, error);
    }
    return {};
}

// png_destroy_read_struct also frees the info struct when one was made. The file is closed after
// libpng, which read from it.
Reader::~Reader()
{
    if (m_png)
        png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
    if (m_file)
        std::fclose(m_file);
}

Reason Reader::open(const std::string& path, const HeldInput& held)
{
    png_byte signature[8];
    if (held) {
        m_held = held;
        // Memory points into the held bytes and, once the signature checks, starts past it.
        m_memory = Memory{held->data(), held->size(), 0};
        m_size = held->size();
        if (m_size < 8 || png_sig_cmp(held->data(), 0, 8) != 0)
            return ReasonKind::NotAnImage;
        m_memory.offset = 8;
    } else {
        struct stat st;
        if (Reason error = openInputFile(path, &m_file, &st))
            return error;
        // The stamp taken at open lets sameStamp tell later whether the file changed.
        m_stamp = st;
        m_size = uint64_t(st.st_size);
        if (std::fread(signature, 1, 8, m_file) != 8 || png_sig_cmp(signature, 0, 8) != 0)
            return ReasonKind::NotAnImage;
    }
    m_png = createReadStruct(&m_messages);
    if (m_png)
        m_info = png_create_info_struct(m_png);
    if (!m_png || !m_info) {
        m_messages.outOfMemory = true;
        return ReasonKind::OutOfMemory;
    }
    // A bad CRC in any chunk, ancillary ones included, means a damaged file.
    png_set_crc_action(m_png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    if (m_file)
        png_init_io(m_png, m_file);
    else
        png_set_read_fn(m_png, &m_memory, readMemory);
    // The signature was already consumed here, so libpng does not read it again.
    png_set_sig_bytes(m_png, 8);
    return {};
}

Reason Reader::failure() const
{
    // An input that ran out is EndsEarly. Otherwise findPngDamage reads it again from the start to
    // name the damage, with libpng's message as detail.
    const bool ended = m_file ? std::feof(m_file) != 0 : m_memory.ended;
    if (ended)
        return withDetail(ReasonKind::EndsEarly, error());
    // fileno's descriptor is read by pread, which leaves the FILE's position alone.
    const PngBytes bytes{m_file ? ::fileno(m_file) : -1, m_memory.data, m_memory.size};
    return withDetail(findPngDamage(bytes), error());
}

bool Reader::bytesAfterEnd()
{
    // Held bytes: whether any remain past where libpng stopped. A file: whether its position is
    // short of the size seen at open.
    if (!m_file)
        return m_memory.offset < m_memory.size;
    const long at = std::ftell(m_file);
    return at >= 0 && uint64_t(at) < m_size;
}

std::optional<Format> readEntryHeader(Reader& reader)
{
    Format format;
    if (!readHeaderInto(reader, &format))
        return std::nullopt;
    return format;
}

bool sameStamp(const struct stat& now, const struct stat& then)
{
    // Device, inode, size, and modification and change times to the nanosecond must all match, so
    // a rewrite in place that moves ctime counts as a change.
    return now.st_dev == then.st_dev && now.st_ino == then.st_ino && now.st_size == then.st_size &&
           now.st_mtim.tv_sec == then.st_mtim.tv_sec && now.st_mtim.tv_nsec == then.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == then.st_ctim.tv_sec && now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

bool unchanged(const std::string& path, const struct stat& then)
{
    struct stat now;
    // A path that no longer stats counts as changed.
    return ::stat(path.c_str(), &now) == 0 && sameStamp(now, then);
}

} // namespace quorvel
