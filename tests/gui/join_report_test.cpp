// What the window tells after a join, in plain words with quorvel-join's
// technical detail after them: why nothing was written, which entries were
// left out or not stitched, and where a paged join's pages went.
#include "gui_test.h"
#include "reason_cases.h"

#include "tests/support/png_fixtures.h"
#include "tests/support/screen_captures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace guitest;
namespace qt = quorvel::test;

namespace {

// The German suite runs the same check with true.
TEST(ReasonWords, EachReasonInPlainEnglish)
{
    expectReasonWords(false);
}

// Writes small fixtures into its own temporary folder and joins them through the real window.
class JoinReportTest : public FrameTest {
protected:
    std::string image(const std::string& name, uint32_t height, unsigned seed)
    {
        const std::string path = dir.file(name);
        // Six pixels wide at any height; the seed varies the pattern.
        qt::writePng(path, qt::makeImage(6, height, 8, 2, 0, seed));
        return path;
    }

    std::string notAPng(const std::string& name)
    {
        const std::string path = dir.file(name);
        // Nine ASCII bytes with no PNG signature; the report names this as a text file.
        qt::writeFile(path, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
        return path;
    }

    // A PNG cut short in its image data.
    std::string truncated(const std::string& name)
    {
        const std::string path = dir.file(name);
        qt::writePng(path, qt::makeImage(6, 4, 8, 2, 0, 9));
        std::vector<uint8_t> bytes = qt::readFile(path);
        // Drops the last 30 bytes; the window reports such a file as ending too soon.
        bytes.resize(bytes.size() - 30);
        qt::writeFile(path, bytes);
        return path;
    }

    // Runs "Do It" on `inputs` and answers its report, if any.
    std::shared_ptr<ReportRecord> joinInWindow(const std::vector<std::string>& inputs, const std::string& output)
    {
        auto report = std::make_shared<ReportRecord>();
        // addPaths appends, so callers clear both the list box and the path array between joins.
        w->addPaths(toArray(inputs));
        w->outputPath()->SetValue(wx(output));
        auto run = [&] {
            click(w->join());
            EXPECT_TRUE(waitForJoin(*w));
        };
        // Optional, because some joins show no report at all; report->shown then stays 0.
        wxTEST_DIALOG(run(), ExpectReport(report).Optional());
        return report;
    }

    qt::TempDir dir;
};

TEST_F(JoinReportTest, AJoinThatWritesNothingSaysWhyAndCreatesNothing)
{
    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> inputs;
        std::string output;
        std::function<void(const OptionsDialogTestAccess&)> options;
        std::vector<std::string> cliOptions;
        std::string headline; // the window's
        bool detail;          // the system's words in brackets, the same as the command line's at its end
        std::vector<std::string> entries; // the window's
    };
    // A link to /dev/full, where every write fails with "No space left on device".
    const std::string fullDevice = dir.file("full.png");
    ASSERT_EQ(::symlink("/dev/full", fullDevice.c_str()), 0);
    // A lambda, so each case writes its two good inputs again.
    const auto good = [&] { return std::vector<std::string>{image("a.png", 2, 1), image("b.png", 3, 2)}; };
    // detail marks the cases whose headline ends with the system's own words in brackets.
    const Case cases[] = {
        {"a folder that does not exist", good, dir.file("missing/deeper/out.png"), nullptr, {},
         "Nothing written: the output file's folder does not exist (" + dir.file("missing/deeper") +
             ": No such file or directory)",
         true, {}},
        {"a full device", good, fullDevice, nullptr, {},
         "Nothing written: there is no space left on the disk for the output file (" + fullDevice +
             ": No space left on device)",
         true, {}},
        {"only damaged files", [&] { return std::vector<std::string>{notAPng("x.png"), truncated("y.png")}; },
         dir.file("out.png"), nullptr, {}, "Nothing written: none of the images could be decoded", false,
         {"x.png: a text file, not an image", "y.png: the file ends too soon: it is incomplete (libpng: Read Error)"}},
        {"a damaged entry when nothing may be left out",
         [&] { return std::vector<std::string>{image("a.png", 2, 1), notAPng("x.png")}; }, dir.file("out.png"),
         [](const OptionsDialogTestAccess& o) { o.setStrict(true); }, {"--strict"},
         "Nothing written: 1 image was left out, so nothing is written", false, {"x.png: a text file, not an image"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list box and the path array are separate, so both are cleared.
        w->list()->Clear();
        w->paths().Clear();
        // Only the last case sets options, and nothing in this loop resets them.
        if (c.options)
            wxTEST_DIALOG(click(w->options()), AnswerOptions(c.options));
        const std::vector<std::string> inputs = c.inputs();
        // Taken after the inputs are written, so only files created by a join count as a
        // difference.
        const std::vector<std::string> before = dir.entries();

        const std::shared_ptr<ReportRecord> report = joinInWindow(inputs, c.output);
        // The command line gets the same inputs, output and options; a status of 1 with a "nothing
        // written" message is the baseline for the window.
        const CliJoin cli = runCliJoin(inputs, c.output, c.cliOptions);
        ASSERT_EQ(cli.status, 1);
        ASSERT_FALSE(cli.nothingWritten.empty());
        EXPECT_EQ(report->shown, 1);
        EXPECT_EQ(report->headline, c.headline);
        if (c.detail) {
            // The system's words are whatever follows the last ": " of the command line's message,
            // e.g. "No such file or directory" (25 characters). The window's headline must end
            // with ": " + those words + ")", which starts 25 + 3 = 28 characters before its end.
            const std::string system = cli.nothingWritten.substr(cli.nothingWritten.rfind(": ") + 2);
            EXPECT_EQ(report->headline.rfind(": " + system + ")"), report->headline.size() - system.size() - 3)
                << cli.nothingWritten;
        }
        EXPECT_EQ(report->entries, c.entries);
        // The window lists as many left-out entries as the command line does.
        EXPECT_EQ(report->entries.size(), cli.leftOut.size());
        EXPECT_EQ(dir.entries(), before);
        char target[32] = {};
        // The link must still point at /dev/full (9 characters), showing that the failed join did
        // not replace it with a file.
        EXPECT_EQ(::readlink(fullDevice.c_str(), target, sizeof target - 1), 9);
        EXPECT_STREQ(target, "/dev/full");
    }
}

TEST_F(JoinReportTest, AJoinThatLeftEntriesOutNamesEachWithItsReason)
{
    const std::vector<std::string> inputs = {image("a.png", 2, 1), notAPng("damaged one.png"), image("b.png", 3, 2),
                                             truncated("damaged two.png")};
    const std::string output = dir.file("out.png");
    const std::shared_ptr<ReportRecord> report = joinInWindow(inputs, output);
    // The command line writes to a second file, so the two outputs can be compared byte for byte.
    const CliJoin cli = runCliJoin(inputs, dir.file("cli.png"));
    ASSERT_EQ(cli.status, 0);
    ASSERT_EQ(cli.leftOut.size(), 2u);

    EXPECT_EQ(report->shown, 1);
    EXPECT_EQ(report->headline, "The image was written, but 2 entries were left out:");
    const std::vector<std::string> entries = {
        "damaged one.png: a text file, not an image",
        "damaged two.png: the file ends too soon: it is incomplete (libpng: Read Error)"};
    EXPECT_EQ(report->entries, entries);
    // The window's image must match the command line's, left-out entries included.
    EXPECT_EQ(qt::readFile(output), qt::readFile(dir.file("cli.png")));
}

// The name typed is not the name written: after a paged join the window
// says how many pages went where, and its other reports speak of pages.
TEST_F(JoinReportTest, APagedJoinSaysWhereThePagesWent)
{
    const qt::Window bare{0, 0, 200, 0};
    // A periodic checkerboard page: two captures of it at different scrolls can line up at more
    // than one offset, which is the ambiguous overlap expected below.
    const qt::Page checks = qt::makePeriodicPage(qt::Pattern::Checkerboard, 80, 300);
    // Writes a capture of the page scrolled by `scroll` and returns its path.
    auto shot = [&](const std::string& name, uint32_t scroll) {
        qt::writePng(dir.file(name), qt::capture(checks, scroll, bare));
        return dir.file(name);
    };
    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> inputs;
        bool overlap;
        int pageRows; // 0: one image
        std::string pages, headline;
        std::vector<std::string> entries;
    };
    const std::string folder = dir.path();
    // Pages are named after the typed "article.png". Two 10-row images at 5 rows per page give 20
    // / 5 = 4 pages; 3 rows give one page; 10 rows with the bad entry dropped give 2 pages.
    const Case cases[] = {
        {"four pages", [&] { return std::vector<std::string>{image("a.png", 10, 1), image("b.png", 10, 2)}; },
         false, 5, "4 pages were written in " + folder + ": article-001.png to article-004.png", "", {}},
        {"one page", [&] { return std::vector<std::string>{image("a.png", 3, 1)}; }, false, 5,
         "One page was written in " + folder + ": article-001.png", "", {}},
        {"an entry left out",
         [&] { return std::vector<std::string>{image("a.png", 10, 1), notAPng("bad.png")}; }, false, 5,
         "2 pages were written in " + folder + ": article-001.png to article-002.png",
         "The pages were written, but 1 entry was left out:", {"bad.png: a text file, not an image"}},
        {"an ambiguous overlap", [&] { return std::vector<std::string>{shot("top.png", 0), shot("next.png", 100)}; },
         true, 300, "2 pages were written in " + folder + ": article-001.png to article-002.png",
         "The pages were written, but 1 entry could not be stitched to the one before it and was joined whole:",
         {"next.png: overlap with top.png is ambiguous, joined whole"}},
        {"one image", [&] { return std::vector<std::string>{image("a.png", 10, 1), image("b.png", 10, 2)}; },
         false, 0, "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w->list()->Clear();
        w->paths().Clear();
        wxTEST_DIALOG(click(w->options()), AnswerOptions([&](const OptionsDialogTestAccess& o) {
                          o.setOverlap(c.overlap);
                          // A pageRows of 0 turns paging off; a row count of 1 is still passed in
                          // that case.
                          o.setPages(c.pageRows > 0, c.pageRows > 0 ? c.pageRows : 1, true, 25);
                      }));
        const std::shared_ptr<ReportRecord> report = joinInWindow(c.inputs(), dir.file("article.png"));
        EXPECT_EQ(report->shown, c.pages.empty() ? 0 : 1);
        EXPECT_EQ(report->pages, c.pages);
        EXPECT_EQ(report->headline, c.headline);
        EXPECT_EQ(report->entries, c.entries);
        // Removes every file whose name starts with "article", so the next case's pages are not
        // mixed with this case's.
        for (const std::string& name : dir.entries())
            if (name.rfind("article", 0) == 0)
                std::remove(dir.file(name).c_str());
    }
}

} // namespace
