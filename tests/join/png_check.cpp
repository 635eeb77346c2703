/*
 * Test helpers that read a PNG back and check it. parseChunks splits a file into chunks and checks
 * each length and CRC, and composeChunks rebuilds a file from such chunks. Two lodepng decodes are
 * offered: one keeps the file's own colour type and depth, the other converts every pixel to
 * 16-bit RGBA. isJoinOf combines them to judge a joined output against its entries. It checks the
 * chunk order first, then the palette and transparency against the top entry, then the header, and
 * finally every row: as bytes where that applies, and always as RGBA values.
 */
#include "tests/join/png_check.h"

#include <lodepng.h>
#include <zlib.h>

#include <sstream>

namespace quorvel::test {

namespace {

// The eight bytes every PNG starts with. parseChunks refuses a file that lacks them, and
// composeChunks writes them first.
const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// PNG stores lengths and CRCs most significant byte first, so the bytes 0,0,0,13 read as 13.
uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The inverse of be32: 13 is appended as 0,0,0,13.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

std::string describe(const PngHeader& h)
{
    std::ostringstream s;
    s << h.width << "x" << h.height << " depth " << h.bitDepth << " colour " << h.colourType << " interlace "
      << h.interlace;
    return s.str();
}

} // namespace

::testing::AssertionResult parseChunks(const std::vector<uint8_t>& bytes, std::vector<Chunk>& chunks)
{
    // Chunks are appended as they pass, so after a failure the vector holds only those read before
    // it.
    chunks.clear();
    if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin()))
        return ::testing::AssertionFailure() << "no PNG signature (" << bytes.size() << " bytes)";
    std::size_t at = 8;
    while (at < bytes.size()) {
        // Each chunk carries 12 bytes besides its data: 4 for the length, 4 for the type and 4 for
        // the CRC. Fewer than 12 left means the file was cut.
        if (bytes.size() - at < 12)
            return ::testing::AssertionFailure() << "cut chunk at byte " << at;
        const uint32_t length = be32(&bytes[at]);
        // Compared by subtracting from the size rather than adding to `at`, so a huge length
        // cannot wrap the sum.
        if (length > bytes.size() - at - 12)
            return ::testing::AssertionFailure() << "chunk at byte " << at << " runs past the end";
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        chunk.data.assign(bytes.begin() + long(at + 8), bytes.begin() + long(at + 8 + length));
        // The CRC covers the type and the data but not the length, hence it starts at at+4 and
        // spans length+4 bytes.
        const uint32_t crc = uint32_t(crc32(0, &bytes[at + 4], uInt(length + 4)));
        if (crc != be32(&bytes[at + 8 + length]))
            return ::testing::AssertionFailure() << chunk.type << " at byte " << at << " has a bad CRC";
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> composeChunks(const std::vector<Chunk>& chunks)
{
    std::vector<uint8_t> out(kSignature, kSignature + 8);
    for (const auto& chunk : chunks) {
        put32(out, uint32_t(chunk.data.size()));
        // The type's offset is kept so that the CRC is taken over the type and data just appended.
        const std::size_t typeAt = out.size();
        out.insert(out.end(), chunk.type.begin(), chunk.type.end());
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        put32(out, uint32_t(crc32(0, &out[typeAt], uInt(chunk.data.size() + 4))));
    }
    return out;
}

Format formatOf(const Image& image)
{
    Format f;
    // Fills only the PngHeader part of the Format from the image's header; the other fields
    // follow.
    static_cast<PngHeader&>(f) = image.header;
    f.rowBytes = rowBytesOf(image.header);
    f.palette = image.palette;
    f.transparency = image.transparency;
    return f;
}

Image decodeWithLodepng(const std::string& path)
{
    const std::vector<uint8_t> bytes = readFile(path);
    lodepng::State state;
    // With conversion off, rows keep the file's own colour type and bit depth, so they can be
    // compared byte for byte with what the join wrote.
    state.decoder.color_convert = 0;
    std::vector<unsigned char> pixels;
    unsigned w = 0, h = 0;
    if (const unsigned error = lodepng::decode(pixels, w, h, state, bytes))
        throw std::runtime_error(path + ": lodepng: " + lodepng_error_text(error));
    Image image;
    image.header = PngHeader{w, h, int(state.info_png.color.bitdepth), int(state.info_png.color.colortype),
                             int(state.info_png.interlace_method)};
    for (unsigned y = 0; y < h; ++y)
        image.rows.push_back(unpackedRow(pixels.data(), y, image.header));
    return image;
}

Image outputFormat(const PngHeader& header, const Image& top)
{
    Image format;
    format.header = header;
    // The palette only matters for colour type 3. tRNS is only kept for types 0, 2 and 3, since
    // PNG forbids it for types 4 and 6, which carry alpha in each pixel.
    if (header.colourType == 3)
        format.palette = top.palette;
    if (header.colourType == 0 || header.colourType == 2 || header.colourType == 3)
        format.transparency = top.transparency;
    return format;
}

std::vector<uint16_t> decodeRgba16(const std::string& path)
{
    std::vector<unsigned char> bytes;
    unsigned w = 0, h = 0;
    if (const unsigned error = lodepng::decode(bytes, w, h, readFile(path), LCT_RGBA, 16))
        throw std::runtime_error(path + ": lodepng: " + lodepng_error_text(error));
    // lodepng gives 16-bit samples high byte first, so the bytes 0x12,0x34 become 0x1234.
    std::vector<uint16_t> values(bytes.size() / 2);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    return values;
}

::testing::AssertionResult isJoinOf(const std::string& path, const PngHeader& header, const Image& top,
                                    const std::vector<Image>& entries, bool raw)
{
    std::vector<uint8_t> bytes;
    try {
        bytes = readFile(path);
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << e.what();
    }
    std::vector<Chunk> chunks;
    if (auto parsed = parseChunks(bytes, chunks); !parsed)
        return parsed;

    // Signature, IHDR, [PLTE] [tRNS], IDAT..., IEND and nothing else.
    const Image format = outputFormat(header, top);
    std::vector<std::string> expectedOrder{"IHDR"};
    if (!format.palette.empty())
        expectedOrder.push_back("PLTE");
    if (!format.transparency.empty())
        expectedOrder.push_back("tRNS");
    std::vector<std::string> order;
    // Runs of IDAT collapse into one entry, so the image data may be split into any number of IDAT
    // chunks and still match.
    for (const auto& c : chunks)
        if (order.empty() || c.type != "IDAT" || order.back() != "IDAT")
            order.push_back(c.type);
    expectedOrder.push_back("IDAT");
    expectedOrder.push_back("IEND");
    if (order != expectedOrder) {
        std::string got, want;
        for (const auto& t : order)
            got += t + " ";
        for (const auto& t : expectedOrder)
            want += t + " ";
        return ::testing::AssertionFailure() << "chunks: " << got << "(want " << want << ")";
    }
    // The order was already checked to be IHDR then PLTE, so the palette is at index 1.
    if (!format.palette.empty() && chunks[1].data != format.palette)
        return ::testing::AssertionFailure() << "PLTE differs from the top entry's";
    // tRNS follows IHDR directly when there is no palette, or follows PLTE when there is one.
    if (!format.transparency.empty() && chunks[format.palette.empty() ? 1 : 2].data != format.transparency)
        return ::testing::AssertionFailure() << "tRNS differs from the top entry's";

    Image decoded;
    try {
        decoded = decodeWithLodepng(path);
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << e.what();
    }
    PngHeader want = header;
    // The output is all entries stacked: entries of 3 and 5 rows give 8. Width, depth, colour type
    // and interlace come from `header`.
    want.height = 0;
    for (const auto& e : entries)
        want.height += e.header.height;
    const PngHeader& got = decoded.header;
    if (got.width != want.width || got.height != want.height || got.bitDepth != want.bitDepth ||
        got.colourType != want.colourType || got.interlace != want.interlace)
        return ::testing::AssertionFailure() << "header " << describe(got) << ", want " << describe(want);

    Image wantFormat = format;
    wantFormat.header = want;
    std::vector<uint16_t> shown;
    try {
        shown = decodeRgba16(path);
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << e.what();
    }
    // Four 16-bit values per pixel, one per channel.
    const std::size_t rowValues = std::size_t(want.width) * 4;
    std::size_t y = 0;
    for (std::size_t k = 0; k < entries.size(); ++k)
        for (std::size_t r = 0; r < entries[k].rows.size(); ++r, ++y) {
            const uint8_t* row = entries[k].rows[r].data();
            // Bytes are compared only for raw joins or for entries in the output's own format.
            // Other entries are checked only by the RGBA comparison below.
            if ((raw || sameFormat(entries[k], wantFormat)) &&
                decoded.rows[y] != copiedRow(row, entries[k].header, want))
                return ::testing::AssertionFailure() << "row " << y << " (entry " << k << " row " << r << ", "
                                                     << describe(entries[k].header) << ") is not its bytes";
            const auto expected = expectedRow(row, entries[k], wantFormat, raw);
            const uint16_t* got = shown.data() + y * rowValues;
            for (std::size_t i = 0; i < rowValues; ++i)
                if (got[i] != expected[i])
                    return ::testing::AssertionFailure()
                           << "row " << y << " (entry " << k << " row " << r << ", " << describe(entries[k].header)
                           << ") differs at pixel " << i / 4 << " channel " << i % 4 << ": " << got[i] << ", want "
                           << expected[i];
        }
    return ::testing::AssertionSuccess();
}

} // namespace quorvel::test
