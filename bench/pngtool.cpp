// Helpers for the benchmark, built by run.sh:
//   pngtool digest FILE...             width, height and a hash of the pixels as 8-bit RGBA rows
//   pngtool digest-all FILE...         the same for the files' rows one after the other
//   pngtool libpng IN OUT              IN's stored rows written again with libpng's defaults
//   pngtool libpng-join OUT IN...      a single-threaded libpng join (decode all, libpng writer)
//   pngtool stream-join THREADS OUT IN...  the same join through PngStreamEncoder
//   pngtool make KIND FOLDER COUNT SOURCE...  inputs of another workload cut from the screenshots:
//       labels (300x40 RGB), photos (4000x3000 16-bit RGB from plasma frames),
//       palette (1920x1080, one shared 256-colour palette), interlaced (1024x768 RGBA, Adam7),
//       overlap (1920x1080 RGBA shots of one tall page of the editor pages' text, 700 rows
//       apart, under the first page's title bar and above its status bar; also writes
//       FOLDER/expected.png, the page once between the bars, as stitching should give it)
//       icons (16 to 256 pixels square in every format: palettes, grey, RGB, RGBA, 16-bit; no source)
//   pngtool inflate THREADS IN...      only inflates each IN's image data (zlib), THREADS files at
//                                      once: the floor under a join that carries the streams over
//   pngtool idat IN...                 the IDAT payload bytes of the INs together
//   pngtool holds OUT IN...            how many of the INs OUT shows exactly, stacked at its left
//                                      edge, compared at 16 bits a sample as RGBA
#include "join/encode/png_encoder.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A file with libpng's read or write structures on it. No row limit: the tool
// must read whatever any peer wrote, and write as tall as any of them.
struct PngFile {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool writing;

    PngFile(const std::string& path, bool write) : writing(write)
    {
        file = std::fopen(path.c_str(), write ? "wb" : "rb");
        if (!file)
            throw std::runtime_error((write ? "cannot create " : "cannot open ") + path);
        png = write ? png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr)
                    : png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info = png_create_info_struct(png);
        png_init_io(png, file);
        png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    }
    ~PngFile()
    {
        if (writing)
            png_destroy_write_struct(&png, &info);
        else
            png_destroy_read_struct(&png, &info, nullptr);
        if (file)
            std::fclose(file);
    }
    PngFile(const PngFile&) = delete;
    PngFile& operator=(const PngFile&) = delete;
};

struct Reader : PngFile {
    explicit Reader(const std::string& path) : PngFile(path, false) {}
};

struct Writer : PngFile {
    explicit Writer(const std::string& path) : PngFile(path, true) {}
};

long fileSize(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size;
}

// Reads the header and PLTE/tRNS of `r`, for writing the same format.
void copyHeader(Reader& r, Writer& w, uint32_t height, bool keepInterlace = false)
{
    png_uint_32 width, h;
    int depth, type, interlace;
    png_get_IHDR(r.png, r.info, &width, &h, &depth, &type, &interlace, nullptr, nullptr);
    png_set_IHDR(w.png, w.info, width, height, depth, type, keepInterlace ? interlace : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_colorp palette;
    int entries;
    if (png_get_PLTE(r.png, r.info, &palette, &entries))
        png_set_PLTE(w.png, w.info, palette, entries);
    png_bytep alpha;
    int count;
    png_color_16p colour;
    if (png_get_tRNS(r.png, r.info, &alpha, &count, &colour))
        png_set_tRNS(w.png, w.info, alpha, count, colour);
}

struct Decoded {
    uint32_t height = 0;
    std::size_t rowBytes = 0;
    std::vector<uint8_t> pixels;
};

Decoded decode(Reader& r)
{
    Decoded d;
    png_read_info(r.png, r.info);
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    d.height = png_get_image_height(r.png, r.info);
    d.rowBytes = png_get_rowbytes(r.png, r.info);
    d.pixels.resize(std::size_t(d.height) * d.rowBytes);
    std::vector<png_bytep> rows(d.height);
    for (uint32_t y = 0; y < d.height; ++y)
        rows[y] = d.pixels.data() + std::size_t(y) * d.rowBytes;
    png_read_image(r.png, rows.data());
    png_read_end(r.png, nullptr);
    return d;
}

// IN's stored rows written again with libpng's defaults, interlaced if IN is.
int reencode(const std::string& in, const std::string& out)
{
    Reader r(in);
    Writer w(out);
    if (setjmp(png_jmpbuf(r.png)) || setjmp(png_jmpbuf(w.png))) {
        std::fprintf(stderr, "libpng error\n");
        return 1;
    }
    Decoded d = decode(r);
    copyHeader(r, w, d.height, true);
    png_write_info(w.png, w.info);
    if (png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE)
        png_set_interlace_handling(w.png);
    std::vector<png_bytep> rows(d.height);
    for (uint32_t y = 0; y < d.height; ++y)
        rows[y] = d.pixels.data() + std::size_t(y) * d.rowBytes;
    png_write_image(w.png, rows.data());
    png_write_end(w.png, nullptr);
    std::fclose(w.file);
    w.file = nullptr;
    std::printf("%ld\n", fileSize(out));
    return 0;
}

// ---------------------------------------------------------------------------
// Workloads cut from the screenshots.

// The only frames with a setjmp; their locals are plain. The header step
// sets every transform to RGBA at `bits` (8 or 16, big-endian) a sample.
bool setRgbaHeader(png_structp png, png_infop info, int bits, uint32_t* width, uint32_t* height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    if (bits == 16) {
        png_set_expand_16(png);
    } else {
        png_set_expand(png);
        png_set_strip_16(png);
    }
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, bits == 16 ? 0xffff : 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    return png_get_rowbytes(png, info) == std::size_t(*width) * std::size_t(bits / 2);
}

bool readImage(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

// Every row of `path` as RGBA at `bits` a sample, one after another.
std::vector<uint8_t> readRgbaRows(const std::string& path, int bits, uint32_t* width, uint32_t* height)
{
    Reader r(path);
    if (!setRgbaHeader(r.png, r.info, bits, width, height))
        throw std::runtime_error("cannot read " + path);
    const std::size_t rowBytes = std::size_t(*width) * std::size_t(bits / 2);
    std::vector<uint8_t> bytes(rowBytes * *height);
    std::vector<png_bytep> rows(*height);
    for (uint32_t y = 0; y < *height; ++y)
        rows[y] = bytes.data() + std::size_t(y) * rowBytes;
    if (!readImage(r.png, rows.data()))
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba; // 8-bit RGBA
};

Picture readRgba(const std::string& path)
{
    Picture p;
    p.rgba = readRgbaRows(path, 8, &p.width, &p.height);
    return p;
}

// `together`: one line for all the files, their rows one after the other (pages of a strip).
int digest(int argc, char** argv, bool together = false)
{
    uint64_t hash = 1469598103934665603ull; // FNV-1a over every row
    uint64_t allRows = 0;
    uint32_t width = 0;
    for (int i = 0; i < argc; ++i) {
        Picture p;
        try {
            p = readRgba(argv[i]);
        } catch (const std::runtime_error&) {
            std::printf("%s: decode error\n", argv[i]);
            return 1;
        }
        if (!together)
            hash = 1469598103934665603ull;
        for (uint8_t b : p.rgba)
            hash = (hash ^ b) * 1099511628211ull;
        width = p.width;
        allRows += p.height;
        if (!together)
            std::printf("%ux%u rgba8 %016llx\n", p.width, p.height, static_cast<unsigned long long>(hash));
    }
    if (together)
        std::printf("%ux%llu rgba8 %016llx\n", width, static_cast<unsigned long long>(allRows),
                    static_cast<unsigned long long>(hash));
    return 0;
}

struct Output {
    uint32_t width = 0, height = 0;
    int depth = 8, type = PNG_COLOR_TYPE_RGB, interlace = PNG_INTERLACE_NONE;
    std::vector<png_color> palette;
    std::vector<uint8_t> alphas; // a palette's tRNS
    std::vector<uint8_t> pixels; // stored rows, packed
};

void writeOutput(const std::string& path, const Output& o)
{
    Writer w(path);
    if (setjmp(png_jmpbuf(w.png)))
        throw std::runtime_error("cannot write " + path);
    png_set_IHDR(w.png, w.info, o.width, o.height, o.depth, o.type, o.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!o.palette.empty())
        png_set_PLTE(w.png, w.info, o.palette.data(), int(o.palette.size()));
    if (!o.alphas.empty())
        png_set_tRNS(w.png, w.info, o.alphas.data(), int(o.alphas.size()), nullptr);
    png_write_info(w.png, w.info);
    if (o.interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(w.png);
    const std::size_t rowBytes = o.pixels.size() / o.height;
    std::vector<png_bytep> rows(o.height);
    for (uint32_t y = 0; y < o.height; ++y)
        rows[y] = const_cast<png_bytep>(o.pixels.data() + std::size_t(y) * rowBytes);
    png_write_image(w.png, rows.data());
    png_write_end(w.png, nullptr);
}

// Cuts a width x height piece at (x, y) as RGB or RGBA.
std::vector<uint8_t> cut(const Picture& p, uint32_t x, uint32_t y, uint32_t width, uint32_t height, int channels)
{
    std::vector<uint8_t> out;
    out.reserve(std::size_t(width) * height * channels);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) {
            const uint8_t* px = p.rgba.data() + (std::size_t(y + r) * p.width + x + c) * 4;
            out.insert(out.end(), px, px + channels);
        }
    return out;
}

// A fixed generator, so that the same count always gives the same files.
struct Lcg {
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

// Screenshots taken while scrolling one tall page: the text of the editor
// pages, one below the other, seen through a window with their title bar and
// status bar.
constexpr uint32_t kTitleRows = 35, kStatusRows = 24, kScrollStep = 700;

template <class Source>
Output scrolledShot(int argc, Source& source, int i, int count, const std::string& folder)
{
    const Picture& first = source(0);
    const uint32_t body = first.height - kTitleRows - kStatusRows;
    Output o;
    o.width = first.width;
    o.height = first.height;
    o.type = PNG_COLOR_TYPE_RGB_ALPHA;
    // Page row p is row kTitleRows + p % body of source page p / body.
    auto pageRow = [&](uint32_t p) {
        const Picture& page = source(int(p / body) % argc);
        return page.rgba.data() + std::size_t(kTitleRows + p % body) * page.width * 4;
    };
    const std::size_t rowBytes = std::size_t(o.width) * 4;
    auto build = [&](uint32_t top, uint32_t rows) {
        std::vector<uint8_t> pixels;
        pixels.reserve((kTitleRows + rows + kStatusRows) * rowBytes);
        pixels.insert(pixels.end(), first.rgba.data(), first.rgba.data() + kTitleRows * rowBytes);
        for (uint32_t y = 0; y < rows; ++y)
            pixels.insert(pixels.end(), pageRow(top + y), pageRow(top + y) + rowBytes);
        const uint8_t* status = first.rgba.data() + std::size_t(first.height - kStatusRows) * rowBytes;
        pixels.insert(pixels.end(), status, status + kStatusRows * rowBytes);
        return pixels;
    };
    o.pixels = build(uint32_t(i) * kScrollStep, body);
    if (i == count - 1) {
        Output whole = o;
        whole.height = kTitleRows + uint32_t(i) * kScrollStep + body + kStatusRows;
        whole.pixels = build(0, uint32_t(i) * kScrollStep + body);
        writeOutput(folder + "/expected.png", whole);
    }
    return o;
}

// Icon `i`: a shaded disc on a plain ground, in one of eight formats that
// follow each other, at one of seven sizes.
Output icon(int i)
{
    static const uint32_t sizes[] = {16, 24, 32, 48, 64, 128, 256};
    Lcg rng{uint32_t(i) * 2654435761u + 11};
    Output o;
    o.width = o.height = sizes[rng.next() % 7];
    const int kind = i % 8;
    const uint32_t hue = rng.next() % 256;
    struct Kind { int type, depth; } kinds[] = {{3, 4}, {0, 8}, {2, 8}, {6, 8}, {6, 16}, {3, 8}, {0, 16}, {4, 8}};
    o.type = kinds[kind].type;
    o.depth = kinds[kind].depth;
    const int channels = o.type == 0 || o.type == 3 ? 1 : o.type == 4 ? 2 : o.type == 2 ? 3 : 4;
    const int bytes = o.depth / 8;
    if (o.type == 3) {
        const int entries = 1 << o.depth;
        for (int k = 0; k < entries; ++k)
            o.palette.push_back(png_color{uint8_t(k * 255 / (entries - 1)), uint8_t(hue ^ (k * 37)), uint8_t(255 - k * 7)});
        if (kind == 5)
            for (int k = 0; k < 16; ++k)
                o.alphas.push_back(uint8_t(k * 17));
    }
    const std::size_t rowBytes = (std::size_t(o.width) * channels * o.depth + 7) / 8;
    o.pixels.assign(rowBytes * o.height, 0);
    const double half = o.width / 2.0;
    for (uint32_t y = 0; y < o.height; ++y)
        for (uint32_t x = 0; x < o.width; ++x) {
            const double dx = (x + 0.5 - half) / half, dy = (y + 0.5 - half) / half;
            const double d = std::sqrt(dx * dx + dy * dy);
            const double inside = std::min(1.0, std::max(0.0, (0.9 - d) * half));
            const double shade = 0.5 + 0.5 * (-dx - dy) / 2;
            uint32_t v[4] = {uint32_t(65535 * shade * inside), uint32_t(hue * 257 * inside),
                             uint32_t(65535 * (1 - shade)), uint32_t(65535 * inside)};
            if (o.type == 0 || o.type == 4)
                v[1] = uint32_t(65535 * (0.2 + 0.8 * shade));
            uint8_t* p = o.pixels.data() + y * rowBytes;
            if (o.type == 3) {
                const unsigned index = unsigned(shade * inside * ((1 << o.depth) - 1) + 0.5);
                p[x * o.depth / 8] |= uint8_t(index << (8 - o.depth - x * o.depth % 8));
                continue;
            }
            const uint32_t* from = o.type == 0 || o.type == 4 ? v + 1 : v;
            for (int c = 0; c < channels; ++c) {
                const uint32_t value = c == channels - 1 && (o.type & 4) ? v[3] : from[c];
                uint8_t* s = p + (std::size_t(x) * channels + c) * bytes;
                if (bytes == 2) {
                    s[0] = uint8_t(value >> 8);
                    s[1] = uint8_t(value);
                } else {
                    s[0] = uint8_t(value >> 8);
                }
            }
        }
    return o;
}

struct Rgba16 {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bytes; // 8 a pixel, big-endian samples
};

Rgba16 readRgba16(const std::string& path)
{
    Rgba16 p;
    p.bytes = readRgbaRows(path, 16, &p.width, &p.height);
    return p;
}

int holds(const std::string& out, int argc, char** argv)
{
    const Rgba16 o = readRgba16(out);
    int held = 0;
    uint64_t top = 0;
    for (int i = 0; i < argc; ++i) {
        const Rgba16 in = readRgba16(argv[i]);
        bool same = in.width <= o.width && top + in.height <= o.height;
        for (uint32_t y = 0; same && y < in.height; ++y)
            same = std::memcmp(o.bytes.data() + (top + y) * o.width * 8, in.bytes.data() + std::size_t(y) * in.width * 8,
                               std::size_t(in.width) * 8) == 0;
        held += same ? 1 : 0;
        top += in.height;
    }
    std::printf("%d of %d\n", held, argc);
    return 0;
}

int make(const std::string& kind, const std::string& folder, int count, int argc, char** argv)
{
    if ((argc < 1 && kind != "icons") || count < 1)
        return 2;
    std::vector<Picture> cache(argc);
    auto source = [&](int i) -> const Picture& {
        Picture& p = cache[i % argc];
        if (p.rgba.empty())
            p = readRgba(argv[i % argc]);
        return p;
    };
    char name[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "/%s-%04d.png", kind.c_str(), i);
        const std::string path = folder + name;
        if (fileSize(path) > 0)
            continue;
        Output o;
        if (kind == "icons") {
            o = icon(i);
        } else if (kind == "labels") {
            // Text from the editor pages: a strip of code one or two lines high.
            const Picture& p = source(i);
            Lcg rng{uint32_t(i) * 7919u + 1};
            o.width = 300;
            o.height = 40;
            const uint32_t x = 312 + rng.next() % 700;
            const uint32_t y = 45 + rng.next() % 800;
            o.pixels = cut(p, x, y, o.width, o.height, 3);
        } else if (kind == "photos") {
            // A plasma frame scaled up smoothly to 16 bits, with sensor-like noise.
            const Picture& p = source(i);
            Lcg rng{uint32_t(i) * 104729u + 7};
            o.width = 4000;
            o.height = 3000;
            o.depth = 16;
            o.pixels.resize(std::size_t(o.width) * o.height * 6);
            uint8_t* out = o.pixels.data();
            for (uint32_t y = 0; y < o.height; ++y) {
                const double fy = (y + 0.5) * p.height / o.height - 0.5;
                const uint32_t y0 = fy < 0 ? 0 : std::min<uint32_t>(uint32_t(fy), p.height - 2);
                const double wy = std::min(1.0, std::max(0.0, fy - y0));
                for (uint32_t x = 0; x < o.width; ++x) {
                    const double fx = (x + 0.5) * p.width / o.width - 0.5;
                    const uint32_t x0 = fx < 0 ? 0 : std::min<uint32_t>(uint32_t(fx), p.width - 2);
                    const double wx = std::min(1.0, std::max(0.0, fx - x0));
                    for (int c = 0; c < 3; ++c) {
                        auto at = [&](uint32_t xx, uint32_t yy) {
                            return double(p.rgba[(std::size_t(yy) * p.width + xx) * 4 + c]);
                        };
                        const double v = (at(x0, y0) * (1 - wx) + at(x0 + 1, y0) * wx) * (1 - wy) +
                                         (at(x0, y0 + 1) * (1 - wx) + at(x0 + 1, y0 + 1) * wx) * wy;
                        const int noise = int(rng.next() >> 24) - 128 + int(rng.next() >> 24) - 128;
                        const int value = std::min(65535, std::max(0, int(v * 257.0) + noise * 2));
                        *out++ = uint8_t(value >> 8);
                        *out++ = uint8_t(value);
                    }
                }
            }
        } else if (kind == "palette") {
            // Every file shares one palette: a 6x6x6 colour cube and 40 greys.
            const Picture& p = source(i);
            o.width = p.width;
            o.height = p.height;
            o.type = PNG_COLOR_TYPE_PALETTE;
            for (int k = 0; k < 216; ++k)
                o.palette.push_back(png_color{uint8_t(k / 36 * 51), uint8_t(k / 6 % 6 * 51), uint8_t(k % 6 * 51)});
            for (int k = 0; k < 40; ++k) {
                const uint8_t g = uint8_t(3 + k * 252 / 39);
                o.palette.push_back(png_color{g, g, g});
            }
            o.pixels.resize(std::size_t(o.width) * o.height);
            for (std::size_t k = 0; k < o.pixels.size(); ++k) {
                const uint8_t* px = p.rgba.data() + k * 4;
                const int r = px[0], g = px[1], b = px[2];
                if (std::abs(r - g) < 8 && std::abs(g - b) < 8) {
                    o.pixels[k] = uint8_t(216 + std::min(39, ((r + g + b) / 3 - 3 + 3) * 39 / 252));
                } else {
                    o.pixels[k] = uint8_t((r + 25) / 51 * 36 + (g + 25) / 51 * 6 + (b + 25) / 51);
                }
            }
        } else if (kind == "interlaced") {
            const Picture& p = source(i);
            Lcg rng{uint32_t(i) * 31337u + 3};
            o.width = 1024;
            o.height = 768;
            o.type = PNG_COLOR_TYPE_RGB_ALPHA;
            o.interlace = PNG_INTERLACE_ADAM7;
            o.pixels = cut(p, rng.next() % (p.width - 1024), rng.next() % (p.height - 768), 1024, 768, 4);
        } else if (kind == "overlap") {
            o = scrolledShot(argc, source, i, count, folder);
        } else {
            return 2;
        }
        writeOutput(path, o);
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

uint32_t sumHeights(int argc, char** argv)
{
    uint32_t total = 0;
    for (int i = 0; i < argc; ++i) {
        Reader r(argv[i]);
        if (setjmp(png_jmpbuf(r.png)))
            throw std::runtime_error(std::string("cannot read ") + argv[i]);
        png_read_info(r.png, r.info);
        total += png_get_image_height(r.png, r.info);
    }
    return total;
}

// Same-format inputs only: the point is the cost of decoding and encoding.
int libpngJoin(const std::string& out, int argc, char** argv)
{
    const uint32_t height = sumHeights(argc, argv);
    Writer w(out);
    if (setjmp(png_jmpbuf(w.png))) {
        std::fprintf(stderr, "libpng write error\n");
        return 1;
    }
    for (int i = 0; i < argc; ++i) {
        Reader r(argv[i]);
        if (setjmp(png_jmpbuf(r.png))) {
            std::fprintf(stderr, "libpng read error\n");
            return 1;
        }
        const Decoded d = decode(r);
        if (i == 0) {
            copyHeader(r, w, height);
            png_write_info(w.png, w.info);
        }
        for (uint32_t y = 0; y < d.height; ++y)
            png_write_row(w.png, const_cast<png_bytep>(d.pixels.data() + std::size_t(y) * d.rowBytes));
    }
    png_write_end(w.png, nullptr);
    return 0;
}

int streamJoin(unsigned threads, const std::string& out, int argc, char** argv)
{
    std::FILE* file = std::fopen(out.c_str(), "wb");
    if (!file)
        return 1;
    std::unique_ptr<quorvel::PngStreamEncoder> encoder;
    for (int i = 0; i < argc; ++i) {
        Reader r(argv[i]);
        if (setjmp(png_jmpbuf(r.png))) {
            std::fprintf(stderr, "libpng read error\n");
            return 1;
        }
        const Decoded d = decode(r);
        if (!encoder) {
            quorvel::PngStreamEncoder::Settings s;
            png_uint_32 width, h;
            png_get_IHDR(r.png, r.info, &width, &h, &s.header.bitDepth, &s.header.colourType, nullptr, nullptr,
                         nullptr);
            s.header.width = width;
            s.threads = threads;
            encoder = std::make_unique<quorvel::PngStreamEncoder>(file, s);
        }
        if (!encoder->addRows(d.pixels.data(), d.height, d.rowBytes)) {
            std::fprintf(stderr, "%s\n", encoder->error().c_str());
            return 1;
        }
    }
    const bool ok = encoder && encoder->finish();
    if (!ok && encoder)
        std::fprintf(stderr, "%s\n", encoder->error().c_str());
    encoder.reset();
    return std::fclose(file) == 0 && ok ? 0 : 1;
}

} // namespace

// The IDAT payloads of one file inflated and thrown away; false when they do not inflate.
bool inflateOne(const char* path)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::vector<uint8_t> z;
    uint8_t head[8];
    bool ok = std::fread(head, 1, 8, f) == 8;
    while (ok && std::fread(head, 1, 8, f) == 8) {
        const uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
        if (std::memcmp(head + 4, "IDAT", 4) == 0) {
            const std::size_t at = z.size();
            z.resize(at + length);
            ok = std::fread(z.data() + at, 1, length, f) == length && std::fseek(f, 4, SEEK_CUR) == 0;
        } else {
            ok = std::fseek(f, long(length) + 4, SEEK_CUR) == 0;
        }
    }
    std::fclose(f);
    z_stream s{};
    if (!ok || inflateInit(&s) != Z_OK)
        return false;
    std::vector<uint8_t> out(1 << 18);
    s.next_in = z.data();
    s.avail_in = uInt(z.size());
    int ret = Z_OK;
    while (ret == Z_OK) {
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        ret = inflate(&s, Z_NO_FLUSH);
    }
    inflateEnd(&s);
    return ret == Z_STREAM_END;
}

int idatBytes(int argc, char** argv)
{
    unsigned long long sum = 0;
    for (int i = 0; i < argc; ++i) {
        std::FILE* f = std::fopen(argv[i], "rb");
        uint8_t head[8];
        bool ok = f && std::fread(head, 1, 8, f) == 8;
        while (ok && std::fread(head, 1, 8, f) == 8) {
            const uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
            if (std::memcmp(head + 4, "IDAT", 4) == 0)
                sum += length;
            ok = std::fseek(f, long(length) + 4, SEEK_CUR) == 0;
        }
        if (f)
            std::fclose(f);
    }
    std::printf("%llu\n", sum);
    return 0;
}

int inflateAll(unsigned threads, int argc, char** argv)
{
    std::vector<std::thread> pool;
    std::atomic<int> next{0}, failed{0};
    for (unsigned t = 0; t < std::max(1u, threads); ++t)
        pool.emplace_back([&] {
            for (int i; (i = next++) < argc;)
                if (!inflateOne(argv[i]))
                    ++failed;
        });
    for (std::thread& t : pool)
        t.join();
    return failed ? 1 : 0;
}

int main(int argc, char** argv)
{
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "digest" && argc > 2)
            return digest(argc - 2, argv + 2);
        if (command == "digest-all" && argc > 2)
            return digest(argc - 2, argv + 2, true);
        if (command == "libpng" && argc == 4)
            return reencode(argv[2], argv[3]);
        if (command == "libpng-join" && argc > 3)
            return libpngJoin(argv[2], argc - 3, argv + 3);
        if (command == "make" && argc > 4)
            return make(argv[2], argv[3], std::atoi(argv[4]), argc - 5, argv + 5);
        if (command == "inflate" && argc > 3)
            return inflateAll(unsigned(std::atoi(argv[2])), argc - 3, argv + 3);
        if (command == "idat" && argc > 2)
            return idatBytes(argc - 2, argv + 2);
        if (command == "holds" && argc > 3)
            return holds(argv[2], argc - 3, argv + 3);
        if (command == "stream-join" && argc > 4)
            return streamJoin(unsigned(std::atoi(argv[2])), argv[3], argc - 4, argv + 4);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pngtool: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: pngtool digest FILE... | digest-all FILE... | libpng IN OUT | libpng-join OUT IN... | "
                         "stream-join THREADS OUT IN... | inflate THREADS IN... | idat IN... | make KIND FOLDER COUNT SOURCE... | holds OUT IN...\n");
    return 2;
}
