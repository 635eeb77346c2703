/*
 * Reads one PNG input through libpng. `Reader::open` checks the 8-byte signature and creates the
 * read and info structs, with callbacks that put libpng's messages into the reader's
 * `PngMessages`. `readHeaderStep` copies IHDR, PLTE and tRNS into a `Format`. `decodeStep` then
 * reads the rows and turns each into output bytes through the job's converter. Each step sets its
 * own `setjmp`, so a libpng error returns false there and the caller reads the stored text
 * afterwards.
 */
#include "join/png_reader.h"

#include "join/convert.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace quorvel {

namespace {

// Lowercases a copy, so the phrases match in any case; building that copy can throw, which the
// caller catches.
bool mentionsMemory(const char* text)
{
    std::string lower(text);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("out of memory") != std::string::npos ||
           lower.find("insufficient memory") != std::string::npos;
}

// Grows `output` to at least `rows` rows of `outBytes` each, doubling from a first size of 64 MiB
// worth of rows. With `outBytes` 1000 the first size is 67108 rows, then capped at the image
// height, say 500. On failure the old buffer stays and `outOfMemory` is set.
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

// Whether every key sample fits the bit depth; at depth 8 the limit is 255, so a grey key of 300
// fails.
bool keyFits(const png_color_16& key, int colourType, int bitDepth)
{
    const unsigned max = (1u << bitDepth) - 1;
    if (colourType == PNG_COLOR_TYPE_GRAY)
        return key.gray <= max;
    return key.red <= max && key.green <= max && key.blue <= max;
}

} // namespace

// Copies the text into the fixed buffer, cut to 255 characters, and flags memory wording. It then
// jumps back to the running step's `setjmp` and never returns.
void onPngError(png_structp png, png_const_charp text)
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

// Warnings are kept only when a vector was supplied; a failed append is recorded instead of thrown
// through libpng.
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

// Equal only when every header field and the raw palette and transparency bytes match.
bool Format::sameAs(const Format& o) const
{
    return width == o.width && height == o.height && bitDepth == o.bitDepth && colourType == o.colourType &&
           interlace == o.interlace && rowBytes == o.rowBytes && paletteEntries == o.paletteEntries &&
           transparencyBytes == o.transparencyBytes &&
           std::memcmp(palette, o.palette, sizeof palette) == 0 &&
           std::memcmp(transparency, o.transparency, sizeof transparency) == 0;
}

// Palette and grey images count one channel; for example, 8-bit RGBA gives 32 bits and 16-bit
// grey-alpha gives 32.
unsigned Format::bitsPerPixel() const
{
    const int channels = colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : colourType == PNG_COLOR_TYPE_RGB       ? 3
                         : colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                  : 1;
    return unsigned(channels * bitDepth);
}

// The libpng structs are destroyed before the file they read from is closed.
Reader::~Reader()
{
    if (m_png)
        png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
    if (m_file)
        std::fclose(m_file);
}

// Empty string on success, otherwise the reason. The 8 signature bytes are consumed here, which is
// why the header step calls `png_set_sig_bytes`. Failing to create either struct counts as out of
// memory.
std::string Reader::open(const std::string& path)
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

// Returns false on a libpng error, which may leave `format` partly filled.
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
        // At most 256 entries, so at most 768 palette bytes.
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
    png_color_16p key = nullptr;
    if (png_get_tRNS(png, info, &alpha, &alphaCount, &key) & PNG_INFO_tRNS) {
        if (format->colourType == PNG_COLOR_TYPE_PALETTE && alpha) {
            alphaCount = alphaCount > 256 ? 256 : alphaCount;
            std::memcpy(format->transparency, alpha, std::size_t(alphaCount));
            format->transparencyBytes = alphaCount;
        } else if (!key || !keyFits(*key, format->colourType, format->bitDepth)) {
            // A key beyond the bit depth matches no pixel, and libpng would not write it.
        } else if (format->colourType == PNG_COLOR_TYPE_GRAY) {
            // Keys are stored big-endian; a grey key of 0x01F4 becomes 0x01, 0xF4.
            format->transparency[0] = uint8_t(key->gray >> 8);
            format->transparency[1] = uint8_t(key->gray);
            format->transparencyBytes = 2;
        } else if (format->colourType == PNG_COLOR_TYPE_RGB) {
            const png_uint_16 samples[3] = {key->red, key->green, key->blue};
            for (int i = 0; i < 3; ++i) {
                format->transparency[2 * i] = uint8_t(samples[i] >> 8);
                format->transparency[2 * i + 1] = uint8_t(samples[i]);
            }
            format->transparencyBytes = 6;
        }
    }
    return true;
}

bool decodeStep(png_structp png, png_infop info, DecodeJob* job)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // `png_set_interlace_handling` returns the pass count, 7 for Adam7.
    const int passes = job->interlaced ? png_set_interlace_handling(png) : 1;
    png_start_read_image(png);
    const RowShape& shape = job->shape;
    if (job->interlaced) {
        // Each pass updates rows in place, so `input` must hold all `height` rows and conversion
        // waits until the end.
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < job->height; ++y)
                png_read_row(png, job->input + std::size_t(y) * shape.inBytes, nullptr);
    } else {
        for (png_uint_32 y = 0; y < job->height; ++y) {
            // Non-interlaced rows reuse one input row and convert at once, so only the output
            // buffer grows.
            png_read_row(png, job->input, nullptr);
            if (job->keep) {
                // The false return comes without a longjmp; `outOfMemory` tells it apart from
                // damage.
                if (!makeRoom(job, std::size_t(y) + 1))
                    return false;
                job->converter->convert(job->input, job->output + std::size_t(y) * shape.outBytes);
            }
        }
    }
    // Damage after the image data, or a missing IEND, leaves the entry out.
    png_read_end(png, info);
    // Converts only after every pass and the end chunks have read without error.
    if (job->interlaced && job->keep) {
        if (!makeRoom(job, job->height))
            return false;
        for (png_uint_32 y = 0; y < job->height; ++y)
            job->converter->convert(job->input + std::size_t(y) * shape.inBytes, job->output + std::size_t(y) * shape.outBytes);
    }
    return true;
}

} // namespace quorvel
