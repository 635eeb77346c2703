// Entries taken over with their own compressed streams: streams built to be
// awkward, each joined between two ordinary entries and decoded back with
// lodepng; damaged streams, which must never be copied.
#include "join/input/unfilter_rows.h"
#include "join/input/row_unfilter.h"
#include "join/input/row_unfilter.h"
#include "join/join.h"
#include "tests/join/png_check.h"
#include "tests/support/png_fixtures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {
namespace {

// Deflate written by hand with the fixed codes, so that a test decides where
// blocks end and which matches they hold.
class FixedDeflate {
public:
    void begin(bool final)
    {
        put(final ? 1 : 0, 1);
        put(1, 2);
    }
    void literal(uint8_t b)
    {
        if (b < 144)
            code(0x30 + b, 8);
        else
            code(0x190 + (b - 144), 9);
    }
    // A match of 3 to 258 bytes, 1 to 32768 back.
    void match(unsigned length, unsigned distance)
    {
        static const unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        unsigned l = 28;
        while (kLengthBase[l] > length)
            --l;
        const unsigned symbol = 257 + l;
        if (symbol < 280)
            code(symbol - 256, 7);
        else
            code(0xC0 + (symbol - 280), 8);
        put(length - kLengthBase[l], kLengthExtra[l]);
        unsigned d = 0, base = 1, extra = 0;
        for (; d < 30; ++d) {
            extra = d < 4 ? 0 : d / 2 - 1;
            if (distance < base + (1u << extra))
                break;
            base += 1u << extra;
        }
        code(d, 5);
        put(distance - base, extra);
    }
    void end() { code(0, 7); }
    // The zlib stream of `data` written through `write`.
    std::vector<uint8_t> zlib(const std::vector<uint8_t>& data)
    {
        while (m_count)
            put(0, 1);
        std::vector<uint8_t> out{0x78, 0x01};
        out.insert(out.end(), m_out.begin(), m_out.end());
        const uLong a = adler32(1, data.data(), uInt(data.size()));
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(a >> s));
        return out;
    }

private:
    void put(unsigned bits, unsigned n)
    {
        for (unsigned k = 0; k < n; ++k) {
            m_acc |= ((bits >> k) & 1u) << m_count;
            if (++m_count == 8) {
                m_out.push_back(uint8_t(m_acc));
                m_acc = 0;
                m_count = 0;
            }
        }
    }
    void code(unsigned c, unsigned n) // Huffman codes go in from their top bit
    {
        for (unsigned k = n; k-- > 0;)
            put((c >> k) & 1u, 1);
    }
    std::vector<uint8_t> m_out;
    unsigned m_acc = 0, m_count = 0;
};

// Small buffers make many blocks, most of them past the first 32 KiB.
std::vector<uint8_t> zlibOf(const std::vector<uint8_t>& data, int level, int strategy = Z_DEFAULT_STRATEGY)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, 15, 2, strategy), Z_OK);
    std::vector<uint8_t> out(deflateBound(&s, uLong(data.size())));
    s.next_in = const_cast<uint8_t*>(data.data());
    s.avail_in = uInt(data.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

uint8_t paethOf(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The image's rows filtered, row y with filters[y % size] (the first row has zeros above).
std::vector<uint8_t> filtered(const Image& image, const std::vector<int>& filters)
{
    const std::size_t n = image.rows[0].size();
    const unsigned bits = bitsPerPixel(image.header);
    const std::size_t bpp = std::max(1u, bits / 8);
    std::vector<uint8_t> out, zeros(n, 0);
    for (std::size_t y = 0; y < image.rows.size(); ++y) {
        const int f = filters[y % filters.size()];
        const std::vector<uint8_t>& row = image.rows[y];
        const std::vector<uint8_t>& up = y ? image.rows[y - 1] : zeros;
        out.push_back(uint8_t(f));
        for (std::size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
            const int predicted = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paethOf(a, b, c);
            out.push_back(uint8_t(row[i] - predicted));
        }
    }
    return out;
}

// A PNG of `image`'s header and palette holding `stream` as its image data,
// in IDAT chunks of `chunk` bytes.
void writeStream(const std::string& path, const Image& image, const std::vector<uint8_t>& stream,
                 std::size_t chunk = 8192)
{
    std::vector<Chunk> chunks;
    std::vector<uint8_t> ihdr(13);
    const PngHeader& h = image.header;
    for (int k = 0; k < 4; ++k) {
        ihdr[k] = uint8_t(h.width >> (24 - 8 * k));
        ihdr[4 + k] = uint8_t(h.height >> (24 - 8 * k));
    }
    ihdr[8] = uint8_t(h.bitDepth);
    ihdr[9] = uint8_t(h.colourType);
    chunks.push_back({"IHDR", ihdr});
    if (!image.palette.empty())
        chunks.push_back({"PLTE", image.palette});
    if (!image.transparency.empty())
        chunks.push_back({"tRNS", image.transparency});
    for (std::size_t at = 0; at < stream.size(); at += chunk)
        chunks.push_back({"IDAT", std::vector<uint8_t>(stream.begin() + std::ptrdiff_t(at),
                                                        stream.begin() + std::ptrdiff_t(std::min(stream.size(),
                                                                                                 at + chunk)))});
    chunks.push_back({"IEND", {}});
    writeFile(path, composeChunks(chunks));
}

// Filtered bytes of any value 0 to 4 are rows with valid filter types, so a
// test may copy any of them anywhere: here the 258 at `split` repeat those
// 32,768 bytes before, which a match then takes from there.
std::vector<uint8_t> repeatingData(std::size_t size, std::size_t split, unsigned seed)
{
    std::vector<uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = uint8_t((i * 2654435761u + seed * 97u) >> 13) % 5;
    for (std::size_t i = split; i < split + 258; ++i)
        data[i] = data[i - 32768];
    return data;
}

// Two blocks split at `split`, the second opening with a match 32,768 back.
std::vector<uint8_t> splitWithFarMatch(const std::vector<uint8_t>& data, std::size_t split)
{
    FixedDeflate d;
    d.begin(false);
    for (std::size_t i = 0; i < split; ++i)
        d.literal(data[i]);
    d.end();
    d.begin(true);
    d.match(258, 32768);
    for (std::size_t i = split + 258; i < data.size(); ++i)
        d.literal(data[i]);
    d.end();
    return d.zlib(data);
}

std::vector<uint8_t> oneBlock(const std::vector<uint8_t>& data)
{
    FixedDeflate d;
    d.begin(true);
    for (uint8_t b : data)
        d.literal(b);
    d.end();
    return d.zlib(data);
}

constexpr int kRgba = PNG_COLOR_TYPE_RGB_ALPHA;

struct AwkwardCase {
    const char* name;
    int bitDepth, colourType;
    uint32_t width, height;
    // The entry's file; empty: written by libpng.
    std::function<void(const std::string& path, Image& image)> write;
    // How it is taken over: not at all, its blocks from a split past its
    // first row, or every block (its first row looks at no row above).
    enum class Taken { No, Split, Whole } taken;
};
using Taken = AwkwardCase::Taken;

void zlibWith(const std::string& path, Image& image, int level, int strategy, std::size_t chunk = 8192)
{
    writeStream(path, image, zlibOf(filtered(image, {1, 2, 4, 0, 3}), level, strategy), chunk);
}

std::function<void(const std::string&, Image&)> firstRowFilter(int f)
{
    return [f](const std::string& path, Image& image) {
        writeStream(path, image, zlibOf(filtered(image, {f, 4, 1}), 6, Z_DEFAULT_STRATEGY));
    };
}

std::function<void(const std::string&, Image&)> farMatch(int offset)
{
    return [offset](const std::string& path, Image& image) {
        const std::size_t line = image.rows[0].size() + 1;
        const std::size_t split = line + 32768 + std::size_t(offset);
        std::vector<uint8_t> data = repeatingData(line * image.rows.size(), split, 3);
        data[0] = 4; // Paeth: the first row changes in the output

        writeStream(path, image, splitWithFarMatch(data, split));
    };
}

const std::vector<AwkwardCase> kAwkward = {
    {"written_by_libpng", 8, kRgba, 256, 90, nullptr, Taken::Whole},
    {"one_giant_block", 8, kRgba, 256, 90,
     [](const std::string& path, Image& image) { writeStream(path, image, oneBlock(filtered(image, {4}))); }, Taken::No},
    {"only_stored_blocks", 8, kRgba, 256, 90,
     [](const std::string& path, Image& image) { zlibWith(path, image, 0, Z_DEFAULT_STRATEGY); }, Taken::Whole},
    {"fixed_huffman_blocks", 8, kRgba, 256, 90,
     [](const std::string& path, Image& image) { zlibWith(path, image, 6, Z_FIXED); }, Taken::Whole},
    {"idat_of_single_bytes", 8, kRgba, 256, 90,
     [](const std::string& path, Image& image) { zlibWith(path, image, 6, Z_DEFAULT_STRATEGY, 1); }, Taken::Whole},
    {"first_row_none", 8, kRgba, 256, 90, firstRowFilter(0), Taken::Whole},
    {"first_row_sub", 8, kRgba, 256, 90, firstRowFilter(1), Taken::Whole},
    {"first_row_up", 8, kRgba, 256, 90, firstRowFilter(2), Taken::Split},
    {"first_row_average", 8, kRgba, 256, 90, firstRowFilter(3), Taken::Split},
    {"first_row_paeth", 8, kRgba, 256, 90, firstRowFilter(4), Taken::Split},
    // The first row is Paeth-filtered. The match reaches the first byte
    // after it: the split may lie there.
    {"match_32768_back_to_the_second_row", 8, kRgba, 256, 90, farMatch(0), Taken::Split},
    // One byte earlier it would reach into the first row, filtered anew: no split.
    {"match_32768_back_into_the_first_row", 8, kRgba, 256, 90, farMatch(-1), Taken::No},
    {"smaller_than_32_kib", 8, kRgba, 256, 30, nullptr, Taken::No},
    {"palette", 8, PNG_COLOR_TYPE_PALETTE, 1024, 90, nullptr, Taken::Whole},
    {"one_bit_grey", 1, PNG_COLOR_TYPE_GRAY, 8192, 90, nullptr, Taken::Whole},
    {"sixteen_bit", 16, kRgba, 128, 90, nullptr, Taken::Whole},
    // Rows read back through every filter, at 3, 2 and 6 bytes a pixel.
    {"rgb_every_filter", 8, PNG_COLOR_TYPE_RGB, 342, 100,
     [](const std::string& path, Image& image) { zlibWith(path, image, 6, Z_DEFAULT_STRATEGY); }, Taken::Whole},
    {"grey_alpha_every_filter", 8, PNG_COLOR_TYPE_GRAY_ALPHA, 512, 100,
     [](const std::string& path, Image& image) { zlibWith(path, image, 6, Z_DEFAULT_STRATEGY); }, Taken::Whole},
    {"sixteen_bit_rgb_every_filter", 16, PNG_COLOR_TYPE_RGB, 171, 100,
     [](const std::string& path, Image& image) { zlibWith(path, image, 6, Z_DEFAULT_STRATEGY); }, Taken::Whole},
};

void PrintTo(const AwkwardCase& c, std::ostream* os)
{
    *os << c.name;
}

uint64_t imageDataBytes(const std::string& path)
{
    std::vector<Chunk> chunks;
    EXPECT_TRUE(parseChunks(readFile(path), chunks));
    uint64_t sum = 0;
    for (const Chunk& c : chunks)
        sum += c.type == "IDAT" ? c.data.size() : 0;
    return sum;
}

class Awkward : public ::testing::TestWithParam<AwkwardCase> {};

TEST_P(Awkward, JoinsBetweenOthersAndDecodesToItsRows)
{
    const AwkwardCase& c = GetParam();
    TempDir dir;
    // One palette for all three, so that the entry's rows are the output's own.
    Image above = makeImage(c.width, 7, c.bitDepth, c.colourType, 0, 1);
    Image entry = makeImage(c.width, c.height, c.bitDepth, c.colourType, 0, 2);
    Image below = makeImage(c.width, 40, c.bitDepth, c.colourType, 0, 3);
    entry.palette = below.palette = above.palette;
    const std::vector<std::string> paths = {dir.file("above.png"), dir.file("entry.png"), dir.file("below.png")};
    writePng(paths[0], above);
    writePng(paths[2], below);
    if (c.write) {
        c.write(paths[1], entry);
        entry.rows = decodeWithLodepng(paths[1]).rows;
    } else
        writePng(paths[1], entry);

    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        JoinOptions options;
        options.threads = threads;
        const std::string out = dir.file("out" + std::to_string(threads) + ".png");
        const JoinResult result = joinPngs(paths, out, options);
        ASSERT_TRUE(result.written()) << result.message;
        EXPECT_EQ(result.entries[1].carried, c.taken != Taken::No);
        EXPECT_TRUE(isJoinOf(out, above.header, above, {above, entry, below}));
    }
    EXPECT_EQ(readFile(dir.file("out1.png")), readFile(dir.file("out4.png")));
    if (c.taken == Taken::No)
        return;
    // Below the short first image, which is never carried: the entry's own
    // deflate blocks (its stream less the zlib header and Adler-32), all or some.
    const JoinResult pair = joinPngs({paths[0], paths[1]}, dir.file("pair.png"), JoinOptions());
    ASSERT_TRUE(pair.written()) << pair.message;
    ASSERT_FALSE(pair.entries[0].carried);
    const uint64_t deflated = imageDataBytes(paths[1]) - 6;
    if (c.taken == Taken::Whole)
        EXPECT_EQ(pair.bytesCarried, deflated);
    else
        EXPECT_LT(pair.bytesCarried, deflated);
}

INSTANTIATE_TEST_SUITE_P(Streams, Awkward, ::testing::ValuesIn(kAwkward),
                         [](const ::testing::TestParamInfo<AwkwardCase>& info) {
                             return std::string(info.param.name);
                         });

// A stream that is damaged past its first 32 KiB, where it would be copied.
struct DamagedCase {
    const char* name;
    uint32_t rows;                                 // rows of data behind a header of 90
    int lastFilter;                                // the filter type of the last row; -1: as filtered
    std::function<void(std::vector<uint8_t>&)> spoil; // of the zlib stream
};

void PrintTo(const DamagedCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<DamagedCase> kDamaged = {
    {"wrong_adler32", 90, -1, [](std::vector<uint8_t>& z) { z.back() ^= 0x5A; }},
    {"bad_filter_type", 90, 5, nullptr},
    {"one_row_too_many", 91, -1, nullptr},
    {"one_row_too_few", 89, -1, nullptr},
    {"data_after_the_stream", 90, -1,
     [](std::vector<uint8_t>& z) { z.insert(z.end(), {0x03, 0x00, 0x01, 0x00}); }},
};

class Damaged : public ::testing::TestWithParam<DamagedCase> {};

// Never copied, and joined exactly as when every row is deflated anew: left
// out, or placed with the rows libpng makes of it.
TEST_P(Damaged, IsNeverCopiedAndJoinsAsWhenDeflatedAnew)
{
    const DamagedCase& c = GetParam();
    TempDir dir;
    const Image above = makeImage(256, 50, 8, kRgba, 0, 1);
    Image entry = makeImage(256, c.rows, 8, kRgba, 0, 2);
    const Image below = makeImage(256, 60, 8, kRgba, 0, 3);
    std::vector<uint8_t> data = filtered(entry, {1, 2, 4});
    if (c.lastFilter >= 0)
        data[data.size() - 256 * 4 - 1] = uint8_t(c.lastFilter);
    std::vector<uint8_t> z = zlibOf(data, 6);
    if (c.spoil)
        c.spoil(z);
    entry.header.height = 90;
    Image shown = entry; // what libpng reads of it, when it reads
    shown.rows.resize(90);
    const std::vector<std::string> paths = {dir.file("above.png"), dir.file("entry.png"), dir.file("below.png")};
    writePng(paths[0], above);
    writeStream(paths[1], entry, z);
    writePng(paths[2], below);

    JoinResult results[2];
    for (const bool recompress : {false, true}) {
        JoinOptions options;
        options.recompress = recompress;
        results[recompress] = joinPngs(paths, dir.file(recompress ? "anew.png" : "out.png"), options);
        ASSERT_TRUE(results[recompress].written()) << results[recompress].message;
    }
    const JoinResult& carried = results[0];
    const JoinResult& anew = results[1];
    EXPECT_FALSE(carried.entries[1].carried);
    EXPECT_TRUE(carried.entries[0].carried && carried.entries[2].carried) << "the others are still carried";
    EXPECT_EQ(anew.entriesCarried, 0u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(carried.entries[k].placed, anew.entries[k].placed) << k;
        EXPECT_EQ(carried.entries[k].reason, anew.entries[k].reason) << k;
        EXPECT_EQ(carried.entries[k].rows, anew.entries[k].rows) << k;
        EXPECT_EQ(carried.entries[k].warnings, anew.entries[k].warnings) << k;
    }
    EXPECT_EQ(readPng(dir.file("out.png")).rows, readPng(dir.file("anew.png")).rows);
    EXPECT_TRUE(isJoinOf(dir.file("out.png"), above.header, above,
                         carried.entries[1].placed ? std::vector<Image>{above, shown, below}
                                                   : std::vector<Image>{above, below}));
}

INSTANTIATE_TEST_SUITE_P(Streams, Damaged, ::testing::ValuesIn(kDamaged),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) {
                             return std::string(info.param.name);
                         });

// The rows of a carried entry are unfiltered by the engine itself; they are
// what the stages get when the entry turns out not to be taken over.
TEST(Carry, RowsUnfilterBackThroughEveryFilterAtEveryPixelSize)
{
    const struct {
        int bitDepth, colourType;
    } kFormats[] = {{8, PNG_COLOR_TYPE_GRAY}, {8, PNG_COLOR_TYPE_GRAY_ALPHA}, {8, PNG_COLOR_TYPE_RGB},
                    {8, kRgba},                {16, PNG_COLOR_TYPE_RGB},       {16, kRgba},
                    {2, PNG_COLOR_TYPE_GRAY}};
    for (const auto& f : kFormats)
        for (int filter = 0; filter <= 4; ++filter) {
            SCOPED_TRACE(std::to_string(f.bitDepth) + "-bit colour type " + std::to_string(f.colourType) +
                         ", filter " + std::to_string(filter));
            const Image image = makeImage(37, 6, f.bitDepth, f.colourType, 0, unsigned(filter + 7));
            const std::vector<uint8_t> data = filtered(image, {filter});
            const std::size_t n = image.rows[0].size();
            const std::size_t bpp = std::max(1u, bitsPerPixel(image.header) / 8);
            std::vector<uint8_t> row(n), above;
            for (std::size_t y = 0; y < image.rows.size(); ++y) {
                unfilterRow(data[y * (n + 1)], data.data() + y * (n + 1) + 1, y ? above.data() : nullptr,
                            row.data(), n, bpp);
                ASSERT_EQ(row, image.rows[y]) << "row " << y;
                above = row;
            }
        }
}

// Unfiltered in place, every row and the last one alone come out as the
// image's rows, whichever filters lead to them and however long a run of rows
// that look above.
TEST(Carry, RowsUnfilterInPlaceWhateverTheFilterRun)
{
    const struct {
        const char* name;
        uint32_t width, height;
        std::vector<int> filters; // row y's is filters[y % size]
    } kRuns[] = {
        {"paeth_only_past_the_rows_waiting", 300, 500, {4}},
        {"up_only", 300, 40, {2}},
        {"sub_now_and_then", 300, 500, {4, 2, 3, 4, 1, 2, 4}},
        {"none_last", 300, 9, {2, 4, 3, 0}},
        {"sub_first_then_average", 300, 30, {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
        {"one_row", 300, 1, {4}},
    };
    for (const auto& run : kRuns) {
        SCOPED_TRACE(run.name);
        const Image image = makeImage(run.width, run.height, 8, kRgba, 0, 9);
        const std::vector<uint8_t> data = filtered(image, run.filters);
        const std::size_t n = image.rows[0].size();
        std::vector<uint8_t> lastOnly = data;
        EXPECT_EQ(unfilterLast(lastOnly.data(), image.rows.size(), n, 4), image.rows.back());
        std::vector<uint8_t> all = data;
        unfilterAll(all.data(), image.rows.size(), n, 4);
        for (std::size_t y = 0; y < image.rows.size(); ++y)
            ASSERT_TRUE(std::equal(image.rows[y].begin(), image.rows[y].end(), all.begin() + std::ptrdiff_t(y * n)))
                << "row " << y;
    }
}


// The output follows the inputs' compression, whatever it is; --recompress
// gives the engine's own.
TEST(Carry, OutputIsAtMostOnePercentAboveTheInputsImageData)
{
    TempDir dir;
    std::vector<Image> images;
    std::vector<std::string> paths;
    uint64_t inputs = 0;
    for (unsigned k = 0; k < 4; ++k) {
        images.push_back(makeImage(512, 200 + 30 * k, 8, kRgba, 0, 10 + k));
        paths.push_back(dir.file("in" + std::to_string(k) + ".png"));
        // Stored blocks: far larger than the engine's own deflate would make them.
        writeStream(paths.back(), images.back(), zlibOf(filtered(images.back(), {1, 2}), k == 0 ? 0 : 9));
        inputs += imageDataBytes(paths.back());
    }
    const JoinResult result = joinPngs(paths, dir.file("out.png"));
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_EQ(result.entriesCarried, 4u);
    EXPECT_GT(result.bytesCarried, inputs * 9 / 10);
    EXPECT_LE(imageDataBytes(dir.file("out.png")), inputs + inputs / 100);
    EXPECT_TRUE(isJoinOf(dir.file("out.png"), images[0].header, images[0], images));

    JoinOptions anew;
    anew.recompress = true;
    const JoinResult recompressed = joinPngs(paths, dir.file("anew.png"), anew);
    ASSERT_TRUE(recompressed.written()) << recompressed.message;
    EXPECT_EQ(recompressed.entriesCarried, 0u);
    EXPECT_LT(imageDataBytes(dir.file("anew.png")), imageDataBytes(dir.file("out.png")));
    EXPECT_TRUE(isJoinOf(dir.file("anew.png"), images[0].header, images[0], images));
}

// Its header matches the output's but its colour key does not: scanned, not
// taken over, and its rows read again from the file (or held bytes).
TEST(Carry, AnEntryScannedButNotTakenOverIsReadAgain)
{
    TempDir dir;
    Image top = makeImage(300, 50, 8, PNG_COLOR_TYPE_RGB, 0, 1);
    Image keyed = makeImage(300, 80, 8, PNG_COLOR_TYPE_RGB, 0, 2, true);
    ASSERT_FALSE(keyed.transparency.empty());
    // Many blocks each: both would carry by their streams.
    zlibWith(dir.file("top.png"), top, 6, Z_DEFAULT_STRATEGY);
    zlibWith(dir.file("keyed.png"), keyed, 6, Z_DEFAULT_STRATEGY);
    for (const unsigned threads : {1u, 3u}) {
        JoinOptions options;
        options.threads = threads;
        const JoinResult result = joinPngs({dir.file("top.png"), dir.file("keyed.png"), dir.file("top.png")},
                                           dir.file("out.png"), options);
        ASSERT_TRUE(result.written()) << result.message;
        EXPECT_TRUE(result.entries[0].carried);
        EXPECT_FALSE(result.entries[1].carried);
        EXPECT_TRUE(result.entries[1].placed);
        EXPECT_TRUE(isJoinOf(dir.file("out.png"), top.header, top, {top, keyed, top}));
    }
}

// An entry whose rows all look above (a photo's, say) leaves its last row to
// be found when a row below needs it: the first row of an entry deflated
// anew, or of one whose first row changes. Taken over whole before them, it
// must still give them the right row above.
TEST(Carry, ALastRowLeftForLaterIsTheRowAboveWhatNeedsIt)
{
    TempDir dir;
    std::vector<int> paeth(250, 4);
    paeth[0] = 1; // Sub: taken over whole
    const Image photo = makeImage(300, 250, 8, kRgba, 0, 5);
    const Image small = makeImage(300, 7, 8, kRgba, 0, 6); // too small to be carried
    const Image split = makeImage(300, 90, 8, kRgba, 0, 7);
    writeStream(dir.file("photo.png"), photo, zlibOf(filtered(photo, paeth), 6));
    writePng(dir.file("small.png"), small);
    writeStream(dir.file("split.png"), split, zlibOf(filtered(split, {4, 1, 2}), 6, Z_DEFAULT_STRATEGY));
    const std::vector<std::string> paths = {dir.file("photo.png"), dir.file("small.png"), dir.file("photo.png"),
                                            dir.file("split.png")};
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        JoinOptions options;
        options.threads = threads;
        const JoinResult result = joinPngs(paths, dir.file("out.png"), options);
        ASSERT_TRUE(result.written()) << result.message;
        EXPECT_TRUE(result.entries[0].carried && result.entries[2].carried && result.entries[3].carried);
        EXPECT_FALSE(result.entries[1].carried);
        EXPECT_TRUE(isJoinOf(dir.file("out.png"), photo.header, photo, {photo, small, photo, split}));
    }
}

// An input read once is held whole, and its held bytes are carried as a file's would be.
TEST(Carry, AnInputReadOnceIsCarriedFromItsHeldBytes)
{
    TempDir dir;
    const Image top = makeImage(256, 60, 8, kRgba, 0, 1);
    const Image piped = makeImage(256, 90, 8, kRgba, 0, 2);
    writePng(dir.file("top.png"), top);
    writePng(dir.file("piped.png"), piped);
    const std::vector<uint8_t> bytes = readFile(dir.file("piped.png"));
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                break;
            at += std::size_t(n);
        }
        ::close(fd);
    });
    const JoinResult result = joinPngs({dir.file("top.png"), fifo, dir.file("top.png")}, dir.file("out.png"));
    writer.join();
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_TRUE(result.entries[1].carried);
    EXPECT_TRUE(isJoinOf(dir.file("out.png"), top.header, top, {top, piped, top}));
}

// Writes `bytes` into the FIFO at `path` while `join` runs, so that the join
// reads it once, as it would a pipe.
JoinResult joinThroughFifo(const std::string& path, const std::vector<uint8_t>& bytes,
                           const std::function<JoinResult()>& join)
{
    std::thread writer([&] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                break;
            at += std::size_t(n);
        }
        ::close(fd);
    });
    JoinResult result = join();
    writer.join();
    return result;
}

// A strip of entries cut into pages. Rows of the strip may be marked: 'p'
// plain (all zero), 'q' quiet (busy, but the least busy row around).
struct PagedCase {
    const char* name;
    uint32_t width;
    std::vector<uint32_t> heights;
    uint32_t pageRows;
    bool exact;
    std::vector<std::pair<uint32_t, char>> marks;
    std::vector<uint32_t> pages;  // the rows of each page
    std::string carried;          // 'y' for each entry that keeps its stream
    int large = -1;               // an entry over the decode-ahead budget
    int piped = -1;               // an entry read once, through a FIFO
    int spoiled = -1;             // an entry with a wrong Adler-32, never copied
    bool twoRows = false;         // every entry two rows over and over: quick to deflate and to decode
};

void PrintTo(const PagedCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<uint32_t> kSix(6, 100);

const std::vector<PagedCase> kPaged = {
    // Entry 1 is cut at row 150 and entry 4 at 450; entry 3 begins the third page.
    {"exact_cuts_inside_entries", 256, kSix, 150, true, {}, {150, 150, 150, 150}, "y-yy-y", -1, 3},
    {"exact_cuts_on_entry_boundaries", 256, kSix, 200, true, {}, {200, 200, 200}, "yyyyyy"},
    // The lowest plain row of a page's last quarter is each entry's last.
    {"plain_cuts_on_entry_boundaries", 256, std::vector<uint32_t>(7, 100), 250, false,
     {{99, 'p'}, {199, 'p'}, {299, 'p'}, {399, 'p'}, {499, 'p'}, {599, 'p'}, {699, 'p'}}, {200, 200, 200, 100},
     "yyyyyyy"},
    {"plain_cuts_inside_entries", 256, kSix, 250, false, {{219, 'p'}, {449, 'p'}}, {220, 230, 150}, "yy-y-y", -1, 5},
    {"least_busy_cuts", 256, kSix, 250, false, {{199, 'q'}, {429, 'q'}}, {200, 230, 170}, "yyyy-y"},
    // Read again row by row, never carried; the small ones around it are.
    {"an_entry_over_the_decode_ahead_budget", 3000, {20, 2800, 20, 20}, 1000, true, {}, {1000, 1000, 860}, "y-yy", 1,
     -1, -1, true},
    // A page of rows held is more than the memory holds: the rest wait in a
    // file, entry 14's rows dropped from there, entry 15's read back.
    {"held_rows_past_the_memory_budget", 2048, std::vector<uint32_t>(20, 300), 5000, false, {{4649, 'p'}},
     {4650, 1350}, "yyyyyyyyyyyyyyy-yyyy", -1, 2, -1, true},
    // Left out: the entries below it move up.
    {"a_damaged_stream_between", 256, {100, 100, 100, 100}, 200, true, {}, {200, 100}, "y-yy", -1, -1, 1},
};

class PagedCarry : public ::testing::TestWithParam<PagedCase> {};

// Entries wholly inside a page keep their streams; the rest are deflated
// anew. Every page decodes to the rows --recompress gives, cut at the same
// rows, in the same bytes at any thread count.
TEST_P(PagedCarry, PagesDecodeAsRecompressedOnes)
{
    const PagedCase& c = GetParam();
    TempDir dir;
    std::vector<std::vector<uint8_t>> strip;
    std::vector<std::string> paths;
    std::vector<uint8_t> pipedBytes;
    for (std::size_t k = 0; k < c.heights.size(); ++k) {
        Image entry = makeImage(c.width, c.twoRows ? 2 : c.heights[k], 8, kRgba, 0, unsigned(k + 5));
        for (uint32_t y = 2; c.twoRows && y < c.heights[k]; ++y)
            entry.rows.push_back(entry.rows[y % 2]);
        entry.header.height = uint32_t(entry.rows.size());
        for (const auto& [row, mark] : c.marks) {
            if (row < strip.size() || row >= strip.size() + entry.rows.size())
                continue;
            std::vector<uint8_t>& r = entry.rows[row - strip.size()];
            for (std::size_t b = 0; b < r.size(); ++b)
                r[b] = mark == 'p' ? 0 : uint8_t(b / 4 % 2 * 40);
        }
        paths.push_back(dir.file("in" + std::to_string(k) + ".png"));
        if (int(k) == c.large) {
            writePng(paths.back(), entry);
        } else {
            // zlib's lazy matching is slow on rows that repeat.
            std::vector<uint8_t> z = zlibOf(filtered(entry, {1, 2, 4, 0, 3}), c.twoRows ? 1 : 6);
            if (int(k) == c.spoiled)
                z.back() ^= 0x5A;
            writeStream(paths.back(), entry, z);
        }
        if (int(k) == c.piped) {
            pipedBytes = readFile(paths.back());
            paths.back() = dir.file("fifo");
            ASSERT_EQ(::mkfifo(paths.back().c_str(), 0600), 0) << std::strerror(errno);
        }
        strip.insert(strip.end(), entry.rows.begin(), entry.rows.end());
    }

    const char* names[] = {"one", "four", "anew"};
    std::vector<JoinResult> results;
    for (int run = 0; run < 3; ++run) {
        JoinOptions options;
        options.threads = run == 0 ? 1 : 4;
        options.recompress = run == 2;
        options.pageRows = c.pageRows;
        options.cutExact = c.exact;
        const auto join = [&] { return joinPngs(paths, dir.file(std::string(names[run]) + ".png"), options); };
        results.push_back(c.piped >= 0 ? joinThroughFifo(paths[std::size_t(c.piped)], pipedBytes, join) : join());
        ASSERT_TRUE(results.back().written()) << names[run] << ": " << results.back().message;
    }

    const JoinResult& anew = results[2];
    ASSERT_EQ(anew.pages.size(), c.pages.size());
    for (std::size_t p = 0; p < c.pages.size(); ++p)
        EXPECT_EQ(anew.pages[p].rows, c.pages[p]) << "page " << p;
    EXPECT_EQ(anew.entriesCarried, 0u);
    std::vector<std::vector<std::vector<uint8_t>>> anewRows;
    for (const PageResult& page : anew.pages)
        anewRows.push_back(decodeWithLodepng(page.path).rows);
    const std::size_t carried = std::size_t(std::count(c.carried.begin(), c.carried.end(), 'y'));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(names[run]);
        const JoinResult& result = results[std::size_t(run)];
        EXPECT_EQ(result.entriesCarried, carried);
        EXPECT_EQ(result.bytesCarried > 0, carried > 0);
        for (std::size_t k = 0; k < c.heights.size(); ++k) {
            EXPECT_EQ(result.entries[k].carried, c.carried[k] == 'y') << "entry " << k;
            EXPECT_EQ(result.entries[k].placed, anew.entries[k].placed) << "entry " << k;
        }
        ASSERT_EQ(result.pages.size(), anew.pages.size());
        std::size_t y = 0;
        for (std::size_t p = 0; p < anew.pages.size(); ++p) {
            EXPECT_EQ(result.pages[p].rows, anew.pages[p].rows) << "page " << p;
            EXPECT_EQ(result.pages[p].cut, anew.pages[p].cut) << "page " << p;
            const Image page = decodeWithLodepng(result.pages[p].path);
            EXPECT_EQ(page.rows, anewRows[p]) << "page " << p;
            for (std::size_t r = 0; r < page.rows.size() && c.spoiled < 0; ++r)
                ASSERT_EQ(page.rows[r], strip.at(y++)) << "page " << p << " row " << r;
        }
    }
    for (std::size_t p = 0; p < anew.pages.size(); ++p)
        EXPECT_EQ(readFile(results[0].pages[p].path), readFile(results[1].pages[p].path)) << "page " << p;
}

INSTANTIATE_TEST_SUITE_P(Pages, PagedCarry, ::testing::ValuesIn(kPaged),
                         [](const ::testing::TestParamInfo<PagedCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace quorvel::test
