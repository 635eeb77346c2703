// Plain images inflated by libdeflate, and what that leaves to libpng: either
// way an entry decodes to its own rows, cut to what the output keeps.
#include "join/input/png_decode.h"
#include "join/input/png_inflate.h"
#include "tests/join/png_check.h"
#include "tests/support/deflate_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvel::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The PNG's IDAT chunks replaced by chunks of `stream`, `size` bytes each.
Bytes withImageData(const Bytes& png, const Bytes& stream, std::size_t size = 1 << 20)
{
    std::vector<Chunk> chunks, out;
    EXPECT_TRUE(parseChunks(png, chunks));
    for (const Chunk& c : chunks) {
        if (c.type != "IDAT") {
            out.push_back(c);
            continue;
        }
        if (out.back().type == "IDAT")
            continue;
        for (std::size_t at = 0; at < stream.size(); at += size)
            out.push_back({"IDAT", Bytes(stream.begin() + long(at), stream.begin() + long(std::min(stream.size(), at + size)))});
    }
    return composeChunks(out);
}

// The filtered rows the PNG's image data inflates to.
Bytes filteredRows(const Bytes& png)
{
    std::vector<Chunk> chunks;
    EXPECT_TRUE(parseChunks(png, chunks));
    Bytes z;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT")
            z.insert(z.end(), c.data.begin(), c.data.end());
    Bytes out(64 << 20);
    uLongf size = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, z.data(), uLong(z.size())), Z_OK);
    out.resize(size);
    return out;
}

Bytes deflated(const Bytes& data, int windowBits)
{
    return zlibDeflated(data, windowBits, 6, Z_DEFAULT_STRATEGY);
}

struct InflateCase {
    const char* name;
    int bitDepth, colourType;
    std::function<Bytes(const Bytes&)> make; // from the file libpng wrote
    bool byLibdeflate;                       // else left to libpng
    const char* warning;                     // the one warning expected, if any
};

Bytes asWritten(const Bytes& png)
{
    return png;
}

const InflateCase kCases[] = {
    {"grey_1_bit", 1, PNG_COLOR_TYPE_GRAY, asWritten, true, nullptr},
    {"palette_4_bits", 4, PNG_COLOR_TYPE_PALETTE, asWritten, true, nullptr},
    {"rgb", 8, PNG_COLOR_TYPE_RGB, asWritten, true, nullptr},
    {"grey_alpha", 8, PNG_COLOR_TYPE_GRAY_ALPHA, asWritten, true, nullptr},
    {"rgba_16_bits", 16, PNG_COLOR_TYPE_RGB_ALPHA, asWritten, true, nullptr},
    {"idat_of_single_bytes", 8, PNG_COLOR_TYPE_RGB,
     [](const Bytes& png) { return withImageData(png, deflated(filteredRows(png), 15), 1); }, true, nullptr},
    {"bytes_after_iend", 8, PNG_COLOR_TYPE_RGB,
     [](const Bytes& png) {
         Bytes b = png;
         b.insert(b.end(), {'m', 'o', 'r', 'e'});
         return b;
     },
     true, "bytes after the IEND chunk ignored"},
    // zlib holds a stream to the window its header declares, libdeflate does not.
    {"window_of_512_bytes", 8, PNG_COLOR_TYPE_RGB,
     [](const Bytes& png) { return withImageData(png, deflated(filteredRows(png), 9)); }, false, nullptr},
};

void PrintTo(const InflateCase& c, std::ostream* os)
{
    *os << c.name;
}

class Inflate : public ::testing::TestWithParam<InflateCase> {};

TEST_P(Inflate, DecodesToTheImageRowsCutToTheOutput)
{
    const InflateCase& c = GetParam();
    TempDir dir;
    const Image image = makeImage(37, 60, c.bitDepth, c.colourType, 0, 4);
    writePng(dir.file("written.png"), image);
    const std::string path = dir.file("entry.png");
    writeFile(path, c.make(readFile(dir.file("written.png"))));
    const uint32_t palette = formatOf(image).paletteDigest();

    const std::optional<DecodedEntry> inflated = decodeInflated(path, nullptr, image.header, palette, image.header);
    ASSERT_EQ(inflated.has_value(), c.byLibdeflate);
    // Whichever reads it, the rows are the image's, and so are the warnings.
    const DecodedEntry d = decodeEntry(path, nullptr, image.header, palette, image.header, true);
    ASSERT_EQ(d.outcome, DecodedEntry::Outcome::Whole);
    const std::size_t rowBytes = image.rows[0].size();
    ASSERT_EQ(d.keptBytes, rowBytes);
    for (std::size_t y = 0; y < image.rows.size(); ++y)
        ASSERT_TRUE(std::equal(image.rows[y].begin(), image.rows[y].end(), d.rows.get() + y * rowBytes)) << "row " << y;
    EXPECT_EQ(d.warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});

    // Cut to a narrower output, each row keeps its first bytes.
    PngHeader narrow = image.header;
    narrow.width = 20;
    const DecodedEntry cut = decodeEntry(path, nullptr, image.header, palette, narrow, true);
    ASSERT_EQ(cut.outcome, DecodedEntry::Outcome::Whole);
    const std::size_t kept = keptRowBytes(image.header, narrow);
    ASSERT_EQ(cut.keptBytes, kept);
    ASSERT_LT(kept, rowBytes);
    for (std::size_t y = 0; y < image.rows.size(); ++y)
        ASSERT_TRUE(std::equal(image.rows[y].begin(), image.rows[y].begin() + long(kept), cut.rows.get() + y * kept))
            << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Plain, Inflate, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<InflateCase>& info) { return std::string(info.param.name); });

// A stream libdeflate inflates but zlib refuses, as it declares more codes
// than deflate has: libpng reads the entry and leaves it out, as it would.
TEST(Inflate, LeavesToLibpngWhatZlibRefuses)
{
    TempDir dir;
    Image image = makeImage(1, 1, 8, PNG_COLOR_TYPE_GRAY, 0, 1);
    image.rows[0] = {0};
    writePng(dir.file("written.png"), image);
    const uint32_t palette = formatOf(image).paletteDigest();
    const Bytes png = readFile(dir.file("written.png"));
    const Bytes rows = {0, 0}; // filter type None, then the pixel
    for (const unsigned moreCodes : {0u, 30u}) {
        SCOPED_TRACE(moreCodes);
        Bytes stream = {0x78, 0x01};
        const Bytes block = dynamicBlock(0, true, moreCodes);
        stream.insert(stream.end(), block.begin(), block.end());
        const uLong adler = adler32(1, rows.data(), uInt(rows.size()));
        for (int s = 24; s >= 0; s -= 8)
            stream.push_back(uint8_t(adler >> s));
        const std::string path = dir.file("entry" + std::to_string(moreCodes) + ".png");
        writeFile(path, withImageData(png, stream));
        EXPECT_EQ(decodeInflated(path, nullptr, image.header, palette, image.header).has_value(), moreCodes == 0);
        const DecodedEntry d = decodeEntry(path, nullptr, image.header, palette, image.header, true);
        EXPECT_EQ(d.outcome, moreCodes == 0 ? DecodedEntry::Outcome::Whole : DecodedEntry::Outcome::LeftOut);
    }
}

} // namespace
} // namespace quorvel::test
