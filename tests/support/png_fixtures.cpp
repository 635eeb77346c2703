/*
 * Supplies PNG fixtures and a reference for how rows look once converted. writePng and readPng
 * drive libpng through small helpers, each with its own setjmp, so that libpng's longjmp on error
 * skips no C++ destructors; the error text is carried in an ErrorSink. makeImage builds
 * reproducible images from a seed. File, temporary folder and snapshot helpers support tests that
 * touch disk. copiedRow, unpackedRow, toRgba16 and expectedRow work out, bit by bit and through
 * lodepng, what a row of one format should look like as 16-bit RGBA after joining into another.
 */
#include "tests/support/png_fixtures.h"

#include <lodepng.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace quorvel::test {

namespace {

// A fixed integer hash, so the same seed, row and byte always produce the same sample.
uint32_t mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Messages are kept in a plain buffer so that nothing with a destructor lives
// in the frames libpng jumps across.
struct ErrorSink {
    // The message is truncated to fit, and snprintf always terminates it.
    char message[512];
};

// This never returns: it records the message and longjmps back to the setjmp in whichever helper
// is running.
[[noreturn]] void onError(png_structp png, png_const_charp msg)
{
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", msg ? msg : "libpng error");
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors reach the sink.
void onWarning(png_structp, png_const_charp) {}

// Holds only raw pointers and sizes, with no destructors, for use inside the setjmp frame. The
// rows point into the caller's Image.
struct WriteJob {
    std::FILE* file;
    const PngHeader* header;
    png_bytep* rows;
    const uint8_t* palette;
    std::size_t paletteBytes;
    const uint8_t* transparency;
    std::size_t transparencyBytes;
};

bool writeWithLibpng(const WriteJob& job, ErrorSink& sink)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onError, onWarning);
    if (!png) {
        std::snprintf(sink.message, sizeof sink.message, "cannot create the write structure");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(sink.message, sizeof sink.message, "cannot create the info structure");
        return false;
    }
    // On a libpng error, control comes back here with the message already in the sink; the
    // structures are freed and false is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const PngHeader& h = *job.header;
    png_init_io(png, job.file);
    png_set_IHDR(png, info, h.width, h.height, h.bitDepth, h.colourType, h.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    if (job.paletteBytes > 0) {
        // Palette bytes come three to an entry, and at most 256 entries are passed on.
        const int n = int(job.paletteBytes / 3);
        for (int i = 0; i < n && i < 256; ++i) {
            colours[i].red = job.palette[3 * i];
            colours[i].green = job.palette[3 * i + 1];
            colours[i].blue = job.palette[3 * i + 2];
        }
        png_set_PLTE(png, info, colours, n > 256 ? 256 : n);
    }
    if (job.transparencyBytes > 0) {
        png_color_16 colour{};
        // For palettes the bytes are per-entry alpha values. Otherwise they hold a big-endian key:
        // 2 bytes give a grey key, and 6 give red, green and blue.
        if (h.colourType == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, job.transparency, int(job.transparencyBytes), nullptr);
        } else {
            const uint8_t* t = job.transparency;
            colour.gray = png_uint_16((t[0] << 8) | t[1]);
            if (job.transparencyBytes >= 6) {
                colour.red = png_uint_16((t[0] << 8) | t[1]);
                colour.green = png_uint_16((t[2] << 8) | t[3]);
                colour.blue = png_uint_16((t[4] << 8) | t[5]);
            }
            png_set_tRNS(png, info, nullptr, 0, &colour);
        }
    }
    png_write_info(png, info);
    // Without this, png_write_image would not produce the seven passes an interlaced file needs.
    if (h.interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    png_write_image(png, job.rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Allocated on the heap by readPng. The fixed arrays fit the largest palette (256 entries of 3
// bytes) and the largest tRNS (256 bytes).
struct ReadJob {
    std::FILE* file;
    // Filled by the header step.
    png_uint_32 width, height;
    int bitDepth, colourType, interlace;
    std::size_t rowBytes;
    uint8_t palette[768];
    int paletteEntries;
    uint8_t transparency[256];
    int transparencyBytes;
};

// Two steps so that the row buffers are allocated between them, outside any
// frame libpng may jump across.
bool readHeader(png_structp png, png_infop info, ReadJob& job)
{
    // A later libpng error lands here and returns false; any allocation must happen outside this
    // frame.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, job.file);
    png_read_info(png, info);
    png_get_IHDR(png, info, &job.width, &job.height, &job.bitDepth, &job.colourType, &job.interlace,
                 nullptr, nullptr);
    job.rowBytes = png_get_rowbytes(png, info);
    png_colorp colours = nullptr;
    int n = 0;
    job.paletteEntries = 0;
    if (png_get_PLTE(png, info, &colours, &n) & PNG_INFO_PLTE) {
        for (int i = 0; i < n; ++i) {
            job.palette[3 * i] = colours[i].red;
            job.palette[3 * i + 1] = colours[i].green;
            job.palette[3 * i + 2] = colours[i].blue;
        }
        job.paletteEntries = n;
    }
    job.transparencyBytes = 0;
    png_bytep alpha = nullptr;
    int count = 0;
    png_color_16p colour = nullptr;
    if (png_get_tRNS(png, info, &alpha, &count, &colour) & PNG_INFO_tRNS) {
        if (job.colourType == PNG_COLOR_TYPE_PALETTE) {
            // For palettes, one alpha byte per entry, count of them.
            std::memcpy(job.transparency, alpha, std::size_t(count));
            job.transparencyBytes = count;
        } else if (job.colourType == PNG_COLOR_TYPE_GRAY) {
            // A grey key is stored as 2 big-endian bytes and an RGB key as 6, the same layout
            // writePng expects.
            job.transparency[0] = uint8_t(colour->gray >> 8);
            job.transparency[1] = uint8_t(colour->gray);
            job.transparencyBytes = 2;
        } else {
            const png_uint_16 v[3] = {colour->red, colour->green, colour->blue};
            for (int i = 0; i < 3; ++i) {
                job.transparency[2 * i] = uint8_t(v[i] >> 8);
                job.transparency[2 * i + 1] = uint8_t(v[i]);
            }
            job.transparencyBytes = 6;
        }
    }
    return true;
}

bool readRows(png_structp png, png_infop info, png_bytep* rows)
{
    // This second jump point covers the pixel data and the end chunks, after readPng has allocated
    // the rows.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

} // namespace

// The same arguments always give the same bytes. Rows with y % 3 == 1 are ramps of b * (seed + 1)
// + y, so some rows are smooth.
Image makeImage(uint32_t width, uint32_t height, int bitDepth, int colourType, int interlace,
                unsigned seed, bool withTransparency)
{
    Image image;
    image.header = PngHeader{width, height, bitDepth, colourType, interlace};
    const std::size_t rowBytes = rowBytesOf(image.header);
    // Both values use 64 bits so that wide 16-bit images cannot overflow the count of used bits.
    const uint64_t bitsPerPixel = uint64_t(channelsOf(colourType)) * uint64_t(bitDepth);
    const uint64_t usedBits = uint64_t(width) * bitsPerPixel;
    image.rows.resize(height);
    for (uint32_t y = 0; y < height; ++y) {
        auto& row = image.rows[y];
        row.resize(rowBytes);
        for (std::size_t b = 0; b < rowBytes; ++b)
            row[b] = uint8_t(mix(seed * 0x9e3779b9U ^ mix(y * 0x85ebca6bU + uint32_t(b))));
        // Some smooth runs too, so the filters have something to find.
        if (y % 3 == 1)
            for (std::size_t b = 0; b < rowBytes; ++b)
                row[b] = uint8_t(b * (seed + 1) + y);
        // Bits past the last pixel stay zero, as libpng hands them out.
        const unsigned spare = unsigned(rowBytes * 8 - usedBits);
        // The mask keeps only the used high bits. For example, width 5 at 1-bit grey uses 5 bits
        // of 1 byte, leaving 3 spare, so the mask is 0xF8.
        if (spare > 0 && rowBytes > 0)
            row[rowBytes - 1] &= uint8_t(0xFF << spare);
    }
    // The palette gets 2^bitDepth entries. tRNS covers all of them up to 4 entries and leaves the
    // last 3 out above that: 16 entries give 13 alpha values.
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        const unsigned entries = 1u << bitDepth;
        for (unsigned i = 0; i < entries; ++i) {
            image.palette.push_back(uint8_t(mix(seed + i * 3)));
            image.palette.push_back(uint8_t(mix(seed + i * 3 + 1)));
            image.palette.push_back(uint8_t(mix(seed + i * 3 + 2)));
        }
        if (withTransparency) {
            const unsigned count = entries > 5 ? entries - 3 : entries;
            for (unsigned i = 0; i < count; ++i)
                image.transparency.push_back(uint8_t(mix(seed ^ (i + 77))));
        }
    } else if (withTransparency && (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB) &&
               height > 1) {
        // The colour of the first pixel of row 1, so that some pixels match the key.
        const uint8_t* p = image.rows[1].data();
        // The key is stored as 2 big-endian bytes per channel.
        for (int c = 0; c < channelsOf(colourType); ++c) {
            uint16_t v;
            // Below 8 bits, only grey occurs, and its first pixel is the top bitDepth bits of byte
            // 0: at depth 2, 0xB4 gives 2.
            if (bitDepth == 16)
                v = uint16_t((p[2 * c] << 8) | p[2 * c + 1]);
            else if (bitDepth == 8)
                v = p[c];
            else
                v = uint16_t(p[0] >> (8 - bitDepth));
            image.transparency.push_back(uint8_t(v >> 8));
            image.transparency.push_back(uint8_t(v));
        }
    }
    return image;
}

void writePng(const std::string& path, const Image& image)
{
    const std::size_t rowBytes = rowBytesOf(image.header);
    // The shape is checked before the file is opened, so bad input leaves no file behind.
    if (image.rows.size() != image.header.height)
        throw std::invalid_argument("writePng: " + std::to_string(image.rows.size()) + " rows for height " +
                                    std::to_string(image.header.height));
    std::vector<png_bytep> rows;
    rows.reserve(image.rows.size());
    for (const auto& row : image.rows) {
        if (row.size() != rowBytes)
            throw std::invalid_argument("writePng: row of " + std::to_string(row.size()) + " bytes, expected " +
                                        std::to_string(rowBytes));
        rows.push_back(const_cast<png_bytep>(row.data()));
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("writePng: cannot create " + path + ": " + std::strerror(errno));
    WriteJob job{file, &image.header, rows.data(), image.palette.data(), image.palette.size(),
                 image.transparency.data(), image.transparency.size()};
    ErrorSink sink{};
    const bool ok = writeWithLibpng(job, sink);
    // The file is closed on every path. A libpng error is reported ahead of a failed close.
    const bool closed = std::fclose(file) == 0;
    if (!ok)
        throw std::runtime_error("writePng: " + path + ": " + sink.message);
    if (!closed)
        throw std::runtime_error("writePng: cannot write " + path);
}

Image readPng(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw std::runtime_error("readPng: cannot open " + path + ": " + std::strerror(errno));
    ErrorSink sink{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(file);
        throw std::runtime_error("readPng: cannot create libpng structures");
    }
    // rows, palette and tRNS are sized between the two setjmp helpers, never inside one.
    auto job = std::make_unique<ReadJob>();
    job->file = file;
    Image image;
    bool ok = readHeader(png, info, *job);
    std::vector<png_bytep> pointers;
    if (ok) {
        image.header = PngHeader{job->width, job->height, job->bitDepth, job->colourType, job->interlace};
        // Rows are zero-filled at png_get_rowbytes length, and libpng fills them through the
        // pointers below.
        image.rows.assign(job->height, std::vector<uint8_t>(job->rowBytes, 0));
        for (auto& row : image.rows)
            pointers.push_back(row.data());
        image.palette.assign(job->palette, job->palette + 3 * job->paletteEntries);
        image.transparency.assign(job->transparency, job->transparency + job->transparencyBytes);
        ok = readRows(png, info, pointers.data());
    }
    // On success or failure alike, the libpng structures and the file are released before any
    // throw.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (!ok)
        throw std::runtime_error("readPng: " + path + ": " + sink.message);
    return image;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw std::runtime_error("readFile: cannot open " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    // The file is read in 64 KiB chunks until fread returns 0, and ferror then tells a read error
    // apart from the end of the file.
    uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        throw std::runtime_error("readFile: cannot read " + path);
    return bytes;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("writeFile: cannot create " + path + ": " + std::strerror(errno));
    // An empty vector skips fwrite and leaves an empty file.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
        throw std::runtime_error("writeFile: cannot write " + path);
}

bool fileExists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symlink still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // TMPDIR is used unless it is unset or empty. mkdtemp replaces the XXXXXX in place, so it
    // needs a writable, nul-terminated buffer.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvel-test.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error("TempDir: cannot create " + pattern + ": " + std::strerror(errno));
    m_path = buffer.data();
}

TempDir::~TempDir()
{
    namespace fs = std::filesystem;
    // Errors go into ec and are ignored, so the destructor never throws and removes whatever it
    // can.
    std::error_code ec;
    // A test may have taken write permission away from a folder inside.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    // The body runs before increment descends into an entry, so each folder regains owner
    // permissions before the iterator tries to open it. Symlinked folders are left alone.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
}

std::vector<std::string> TempDir::entries() const
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    // The listing is not recursive and is sorted so results compare the same way every time;
    // errors throw.
    for (const auto& entry : fs::directory_iterator(m_path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> folderSnapshot(const TempDir& dir)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : dir.entries()) {
        struct stat st;
        ::lstat(dir.file(name).c_str(), &st);
        // Non-regular entries, such as folders and links, record a size of zero. The line pairs
        // mode, size and a content hash, so snapshots taken in one run can be compared for
        // equality.
        const auto bytes = S_ISREG(st.st_mode) ? readFile(dir.file(name)) : std::vector<uint8_t>();
        files[name] = "mode " + std::to_string(st.st_mode) + ", " + std::to_string(bytes.size()) + " bytes, hash " +
                      std::to_string(std::hash<std::string>()(std::string(bytes.begin(), bytes.end())));
    }
    return files;
}

std::vector<std::string> writeEntries(const TempDir& dir, const std::vector<Image>& images, const std::string& prefix)
{
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < images.size(); ++i) {
        // With prefix "in", the paths are in0.png, in1.png, and so on, in the order of images.
        paths.push_back(dir.file(prefix + std::to_string(i) + ".png"));
        writePng(paths.back(), images[i]);
    }
    return paths;
}

void cutShort(const std::string& path)
{
    std::vector<uint8_t> bytes = readFile(path);
    // Keeps the first two thirds, rounded down: 100 bytes become 66.
    bytes.resize(bytes.size() * 2 / 3);
    writeFile(path, bytes);
}

std::string pngSuiteDir()
{
    namespace fs = std::filesystem;
    std::string dir;
    // The environment variable wins over the build-time default. The directory counts only if
    // basn0g01.png is inside it; otherwise the result is empty so that callers can skip.
    if (const char* env = std::getenv("QUORVEL_PNGSUITE_DIR"); env && *env)
        dir = env;
    else
        dir = QUORVEL_PNGSUITE_DIR;
    std::error_code ec;
    if (dir.empty() || !fs::exists(fs::path(dir) / "basn0g01.png", ec))
        return "";
    return dir;
}

namespace {

bool bitAt(const uint8_t* bytes, uint64_t bit)
{
    // Bits are numbered from the most significant bit of each byte, as PNG packs them.
    return (bytes[bit / 8] >> (7 - bit % 8)) & 1;
}

// Copies `count` bits starting at bit `from` to the start of `out`.
void copyBits(const uint8_t* in, uint64_t from, uint64_t count, std::vector<uint8_t>& out)
{
    // Whole bytes at a byte boundary are copied directly. Otherwise bits are only ORed in, so out
    // has to start zero-filled, as both callers make it.
    if (from % 8 == 0 && count % 8 == 0) {
        std::memcpy(out.data(), in + from / 8, std::size_t(count / 8));
        return;
    }
    for (uint64_t b = 0; b < count; ++b)
        if (bitAt(in, from + b))
            out[b / 8] |= uint8_t(0x80 >> (b % 8));
}

} // namespace

std::vector<uint8_t> copiedRow(const uint8_t* row, const PngHeader& entry, const PngHeader& output)
{
    // Copies the shorter of the two rows' pixel bits and leaves the rest of the output row zero.
    // For example, a 10-pixel 8-bit RGB entry into a 6-pixel output copies 144 bits, which is 18
    // bytes.
    const uint64_t keep = std::min(uint64_t(entry.width) * bitsPerPixel(entry),
                                   uint64_t(output.width) * bitsPerPixel(output));
    std::vector<uint8_t> out(rowBytesOf(output), 0);
    copyBits(row, 0, keep, out);
    return out;
}

std::vector<uint8_t> unpackedRow(const unsigned char* packed, uint32_t r, const PngHeader& header)
{
    // packed holds rows with no padding between them, so row r starts at bit r * rowBits. At width
    // 3 and 1 bit per pixel, row 2 starts at bit 6.
    const uint64_t rowBits = uint64_t(header.width) * bitsPerPixel(header);
    std::vector<uint8_t> out(rowBytesOf(header), 0);
    copyBits(packed, uint64_t(r) * rowBits, rowBits, out);
    return out;
}

bool sameFormat(const Image& a, const Image& b)
{
    const PngHeader& x = a.header;
    const PngHeader& y = b.header;
    if (x.colourType != y.colourType || x.bitDepth != y.bitDepth)
        return false;
    // Width and height are ignored. Palette images also need the same palette and tRNS, and grey
    // or RGB images need the same key; alpha types only need the same type and depth.
    if (x.colourType == PNG_COLOR_TYPE_PALETTE)
        return a.palette == b.palette && a.transparency == b.transparency;
    if (x.colourType == PNG_COLOR_TYPE_GRAY || x.colourType == PNG_COLOR_TYPE_RGB)
        return a.transparency == b.transparency;
    return true;
}

std::vector<uint16_t> toRgba16(const uint8_t* row, const Image& format)
{
    const PngHeader& h = format.header;
    LodePNGColorMode in;
    lodepng_color_mode_init(&in);
    // PNG colour type numbers are passed to lodepng unchanged.
    in.colortype = LodePNGColorType(h.colourType);
    in.bitdepth = unsigned(h.bitDepth);
    if (h.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (std::size_t i = 0; i < format.palette.size() / 3; ++i) {
            const uint8_t* c = &format.palette[3 * i];
            // Entries with no tRNS byte are opaque.
            lodepng_palette_add(&in, c[0], c[1], c[2], i < format.transparency.size() ? format.transparency[i] : 255);
        }
    } else if ((h.colourType == PNG_COLOR_TYPE_GRAY && format.transparency.size() == 2) ||
               (h.colourType == PNG_COLOR_TYPE_RGB && format.transparency.size() == 6)) {
        const auto& t = format.transparency;
        // A grey key fills all three of lodepng's key channels.
        in.key_defined = 1;
        in.key_r = unsigned((t[0] << 8) | t[1]);
        in.key_g = t.size() == 6 ? unsigned((t[2] << 8) | t[3]) : in.key_r;
        in.key_b = t.size() == 6 ? unsigned((t[4] << 8) | t[5]) : in.key_r;
    }
    LodePNGColorMode out;
    lodepng_color_mode_init(&out);
    out.colortype = LCT_RGBA;
    out.bitdepth = 16;
    // 8 bytes per pixel: four 16-bit channels.
    std::vector<unsigned char> bytes(std::size_t(h.width) * 8);
    const unsigned error = lodepng_convert(bytes.data(), row, &out, &in, h.width, 1);
    lodepng_color_mode_cleanup(&in);
    lodepng_color_mode_cleanup(&out);
    if (error)
        throw std::runtime_error(std::string("toRgba16: lodepng: ") + lodepng_error_text(error));
    std::vector<uint16_t> pixels(std::size_t(h.width) * 4);
    // lodepng writes big-endian samples, which are joined into uint16_t values here.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    return pixels;
}

namespace {

// v of `from` bits to `to` bits: exact up, the nearest level down (the odd
// maxima leave no ties).
uint32_t rescale(uint32_t v, int from, int to)
{
    const uint64_t inMax = (uint64_t(1) << from) - 1, outMax = (uint64_t(1) << to) - 1;
    // Rounds v * outMax / inMax to the nearest value. For 8-bit 200 down to 4 bits, (6000 + 255) /
    // 510 = 12, while the exact value is 11.76.
    return uint32_t((2 * uint64_t(v) * outMax + inMax) / (2 * inMax));
}

uint32_t greyOf(uint32_t r, uint32_t g, uint32_t b, int depth)
{
    // Equal channels stay as they are. Otherwise the weights sum to 32768, so the shift keeps the
    // result in range; 16-bit values are rounded and 8-bit values are truncated. For example, pure
    // 8-bit red 255 gives 54.
    if (r == g && g == b)
        return r;
    const uint32_t sum = 6968 * r + 23434 * g + 2366 * b;
    return depth == 16 ? (sum + 16384) >> 15 : sum >> 15;
}

// The 8-bit RGBA colours of an output palette, alpha from its tRNS.
std::vector<std::array<uint32_t, 4>> paletteColours(const Image& format)
{
    std::vector<std::array<uint32_t, 4>> colours;
    for (std::size_t i = 0; i < format.palette.size() / 3; ++i)
        colours.push_back({format.palette[3 * i], format.palette[3 * i + 1], format.palette[3 * i + 2],
                           i < format.transparency.size() ? format.transparency[i] : 255u});
    return colours;
}

} // namespace

std::vector<uint16_t> expectedRow(const uint8_t* row, const Image& entry, const Image& output, bool raw)
{
    const PngHeader& out = output.header;
    // When raw is set or the formats match, the entry's bits are taken unchanged and only
    // reinterpreted under the output's format.
    if (raw || sameFormat(entry, output))
        return toRgba16(copiedRow(row, entry.header, out).data(), output);
    // Right of the entry: the output's zero sample.
    std::vector<uint16_t> pixels = toRgba16(std::vector<uint8_t>(rowBytesOf(out), 0).data(), output);
    // The output's zero-sample pixels stay for columns past the entry's width.
    const std::vector<uint16_t> in = toRgba16(row, entry);
    // The work depth is 16 bits for 16-bit entries and 8 bits otherwise; at 8 bits the RGBA16
    // values are divided by 257 to get back to 0..255.
    const int work = entry.header.bitDepth == 16 ? 16 : 8;
    const uint32_t max = (1u << work) - 1;
    const auto palette = paletteColours(output);
    const bool greyOut = out.colourType == PNG_COLOR_TYPE_GRAY || out.colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
    const bool alphaOut = out.colourType == PNG_COLOR_TYPE_GRAY_ALPHA || out.colourType == PNG_COLOR_TYPE_RGB_ALPHA;
    const bool keyOut = !alphaOut && out.colourType != PNG_COLOR_TYPE_PALETTE && !output.transparency.empty();
    const uint32_t outMax = (1u << out.bitDepth) - 1;
    // Scales v by alpha a with rounding: at 8 bits, v 200 and a 128 give (51200 + 255) / 510 =
    // 100.
    const auto overBlack = [max](uint32_t v, uint32_t a) { return uint32_t((2ull * v * a + max) / (2ull * max)); };
    // outMax divides 65535 at every PNG depth: at 4 bits the step is 4369, so level 12 shows as
    // 52428.
    const auto shown = [&](uint32_t level) { return uint16_t(level * (65535 / outMax)); };
    // Channel c of the output's key, big-endian.
    const auto keyAt = [&](int c) { return uint32_t((output.transparency[2 * c] << 8) | output.transparency[2 * c + 1]); };

    for (uint32_t x = 0; x < std::min(entry.header.width, out.width); ++x) {
        uint32_t c[4];
        for (int k = 0; k < 4; ++k)
            c[k] = work == 16 ? in[4 * x + k] : in[4 * x + k] / 257u;
        uint16_t* p = &pixels[4 * std::size_t(x)];
        // The output palette entry nearest to the colour by squared RGBA distance at 8 bits wins,
        // and on a tie the lower index stays, since the test is strict.
        if (out.colourType == PNG_COLOR_TYPE_PALETTE) {
            uint32_t want[4];
            for (int k = 0; k < 4; ++k)
                want[k] = work == 16 ? rescale(c[k], 16, 8) : c[k];
            std::size_t best = 0;
            uint64_t bestDistance = UINT64_MAX;
            for (std::size_t i = 0; i < palette.size(); ++i) {
                uint64_t d = 0;
                for (int k = 0; k < 4; ++k)
                    d += uint64_t((int64_t(want[k]) - palette[i][k]) * (int64_t(want[k]) - palette[i][k]));
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            for (int k = 0; k < 4; ++k)
                p[k] = uint16_t(palette[best][k] * 257);
            continue;
        }
        if (greyOut) {
            // A palette colour going to grey without alpha is first darkened over black and then
            // made opaque, so the next step leaves it as it is.
            if (entry.header.colourType == PNG_COLOR_TYPE_PALETTE && !alphaOut) {
                for (int k = 0; k < 3; ++k)
                    c[k] = overBlack(c[k], c[3]);
                c[3] = max;
            }
            uint32_t grey = greyOf(c[0], c[1], c[2], work);
            if (!alphaOut)
                grey = overBlack(grey, c[3]);
            const uint32_t level = rescale(grey, work, out.bitDepth);
            p[0] = p[1] = p[2] = shown(level);
            // With an alpha output the alpha is rescaled. Otherwise a pixel whose level equals the
            // grey key becomes transparent, and any other pixel is opaque.
            p[3] = alphaOut ? shown(rescale(c[3], work, out.bitDepth)) : keyOut && level == keyAt(0) ? 0 : 65535;
            continue;
        }
        uint32_t level[3];
        for (int k = 0; k < 3; ++k) {
            // Without an output alpha, each channel is first composited over black.
            level[k] = rescale(alphaOut ? c[k] : overBlack(c[k], c[3]), work, out.bitDepth);
            p[k] = shown(level[k]);
        }
        // The pixel becomes transparent only when all three levels match the RGB key.
        p[3] = alphaOut ? shown(rescale(c[3], work, out.bitDepth))
               : keyOut && level[0] == keyAt(0) && level[1] == keyAt(1) && level[2] == keyAt(2) ? 0 : 65535;
    }
    return pixels;
}

} // namespace quorvel::test
