// Damaged and foreign inputs: left out cleanly, wherever they stand.
#include "tests/join/png_check.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <thread>

namespace quorvel::test {
namespace {

// Searches in file order and returns the index of the first chunk of that type; a case that uses
// it on a file without such a chunk fails through the exception instead of reading past the list.
std::size_t findChunk(const std::vector<Chunk>& chunks, const std::string& type)
{
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == type)
            return i;
    throw std::runtime_error("no " + type + " chunk");
}

// Byte offset of chunk `index` in the composed file.
std::size_t chunkOffset(const std::vector<Chunk>& chunks, std::size_t index)
{
    // Starts after the 8-byte PNG signature, and each earlier chunk adds its 4-byte length, 4-byte
    // type and 4-byte CRC around its data: for IHDR (13 bytes) then IDAT, index 1 gives 8 + 12 +
    // 13 = 33.
    std::size_t at = 8;
    for (std::size_t i = 0; i < index; ++i)
        at += 12 + chunks[i].data.size();
    return at;
}

// One kind of bad file. The three BadInputs tests run each kind alone, between two good images,
// and on top.
struct BadInput {
    std::string name;
    bool headerReads; // at the top, its header still sets the output's format
    // Makes the bad file at `path` from a good file's bytes and chunks; the
    // good image is RGB 8-bit, or palette when the case asks for it.
    std::function<void(const std::string& path, const std::vector<uint8_t>& good, const std::vector<Chunk>& chunks)>
        make;
    // Selects a palette source with transparency, so the source holds PLTE and tRNS chunks for
    // PaletteWithoutPlte to drop.
    bool palette = false;
    std::string reason = {}; // part of the reason it is left out for, when it matters
};

void PrintTo(const BadInput& bad, std::ostream* os)
{
    *os << bad.name;
}

std::vector<uint8_t> cut(const std::vector<uint8_t>& bytes, std::size_t size)
{
    // Keeps the first `size` bytes; `size` must not exceed the good file's length.
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(size));
}

// The good file with `extra` put before chunk `before` and the CRC of `extra` broken.
std::vector<uint8_t> withBadCrc(const std::vector<Chunk>& chunks, const std::string& before, const Chunk& extra)
{
    std::vector<Chunk> all = chunks;
    const std::size_t at = findChunk(all, before);
    // The new chunk takes index `at`, so `at` now names it, not `before`.
    all.insert(all.begin() + long(at), extra);
    std::vector<uint8_t> bytes = composeChunks(all);
    // Past the inserted chunk's length, type and data lies the first byte of its CRC; flipping one
    // bit there leaves its length, type and data intact.
    bytes[chunkOffset(all, at) + 8 + extra.data.size()] ^= 0x01;
    return bytes;
}

// The good file under a header claiming a million by a million pixels, far
// more than its image data could unpack to.
std::vector<uint8_t> claimingAMillionSquare(std::vector<Chunk> chunks, bool interlaced)
{
    // IHDR holds width at data bytes 0–3 and height at 4–7, big-endian, so both get the same four
    // bytes.
    for (int k : {0, 4}) {
        chunks[0].data[k] = 0x00; // 1,000,000
        chunks[0].data[k + 1] = 0x0F;
        chunks[0].data[k + 2] = 0x42;
        chunks[0].data[k + 3] = 0x40;
    }
    // IHDR data byte 12 is the interlace method: 0 none, 1 Adam7.
    chunks[0].data[12] = interlaced ? 1 : 0;
    return composeChunks(chunks);
}

std::vector<BadInput> corpus()
{
    using Bytes = std::vector<uint8_t>;
    using Chunks = std::vector<Chunk>;
    return {
        {"TruncatedInTheHeader", false,
         [](const std::string& p, const Bytes& good, const Chunks&) { writeFile(p, cut(good, 20)); }},
        {"TruncatedInTheImageData", true,
         [](const std::string& p, const Bytes& good, const Chunks& c) {
             const std::size_t idat = findChunk(c, "IDAT");
             // Ends halfway through the IDAT data, after its length and type, so IHDR stays whole
             // and readable.
             writeFile(p, cut(good, chunkOffset(c, idat) + 8 + c[idat].data.size() / 2));
         }},
        {"FlippedCrcInIhdr", false,
         [](const std::string& p, const Bytes& good, const Chunks&) {
             Bytes b = good;
             // Signature (8) plus IHDR's length and type (8) plus its 13 data bytes reaches the
             // first byte of IHDR's CRC.
             b[8 + 8 + 13] ^= 0x01;
             writeFile(p, b);
         }},
        {"FlippedCrcInIdat", true,
         [](const std::string& p, const Bytes& good, const Chunks& c) {
             Bytes b = good;
             const std::size_t idat = findChunk(c, "IDAT");
             // The first byte of IDAT's CRC; the image data itself stays unchanged.
             b[chunkOffset(c, idat) + 8 + c[idat].data.size()] ^= 0x80;
             writeFile(p, b);
         }},
        {"ThreeBytes", false, [](const std::string& p, const Bytes& good, const Chunks&) { writeFile(p, cut(good, 3)); }},
        {"NotAPng", false,
         [](const std::string& p, const Bytes&, const Chunks&) {
             const std::string text = "just some text, long enough to be read\n";
             writeFile(p, Bytes(text.begin(), text.end()));
         }},
        {"Missing", false, [](const std::string&, const Bytes&, const Chunks&) {}},
        {"DamagedChunkAfterIdat", true,
         [](const std::string& p, const Bytes& good, const Chunks&) {
             Bytes b = good;
             b[b.size() - 1] ^= 0x01; // IEND's CRC
             writeFile(p, b);
         }},
        {"NoIend", true,
         [](const std::string& p, const Bytes& good, const Chunks&) { writeFile(p, cut(good, good.size() - 12)); }},
        {"PaletteWithoutPlte", false,
         [](const std::string& p, const Bytes&, const Chunks& c) {
             // PLTE and tRNS both go, leaving a palette image with no palette.
             Chunks without;
             for (const auto& chunk : c)
                 if (chunk.type != "PLTE" && chunk.type != "tRNS")
                     without.push_back(chunk);
             writeFile(p, composeChunks(without));
         },
         true, "PLTE"},
        {"BadCrcInTextAfterIdat", true,
         [](const std::string& p, const Bytes&, const Chunks& c) {
             // Keyword, null separator, text; `sizeof text - 1` drops only the closing null,
             // keeping the one inside.
             const char text[] = "Comment\0damaged";
             writeFile(p, withBadCrc(c, "IEND", {"tEXt", Bytes(text, text + sizeof text - 1)}));
         },
         false, "CRC"},
        {"BadCrcInTimeBeforeIdat", false,
         [](const std::string& p, const Bytes&, const Chunks& c) {
             writeFile(p, withBadCrc(c, "IDAT", {"tIME", {0x07, 0xEA, 12, 15, 10, 0, 0}}));
         },
         false, "CRC"},
        {"HugeHeader", true,
         [](const std::string& p, const Bytes&, const Chunks& c) { writeFile(p, claimingAMillionSquare(c, false)); },
         false, "Not enough image data"},
        {"HugeInterlacedHeader", true,
         [](const std::string& p, const Bytes&, const Chunks& c) { writeFile(p, claimingAMillionSquare(c, true)); },
         false, "Not enough image data"},
        {"WiderThanLibpngsLimit", false,
         [](const std::string& p, const Bytes&, const Chunks& c) {
             Chunks wide = c;
             // One more than 1,000,000, libpng's default limit on width, so the header itself is
             // refused, unlike HugeHeader's 1,000,000.
             wide[0].data[0] = 0x00; // width 1,000,001
             wide[0].data[1] = 0x0F;
             wide[0].data[2] = 0x42;
             wide[0].data[3] = 0x41;
             writeFile(p, composeChunks(wide));
         }},
    };
}

class BadInputs : public ::testing::TestWithParam<BadInput> {
protected:
    void SetUp() override
    {
        const BadInput& bad = GetParam();
        // Colour type 3 is palette and 2 is RGB: 6 pixels wide, 40 rows, 8 bits, seed 3.
        const Image source = bad.palette ? makeImage(6, 40, 8, 3, 0, 3, true) : makeImage(6, 40, 8, 2, 0, 3);
        writePng(dir.file("source.png"), source);
        const auto bytes = readFile(dir.file("source.png"));
        std::vector<Chunk> chunks;
        // A fatal failure here stops SetUp, and the test body then does not run.
        ASSERT_TRUE(parseChunks(bytes, chunks));
        bad.make(dir.file("bad.png"), bytes, chunks);
        // Only bad.png, good.png and out.png remain in the directory for the join.
        std::remove(dir.file("source.png").c_str());
        badHeader = source.header;
        // When the bad file's header reads, its IHDR, not the source's, is the format it may set.
        if (bad.headerReads) {
            // Its own IHDR, which a case may have changed.
            const auto b = readFile(dir.file("bad.png"));
            auto u32 = [&](std::size_t at) { return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; };
            // Width, height, bit depth, colour type and interlace at their IHDR offsets: 16, 20,
            // 24, 25 and 28 in the file.
            badHeader = {u32(16), u32(20), b[24], b[25], b[28]};
        }

        // 16-bit grey with alpha (colour type 4), a format unlike either bad source, so the
        // output's format shows which header set it.
        good = makeImage(9, 4, 16, 4, 0, 8);
        writePng(dir.file("good.png"), good);
        // A file already at the output path, so a join that writes nothing can be seen to leave it
        // as it was.
        writeFile(dir.file("out.png"), existing);
    }

    TempDir dir;
    Image good;
    PngHeader badHeader;
    const std::vector<uint8_t> existing{'o', 'l', 'd'};
};

TEST_P(BadInputs, AloneWritesNothing)
{
    const auto result = joinPngs({dir.file("bad.png")}, dir.file("out.png"));
    EXPECT_FALSE(result.written());
    EXPECT_EQ(result.status, JoinStatus::NoUsableEntry) << result.message;
    EXPECT_FALSE(result.message.empty());
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_FALSE(result.entries[0].placed);
    EXPECT_FALSE(result.entries[0].reason.empty());
    // The old output must survive byte for byte, with no dot-named leftovers in the directory.
    EXPECT_EQ(readFile(dir.file("out.png")), existing);
    for (const auto& name : dir.entries())
        EXPECT_NE(name[0], '.') << "left behind: " << name;
}

TEST_P(BadInputs, BetweenGoodImagesIsLeftOut)
{
    const auto result = joinPngs({dir.file("good.png"), dir.file("bad.png"), dir.file("good.png")}, dir.file("out.png"));
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_TRUE(result.entries[0].placed);
    EXPECT_FALSE(result.entries[1].placed);
    EXPECT_FALSE(result.entries[1].reason.empty());
    // `find` of an empty reason returns 0, so cases that give none pass this check.
    EXPECT_NE(result.entries[1].reason.find(GetParam().reason), std::string::npos) << result.entries[1].reason;
    EXPECT_EQ(result.entries[1].rows, 0u);
    EXPECT_TRUE(result.entries[2].placed);
    EXPECT_TRUE(isJoinOf(dir.file("out.png"), good.header, good, {good, good}));
}

TEST_P(BadInputs, OnTopSetsTheFormatOnlyWhenItsHeaderReads)
{
    const auto result = joinPngs({dir.file("bad.png"), dir.file("good.png")}, dir.file("out.png"));
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_FALSE(result.entries[0].placed);
    // A bad entry whose header reads still decides the output's format when it stands first,
    // although its rows are left out.
    const PngHeader header = GetParam().headerReads ? badHeader : good.header;
    EXPECT_TRUE(isJoinOf(dir.file("out.png"), header, good, {good}));
}

// Each case runs under its own name in the test list.
INSTANTIATE_TEST_SUITE_P(Corpus, BadInputs, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<BadInput>& info) { return info.param.name; });

TEST(BadInputReasons, NameTheCause)
{
    TempDir dir;
    writeFile(dir.file("text.png"), std::vector<uint8_t>(100, 'x'));
    const auto result = joinPngs({dir.file("missing.png"), dir.file("text.png")}, dir.file("out.png"));
    ASSERT_EQ(result.entries.size(), 2u);
    // The first reason ends with the system's text for a missing file.
    EXPECT_EQ(result.entries[0].reason, "cannot open: No such file or directory");
    EXPECT_EQ(result.entries[1].reason, "not a PNG file");
}

// The file at `path` with its image data inflated, changed by `unpacked`,
// deflated again and changed by `packed`, its CRCs made anew: damage that
// libpng meets only as it unpacks the data.
void changeImageData(const std::string& path, const std::function<void(std::vector<uint8_t>&)>& unpacked,
                     const std::function<void(std::vector<uint8_t>&)>& packed)
{
    std::vector<Chunk> chunks;
    ASSERT_TRUE(parseChunks(readFile(path), chunks));
    const std::size_t idat = findChunk(chunks, "IDAT");
    // changeImageData rewrites a single IDAT only, so it requires the chunk right after it to be
    // IEND.
    ASSERT_EQ(chunks[idat + 1].type, "IEND"); // the fixtures' data is one chunk
    // 64 KiB is ample for the 7-by-9 RGB fixtures: 9 rows of a filter byte and 21 pixel bytes make
    // 198 bytes. Anything larger fails `uncompress` with a buffer error.
    std::vector<uint8_t> raw(1 << 16);
    uLongf rawSize = uLongf(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &rawSize, chunks[idat].data.data(), uLong(chunks[idat].data.size())), Z_OK);
    raw.resize(rawSize);
    unpacked(raw);
    std::vector<uint8_t> data(compressBound(uLong(raw.size())));
    uLongf size = uLongf(data.size());
    // The data is deflated again with zlib's defaults, so its header and Adler-32 start out valid
    // before `packed` changes them.
    ASSERT_EQ(compress(data.data(), &size, raw.data(), uLong(raw.size())), Z_OK);
    data.resize(size);
    packed(data);
    chunks[idat].data = data;
    // composeChunks writes the CRCs anew, so only the damage made through `unpacked` or `packed`
    // remains.
    writeFile(path, composeChunks(chunks));
}

struct Damage {
    const char* name;
    bool interlaced;
    ReasonKind kind;
    std::function<void(const std::string& path)> make;
};

void PrintTo(const Damage& d, std::ostream* os)
{
    *os << d.name;
}

std::vector<Damage> damages()
{
    using K = ReasonKind;
    using Bytes = std::vector<uint8_t>;
    // Leaves the bytes as they are, for whichever stage a case does not damage.
    auto same = [](Bytes&) {};
    auto flipCrc = [](const std::string& p) {
        Bytes b = readFile(p);
        std::vector<Chunk> chunks;
        ASSERT_TRUE(parseChunks(b, chunks));
        const std::size_t idat = findChunk(chunks, "IDAT");
        // The last byte of IDAT's CRC; the data and its zlib stream stay valid.
        b[chunkOffset(chunks, idat) + 8 + chunks[idat].data.size() + 3] ^= 0x10;
        writeFile(p, b);
    };
    // Wraps a change to the deflated bytes into a maker that leaves the inflated bytes alone.
    auto packed = [same](std::function<void(Bytes&)> change) {
        return [same, change](const std::string& p) { changeImageData(p, same, change); };
    };
    // The last row's filter byte: the fixtures are 7 RGB pixels wide, and an
    // interlaced image's last pass has full rows too.
    auto lastFilter = [same](uint8_t filter) {
        return [same, filter](const std::string& p) {
            // Each row is a filter byte and 21 bytes of 7 RGB pixels, so the last row's filter
            // byte is the 22nd from the end. PNG defines filter types 0–4, so 5 and 200 are
            // invalid.
            changeImageData(p, [filter](Bytes& raw) { raw[raw.size() - 1 - 21] = filter; }, same);
        };
    };
    // The Adler-32 is the zlib stream's last four bytes. Setting bits 1–2 of the first block
    // header byte gives block type 3, which deflate reserves. A bit flipped in the second header
    // byte breaks the header's check that it divides by 31.
    return {
        {"CrcOfImageData", false, K::BadChecksum, flipCrc},
        {"CrcOfInterlacedImageData", true, K::BadChecksum, flipCrc},
        {"Adler32", false, K::BadChecksum, packed([](Bytes& d) { d.back() ^= 0x01; })},
        {"InvalidBlockType", false, K::BadCompressedData, packed([](Bytes& d) { d[2] |= 0x06; })},
        {"BadZlibHeader", false, K::BadCompressedData, packed([](Bytes& d) { d[1] ^= 0x01; })},
        {"FilterFive", false, K::BadFilter, lastFilter(5)},
        {"FilterTwoHundred", false, K::BadFilter, lastFilter(200)},
        {"FilterFiveInterlaced", true, K::BadFilter, lastFilter(5)},
    };
}

class DamageKinds : public ::testing::TestWithParam<Damage> {};

// A damaged file, and the same bytes come through a FIFO (held whole).
TEST_P(DamageKinds, EachIsItsOwnReasonWithLibpngsWords)
{
    const Damage& d = GetParam();
    TempDir dir;
    // 7 wide, RGB, 8-bit, as lastFilter requires.
    const Image image = makeImage(7, 9, 8, 2, d.interlaced ? 1 : 0, 5);
    writePng(dir.file("good.png"), image);
    writePng(dir.file("bad.png"), image);
    d.make(dir.file("bad.png"));
    const std::vector<uint8_t> bytes = readFile(dir.file("bad.png"));
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // The same damaged bytes are read once as a file and once through the FIFO.
    for (const std::string& input : {dir.file("bad.png"), fifo}) {
        std::thread writer;
        if (input == fifo)
            writer = std::thread([&] {
                const int fd = ::open(fifo.c_str(), O_WRONLY);
                const bool whole = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
                (void)whole; // a short write shows as a file that ends too soon
                ::close(fd);
            });
        const JoinResult result = joinPngs({dir.file("good.png"), input}, dir.file("out.png"));
        // Joined only after joinPngs has returned, since the writer finishes once the reader has
        // opened the FIFO and taken the bytes.
        if (writer.joinable())
            writer.join();
        ASSERT_TRUE(result.written()) << result.message;
        const EntryResult& bad = result.entries.at(1);
        EXPECT_FALSE(bad.placed);
        // The kind must match on both inputs; the input's path and the reason print on failure.
        EXPECT_EQ(bad.why.kind, d.kind) << input << ": " << bad.reason;
        EXPECT_FALSE(bad.why.detail.empty());
        EXPECT_EQ(bad.reason, bad.why.detail); // the command line keeps libpng's words
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamageKinds, ::testing::ValuesIn(damages()),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

} // namespace
} // namespace quorvel::test
