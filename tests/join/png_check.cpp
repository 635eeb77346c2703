#include "tests/join/png_check.h"

#include <lodepng.h>
#include <zlib.h>

#include <sstream>

namespace quorvel::test {

namespace {

const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

unsigned bitsPerPixel(const PngHeader& h)
{
    const int channels = h.colourType == 4 ? 2 : h.colourType == 2 ? 3 : h.colourType == 6 ? 4 : 1;
    return unsigned(channels * h.bitDepth);
}

int bitAt(const uint8_t* bytes, uint64_t bit)
{
    return (bytes[bit / 8] >> (7 - bit % 8)) & 1;
}

std::string describe(const PngHeader& h)
{
    std::ostringstream s;
    s << h.width << "x" << h.height << " depth " << h.bitDepth << " colour " << h.colourType << " interlace "
      << h.interlace;
    return s.str();
}

} // namespace

std::size_t rowBytes(const PngHeader& header)
{
    return std::size_t((uint64_t(header.width) * bitsPerPixel(header) + 7) / 8);
}

::testing::AssertionResult parseChunks(const std::vector<uint8_t>& bytes, std::vector<Chunk>& chunks)
{
    chunks.clear();
    if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin()))
        return ::testing::AssertionFailure() << "no PNG signature (" << bytes.size() << " bytes)";
    std::size_t at = 8;
    while (at < bytes.size()) {
        if (bytes.size() - at < 12)
            return ::testing::AssertionFailure() << "cut chunk at byte " << at;
        const uint32_t length = be32(&bytes[at]);
        if (length > bytes.size() - at - 12)
            return ::testing::AssertionFailure() << "chunk at byte " << at << " runs past the end";
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        chunk.data.assign(bytes.begin() + long(at + 8), bytes.begin() + long(at + 8 + length));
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
        const std::size_t typeAt = out.size();
        out.insert(out.end(), chunk.type.begin(), chunk.type.end());
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        put32(out, uint32_t(crc32(0, &out[typeAt], uInt(chunk.data.size() + 4))));
    }
    return out;
}

Image decodeWithLodepng(const std::string& path)
{
    const std::vector<uint8_t> bytes = readFile(path);
    lodepng::State state;
    state.decoder.color_convert = 0;
    std::vector<unsigned char> pixels;
    unsigned w = 0, h = 0;
    if (const unsigned error = lodepng::decode(pixels, w, h, state, bytes))
        throw std::runtime_error(path + ": lodepng: " + lodepng_error_text(error));
    Image image;
    image.header = PngHeader{w, h, int(state.info_png.color.bitdepth), int(state.info_png.color.colortype),
                             int(state.info_png.interlace_method)};
    const unsigned bpp = bitsPerPixel(image.header);
    const std::size_t bytesPerRow = rowBytes(image.header);
    // lodepng packs rows below 8 bits per pixel without padding between them.
    for (unsigned y = 0; y < h; ++y) {
        std::vector<uint8_t> row(bytesPerRow, 0);
        const uint64_t first = uint64_t(y) * w * bpp;
        for (uint64_t b = 0; b < uint64_t(w) * bpp; ++b)
            if (bitAt(pixels.data(), first + b))
                row[b / 8] |= uint8_t(0x80 >> (b % 8));
        image.rows.push_back(std::move(row));
    }
    return image;
}

std::vector<uint8_t> expectedRow(const std::vector<uint8_t>& row, const PngHeader& entry, const PngHeader& output)
{
    const uint64_t keep = std::min(uint64_t(entry.width) * bitsPerPixel(entry),
                                   uint64_t(output.width) * bitsPerPixel(output));
    std::vector<uint8_t> out(rowBytes(output), 0);
    for (uint64_t b = 0; b < keep; ++b)
        if (bitAt(row.data(), b))
            out[b / 8] |= uint8_t(0x80 >> (b % 8));
    return out;
}

::testing::AssertionResult isJoinOf(const std::string& path, const PngHeader& header, const Image& top,
                                    const std::vector<Image>& entries)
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

    // Signature, IHDR, [PLTE [tRNS]], IDAT..., IEND and nothing else.
    std::vector<std::string> expectedOrder{"IHDR"};
    if (header.colourType == 3) {
        expectedOrder.push_back("PLTE");
        if (!top.transparency.empty())
            expectedOrder.push_back("tRNS");
    }
    std::vector<std::string> order;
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
    if (header.colourType == 3) {
        if (chunks[1].data != top.palette)
            return ::testing::AssertionFailure() << "PLTE differs from the top entry's";
        if (!top.transparency.empty() && chunks[2].data != top.transparency)
            return ::testing::AssertionFailure() << "tRNS differs from the top entry's";
    }

    Image decoded;
    try {
        decoded = decodeWithLodepng(path);
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << e.what();
    }
    PngHeader want = header;
    want.height = 0;
    for (const auto& e : entries)
        want.height += e.header.height;
    const PngHeader& got = decoded.header;
    if (got.width != want.width || got.height != want.height || got.bitDepth != want.bitDepth ||
        got.colourType != want.colourType || got.interlace != want.interlace)
        return ::testing::AssertionFailure() << "header " << describe(got) << ", want " << describe(want);

    std::size_t y = 0;
    for (std::size_t k = 0; k < entries.size(); ++k)
        for (std::size_t r = 0; r < entries[k].rows.size(); ++r, ++y) {
            const auto expected = expectedRow(entries[k].rows[r], entries[k].header, want);
            if (decoded.rows[y] != expected)
                return ::testing::AssertionFailure()
                       << "row " << y << " (entry " << k << " row " << r << ", " << describe(entries[k].header)
                       << ") differs";
        }
    return ::testing::AssertionSuccess();
}

} // namespace quorvel::test
