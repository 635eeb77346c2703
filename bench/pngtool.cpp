// Helpers for the benchmark, built by run.sh:
//   pngtool digest FILE...             width, height and a hash of the pixels as 8-bit RGBA rows
//   pngtool libpng IN OUT              IN's stored rows written again with libpng's defaults
//   pngtool libpng-join OUT IN...      a single-threaded libpng join (decode all, libpng writer)
//   pngtool stream-join THREADS OUT IN...  the same join through PngStreamEncoder
#include "join/png_encoder.h"

#include <png.h>

#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Reader {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;

    explicit Reader(const std::string& path)
    {
        file = std::fopen(path.c_str(), "rb");
        if (!file)
            throw std::runtime_error("cannot open " + path);
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info = png_create_info_struct(png);
        png_init_io(png, file);
        // No row limit: the tool must read whatever any peer wrote.
        png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    }
    ~Reader()
    {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
    }
};

struct Writer {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;

    explicit Writer(const std::string& path)
    {
        file = std::fopen(path.c_str(), "wb");
        if (!file)
            throw std::runtime_error("cannot create " + path);
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info = png_create_info_struct(png);
        png_init_io(png, file);
        png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    }
    ~Writer()
    {
        png_destroy_write_struct(&png, &info);
        if (file)
            std::fclose(file);
    }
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

int digest(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i) {
        Reader r(argv[i]);
        if (setjmp(png_jmpbuf(r.png))) {
            std::printf("%s: decode error\n", argv[i]);
            return 1;
        }
        png_read_info(r.png, r.info);
        png_set_expand(r.png);
        png_set_strip_16(r.png);
        png_set_gray_to_rgb(r.png);
        png_set_add_alpha(r.png, 0xff, PNG_FILLER_AFTER);
        const int passes = png_set_interlace_handling(r.png);
        png_read_update_info(r.png, r.info);
        const uint32_t width = png_get_image_width(r.png, r.info);
        const uint32_t height = png_get_image_height(r.png, r.info);
        if (passes != 1) {
            std::printf("%s: interlaced, not compared\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> row(png_get_rowbytes(r.png, r.info));
        uint64_t hash = 1469598103934665603ull; // FNV-1a over every row
        for (uint32_t y = 0; y < height; ++y) {
            png_read_row(r.png, row.data(), nullptr);
            for (uint8_t b : row)
                hash = (hash ^ b) * 1099511628211ull;
        }
        std::printf("%ux%u rgba8 %016llx\n", width, height, static_cast<unsigned long long>(hash));
    }
    return 0;
}

// Reads the header and PLTE/tRNS of `r`, for writing the same format.
void copyHeader(Reader& r, Writer& w, uint32_t height)
{
    png_uint_32 width, h;
    int depth, type, interlace;
    png_get_IHDR(r.png, r.info, &width, &h, &depth, &type, &interlace, nullptr, nullptr);
    png_set_IHDR(w.png, w.info, width, height, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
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

int reencode(const std::string& in, const std::string& out)
{
    Reader r(in);
    Writer w(out);
    if (setjmp(png_jmpbuf(r.png)) || setjmp(png_jmpbuf(w.png))) {
        std::fprintf(stderr, "libpng error\n");
        return 1;
    }
    png_read_info(r.png, r.info);
    const uint32_t height = png_get_image_height(r.png, r.info);
    copyHeader(r, w, height);
    png_write_info(w.png, w.info);
    std::vector<uint8_t> row(png_get_rowbytes(r.png, r.info));
    for (uint32_t y = 0; y < height; ++y) {
        png_read_row(r.png, row.data(), nullptr);
        png_write_row(w.png, row.data());
    }
    png_write_end(w.png, nullptr);
    std::fclose(w.file);
    w.file = nullptr;
    std::printf("%ld\n", fileSize(out));
    return 0;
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

int main(int argc, char** argv)
{
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "digest" && argc > 2)
            return digest(argc - 2, argv + 2);
        if (command == "libpng" && argc == 4)
            return reencode(argv[2], argv[3]);
        if (command == "libpng-join" && argc > 3)
            return libpngJoin(argv[2], argc - 3, argv + 3);
        if (command == "stream-join" && argc > 4)
            return streamJoin(unsigned(std::atoi(argv[2])), argv[3], argc - 4, argv + 4);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pngtool: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: pngtool digest FILE... | libpng IN OUT | libpng-join OUT IN... | "
                         "stream-join THREADS OUT IN...\n");
    return 2;
}
