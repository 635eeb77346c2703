/*
 * Checks one fuzzed byte string against a join property. The bytes are written as a file and
 * joined twice: between two fixed valid images, then on top of one. An oracle decodes the bytes
 * with libpng and, when lodepng also accepts them, checks that decode against lodepng's. judgeJoin
 * then predicts which entries are placed, the output header, PLTE and tRNS, the row count and
 * every row's bytes or colours, and compares these with the JoinResult and the written file. One
 * Workspace, built on first use, serves every input, and checkJoinProperty clears out whatever a
 * run added so the next run starts from the three input files.
 */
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
#include <vector>

namespace quorvel::fuzz {

namespace {

using test::copiedRow;
using test::expectedRow;
using test::Image;
using test::unpackedRow;

// Beyond this a file of at most kMaxInputBytes cannot hold enough compressed
// data (deflate expands at most 1032:1), so the oracle need not try.
constexpr uint64_t kMaxDecodedBytes = 128ull * 1024 * 1024;
constexpr uint32_t kWidth = 5;
// When the rows due exceed this, the oracle accepts a TooManyRows failure and rejects any output
// that was written.
constexpr uint64_t kRowLimit = 1000000;

// middle is the fuzzed entry's file and is rewritten for each input; top (3 rows) and bottom (2
// rows) are 8-bit RGBA images of width kWidth.
struct Workspace {
    test::TempDir dir;
    std::string top, middle, bottom, output;
    Image topImage, bottomImage;

    // Only top and bottom are written here; middle and the output appear later, during judge.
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
    // A function-local static is built on the first call and then shared by every input in the
    // process, so the two valid images are written only once.
    static Workspace w;
    return w;
}

// A libpng decode of the whole file with no transformation, reading to IEND:
// the rows an entry must contribute when it is placed.
struct Decoded {
    bool headerOk = false; // png_read_info got through: the entry can give the output its format
    bool ok = false;       // the whole file decodes
    // Set when an interlaced image would need more than kMaxDecodedBytes; ok then stays false.
    bool tooLarge = false;
    // Holds libpng's error message, written by onError and cut to 255 characters.
    char error[256] = {};
    PngHeader header;
    std::size_t rowBytes = 0;
    std::vector<uint8_t> pixels; // rowBytes * header.height
    std::vector<uint8_t> palette, transparency;
    // The in-memory file that readFromMemory serves; pos is the next unread byte and never passes
    // size.
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

// Saves the message in the Decoded registered as the error pointer, then jumps back to the setjmp
// in decodeWithLibpng. It never returns to libpng.
[[noreturn]] void onError(png_structp png, png_const_charp msg)
{
    auto* d = static_cast<Decoded*>(png_get_error_ptr(png));
    std::snprintf(d->error, sizeof d->error, "%s", msg ? msg : "error");
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors change the verdict.
void onWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep out, png_size_t n)
{
    auto* d = static_cast<Decoded*>(png_get_io_ptr(png));
    // A request past the end becomes a libpng error, so a truncated file fails the same way a
    // corrupt one does. Because pos never exceeds size, the subtraction cannot wrap.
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
    // Every later libpng error lands here. The pixels are cleared so a partial decode leaves no
    // rows, and ok stays false. If the error came after png_read_info, headerOk is already true.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        d->pixels.clear();
        return;
    }
    png_set_read_fn(png, d, readFromMemory);
    // The join leaves out an entry with a bad CRC in any chunk, ancillary ones too.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    png_get_IHDR(png, info, &w, &h, &d->header.bitDepth, &d->header.colourType, &d->header.interlace,
                 nullptr, nullptr);
    d->header.width = w;
    d->header.height = h;
    // For example, width 5 in 8-bit RGBA gives 20 bytes per row.
    d->rowBytes = png_get_rowbytes(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    // A suggested palette in a truecolour image is not carried over.
    if (d->header.colourType == PNG_COLOR_TYPE_PALETTE && (png_get_PLTE(png, info, &colours, &count) & PNG_INFO_PLTE))
        for (int i = 0; i < count; ++i)
            d->palette.insert(d->palette.end(), {colours[i].red, colours[i].green, colours[i].blue});
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p key = nullptr;
    const int type = d->header.colourType;
    if (png_get_tRNS(png, info, &alpha, &alphaCount, &key) & PNG_INFO_tRNS) {
        // Palette alpha values are kept as they stand, one byte per entry.
        if (type == PNG_COLOR_TYPE_PALETTE && alpha) {
            d->transparency.assign(alpha, alpha + alphaCount);
        } else if ((type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_RGB) && key) {
            // A colour key beyond the bit depth matches no pixel and is not carried.
            const std::vector<png_uint_16> used = type == PNG_COLOR_TYPE_GRAY
                                                      ? std::vector<png_uint_16>{key->gray}
                                                      : std::vector<png_uint_16>{key->red, key->green, key->blue};
            // The key must fit the bit depth: at depth 4, values up to 15 fit, so a gray key of 16
            // stores nothing. For RGB, one sample out of range drops all three. Stored values are
            // written as two big-endian bytes each.
            bool fits = true;
            for (png_uint_16 v : used)
                fits = fits && v <= (1u << d->header.bitDepth) - 1;
            for (png_uint_16 v : used)
                if (fits)
                    d->transparency.insert(d->transparency.end(), {uint8_t(v >> 8), uint8_t(v)});
        }
    }
    // Set only once the header, palette and tRNS have been read, so a failure in the image data
    // leaves it true.
    d->headerOk = true;

    if (d->header.interlace != PNG_INTERLACE_NONE) {
        // Interlaced rows need the whole buffer at once, so the size is checked first. The product
        // is computed in 64 bits so a huge claimed height cannot wrap.
        if (uint64_t(h) * d->rowBytes > kMaxDecodedBytes) {
            d->tooLarge = true;
            png_destroy_read_struct(&png, &info, nullptr);
            return;
        }
        d->pixels.assign(std::size_t(h) * d->rowBytes, 0);
        // libpng returns the number of passes; each pass reads every row into the same buffer, and
        // libpng fills in that pass's pixels.
        const int passes = png_set_interlace_handling(png);
        for (int p = 0; p < passes; ++p)
            for (png_uint_32 r = 0; r < h; ++r)
                png_read_row(png, d->pixels.data() + std::size_t(r) * d->rowBytes, nullptr);
    } else {
        // Grown row by row: the data, not the header's claim, bounds the memory.
        for (png_uint_32 r = 0; r < h; ++r) {
            // A header claiming many rows over little data fails on a read before much memory is
            // taken.
            d->pixels.resize(std::size_t(r + 1) * d->rowBytes);
            png_read_row(png, d->pixels.data() + std::size_t(r) * d->rowBytes, nullptr);
        }
    }
    // Reading through IEND means a fault after the image data, such as a bad CRC, also counts as a
    // failed decode.
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    d->ok = true;
}

// Checks the libpng oracle itself against lodepng, when lodepng accepts the
// file too (it is stricter about ancillary CRCs, so it may not).
std::string crossCheck(const Decoded& d, const uint8_t* data, std::size_t size)
{
    lodepng::State state;
    // With conversion off, lodepng keeps the file's own colour type and bit depth, as the libpng
    // decode does.
    state.decoder.color_convert = 0;
    std::vector<unsigned char> raw;
    unsigned w = 0, h = 0;
    // If lodepng rejects the file there is nothing to compare, so no disagreement is reported.
    if (lodepng::decode(raw, w, h, state, data, size) != 0)
        return "";
    const LodePNGColorMode& mode = state.info_png.color;
    if (w != d.header.width || h != d.header.height || int(mode.colortype) != d.header.colourType ||
        int(mode.bitdepth) != d.header.bitDepth)
        return "libpng and lodepng disagree on the header of the fuzzed entry";
    for (uint32_t r = 0; r < h; ++r) {
        // libpng's row goes through copiedRow with the entry's header as both source and target,
        // and lodepng's through unpackedRow, so the two are compared in one form.
        const std::vector<uint8_t> ours = copiedRow(d.pixels.data() + std::size_t(r) * d.rowBytes, d.header, d.header);
        if (unpackedRow(raw.data(), r, d.header) != ours)
            return "libpng and lodepng disagree on row " + std::to_string(r) + " of the fuzzed entry";
    }
    return "";
}

// Reads a big-endian 32-bit value, the form in which chunk lengths are stored.
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct Chunk {
    std::string name;
    std::vector<uint8_t> data;
};

// Signature, IHDR, PLTE and tRNS for a palette image, one or more IDAT, one
// IEND, and nothing after it.
std::string checkChunks(const std::vector<uint8_t>& file, const std::vector<uint8_t>& palette,
                        const std::vector<uint8_t>& transparency)
{
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0)
        return "output lacks the PNG signature";
    std::vector<Chunk> chunks;
    std::size_t pos = 8;
    // Each chunk is a 4-byte length, a 4-byte name, its data and a 4-byte CRC, hence the 12. CRCs
    // are not checked here.
    while (pos < file.size()) {
        if (file.size() - pos < 12)
            return "output ends inside a chunk header";
        const uint32_t length = be32(&file[pos]);
        // Comparing against the bytes left, minus 12, keeps pos + 12 + length from overflowing.
        if (length > file.size() - pos - 12)
            return "output chunk runs past the end of the file";
        chunks.push_back({std::string(reinterpret_cast<const char*>(&file[pos + 4]), 4),
                          std::vector<uint8_t>(file.begin() + std::ptrdiff_t(pos + 8),
                                               file.begin() + std::ptrdiff_t(pos + 8 + length))});
        pos += 12 + std::size_t(length);
        if (chunks.back().name == "IEND")
            break;
    }
    // Anything after the first IEND fails here. A file with no IEND at all passes this check but
    // fails the IEND check below.
    if (pos != file.size())
        return "bytes follow IEND in the output";
    std::string list;
    for (const auto& c : chunks)
        list += c.name + " ";
    std::size_t i = 0;
    auto next = [&](const char* name) { return i < chunks.size() && chunks[i].name == name; };
    if (!next("IHDR"))
        return "output does not start with IHDR: " + list;
    ++i;
    // PLTE and tRNS must come straight after IHDR, in that order, and carry exactly the header
    // entry's bytes.
    if (!palette.empty()) {
        if (!next("PLTE") || chunks[i].data != palette)
            return "output lacks the header entry's PLTE: " + list;
        ++i;
    }
    if (!transparency.empty()) {
        if (!next("tRNS") || chunks[i].data != transparency)
            return "output lacks the header entry's tRNS: " + list;
        ++i;
    }
    if (!next("IDAT"))
        return "output has no IDAT where expected: " + list;
    while (next("IDAT"))
        ++i;
    // Exactly one IEND, and it must be last; a sequence such as IHDR IDAT tEXt IEND fails here.
    if (!next("IEND") || i + 1 != chunks.size())
        return "output carries other chunks: " + list;
    return "";
}

std::string checkDirectory(const Workspace& ws, bool written)
{
    // The folder may hold only the three inputs, plus out.png when the join wrote it. Because
    // whole vectors are compared, order matters, which is why expected is sorted.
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

// One input of a join as the oracle sees it.
struct Entry {
    bool fuzzed;
    bool decodes;
    PngHeader header;
    std::size_t rowBytes;
    // Points into storage the caller owns (a Decoded's pixels or a flattened image), which must
    // outlive the Entry.
    const uint8_t* pixels;
    Image format; // header, PLTE and tRNS; no rows
};

Image formatOf(const PngHeader& header, const std::vector<uint8_t>& palette, const std::vector<uint8_t>& transparency)
{
    Image format;
    format.header = header;
    format.palette = palette;
    format.transparency = transparency;
    return format;
}

// The Entry keeps a pointer into pixels, so that vector must stay alive as long as the Entry.
Entry validEntry(const Image& image, const std::vector<uint8_t>& pixels)
{
    return {false, true, image.header, rowBytesOf(image.header), pixels.data(),
            formatOf(image.header, image.palette, image.transparency)};
}

std::vector<uint8_t> flatten(const Image& image)
{
    std::vector<uint8_t> out;
    for (const auto& row : image.rows)
        out.insert(out.end(), row.begin(), row.end());
    return out;
}

std::string describe(const Decoded& d)
{
    return d.ok ? "decodes" : d.headerOk ? "has a header but fails: " + std::string(d.error)
                                         : "fails: " + std::string(d.error);
}

// Joins the entries and checks the outcome; the fuzzed file is at `fuzzedAt`.
std::string judgeJoin(const std::vector<std::string>& paths, const std::vector<Entry>& entries,
                      const Decoded& fuzzed, const std::string& where)
{
    Workspace& ws = workspace();
    JoinOptions options;
    options.threads = 2;
    const JoinResult result = joinPngs(paths, ws.output, options);
    const std::string prefix = "fuzzed entry " + where + ": ";

    // The output format: the first entry's header when it reads, otherwise
    // the first entry that decodes.
    const Entry* formatFrom = nullptr;
    const Decoded* formatDecoded = nullptr;
    // Both calls in judge include the valid bottom entry, so the search always finds an entry that
    // decodes and formatFrom is never left null. A valid entry brings no PLTE or tRNS.
    if (entries[0].fuzzed ? fuzzed.headerOk : true) {
        formatFrom = &entries[0];
        formatDecoded = entries[0].fuzzed ? &fuzzed : nullptr;
    } else {
        for (const Entry& e : entries)
            if (e.decodes) {
                formatFrom = &e;
                formatDecoded = e.fuzzed ? &fuzzed : nullptr;
                break;
            }
    }
    PngHeader out = formatFrom->header;
    const std::vector<uint8_t> noBytes;
    const std::vector<uint8_t>& palette = formatDecoded ? formatDecoded->palette : noBytes;
    const std::vector<uint8_t>& transparency = formatDecoded ? formatDecoded->transparency : noBytes;
    // Only entries that decode add rows: in the middle case a decoding fuzzed image of h rows
    // gives 3 + h + 2. The sum is clamped to fit the 32-bit height.
    uint64_t total = 0;
    for (const Entry& e : entries)
        if (e.decodes)
            total += e.header.height;
    out.height = uint32_t(std::min<uint64_t>(total, UINT32_MAX));

    // The folder is checked first, so leftover or missing files are reported even when the join
    // failed.
    if (std::string problem = checkDirectory(ws, result.written()); !problem.empty())
        return prefix + problem;
    if (result.entries.size() != entries.size())
        return prefix + "the result lists " + std::to_string(result.entries.size()) + " entries";

    // A join that writes nothing is accepted in only two cases: too many rows when more than
    // kRowLimit are due, or a read failure when the fuzzed entry does not fully decode.
    if (!result.written()) {
        if (result.message.empty())
            return prefix + "nothing written and no message";
        if (result.status == JoinStatus::TooManyRows && total > kRowLimit)
            return "";
        // An allocation sized by a damaged header may fail; that ends the join.
        if (result.status == JoinStatus::ReadFailed && !fuzzed.ok)
            return "";
        return prefix + "nothing written (" + result.message + ") though the fuzzed entry " + describe(fuzzed) +
               " and " + std::to_string(total) + " rows are due";
    }
    if (total > kRowLimit)
        return prefix + "written with " + std::to_string(total) + " rows";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Placement must match the oracle's full decode. A fuzzed file whose data fail must be
        // left out even when its header set the format on top.
        if (result.entries[i].placed != entries[i].decodes)
            return prefix + "entry " + std::to_string(i) + " was " +
                   (result.entries[i].placed ? "placed" : "left out: " + result.entries[i].reason) +
                   (entries[i].fuzzed ? " but the fuzzed entry " + describe(fuzzed) : std::string(" (valid)"));
        if (!entries[i].decodes && result.entries[i].reason.empty())
            return prefix + "an entry was left out without a reason";
        if (result.entries[i].placed && result.entries[i].rows != entries[i].header.height)
            return prefix + "entry " + std::to_string(i) + " placed with the wrong number of rows";
    }
    if (result.rowsWritten != total)
        return prefix + "rows written " + std::to_string(result.rowsWritten) + ", expected " + std::to_string(total);
    // out.height is the clamped total, so a reported height equals the rows due when these fit in
    // 32 bits.
    if (result.header.width != out.width || result.header.height != out.height ||
        result.header.bitDepth != out.bitDepth || result.header.colourType != out.colourType ||
        result.header.interlace != out.interlace)
        return prefix + "the reported output header is not the expected one";

    const std::vector<uint8_t> file = test::readFile(ws.output);
    // The reported byte count must match the file's size on disk.
    if (result.bytesWritten != file.size())
        return prefix + "bytesWritten " + std::to_string(result.bytesWritten) + " but the file has " +
               std::to_string(file.size());
    if (std::string problem = checkChunks(file, palette, transparency); !problem.empty())
        return prefix + problem;

    lodepng::State state;
    state.decoder.color_convert = 0;
    std::vector<unsigned char> raw;
    unsigned w = 0, h = 0;
    // The raw decode keeps the output's own format; it is used for the byte-for-byte comparison of
    // copied rows.
    if (unsigned error = lodepng::decode(raw, w, h, state, file.data(), file.size()); error != 0)
        return prefix + "lodepng cannot decode the output: " + lodepng_error_text(error);
    if (w != out.width || h != out.height || int(state.info_png.color.colortype) != out.colourType ||
        int(state.info_png.color.bitdepth) != out.bitDepth || int(state.info_png.interlace_method) != out.interlace)
        return prefix + "the output's header is not the expected one";
    std::vector<unsigned char> shown;
    // Decoding to 16-bit RGBA gives 4 values per pixel, 2 bytes each, big-endian. Every row's
    // colours can then be compared whatever its format.
    if (unsigned error = lodepng::decode(shown, w, h, file, LCT_RGBA, 16); error != 0)
        return prefix + "lodepng cannot decode the output to RGBA: " + lodepng_error_text(error);

    // Rows of the output's format travel byte for byte; any other is converted.
    const Image outFormat = formatOf(out, palette, transparency);
    // For width 5 this is 20 values, or 40 bytes, per output row.
    const std::size_t rowValues = std::size_t(out.width) * 4;
    uint32_t r = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (!e.decodes)
            continue;
        // Only rows whose format matches the output's are also checked byte for byte; every row is
        // checked by colour.
        const bool copied = test::sameFormat(e.format, outFormat);
        for (uint32_t k = 0; k < e.header.height; ++k, ++r) {
            const uint8_t* row = e.pixels + std::size_t(k) * e.rowBytes;
            const std::string where = "output row " + std::to_string(r) + " (row " + std::to_string(k) +
                                      " of entry " + std::to_string(i) + ")";
            if (copied && unpackedRow(raw.data(), r, out) != copiedRow(row, e.header, out))
                return prefix + where + " is not its bytes";
            const std::vector<uint16_t> expected = expectedRow(row, e.format, outFormat);
            for (std::size_t v = 0; v < rowValues; ++v) {
                // At width 5, output row 1, value 0 starts at byte (1 × 20 + 0) × 2 = 40.
                const std::size_t at = (std::size_t(r) * rowValues + v) * 2;
                if (uint16_t((shown[at] << 8) | shown[at + 1]) != expected[v])
                    return prefix + where + " shows other colours";
            }
        }
    }
    return "";
}

std::string judge(const uint8_t* data, std::size_t size)
{
    Workspace& ws = workspace();
    // The fuzzed bytes become middle.png, replacing the previous input's file.
    test::writeFile(ws.middle, std::vector<uint8_t>(data, data + size));

    auto fuzzed = std::make_unique<Decoded>();
    fuzzed->data = data;
    fuzzed->size = size;
    decodeWithLibpng(fuzzed.get());
    // A disagreement between the two decoders is reported before any join is run.
    if (fuzzed->ok) {
        const std::string disagreement = crossCheck(*fuzzed, data, size);
        if (!disagreement.empty())
            return disagreement;
    }
    // Points into fuzzed's pixel buffer, which lives until judge returns.
    const Entry f{true, fuzzed->ok, fuzzed->header, fuzzed->rowBytes, fuzzed->pixels.data(),
                  formatOf(fuzzed->header, fuzzed->palette, fuzzed->transparency)};
    // These vectors outlive a and b, which point into them.
    const std::vector<uint8_t> top = flatten(ws.topImage), bottom = flatten(ws.bottomImage);
    const Entry a = validEntry(ws.topImage, top), b = validEntry(ws.bottomImage, bottom);

    // Between two valid images: the output is theirs, the entry cut or padded.
    if (std::string problem = judgeJoin({ws.top, ws.middle, ws.bottom}, {a, f, b}, *fuzzed, "in the middle");
        !problem.empty())
        return problem;
    // The first join's output is removed, so the folder check after the second join sees out.png
    // only if that join wrote it.
    std::remove(ws.output.c_str());
    // On top: its header rules the output even when its data fail.
    return judgeJoin({ws.middle, ws.bottom}, {f, b}, *fuzzed, "on top");
}

} // namespace

std::string checkJoinProperty(const uint8_t* data, std::size_t size)
{
    // Inputs larger than kMaxInputBytes are accepted without being judged.
    if (size > kMaxInputBytes)
        return "";
    const std::string problem = judge(data, size);
    // Whatever a failed case left behind must not spoil the next one.
    Workspace& ws = workspace();
    // Everything but the three inputs is deleted, whether the run passed or failed, so the next
    // run sees a clean folder.
    for (const auto& name : ws.dir.entries())
        if (name != "top.png" && name != "middle.png" && name != "bottom.png")
            std::remove(ws.dir.file(name).c_str());
    return problem;
}

} // namespace quorvel::fuzz
