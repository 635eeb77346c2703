#include "tests/fuzz/join_check.h"

#include "join/join.h"
#include "tests/support/png_fixtures.h"

#include <lodepng.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace quorvel::fuzz {

namespace {

using test::Image;

// Beyond this a file of at most kMaxInputBytes cannot hold enough compressed
// data (deflate expands at most 1032:1), so the oracle need not try.
constexpr uint64_t kMaxDecodedBytes = 128ull * 1024 * 1024;
constexpr uint32_t kWidth = 5;
constexpr uint64_t kRowLimit = 1000000;

struct Workspace {
    test::TempDir dir;
    std::string top, middle, bottom, output;
    Image topImage, bottomImage;

    Workspace()
        : top(dir.file("top.png")), middle(dir.file("middle.png")), bottom(dir.file("bottom.png")),
          output(dir.file("out.png")),
          topImage(test::makeImage(kWidth, 3, 8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 11)),
          bottomImage(test::makeImage(kWidth, 2, 8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 12))
    {
        test::writePng(top, topImage);
        test::writePng(bottom, bottomImage);
    }
};

Workspace& workspace()
{
    static Workspace w;
    return w;
}

int channelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

// A libpng decode of the whole file with no transformation, reading to IEND:
// the rows an entry must contribute when it is placed.
struct Decoded {
    bool ok = false;
    bool tooLarge = false;
    char error[256] = {};
    PngHeader header;
    std::size_t rowBytes = 0;
    std::vector<uint8_t> pixels; // rowBytes * header.height
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

[[noreturn]] void onError(png_structp png, png_const_charp msg)
{
    auto* d = static_cast<Decoded*>(png_get_error_ptr(png));
    std::snprintf(d->error, sizeof d->error, "%s", msg ? msg : "error");
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep out, png_size_t n)
{
    auto* d = static_cast<Decoded*>(png_get_io_ptr(png));
    if (n > d->size - d->pos)
        png_error(png, "Read Error");
    std::memcpy(out, d->data + d->pos, n);
    d->pos += n;
}

// All state lives in *d so that nothing with a destructor sits in a frame
// that libpng jumps across.
void decodeWithLibpng(Decoded* d)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d, onError, onWarning);
    if (!png)
        return;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        d->pixels.clear();
        return;
    }
    png_set_read_fn(png, d, readFromMemory);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    png_get_IHDR(png, info, &w, &h, &d->header.bitDepth, &d->header.colourType, &d->header.interlace,
                 nullptr, nullptr);
    d->header.width = w;
    d->header.height = h;
    d->rowBytes = png_get_rowbytes(png, info);
    if (d->header.interlace != PNG_INTERLACE_NONE) {
        if (uint64_t(h) * d->rowBytes > kMaxDecodedBytes) {
            d->tooLarge = true;
            png_destroy_read_struct(&png, &info, nullptr);
            return;
        }
        d->pixels.assign(std::size_t(h) * d->rowBytes, 0);
        const int passes = png_set_interlace_handling(png);
        for (int p = 0; p < passes; ++p)
            for (png_uint_32 r = 0; r < h; ++r)
                png_read_row(png, d->pixels.data() + std::size_t(r) * d->rowBytes, nullptr);
    } else {
        // Grown row by row: the data, not the header's claim, bounds the memory.
        for (png_uint_32 r = 0; r < h; ++r) {
            d->pixels.resize(std::size_t(r + 1) * d->rowBytes);
            png_read_row(png, d->pixels.data() + std::size_t(r) * d->rowBytes, nullptr);
        }
    }
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    d->ok = true;
}

// A row in the output's format: bits beyond the entry's width cleared, then
// cut or padded with zero bytes to the output row length.
std::vector<uint8_t> asOutputRow(const uint8_t* row, std::size_t rowBytes, const PngHeader& entry,
                                 std::size_t outBytes)
{
    std::vector<uint8_t> stored(row, row + rowBytes);
    const uint64_t usedBits = uint64_t(entry.width) * channelsOf(entry.colourType) * entry.bitDepth;
    if (usedBits % 8 != 0 && !stored.empty())
        stored.back() &= uint8_t(0xFF << (8 - usedBits % 8));
    stored.resize(outBytes, 0);
    return stored;
}

// lodepng packs rows below 8 bits per pixel without padding; this takes row r
// out of that bit stream in PNG's padded layout.
std::vector<uint8_t> lodepngRow(const std::vector<unsigned char>& raw, uint32_t r, uint64_t rowBits,
                                std::size_t rowBytes)
{
    std::vector<uint8_t> row(rowBytes, 0);
    const uint64_t start = uint64_t(r) * rowBits;
    for (uint64_t b = 0; b < rowBits; ++b) {
        const uint64_t at = start + b;
        if (raw[at / 8] & (0x80 >> (at % 8)))
            row[b / 8] |= uint8_t(0x80 >> (b % 8));
    }
    return row;
}

// Checks the libpng oracle itself against lodepng, when lodepng accepts the
// file too (it is stricter about ancillary CRCs, so it may not).
std::string crossCheck(const Decoded& d, const uint8_t* data, std::size_t size)
{
    lodepng::State state;
    state.decoder.color_convert = 0;
    std::vector<unsigned char> raw;
    unsigned w = 0, h = 0;
    if (lodepng::decode(raw, w, h, state, data, size) != 0)
        return "";
    const LodePNGColorMode& mode = state.info_png.color;
    if (w != d.header.width || h != d.header.height || int(mode.colortype) != d.header.colourType ||
        int(mode.bitdepth) != d.header.bitDepth)
        return "libpng and lodepng disagree on the header of the middle entry";
    const uint64_t rowBits = uint64_t(w) * channelsOf(d.header.colourType) * d.header.bitDepth;
    for (uint32_t r = 0; r < h; ++r) {
        const std::vector<uint8_t> row = lodepngRow(raw, r, rowBits, d.rowBytes);
        if (std::memcmp(row.data(), d.pixels.data() + std::size_t(r) * d.rowBytes, d.rowBytes) != 0)
            return "libpng and lodepng disagree on row " + std::to_string(r) + " of the middle entry";
    }
    return "";
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Signature, IHDR, one or more IDAT, one IEND, and nothing after it.
std::string checkChunks(const std::vector<uint8_t>& file)
{
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0)
        return "output lacks the PNG signature";
    std::vector<std::string> names;
    std::size_t pos = 8;
    while (pos < file.size()) {
        if (file.size() - pos < 12)
            return "output ends inside a chunk header";
        const uint32_t length = be32(&file[pos]);
        if (length > file.size() - pos - 12)
            return "output chunk runs past the end of the file";
        names.emplace_back(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        pos += 12 + std::size_t(length);
        if (names.back() == "IEND")
            break;
    }
    if (pos != file.size())
        return "bytes follow IEND in the output";
    std::string list;
    for (const auto& n : names)
        list += n + " ";
    if (names.size() < 3 || names.front() != "IHDR" || names.back() != "IEND")
        return "output chunks out of order: " + list;
    for (std::size_t i = 1; i + 1 < names.size(); ++i)
        if (names[i] != "IDAT")
            return "output carries a chunk other than IDAT: " + list;
    return "";
}

std::string checkDirectory(const Workspace& ws, bool written)
{
    std::vector<std::string> expected = {"bottom.png", "middle.png", "top.png"};
    if (written)
        expected.push_back("out.png");
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> found = ws.dir.entries();
    if (found == expected)
        return "";
    std::string list;
    for (const auto& n : found)
        list += n + " ";
    return "unexpected files in the output folder: " + list;
}

std::string judge(const uint8_t* data, std::size_t size)
{
    Workspace& ws = workspace();
    test::writeFile(ws.middle, std::vector<uint8_t>(data, data + size));

    auto middle = std::make_unique<Decoded>();
    middle->data = data;
    middle->size = size;
    decodeWithLibpng(middle.get());
    if (middle->ok) {
        const std::string disagreement = crossCheck(*middle, data, size);
        if (!disagreement.empty())
            return disagreement;
    }

    JoinOptions options;
    options.threads = 2;
    const JoinResult result = joinPngs({ws.top, ws.middle, ws.bottom}, ws.output, options);

    const uint64_t topRows = ws.topImage.rows.size(), bottomRows = ws.bottomImage.rows.size();
    const uint64_t middleRows = middle->ok ? middle->header.height : 0;
    const uint64_t total = topRows + middleRows + bottomRows;

    if (std::string problem = checkDirectory(ws, result.written()); !problem.empty())
        return problem;
    if (result.entries.size() != 3)
        return "the result lists " + std::to_string(result.entries.size()) + " entries, not 3";

    if (!result.written()) {
        if (result.message.empty())
            return "nothing written and no message";
        if (result.status == JoinStatus::TooManyRows && total > kRowLimit)
            return "";
        // An allocation sized by a damaged header may fail; that ends the join.
        if (result.status == JoinStatus::ReadFailed && !middle->ok)
            return "";
        return "nothing written (" + result.message + ") though the middle entry " +
               (middle->ok ? "decodes" : "fails: " + std::string(middle->error)) + " and " +
               std::to_string(total) + " rows are due";
    }
    if (total > kRowLimit)
        return "written with " + std::to_string(total) + " rows";
    if (!result.entries[0].placed || !result.entries[2].placed)
        return "a valid outer entry was left out";
    if (result.entries[1].placed != middle->ok)
        return std::string("the middle entry was ") + (result.entries[1].placed ? "placed" : "left out") +
               " but libpng " + (middle->ok ? "decodes it" : "fails on it: " + std::string(middle->error));
    if (!middle->ok && result.entries[1].reason.empty())
        return "the middle entry was left out without a reason";
    if (result.rowsWritten != total || result.entries[1].rows != middleRows)
        return "rows written " + std::to_string(result.rowsWritten) + ", expected " + std::to_string(total);
    if (result.header.width != kWidth || result.header.height != total || result.header.bitDepth != 8 ||
        result.header.colourType != PNG_COLOR_TYPE_RGB_ALPHA || result.header.interlace != 0)
        return "the reported output header is not the top entry's";

    const std::vector<uint8_t> file = test::readFile(ws.output);
    std::remove(ws.output.c_str());
    if (result.bytesWritten != file.size())
        return "bytesWritten " + std::to_string(result.bytesWritten) + " but the file has " +
               std::to_string(file.size());
    if (std::string problem = checkChunks(file); !problem.empty())
        return problem;

    lodepng::State state;
    state.decoder.color_convert = 0;
    std::vector<unsigned char> raw;
    unsigned w = 0, h = 0;
    if (unsigned error = lodepng::decode(raw, w, h, state, file.data(), file.size()); error != 0)
        return std::string("lodepng cannot decode the output: ") + lodepng_error_text(error);
    if (w != kWidth || h != total || state.info_png.color.colortype != LCT_RGBA ||
        state.info_png.color.bitdepth != 8 || state.info_png.interlace_method != 0)
        return "the output header is not the top entry's with the summed height";

    const std::size_t outBytes = kWidth * 4;
    std::vector<uint8_t> expected;
    for (const auto& row : ws.topImage.rows)
        expected.insert(expected.end(), row.begin(), row.end());
    for (uint64_t r = 0; r < middleRows; ++r) {
        const auto row = asOutputRow(middle->pixels.data() + r * middle->rowBytes, middle->rowBytes,
                                     middle->header, outBytes);
        expected.insert(expected.end(), row.begin(), row.end());
    }
    for (const auto& row : ws.bottomImage.rows)
        expected.insert(expected.end(), row.begin(), row.end());
    if (raw.size() != expected.size())
        return "decoded output has " + std::to_string(raw.size()) + " bytes, expected " +
               std::to_string(expected.size());
    for (uint64_t r = 0; r < total; ++r)
        if (std::memcmp(raw.data() + r * outBytes, expected.data() + r * outBytes, outBytes) != 0) {
            std::ostringstream s;
            s << "output row " << r << " differs (top " << topRows << ", middle " << middleRows << " rows)";
            return s.str();
        }
    return "";
}

} // namespace

std::string checkMiddleEntry(const uint8_t* data, std::size_t size)
{
    if (size > kMaxInputBytes)
        return "";
    const std::string problem = judge(data, size);
    // Whatever a failed case left behind must not spoil the next one.
    Workspace& ws = workspace();
    for (const auto& name : ws.dir.entries())
        if (name != "top.png" && name != "middle.png" && name != "bottom.png")
            std::remove(ws.dir.file(name).c_str());
    return problem;
}

} // namespace quorvel::fuzz
