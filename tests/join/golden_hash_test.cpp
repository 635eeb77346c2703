// Whole joins pinned to the bytes they wrote when recorded: any change to the
// output's bytes, or to what the result says of each entry, shows here. The
// other tests check that the pixels are right; this one that they stay the
// same bytes while the engine's insides move. A new libdeflate may change the
// deflated bytes: then re-record from the message a failing case prints, but
// only the bytes; the pixels, pinned beside them, must stay as they are.
#include "join/join.h"
#include "tests/support/png_fixtures.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cinttypes>
#include <cstdio>
#include <ostream>
#include <sstream>

namespace quorvel::test {
namespace {

// FNV-1a, 64 bits: enough to tell outputs apart, and written out in full here
// so the recorded values depend on nothing outside this file.
class Fnv1a {
public:
    void add(const uint8_t* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            m_hash ^= data[i];
            m_hash *= 0x100000001b3ULL;
        }
    }
    void add(const std::string& text)
    {
        add(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        add(reinterpret_cast<const uint8_t*>("\n"), 1);
    }
    uint64_t value() const { return m_hash; }

private:
    uint64_t m_hash = 0xcbf29ce484222325ULL;
};

struct Input {
    uint32_t width, height;
    int bitDepth, colourType;
    int interlace = 0;
    unsigned seed = 1;
    bool transparency = false;
    bool damaged = false; // cut short inside its image data
};

constexpr int kGrey = PNG_COLOR_TYPE_GRAY, kRgb = PNG_COLOR_TYPE_RGB, kPalette = PNG_COLOR_TYPE_PALETTE,
              kGreyAlpha = PNG_COLOR_TYPE_GRAY_ALPHA, kRgba = PNG_COLOR_TYPE_RGB_ALPHA;

const uint16_t kTeal[4] = {0x1111, 0x8888, 0x9999, 0xFFFF};
const uint16_t kHalfClear[4] = {0xC0C0, 0x4040, 0x2020, 0x8080};

Layout layout(bool across, Layout::Size size = Layout::Size::First, uint32_t gap = 0,
              Layout::Align align = Layout::Align::Start, const uint16_t* background = nullptr)
{
    Layout l;
    l.across = across;
    l.size = size;
    l.gap = gap;
    l.align = align;
    if (background) {
        l.hasBackground = true;
        std::copy(background, background + 4, l.background);
    }
    return l;
}

const Layout kDown = layout(false);
const Layout kAcross = layout(true);
using Size = Layout::Size;
using Align = Layout::Align;

struct Case {
    const char* name;
    std::vector<Input> inputs;
    Layout layout;
    bool raw;
    unsigned threads;
    uint64_t output;  // FNV-1a of the output file's bytes (of nothing when none was written)
    uint64_t outcome; // FNV-1a of the result: status, header, and each entry's outcome
    uint64_t pixels;  // FNV-1a of the output's rows as libpng decodes them
    bool recompress = false;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Several formats at once, each converted into the first's.
const std::vector<Input> kMixed = {
    {40, 9, 8, kRgba, 0, 1},      {31, 7, 16, kGrey, 0, 2},        {45, 5, 4, kPalette, 0, 3, true},
    {40, 6, 1, kGrey, 0, 4},      {22, 8, 16, kRgb, 0, 5, true},   {40, 4, 8, kGreyAlpha, 0, 6},
};

// Its rows take more than 32 MiB: checked ahead, read again row by row.
const Input kLarge = {3000, 2800, 8, kRgba, 0, 21};

// Rows of the output's own format, most over 32 KiB; one 16-bit, deflated again.
const std::vector<Input> kCarried = {
    {600, 120, 8, kRgba, 0, 44}, {600, 150, 8, kRgba, 0, 45}, {600, 9, 8, kRgba, 0, 46},
    {600, 40, 16, kRgba, 0, 47}, {600, 90, 8, kRgba, 0, 48},
};

const std::vector<Case> kCases = {
    {"stack_same_format", {{50, 10, 8, kRgb, 0, 1}, {50, 12, 8, kRgb, 0, 2}, {50, 3, 8, kRgb, 0, 3}}, kDown, false, 0,
     0x5f2698838c08083b, 0x585b5e7ff4f35c67, 0xa8127fb4d81180e3},
    {"stack_one_thread", {{50, 10, 8, kRgb, 0, 1}, {30, 12, 8, kRgb, 0, 2}, {70, 3, 8, kRgb, 0, 3}}, kDown, false, 1,
     0x867c3ebf9fc622ff, 0x840515b45cb43e54, 0xbe041f444afadec8},
    {"stack_converted", kMixed, kDown, false, 2, 0x57c1be4e7d1101e4, 0x184d1bf04186055e, 0xb0aa47c679b8bd21},
    {"stack_raw", kMixed, kDown, true, 2, 0xbe0f3ab6417e6787, 0xf55a5443c16599aa, 0x48ec40f295c4230e},
    {"stack_into_palette",
     {{33, 6, 8, kPalette, 0, 7, true}, {33, 5, 8, kRgba, 0, 8}, {40, 4, 2, kPalette, 0, 9}},
     kDown, false, 0, 0x76622d34a1eda93e, 0x84c6e17788933587, 0xba9002c2518bd72b},
    {"stack_16_bit", {{20, 8, 16, kRgb, 0, 10}, {20, 5, 16, kRgba, 0, 11}, {25, 6, 8, kGrey, 0, 12}}, kDown, false, 0,
     0xe9a1a1d142fe3bcd, 0x6010a4e3b842d5e1, 0xde99cbacb91787b0},
    {"stack_interlaced",
     {{37, 19, 8, kRgba, 1, 13}, {37, 11, 8, kRgb, 0, 14}, {30, 9, 16, kGrey, 1, 15}},
     kDown, false, 0, 0x4fb58fb34cf616ff, 0xb3a40e038edc3801, 0xe4c12120030daa1c},
    {"stack_damaged_between",
     {{40, 9, 8, kRgb, 0, 16}, {40, 30, 8, kRgb, 0, 17, false, true}, {40, 7, 8, kRgb, 0, 18}},
     kDown, false, 0, 0x538205e1bb543731, 0x61e05d03c1b3f06e, 0x712c923098e6df1f},
    {"stack_damaged_on_top",
     {{40, 30, 8, kRgba, 0, 19, false, true}, {30, 7, 8, kRgb, 0, 20}, {40, 5, 8, kRgba, 0, 21}},
     kDown, false, 0, 0x8e90e3d64e522c73, 0xd97d38ef8c2bbc70, 0xc7b4c20dbd5e635d},
    {"stack_size_max", kMixed, layout(false, Size::Max), false, 0, 0x93309e7b56d69f89, 0xe8f421a667b42347, 0x345b857d71862bf},
    {"stack_align_centre_background", kMixed, layout(false, Size::Max, 0, Align::Centre, kTeal), false, 0,
     0xd4143bf6e27dc5a2, 0x1e0975f7284a0264, 0x7ee885e358b09d86},
    {"stack_align_end_gap", kMixed, layout(false, Size::First, 3, Align::End), false, 0, 0xce8448f35e3f36b,
     0xdbcf1052266aa44c, 0x6ac98a71474074c1},
    {"stack_gap_background_sub_byte",
     {{29, 5, 2, kGrey, 0, 22}, {41, 4, 8, kRgb, 0, 23}, {13, 6, 1, kGrey, 0, 24}},
     layout(false, Size::Max, 2, Align::Centre, kHalfClear), false, 0, 0x55b94423f0a9b944, 0x88c4320bd946233b, 0xdbd019fccc4fed5},
    {"stack_interlaced_laid_out",
     {{21, 13, 8, kRgb, 1, 25}, {35, 6, 8, kRgba, 0, 26}, {15, 9, 4, kPalette, 1, 27, true}},
     layout(false, Size::Max, 1, Align::End, kTeal), false, 0, 0x49a7a8f4ba19d247, 0x4b02312d28774f9f, 0x1ca1fef28cd6374a},
    {"stack_damaged_laid_out",
     {{40, 9, 8, kRgb, 0, 28}, {60, 30, 8, kRgb, 0, 29, false, true}, {20, 7, 8, kRgb, 0, 30}},
     layout(false, Size::Max, 2, Align::Centre), false, 0, 0xe71039c802219903, 0xe09fd817bb6eb938, 0xc35e99ea0db65bca},
    {"across_same_format", {{10, 20, 8, kRgb, 0, 31}, {12, 20, 8, kRgb, 0, 32}, {7, 20, 8, kRgb, 0, 33}}, kAcross,
     false, 0, 0x9ae86ab41be6660f, 0xcac5de3a247bb9c3, 0x6619ecb0c53e25ae},
    {"across_converted", kMixed, kAcross, false, 2, 0xb2e3cada8cc4404e, 0x548a45363af5d70a, 0xe184798a1c7ae28f},
    {"across_raw", kMixed, kAcross, true, 0, 0x1732668e034b260b, 0x5003f64d06535889, 0x5154d251deaa8a29},
    {"across_one_thread", kMixed, kAcross, false, 1, 0xb2e3cada8cc4404e, 0x548a45363af5d70a, 0xe184798a1c7ae28f},
    {"across_size_max_centre_gap_background", kMixed, layout(true, Size::Max, 4, Align::Centre, kTeal), false, 0,
     0x8cdd1059b826a602, 0x7992c9a4b140a80b, 0x5563348b464c1447},
    {"across_end_sub_byte_damaged",
     {{9, 12, 1, kGrey, 0, 34}, {11, 30, 8, kGrey, 0, 35, false, true}, {14, 8, 2, kGrey, 0, 36},
      {5, 15, 16, kRgb, 0, 37}},
     layout(true, Size::First, 1, Align::End, kHalfClear), false, 0, 0x1190dee1b81ba210, 0x3499d61b654d26b3, 0xf1f2115ed34c429d},
    {"across_interlaced", {{17, 23, 8, kRgba, 1, 38}, {13, 19, 16, kRgb, 1, 39}, {9, 29, 8, kGrey, 0, 40}}, kAcross,
     false, 0, 0x8738d131e4ecf1d0, 0xc10728ac1b19efa4, 0xb1b2a3fb9c8f23b4},
    {"stack_large_entry", {{3000, 10, 8, kRgba, 0, 41}, kLarge, {2000, 10, 8, kRgb, 0, 42}}, kDown, false, 0,
     0x4a8b0c10a0ed8d41, 0x832dd11e14ca597f, 0x7cadb5d85ac70b7e},
    {"stack_large_entry_laid_out", {{100, 10, 8, kRgb, 0, 43}, kLarge}, layout(false, Size::Max, 5, Align::End),
     false, 0, 0x38e80e9bb3798b27, 0x22fe3dcb555a1f4c, 0x786a5f8f24d81b38},
    // Entries large enough to keep their own blocks, among others that cannot.
    {"stack_carried_one_thread", kCarried, kDown, false, 1, 0x41b1b79548a1e810, 0x7dc38ceb7124b64a,
     0xcca921be5bf96f58},
    {"stack_carried_four_threads", kCarried, kDown, false, 4, 0x41b1b79548a1e810, 0x7dc38ceb7124b64a,
     0xcca921be5bf96f58},
    // The same pixels as carried, in the bytes every row deflated anew gives.
    {"stack_carried_recompressed", kCarried, kDown, false, 0, 0x644357c5230b16c5, 0xcdd46c5503be05cd,
     0xcca921be5bf96f58, true},
    {"stack_large_entry_recompressed", {{3000, 10, 8, kRgba, 0, 41}, kLarge, {2000, 10, 8, kRgb, 0, 42}}, kDown,
     false, 0, 0xfec41e5a60fea790, 0xcc05e7d70a5e2c80, 0x7cadb5d85ac70b7e, true},
};

std::string outcomeOf(const JoinResult& result)
{
    std::ostringstream s;
    const PngHeader& h = result.header;
    s << int(result.status) << ' ' << result.message << ' ' << h.width << 'x' << h.height << ' ' << h.bitDepth << ' '
      << h.colourType << ' ' << h.interlace << ' ' << result.rowsWritten << ' ' << result.bytesWritten << '\n';
    for (const EntryResult& e : result.entries) {
        const PngHeader& f = e.format;
        s << e.placed << ' ' << e.rows << ' ' << e.converted << ' ' << e.reason << ' ' << f.width << 'x' << f.height
          << ' ' << f.bitDepth << ' ' << f.colourType << ' ' << f.interlace;
        for (const std::string& w : e.warnings)
            s << " [" << w << ']';
        s << '\n';
    }
    if (result.entriesCarried)
        s << "carried " << result.entriesCarried << ' ' << result.bytesCarried << '\n';
    return s.str();
}

class GoldenHash : public ::testing::TestWithParam<Case> {};

TEST_P(GoldenHash, OutputAndOutcomeKeepTheirRecordedBytes)
{
    const Case& c = GetParam();
    TempDir dir;
    std::vector<Image> images;
    for (const Input& in : c.inputs)
        images.push_back(
            makeImage(in.width, in.height, in.bitDepth, in.colourType, in.interlace, in.seed, in.transparency));
    const std::vector<std::string> paths = writeEntries(dir, images, "in");
    for (std::size_t i = 0; i < c.inputs.size(); ++i)
        if (c.inputs[i].damaged)
            cutShort(paths[i]);
    JoinOptions options;
    options.layout = c.layout;
    options.raw = c.raw;
    options.threads = c.threads;
    options.recompress = c.recompress;
    const std::string output = dir.file("out.png");
    const JoinResult result = joinPngs(paths, output, options);

    Fnv1a bytes, outcome, pixels;
    if (fileExists(output)) {
        const std::vector<uint8_t> written = readFile(output);
        bytes.add(written.data(), written.size());
        for (const std::vector<uint8_t>& row : readPng(output).rows)
            pixels.add(row.data(), row.size());
    }
    outcome.add(outcomeOf(result));
    EXPECT_EQ(bytes.value(), c.output) << std::hex << "output 0x" << bytes.value() << ", outcome 0x"
                                       << outcome.value() << ", pixels 0x" << pixels.value();
    EXPECT_EQ(pixels.value(), c.pixels) << std::hex << "pixels 0x" << pixels.value();
    EXPECT_EQ(outcome.value(), c.outcome) << outcomeOf(result);
}

INSTANTIATE_TEST_SUITE_P(Joins, GoldenHash, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvel::test
