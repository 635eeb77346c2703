// Pages written by the sink: read back as the strip, put in place all
// together, and nothing changed in their folder when a page fails.
#include "join/files/signal_registry.h"
#include "join/sinks/page_sink.h"
#include "join/sinks/row_queue.h"
#include "tests/join/png_check.h"

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <random>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::test {
namespace {

// A strip whose rows are busy, but all zero (plain in any format) where `plain` says.
Image stripOf(uint32_t width, uint32_t rows, int bitDepth, int colourType, int interlace, const std::string& plain)
{
    Image image = makeImage(width, rows, bitDepth, colourType, interlace, 3, true);
    for (uint32_t y = 0; y < rows; ++y)
        if (plain[y % plain.size()] == '-')
            std::fill(image.rows[y].begin(), image.rows[y].end(), 0);
    return image;
}

// Feeds the strip `batch` rows at a time; empty string when every page is in place.
// Why the pages could not be written, in the command line's words; "" when written.
std::string writePages(PageSink& sink, const Image& strip, std::size_t batch)
{
    if (Reason error = sink.open())
        return englishText(error);
    sink.start(formatOf(strip));
    std::vector<uint8_t> rows;
    for (std::size_t y = 0; y < strip.rows.size(); y += batch) {
        rows.clear();
        for (std::size_t k = y; k < std::min(strip.rows.size(), y + batch); ++k)
            rows.insert(rows.end(), strip.rows[k].begin(), strip.rows[k].end());
        if (Reason error = sink.add(rows.data(), std::min(batch, strip.rows.size() - y)))
            return englishText(error);
    }
    return englishText(sink.finish());
}

struct StripCase {
    std::string name;
    uint32_t width;
    int bitDepth, colourType, interlace;
    uint32_t rows, pageRows;
    std::string plain; // a pattern over the rows: '-' plain, '#' busy
};

class Pages : public ::testing::TestWithParam<StripCase> {};

// The pages in order are the strip: same format, every row once, each page
// within its size and ending where it says; how the rows arrive changes no byte.
TEST_P(Pages, ReadBackAsTheStrip)
{
    const StripCase& c = GetParam();
    const Image strip = stripOf(c.width, c.rows, c.bitDepth, c.colourType, c.interlace, c.plain);
    const Format format = formatOf(strip);
    const PlainRows plain(format, kDefaultCutTolerance);
    std::vector<std::vector<uint8_t>> first;
    for (std::size_t batch : {std::size_t(1), std::size_t(7), std::size_t(c.rows)}) {
        TempDir dir;
        PageSink sink(dir.file("ch.png"), PageOptions{c.pageRows, false, kDefaultCutTolerance}, 2);
        ASSERT_EQ(writePages(sink, strip, batch), "");
        std::size_t y = 0;
        std::vector<std::vector<uint8_t>> files;
        for (const PageResult& page : sink.pages()) {
            const Image back = decodeWithLodepng(page.path);
            files.push_back(readFile(page.path));
            EXPECT_EQ(back.header.width, c.width);
            EXPECT_EQ(back.header.bitDepth, c.bitDepth);
            EXPECT_EQ(back.header.colourType, c.colourType);
            EXPECT_EQ(back.header.interlace, c.interlace);
            ASSERT_EQ(back.header.height, page.rows);
            EXPECT_LE(page.rows, c.pageRows);
            for (const auto& row : back.rows) {
                ASSERT_EQ(row, strip.rows.at(y++)) << page.path;
            }
            if (page.cut == PageCut::Plain) {
                EXPECT_TRUE(plain.plain(back.rows.back().data())) << page.path;
            }
            // No plain row in its last quarter: it ends on the quietest of them.
            if (page.cut == PageCut::LeastBusy) {
                const unsigned last = plain.level(back.rows.back().data());
                EXPECT_GT(last, kDefaultCutTolerance) << page.path;
                for (std::size_t r = c.pageRows - c.pageRows / 4; r < back.rows.size(); ++r)
                    EXPECT_LE(last, plain.level(back.rows[r].data())) << page.path << " row " << r;
            }
        }
        EXPECT_EQ(y, c.rows);
        EXPECT_EQ(sink.pages().back().cut, PageCut::Last);
        if (first.empty())
            first = files;
        else
            EXPECT_EQ(files, first) << "rows " << batch << " at a time";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Pages,
                         ::testing::Values(StripCase{"rgba8", 33, 8, 6, 0, 70, 16, "#####-###-#"},
                                           StripCase{"rgb16", 9, 16, 2, 0, 61, 12, "####-"},
                                           StripCase{"palette2_adam7", 17, 2, 3, 1, 50, 9, "##-#"},
                                           StripCase{"grey1", 70, 1, 0, 0, 40, 8, "#"},
                                           StripCase{"one_row_pages", 5, 8, 4, 0, 4, 1, "-"},
                                           // Rows of 300,000 bytes: held rows span blocks.
                                           StripCase{"wide_rows", 100000, 8, 2, 0, 30, 8, "##-"}),
                         [](const auto& info) { return info.param.name; });

// Rows pushed, popped and dropped in any amounts: those left come out as
// they went in, across blocks, and through the file past the memory budget.
TEST(RowQueue, GivesRowsBackInOrder)
{
    TempDir dir;
    for (std::size_t memory : {std::size_t(64) << 20, std::size_t(0), std::size_t(2) << 20}) {
        for (std::size_t rowBytes : {std::size_t(1), std::size_t(3), std::size_t(400000), std::size_t(1) << 20}) {
            RowQueue queue(rowBytes, memory, dir.path());
            std::deque<uint32_t> model;
            uint32_t next = 0;
            std::mt19937 random{unsigned(rowBytes)};
            for (int round = 0; round < 60; ++round) {
                const std::size_t push = std::uniform_int_distribution<std::size_t>(0, 7)(random);
                std::vector<uint8_t> rows(push * rowBytes);
                for (std::size_t r = 0; r < push; ++r, ++next) {
                    std::fill_n(rows.begin() + std::ptrdiff_t(r * rowBytes), rowBytes, uint8_t(next * 37));
                    model.push_back(next);
                }
                ASSERT_FALSE(queue.push(rows.data(), push));
                std::size_t pop = std::uniform_int_distribution<std::size_t>(0, 6)(random);
                while (pop > 0 && queue.count() > 0) {
                    std::size_t contiguous = 0;
                    const uint8_t* front = nullptr;
                    ASSERT_FALSE(queue.front(front, contiguous));
                    ASSERT_GT(contiguous, 0u);
                    const std::size_t n = std::min(pop, contiguous);
                    for (std::size_t r = 0; r < n; ++r) {
                        const uint8_t want = uint8_t(model.front() * 37);
                        ASSERT_EQ(front[r * rowBytes], want);
                        ASSERT_EQ(front[r * rowBytes + rowBytes - 1], want);
                        model.pop_front();
                    }
                    queue.pop(n);
                    pop -= n;
                }
                // Dropped unread, across blocks, the buffer and the file alike.
                const std::size_t drop = std::min(model.size(), std::uniform_int_distribution<std::size_t>(0, 9)(random) / 3 * 4);
                queue.drop(drop);
                model.erase(model.begin(), model.begin() + std::ptrdiff_t(drop));
                ASSERT_EQ(queue.count(), model.size());
            }
        }
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << "a file left behind";
}

// An encoder begun again writes what a new one would, whatever the image before.
TEST(PngStreamEncoder, BegunAgainWritesWhatANewOneWould)
{
    TempDir dir;
    for (int interlace : {0, 1}) {
        const Image first = makeImage(300, 700, 8, 6, interlace, 1);
        const Image second = makeImage(300, 450, 8, 6, interlace, 2);
        PngStreamEncoder::Settings settings;
        settings.header = second.header;
        settings.threads = 2;
        auto encode = [&](PngStreamEncoder& encoder, const Image& image) {
            for (const auto& row : image.rows)
                ASSERT_TRUE(encoder.addRows(row.data(), 1, row.size())) << encoder.error();
            ASSERT_TRUE(encoder.finish()) << encoder.error();
        };
        std::FILE* a = std::fopen(dir.file("a.png").c_str(), "w+b");
        std::FILE* b = std::fopen(dir.file("b.png").c_str(), "w+b");
        std::FILE* fresh = std::fopen(dir.file("fresh.png").c_str(), "w+b");
        {
            PngStreamEncoder encoder(a, settings);
            encode(encoder, first);
            ASSERT_TRUE(encoder.restart(b)) << encoder.error();
            encode(encoder, second);
            EXPECT_FALSE(encoder.addRows(second.rows[0].data(), 1, 0)) << "rows after the end";
        }
        {
            PngStreamEncoder encoder(fresh, settings);
            encode(encoder, second);
        }
        for (std::FILE* f : {a, b, fresh})
            std::fclose(f);
        EXPECT_EQ(readFile(dir.file("b.png")), readFile(dir.file("fresh.png"))) << "interlace " << interlace;
        EXPECT_EQ(decodeWithLodepng(dir.file("a.png")).rows, first.rows);
    }
}

TEST(Pages, ReplaceTheirNamesAndNameThoseLeftFromAnEarlierRun)
{
    TempDir dir;
    writeFile(dir.file("x-001.png"), {'o', 'l', 'd'});
    ::chmod(dir.file("x-001.png").c_str(), 0640);
    for (const char* name : {"x-005.png", "x-006.png", "x-0007.png"})
        writeFile(dir.file(name), {'e'});
    const Image strip = stripOf(4, 40, 8, 2, 0, "#");
    PageSink sink(dir.file("x.png"), PageOptions{10, true, 25}, 1);
    ASSERT_EQ(writePages(sink, strip, 40), "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"x-0007.png", "x-001.png", "x-002.png", "x-003.png",
                                                       "x-004.png", "x-005.png", "x-006.png"}));
    struct stat st;
    ASSERT_EQ(::stat(dir.file("x-001.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced page keeps its permissions";
    EXPECT_EQ(decodeWithLodepng(dir.file("x-001.png")).rows.size(), 10u);
    EXPECT_EQ(readFile(dir.file("x-005.png")), std::vector<uint8_t>{'e'});
    EXPECT_EQ(sink.leftFromEarlier(),
              (std::vector<std::string>{dir.file("x-005.png"), dir.file("x-006.png"), dir.file("x-0007.png")}));
}

// Each page stays within libpng's limit, so the strip may pass it.
TEST(Pages, LetAJoinPassAMillionRows)
{
    TempDir dir;
    Image tall;
    tall.header = PngHeader{3, 400000, 1, 0, 0};
    for (uint32_t y = 0; y < tall.header.height; ++y)
        tall.rows.push_back({uint8_t(y % 7 == 0 ? 0xE0 : 0x40)}); // white, or black white black
    writePng(dir.file("tall.png"), tall);
    const std::vector<std::string> inputs(3, dir.file("tall.png"));

    EXPECT_EQ(joinPngs(inputs, dir.file("one.png")).status, JoinStatus::TooManyRows);
    JoinOptions options;
    options.pageRows = 500000;
    const JoinResult result = joinPngs(inputs, dir.file("p.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_EQ(result.rowsWritten, 1200000u);
    // Every 7th row of each input is plain: the lowest plain rows of the
    // first pages' last quarters are strip rows 499995 (row 99995 of the
    // second input) and 999990 (row 199990 of the third).
    ASSERT_EQ(result.pages.size(), 3u);
    EXPECT_EQ(result.pages[0].rows, 499996u);
    EXPECT_EQ(result.pages[1].rows, 499995u);
    EXPECT_EQ(result.pages[2].rows, 200009u);
    EXPECT_EQ(result.pages[0].cut, PageCut::Plain);
    EXPECT_EQ(result.pages[1].cut, PageCut::Plain);
    EXPECT_EQ(result.pages[2].cut, PageCut::Last);
    uint64_t y = 0;
    for (const PageResult& page : result.pages) {
        EXPECT_EQ(page.path, dir.file("p-00" + std::to_string(&page - result.pages.data() + 1) + ".png"));
        const Image back = readPng(page.path);
        ASSERT_EQ(back.rows.size(), page.rows);
        for (const auto& row : back.rows) {
            ASSERT_EQ(row, tall.rows[y % 400000]) << "row " << y;
            ++y;
        }
    }
}

// Ways a paged join fails part way; each must leave the folder as it was.
struct Failure {
    std::string name;
    std::function<void(const TempDir&)> prepare;
    // Runs in a child; true when the sink reported the failure.
    std::function<bool(PageSink&, const Image&)> run;
};

Image bigStrip()
{
    // Pages of zero rows first, then pages of noise that a file-size limit of 1 KiB stops.
    Image strip = makeImage(64, 60, 8, 6, 0, 5);
    for (uint32_t y = 0; y < 30; ++y)
        std::fill(strip.rows[y].begin(), strip.rows[y].end(), 0);
    return strip;
}

std::vector<Failure> failures()
{
    auto nothing = [](const TempDir&) {};
    return {
        {"file_size_limit", nothing,
         [](PageSink& sink, const Image& strip) {
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit limit{1024, 1024};
             ::setrlimit(RLIMIT_FSIZE, &limit);
             return !writePages(sink, strip, 3).empty();
         }},
        {"page_name_is_a_folder", [](const TempDir& dir) { ::mkdir(dir.file("x-004.png").c_str(), 0755); },
         [](PageSink& sink, const Image& strip) { return !writePages(sink, strip, 60).empty(); }},
        {"stopped_before_the_end", nothing,
         [](PageSink& sink, const Image& strip) {
             if (sink.open())
                 return false;
             sink.start(formatOf(strip));
             for (uint32_t y = 0; y < 50; ++y)
                 if (sink.add(strip.rows[y].data(), 1))
                     return false;
             return true; // the sink goes without finish(), as when a strict join stops
         }},
        {"stop_signal", nothing,
         [](PageSink& sink, const Image& strip) {
             std::signal(SIGTERM, [](int signo) {
                 cleanUpForSignal(signo);
                 ::_exit(0);
             });
             if (sink.open())
                 return false;
             sink.start(formatOf(strip));
             for (uint32_t y = 0; y < 50; ++y)
                 if (sink.add(strip.rows[y].data(), 1))
                     return false;
             ::raise(SIGTERM);
             return false;
         }},
    };
}

class PagesFailing : public ::testing::TestWithParam<Failure> {};

TEST_P(PagesFailing, LeaveEveryFileOfTheFolderAsItWas)
{
    TempDir dir;
    writeFile(dir.file("x-001.png"), {'o', 'l', 'd'});
    writeFile(dir.file("x-002.png"), {'o', 'l', 'd', '2'});
    GetParam().prepare(dir);
    const auto before = folderSnapshot(dir);
    const Image strip = bigStrip();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool reported = false;
        {
            PageSink sink(dir.file("x.png"), PageOptions{10, true, 25}, 1);
            reported = GetParam().run(sink, strip);
        }
        ::_exit(reported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure was not reported";
    EXPECT_EQ(folderSnapshot(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Ways, PagesFailing, ::testing::ValuesIn(failures()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace quorvel::test
