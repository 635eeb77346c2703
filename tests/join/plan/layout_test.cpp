// Joins laid out across, with gaps, a background, an alignment or the largest
// size: each checked pixel by pixel against the reference compositor.
#include "tests/join/png_check.h"
#include "tests/support/layout_reference.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdio>
#include <sstream>

namespace quorvel::test {
namespace {

struct OutputFormat {
    const char* name;
    int colourType;
    int bitDepth;
    bool transparency;
};

void PrintTo(const OutputFormat& f, std::ostream* os)
{
    *os << f.name;
}

std::string describe(const Layout& l)
{
    std::ostringstream s;
    s << (l.across ? "across" : "down") << " size " << (l.size == Layout::Size::Max ? "max" : "first") << " gap "
      << l.gap << " align " << int(l.align) << " background ";
    if (l.hasBackground)
        s << l.background[0] << "," << l.background[1] << "," << l.background[2] << "," << l.background[3];
    else
        s << "none";
    return s.str();
}

// The file at `path` shows `expected`, in the output's format.
::testing::AssertionResult shows(const std::string& path, const Canvas& expected, const PngHeader& format)
{
    const Image decoded = decodeWithLodepng(path);
    const PngHeader& h = decoded.header;
    if (h.width != expected.width || h.height != expected.height || h.colourType != format.colourType ||
        h.bitDepth != format.bitDepth)
        return ::testing::AssertionFailure() << "output is " << h.width << "x" << h.height << " type " << h.colourType
                                             << " depth " << h.bitDepth << ", expected " << expected.width << "x"
                                             << expected.height;
    const std::vector<uint16_t> pixels = decodeRgba16(path);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] != expected.pixels[i]) {
            const std::size_t at = i / 4;
            return ::testing::AssertionFailure() << "pixel (" << at % expected.width << ", " << at / expected.width
                                                 << ") channel " << i % 4 << " is " << pixels[i] << ", expected "
                                                 << expected.pixels[i];
        }
    return ::testing::AssertionSuccess();
}

std::vector<Layout> everyLayout()
{
    std::vector<Layout> layouts;
    const uint16_t colours[][4] = {{0x3333, 0xAAAA, 0x7777, 0xFFFF}, {0x8080, 0x4040, 0x2020, 0x8080}};
    for (bool across : {false, true})
        for (auto size : {Layout::Size::First, Layout::Size::Max})
            for (uint32_t gap : {0u, 2u})
                for (auto align : {Layout::Align::Start, Layout::Align::Centre, Layout::Align::End})
                    for (int background = -1; background < 2; ++background) {
                        Layout l;
                        l.across = across;
                        l.size = size;
                        l.gap = gap;
                        l.align = align;
                        if (background >= 0) {
                            l.hasBackground = true;
                            std::copy(colours[background], colours[background] + 4, l.background);
                        }
                        layouts.push_back(l);
                    }
    return layouts;
}

class Layouts : public ::testing::TestWithParam<OutputFormat> {};

// Entries wider, narrower, taller and shorter than the header entry, of other
// formats (one interlaced) and of its own, with a damaged one left out.
TEST_P(Layouts, EveryLayoutShowsTheReferencePicture)
{
    const OutputFormat out = GetParam();
    TempDir dir;
    const Image top = makeImage(7, 5, out.bitDepth, out.colourType, 0, 1, out.transparency);
    const std::vector<Image> placed{top, makeImage(11, 3, 8, 6, 0, 2), makeImage(4, 8, 16, 0, 1, 3),
                                    makeImage(3, 2, 2, 3, 0, 4, true),
                                    makeImage(6, 6, out.bitDepth, out.colourType, 0, 5, out.transparency)};
    std::vector<std::string> inputs = writeEntries(dir, placed);
    // Cut before its IEND: its header reads, it is left out whole.
    writePng(dir.file("damaged.png"), makeImage(5, 9, 8, 2, 0, 6));
    std::vector<uint8_t> damaged = readFile(dir.file("damaged.png"));
    damaged.resize(damaged.size() - 12);
    writeFile(dir.file("damaged.png"), damaged);
    inputs.insert(inputs.begin() + 3, dir.file("damaged.png"));

    const Image format = outputFormat(top.header, top);
    const std::vector<Layout> layouts = everyLayout();
    for (std::size_t k = 0; k < layouts.size(); ++k) {
        const Layout& layout = layouts[k];
        SCOPED_TRACE(describe(layout));
        JoinOptions options;
        options.layout = layout;
        options.threads = k % 2 ? 1 : 0; // on the joining thread alone, or with workers
        const JoinResult result = joinPngs(inputs, dir.file("out.png"), options);
        ASSERT_TRUE(result.written()) << result.message;
        EXPECT_FALSE(result.entries[3].placed);
        EXPECT_TRUE(result.entries[4].placed);
        const Canvas expected = composeReference(placed, format, layout);
        EXPECT_EQ(result.header.width, expected.width);
        EXPECT_EQ(result.header.height, expected.height);
        EXPECT_TRUE(shows(dir.file("out.png"), expected, top.header));
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, Layouts,
                         ::testing::Values(OutputFormat{"rgb8", 2, 8, false}, OutputFormat{"palette4", 3, 4, true},
                                           OutputFormat{"grey1", 0, 1, false}, OutputFormat{"rgba16", 6, 16, false},
                                           OutputFormat{"greyalpha8", 4, 8, false}),
                         [](const ::testing::TestParamInfo<OutputFormat>& info) { return std::string(info.param.name); });

std::size_t openFiles()
{
    std::size_t open = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (::readdir(fds))
            ++open;
        ::closedir(fds);
    }
    return open;
}

// Past the open-file limit, entries are held decoded instead of read row by
// row: the picture is the same either way.
TEST(LayoutsAcross, KeepToTheOpenFileLimit)
{
    TempDir dir;
    std::vector<Image> images;
    for (unsigned i = 0; i < 60; ++i) {
        const int type = i % 2 ? 2 : 0;
        images.push_back(makeImage(1 + i % 5, 2 + i % 7, type == 0 && i % 3 == 0 ? 1 : 8, type, 0, i + 1));
    }
    const std::vector<std::string> inputs = writeEntries(dir, images);
    JoinOptions options;
    options.layout.across = true;
    options.layout.size = Layout::Size::Max;
    options.layout.align = Layout::Align::End;
    ASSERT_TRUE(joinPngs(inputs, dir.file("free.png"), options).written());

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = openFiles() + 30;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const JoinResult result = joinPngs(inputs, dir.file("tight.png"), options);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_EQ(readFile(dir.file("tight.png")), readFile(dir.file("free.png")));
    EXPECT_TRUE(shows(dir.file("tight.png"), composeReference(images, outputFormat(images[0].header, images[0]), options.layout),
                      images[0].header));
}

// Stacking, the width is fixed before the first row from the headers: the
// widest header counts even when its entry is then left out as damaged.
// Across, the height comes from the header entry even when it is left out,
// and --size max takes the tallest placed entry only.
TEST(Layouts, SizeComesFromHeadersStackingAndFromPlacedEntriesAcross)
{
    TempDir dir;
    const Image a = makeImage(4, 3, 8, 2, 0, 1), b = makeImage(6, 2, 8, 2, 0, 2);
    writePng(dir.file("a.png"), a);
    writePng(dir.file("b.png"), b);
    writePng(dir.file("wide.png"), makeImage(20, 30, 8, 2, 0, 3));
    std::vector<uint8_t> cut = readFile(dir.file("wide.png"));
    cut.resize(cut.size() - 12);
    writeFile(dir.file("wide.png"), cut);
    const std::vector<std::string> inputs{dir.file("a.png"), dir.file("wide.png"), dir.file("b.png")};

    JoinOptions options;
    options.layout.size = Layout::Size::Max;
    JoinResult result = joinPngs(inputs, dir.file("down.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_FALSE(result.entries[1].placed);
    Image format = outputFormat(a.header, a);
    format.header.width = 20;
    Canvas expected = composeReference({a, b}, format, Layout{});
    EXPECT_TRUE(shows(dir.file("down.png"), expected, a.header));

    options.layout.across = true;
    result = joinPngs(inputs, dir.file("across.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_TRUE(shows(dir.file("across.png"), composeReference({a, b}, outputFormat(a.header, a), options.layout),
                      a.header));
    EXPECT_EQ(result.header.height, 3u);

    // The header entry left out: its height still rules, as its width does
    // stacking, but not the tallest placed one.
    Image tall = outputFormat(a.header, a);
    tall.header.height = 30;
    for (auto size : {Layout::Size::First, Layout::Size::Max}) {
        options.layout.size = size;
        result = joinPngs({dir.file("wide.png"), dir.file("a.png"), dir.file("b.png")}, dir.file("across.png"), options);
        ASSERT_TRUE(result.written()) << result.message;
        EXPECT_EQ(result.header.height, size == Layout::Size::Max ? 3u : 30u);
        EXPECT_TRUE(shows(dir.file("across.png"), composeReference({a, b}, tall, options.layout), a.header));
    }
}

// An entry of more than 32 MiB of rows is read again row by row in its turn:
// laid out among held entries, wider or narrower than the output.
TEST(Layouts, LargeEntriesReadRowByRowAreLaidOutLikeHeldOnes)
{
    TempDir dir;
    const std::vector<Image> placed{makeImage(900, 4, 8, 2, 0, 1), makeImage(1100, 3900, 16, 6, 0, 2),
                                    makeImage(300, 5, 8, 0, 0, 3)};
    const std::vector<std::string> inputs = writeEntries(dir, placed);
    const Image format = outputFormat(placed[0].header, placed[0]);
    Layout centred;
    centred.size = Layout::Size::Max;
    centred.gap = 3;
    centred.align = Layout::Align::Centre;
    centred.hasBackground = true;
    const uint16_t colour[4] = {0x1234, 0xABCD, 0x5555, 0xFFFF};
    std::copy(colour, colour + 4, centred.background);
    Layout cut;
    cut.align = Layout::Align::End;
    for (const Layout& layout : {centred, cut})
        for (unsigned threads : {1u, 0u}) {
            SCOPED_TRACE(describe(layout) + " threads " + std::to_string(threads));
            JoinOptions options;
            options.layout = layout;
            options.threads = threads;
            const JoinResult result = joinPngs(inputs, dir.file("out.png"), options);
            ASSERT_TRUE(result.written()) << result.message;
            Image shape = format;
            if (layout.size == Layout::Size::Max)
                shape.header.width = 1100;
            EXPECT_TRUE(shows(dir.file("out.png"), composeReference(placed, shape, layout), placed[0].header));
        }
}

// A file replaced between its check and its rows being read again is not
// trusted: nothing is written.
TEST(LayoutsAcross, AFileChangedAfterItsCheckFailsTheJoin)
{
    for (unsigned threads : {1u, 0u}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        writePng(dir.file("a.png"), makeImage(4, 3, 8, 2, 0, 1));
        writePng(dir.file("b.png"), makeImage(5, 3, 8, 2, 0, 2));
        JoinOptions options;
        options.layout.across = true;
        options.threads = threads;
        options.entryDone = [&](std::size_t index, const EntryResult&) {
            if (index != 1)
                return;
            // Another picture with the same header, put in place as a new file.
            writePng(dir.file("new.png"), makeImage(4, 3, 8, 2, 0, 7));
            std::rename(dir.file("new.png").c_str(), dir.file("a.png").c_str());
        };
        const JoinResult result = joinPngs({dir.file("a.png"), dir.file("b.png")}, dir.file("out.png"), options);
        EXPECT_EQ(result.status, JoinStatus::ReadFailed);
        EXPECT_NE(result.message.find("changed while joining"), std::string::npos) << result.message;
        EXPECT_FALSE(fileExists(dir.file("out.png")));
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png", "b.png"}));
    }
}

// libpng's limit of 1,000,000 holds for the width too: nothing is written.
TEST(LayoutsAcross, WiderThanTheLimitWritesNothing)
{
    TempDir dir;
    writePng(dir.file("wide.png"), makeImage(600000, 1, 1, 0));
    JoinOptions options;
    options.layout.across = true;
    const JoinResult result = joinPngs({dir.file("wide.png"), dir.file("wide.png")}, dir.file("out.png"), options);
    EXPECT_EQ(result.status, JoinStatus::TooWide);
    EXPECT_FALSE(fileExists(dir.file("out.png")));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"wide.png"});
    // A gap counts towards it as well.
    writePng(dir.file("half.png"), makeImage(500000, 1, 1, 0));
    options.layout.gap = 1;
    EXPECT_EQ(joinPngs({dir.file("half.png"), dir.file("half.png")}, dir.file("out.png"), options).status,
              JoinStatus::TooWide);
    options.layout.gap = 0;
    EXPECT_TRUE(joinPngs({dir.file("half.png"), dir.file("half.png")}, dir.file("out.png"), options).written());
}

} // namespace
} // namespace quorvel::test
