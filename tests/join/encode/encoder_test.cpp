// The streaming encoder: rows come back through libpng unchanged, the filtered
// stream is the one libpng's defaults produce, and the bytes never depend on threads.
#include "join/encode/png_encoder.h"
#include "tests/join/encode/inflate_check.h"
#include "tests/support/png_fixtures.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using quorvel::PngHeader;
using quorvel::PngStreamEncoder;
using quorvel::test::Image;
using quorvel::test::makeImage;
using quorvel::test::readFile;
using quorvel::test::readPng;
using quorvel::test::TempDir;
using quorvel::test::writePng;

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// Reads four bytes as a big-endian 32-bit value, the byte order PNG uses for chunk lengths and
// CRCs; for example the bytes 00 00 20 00 give 8192. The caller must have four readable bytes at
// p.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Splits a PNG into chunks, checking the signature, every CRC and that nothing follows IEND.
std::vector<Chunk> chunksOf(const std::vector<uint8_t>& png)
{
    // The eight bytes every PNG must begin with; any difference, or a file shorter than eight
    // bytes, is a failure.
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<Chunk> chunks;
    EXPECT_GE(png.size(), 8u);
    // On failure it returns an empty list, so the caller's own checks on chunk types fail as well.
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    std::size_t at = 8;
    // Each chunk has twelve bytes around its payload: four of length, four of type and four of
    // CRC. Any trailing piece shorter than that ends the loop, and the check at the end catches
    // it.
    while (at + 12 <= png.size()) {
        const uint32_t length = be32(&png[at]);
        // Keeps the payload copy below inside the file when the length field claims more bytes
        // than remain.
        if (at + 12 + length > png.size()) {
            ADD_FAILURE() << "chunk runs past the end of the file";
            return chunks;
        }
        // The type sits in bytes 4 to 7 after the chunk's start, and the payload follows at offset
        // 8.
        Chunk c{std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                std::vector<uint8_t>(png.begin() + long(at) + 8, png.begin() + long(at) + 8 + length)};
        // PNG's CRC covers the type and the payload but not the length. It is started on the type
        // and continued over the payload only when there is one, as for IEND there is none.
        uLong crc = crc32(0, &png[at + 4], 4);
        if (length)
            crc = crc32(crc, c.data.data(), uInt(length));
        EXPECT_EQ(be32(&png[at + 8 + length]), crc) << "bad CRC in " << c.type;
        // Steps over length, type, payload and CRC; for a full 8192-byte IDAT that is 8204 bytes.
        at += 12 + length;
        chunks.push_back(std::move(c));
        // Stops at IEND so that any bytes after it are not parsed as chunks and are left for the
        // size check below.
        if (chunks.back().type == "IEND")
            break;
    }
    // This holds only when the last chunk read ends exactly at the end of the file.
    EXPECT_EQ(at, png.size()) << "bytes after IEND or a cut chunk";
    return chunks;
}

// The image data as filtered rows, through zlib (which checks the Adler-32).
std::vector<uint8_t> filteredRows(const std::vector<Chunk>& chunks)
{
    // The IDAT payloads, concatenated in file order, form a single zlib stream; window bits 15
    // selects zlib's header and Adler-32 trailer rather than raw deflate.
    std::vector<uint8_t> stream;
    for (const auto& c : chunks)
        if (c.type == "IDAT")
            stream.insert(stream.end(), c.data.begin(), c.data.end());
    return quorvel::test::inflateWhole(stream, 15);
}

// Copies the test image's header, palette and transparency into encoder settings. Height is
// zeroed, so passing shows the output does not depend on it; the row count is checked through
// rowsWritten() instead.
PngStreamEncoder::Settings settingsFor(const Image& image, unsigned threads)
{
    PngStreamEncoder::Settings s;
    s.header = image.header;
    s.header.height = 0; // must not matter
    s.palette = image.palette;
    s.transparency = image.transparency;
    s.threads = threads;
    return s;
}

// Feeds the rows from a buffer with a wider stride, in uneven portions; "" when written.
std::string encodeInto(std::FILE* file, const Image& image, unsigned threads)
{
    PngStreamEncoder encoder(file, settingsFor(image, threads));
    const std::size_t rowBytes = encoder.rowBytes();
    // The stride is three bytes wider than a row, so the encoder must honour the stride argument;
    // the 0xEE filler in the gaps would show in the decoded rows if it were read.
    const std::size_t stride = rowBytes + 3;
    std::vector<uint8_t> buffer(image.rows.size() * stride, 0xEE);
    for (std::size_t y = 0; y < image.rows.size(); ++y)
        std::copy(image.rows[y].begin(), image.rows[y].end(), buffer.begin() + long(y * stride));
    // The portions cycle and are capped by the rows left; with 9 rows the calls add 1, 3 and then
    // 5 rows.
    static const std::size_t portions[] = {1, 3, 7, 64, 2, 500};
    bool ok = true;
    // The loop stops at the first addRows() that fails, and finish() is then skipped.
    for (std::size_t y = 0, k = 0; ok && y < image.rows.size(); ++k) {
        const std::size_t n = std::min(portions[k % 6], image.rows.size() - y);
        ok = encoder.addRows(buffer.data() + y * stride, n, stride);
        y += n;
    }
    ok = ok && encoder.finish();
    // An empty string means success, so a failure whose error text is empty gets a message of its
    // own to stay distinguishable.
    std::string error = ok ? "" : (encoder.error().empty() ? "failed without a message" : encoder.error());
    if (ok && encoder.rowsWritten() != image.rows.size())
        error = "rowsWritten() is " + std::to_string(encoder.rowsWritten());
    return error;
}

// Opens, encodes and closes the file. An fclose failure is reported only when nothing failed
// before it, so the first error is the one returned.
std::string encode(const std::string& path, const Image& image, unsigned threads)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return "cannot create " + path;
    std::string error = encodeInto(file, image, threads);
    if (std::fclose(file) != 0 && error.empty())
        error = "fclose failed";
    return error;
}

struct Format {
    int colourType;
    int bitDepth;
    bool transparency;
};

// Lists each colour type and bit depth PNG allows, once each; only palette depths 2 and 8 also
// carry transparency.
const Format kFormats[] = {
    {0, 1, false}, {0, 2, false}, {0, 4, false}, {0, 8, false}, {0, 16, false},
    {2, 8, false}, {2, 16, false},
    {3, 1, false}, {3, 2, true}, {3, 4, false}, {3, 8, true},
    {4, 8, false}, {4, 16, false},
    {6, 8, false}, {6, 16, false},
};

std::string describe(const Format& f, uint32_t width, uint32_t height)
{
    return "colour type " + std::to_string(f.colourType) + ", depth " + std::to_string(f.bitDepth) + ", " +
           std::to_string(width) + "x" + std::to_string(height);
}

// Enough rows for a megabyte of row data, so the image spans several independently deflated blocks.
uint32_t manyRows(const Format& f, uint32_t width)
{
    // With R row bytes this gives 2^20 / R + 3 rows; for example R = 12000 gives 87 + 3 = 90 rows.
    const std::size_t rowBytes = quorvel::rowBytesOf(PngHeader{width, 1, f.bitDepth, f.colourType, 0});
    return uint32_t((1u << 20) / rowBytes + 3);
}

// lodepng's reading of `path` in the image's own format, in PNG's padded row layout.
std::vector<std::vector<uint8_t>> lodepngRows(const std::string& path, const PngHeader& header)
{
    std::vector<unsigned char> packed;
    unsigned width = 0, height = 0;
    lodepng::State state;
    // Turning off colour conversion keeps lodepng from converting to RGBA, so the buffer stays in
    // the file's own colour type and depth, which the two checks below confirm.
    state.decoder.color_convert = 0;
    const unsigned rc = lodepng::decode(packed, width, height, state, readFile(path));
    // lodepng's colour type enumerators use PNG's own colour type numbers, so a plain cast
    // compares them.
    EXPECT_EQ(state.info_png.color.colortype, LodePNGColorType(header.colourType));
    EXPECT_EQ(state.info_png.color.bitdepth, unsigned(header.bitDepth));
    std::vector<std::vector<uint8_t>> rows;
    EXPECT_EQ(rc, 0u) << lodepng_error_text(rc);
    // On a decode error the rows are empty, so the caller's comparison with the image's rows fails
    // as well.
    if (rc)
        return rows;
    EXPECT_EQ(width, header.width);
    for (uint32_t r = 0; r < height; ++r)
        rows.push_back(quorvel::test::unpackedRow(packed.data(), r, header));
    return rows;
}

TEST(PngStreamEncoder, RowsComeBackAndFilteringMatchesLibpng)
{
    TempDir dir;
    for (const Format& f : kFormats) {
        struct Shape {
            uint32_t width, height;
        };
        // Interlaced, the small ones leave some passes empty, or without rows.
        const Shape shapes[] = {{1, 1}, {1, 9}, {37, 1}, {37, 2}, {3, 3}, {7, 5}, {5, 7}, {37, 50},
                                {1500, manyRows(f, 1500)}};
        for (int interlace = 0; interlace < 2; ++interlace) {
            for (const Shape& shape : shapes) {
                SCOPED_TRACE(describe(f, shape.width, shape.height) + (interlace ? ", interlaced" : ""));
                const Image image = makeImage(shape.width, shape.height, f.bitDepth, f.colourType, interlace,
                                              shape.width + 7, f.transparency);
                const std::string ours = dir.file("ours.png");
                // Two threads; an empty string means the file was written and all rows were
                // counted.
                ASSERT_EQ(encode(ours, image, 2), "");

                const Image back = readPng(ours);
                EXPECT_EQ(back.header.width, shape.width);
                EXPECT_EQ(back.header.height, shape.height);
                EXPECT_EQ(back.header.bitDepth, f.bitDepth);
                EXPECT_EQ(back.header.colourType, f.colourType);
                EXPECT_EQ(back.header.interlace, interlace);
                EXPECT_EQ(back.palette, image.palette);
                EXPECT_EQ(back.transparency, image.transparency);
                // Two independent decoders must both give back the exact rows that were fed in.
                EXPECT_TRUE(back.rows == image.rows) << "libpng decodes other rows";
                EXPECT_TRUE(lodepngRows(ours, image.header) == image.rows) << "lodepng decodes other rows";

                const auto chunks = chunksOf(readFile(ours));
                std::vector<std::string> types;
                // Runs of one type are collapsed, so several IDAT chunks count once in the
                // expected order.
                for (const auto& c : chunks)
                    if (types.empty() || types.back() != c.type)
                        types.push_back(c.type);
                std::vector<std::string> expected{"IHDR"};
                if (!image.palette.empty())
                    expected.push_back("PLTE");
                if (!image.transparency.empty())
                    expected.push_back("tRNS");
                expected.insert(expected.end(), {"IDAT", "IEND"});
                EXPECT_EQ(types, expected);
                // Each IDAT followed by another must be exactly 8192 bytes; only the last of a run
                // may be shorter.
                for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
                    if (chunks[i].type == "IDAT" && chunks[i + 1].type == "IDAT") {
                        EXPECT_EQ(chunks[i].data.size(), 8192u) << "IDAT " << i << " is not a full 8 KiB chunk";
                    }
                }

                // Same passes, filter bytes and filtered bytes on every row as libpng's default writer.
                const std::string reference = dir.file("libpng.png");
                writePng(reference, image);
                // Only the inflated data is compared, not the compressed bytes, so a different
                // compressor still passes when passes, filter types and filtered bytes agree.
                EXPECT_TRUE(filteredRows(chunks) == filteredRows(chunksOf(readFile(reference))))
                    << "filtered rows differ from libpng's";
            }
        }
    }
}

// Rows that do not compress: libdeflate stores them.
Image noise(uint32_t width, uint32_t height)
{
    // An 8-bit RGB image whose bytes come from the same linear congruential step used elsewhere in
    // these tests, each taking the state's top byte.
    Image image = makeImage(width, height, 8, 2, 0, 1);
    uint32_t state = 12345;
    for (auto& row : image.rows)
        for (auto& byte : row) {
            state = state * 1664525u + 1013904223u;
            byte = uint8_t(state >> 24);
        }
    return image;
}

TEST(PngStreamEncoder, BytesDoNotDependOnThreads)
{
    TempDir dir;
    const Image images[] = {
        makeImage(700, 1200, 8, 6, 0, 3),  // several blocks, more than the threads keep in flight
        makeImage(2001, 900, 1, 0, 0, 4),  // unfiltered, a block boundary inside the window
        makeImage(9000, 5, 16, 2, 0, 5),   // rows longer than the deflate window
        makeImage(900, 1300, 8, 4, 1, 6),  // interlaced: passes of several blocks each
        noise(1200, 500),                  // stored blocks
    };
    for (const Image& image : images) {
        SCOPED_TRACE(std::to_string(image.header.width) + "x" + std::to_string(image.header.height));
        // The single-thread file is the reference that every other thread count must match byte
        // for byte.
        ASSERT_EQ(encode(dir.file("t1.png"), image, 1), "");
        const auto one = readFile(dir.file("t1.png"));
        for (unsigned threads : {2u, 8u, 0u}) {
            ASSERT_EQ(encode(dir.file("tn.png"), image, threads), "");
            EXPECT_TRUE(readFile(dir.file("tn.png")) == one) << threads << " threads give other bytes";
        }
        // Matching bytes alone would not show the output is right, so the reference is also
        // decoded and checked.
        EXPECT_TRUE(readPng(dir.file("t1.png")).rows == image.rows);
    }
}

// In a child process allowed `processes` processes in all, so that few or no
// threads start: encodes `image` with eight threads into `path`. Exits 0 when
// written, 77 when the limit cannot be set up here.
[[noreturn]] void encodeUnderProcessLimit(const std::string& path, const Image& image, rlim_t processes)
{
    // The file is opened before the identity changes below, so the new user never needs write
    // access to the temporary directory.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::_Exit(3);
    // The limit does not bind the superuser: take an ordinary user's identity first.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        std::_Exit(77);
    // RLIMIT_NPROC limits the processes and threads of the real user; soft and hard limits are
    // both set, so the child cannot raise them again.
    const rlimit limit{processes, processes};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0)
        std::_Exit(77);
    if (processes <= 1) {
        try {
            // std::thread throws std::system_error when the thread cannot be created, which is the
            // outcome this check wants.
            std::thread([] {}).join();
            std::_Exit(77); // threads still start: nothing would be tested
        } catch (const std::system_error&) {
        }
    }
    try {
        const bool ok = encodeInto(file, image, 8).empty();
        // _Exit skips atexit handlers and static destructors, so this forked copy of the test
        // runner runs none of its teardown; 0 means written and closed, 1 means a failure.
        std::_Exit(std::fclose(file) == 0 && ok ? 0 : 1);
    } catch (...) {
        std::_Exit(2); // never back into the test runner's copy in this child
    }
}

TEST(PngStreamEncoder, EncodesOnFewerThreadsWhenTheSystemRefusesMore)
{
    TempDir dir;
    const Image image = makeImage(700, 1200, 8, 6, 0, 3); // many blocks
    ASSERT_EQ(encode(dir.file("one.png"), image, 1), "");
    const std::vector<uint8_t> reference = readFile(dir.file("one.png"));
    // One: no thread at all; two: one worker, then refused; the user may already run others.
    for (rlim_t processes : {rlim_t(1), rlim_t(2)}) {
        SCOPED_TRACE(std::to_string(processes) + " processes allowed");
        const std::string path = dir.file("limited" + std::to_string(processes) + ".png");
        // The fork keeps the process limit and the identity change inside the child, away from the
        // rest of the test run.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            encodeUnderProcessLimit(path, image, processes);
        int status = 0;
        pid_t done = 0;
        // Polls up to 6000 times at 10 ms, about one minute, and does not block on a child that
        // hangs.
        for (int waited = 0; waited < 6000 && (done = ::waitpid(child, &status, WNOHANG)) == 0; ++waited)
            ::usleep(10000);
        // A child that hangs is killed and then reaped, so no zombie is left behind.
        if (done == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the encoder did not finish within a minute";
        }
        ASSERT_TRUE(WIFEXITED(status));
        // Exit code 77 means the limit could not be set up in this environment, so the test is
        // skipped rather than failed.
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "cannot limit the number of processes here";
        ASSERT_EQ(WEXITSTATUS(status), 0) << "encoding failed when threads could not start";
        EXPECT_TRUE(readFile(path) == reference) << "the bytes depend on how many threads started";
    }
}

TEST(PngStreamEncoder, RefusesWhatCannotBeAValidPng)
{
    struct Case {
        const char* what;
        PngHeader header;
        std::vector<uint8_t> palette, transparency;
        uint32_t rows;
    };
    // Nine bytes are three RGB entries, but depth 1 allows at most two palette entries.
    const std::vector<uint8_t> rgb3(9, 1);
    const Case cases[] = {
        {"no rows", {4, 0, 8, 2, 0}, {}, {}, 0},
        {"palette image without palette", {4, 0, 8, 3, 0}, {}, {}, 2},
        {"palette longer than the bit depth allows", {4, 0, 1, 3, 0}, rgb3, {}, 2},
        {"palette on a grey image", {4, 0, 8, 0, 0}, rgb3, {}, 2},
        {"transparency on an RGBA image", {4, 0, 8, 6, 0}, {}, {0, 1}, 2},
        {"bit depth 3", {4, 0, 3, 0, 0}, {}, {}, 2},
        {"colour type 5", {4, 0, 8, 5, 0}, {}, {}, 2},
        {"width 0", {0, 0, 8, 0, 0}, {}, {}, 2},
        {"width over libpng's limit", {1000001, 0, 8, 0, 0}, {}, {}, 2},
    };
    TempDir dir;
    const std::vector<uint8_t> row(64, 0); // read only by the valid widths
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* file = std::fopen(dir.file("bad.png").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        PngStreamEncoder::Settings s;
        s.header = c.header;
        s.palette = c.palette;
        s.transparency = c.transparency;
        PngStreamEncoder encoder(file, s);
        // The no-rows case goes straight to finish(); the others add rows with stride 0, so each
        // row is read from the same bytes.
        const bool added = c.rows == 0 || encoder.addRows(row.data(), c.rows, 0);
        // The refusal may come from either addRows() or finish(), but either way an error message
        // must be set.
        EXPECT_FALSE(added && encoder.finish());
        EXPECT_FALSE(encoder.error().empty());
        std::fclose(file);
    }
}

TEST(PngStreamEncoder, StopsAtLibpngsRowLimit)
{
    TempDir dir;
    std::FILE* file = std::fopen(dir.file("tall.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    PngStreamEncoder::Settings s;
    s.header = PngHeader{3, 0, 8, 0, 0};
    s.threads = 2;
    PngStreamEncoder encoder(file, s);
    const uint8_t row[3] = {1, 2, 3};
    // One million rows in a single call with stride 0 must all be accepted, reaching the limit
    // exactly.
    ASSERT_TRUE(encoder.addRows(row, 1000000, 0)) << encoder.error();
    // One row beyond the limit is refused, and the message must state the limit with thousands
    // separators.
    EXPECT_FALSE(encoder.addRows(row, 1, 0));
    EXPECT_NE(encoder.error().find("1,000,000"), std::string::npos) << encoder.error();
    EXPECT_FALSE(encoder.finish());
    std::fclose(file);
}

TEST(PngStreamEncoder, ReportsAFullDisk)
{
    // On Linux every write to /dev/full fails with ENOSPC.
    std::FILE* file = std::fopen("/dev/full", "wb");
    if (!file)
        GTEST_SKIP() << "/dev/full is not available";
    const Image image = makeImage(300, 40, 8, 2, 0, 9);
    PngStreamEncoder::Settings s = settingsFor(image, 2);
    PngStreamEncoder encoder(file, s);
    bool ok = true;
    // One row per call; the && skips all further calls after the first failure.
    for (const auto& row : image.rows)
        ok = ok && encoder.addRows(row.data(), 1, 0);
    ok = ok && encoder.finish();
    EXPECT_FALSE(ok);
    EXPECT_NE(encoder.error().find(std::strerror(ENOSPC)), std::string::npos) << encoder.error();
    std::fclose(file);
}

// Fails inside addRows() rather than at the final flush: the file grows past a size limit.
void encodeUnderSizeLimit(const std::string& path)
{
    // With SIGXFSZ ignored, a write beyond RLIMIT_FSIZE fails with EFBIG instead of killing the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::_Exit(3);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::_Exit(4);
    // Several times the rows the encoder queues, so blocks are written while rows still arrive.
    const Image image = makeImage(4000, 1200, 8, 6, 0, 11);
    PngStreamEncoder encoder(file, settingsFor(image, 2));
    bool ok = true;
    std::size_t y = 0;
    for (; ok && y < image.rows.size(); ++y)
        ok = encoder.addRows(image.rows[y].data(), 1, 0);
    // True only when an addRows() call failed, meaning the write error surfaced before finish().
    const bool failedEarly = !ok;
    ok = ok && encoder.finish();
    // Printed to stderr so that the reason can be seen when the exit code is not 0.
    std::fprintf(stderr, "failed early: %d, error: %s\n", int(failedEarly), encoder.error().c_str());
    const bool reported = encoder.error().find(std::strerror(EFBIG)) != std::string::npos;
    // Exits with 0 only when the encoding failed, failed early and reported EFBIG.
    std::_Exit(!ok && failedEarly && reported ? 0 : 1);
}

TEST(PngStreamEncoderDeathTest, ReportsAWriteErrorWhileRowsArrive)
{
    TempDir dir;
    // EXPECT_EXIT runs the function in a child process, so the size limit and the ignored signal
    // do not reach the rest of the run; the empty pattern accepts any stderr.
    EXPECT_EXIT(encodeUnderSizeLimit(dir.file("limited.png")), testing::ExitedWithCode(0), "");
}

} // namespace
