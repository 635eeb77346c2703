// The real quorvel-join executable, run on fixtures that the tests write.
#include "cli/option_table.h"
#include "join/join.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/process.h"
#include "tests/support/screen_captures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef QUORVEL_JOIN_EXE
#error "QUORVEL_JOIN_EXE must name the quorvel-join executable"
#endif

namespace {

using namespace quorvel::test;

// What a test reads back from one run of the executable; status is -1 only in an Outcome built by
// default.
struct Outcome {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

using Child = RunningProcess;

// Starts quorvel-join in `cwd` with `args`; no shell, so paths need no quoting.
Child startJoin(const std::vector<std::string>& args, const std::string& cwd)
{
    // argv[0] is the path from QUORVEL_JOIN_EXE, and the test's arguments follow it unchanged.
    std::vector<std::string> argv{QUORVEL_JOIN_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return startProcess(argv, {cwd, {}});
}

// Takes the child by value and collects its result through finishProcess; `input` is the text the
// tests give as the child's standard input, empty when a case has none.
Outcome finishJoin(Child child, const std::string& input = "")
{
    ProcessResult result = finishProcess(child, input);
    return {result.status(), std::move(result.out), std::move(result.err)};
}

// Start and finish in one call, for tests that need not touch the child while it runs.
Outcome runJoin(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& input = "")
{
    return finishJoin(startJoin(args, cwd), input);
}

// Splits on '\n' only: "a\n\nb" gives "a", "" and "b"; a final newline adds no empty line, empty
// text gives no lines, and a '\r' stays part of its line.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // With no newline left, end is npos, and substr then takes the rest of the text.
        result.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return result;
}

// compare over prefix.size() characters is nonzero for a line shorter than the prefix, so only a
// whole prefix matches.
bool hasLineStartingWith(const std::string& text, const std::string& prefix)
{
    for (const auto& line : lines(text))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// Brackets each argument so that an empty one, or one with spaces, still shows in a failure trace.
std::string joinedArgs(const std::vector<std::string>& args)
{
    std::string s;
    for (const auto& a : args)
        s += "[" + a + "] ";
    return s;
}

// Every name SetUp writes; the folder checks compare against this list plus the expected output,
// so a temporary file left behind would show.
const std::vector<std::string> kFixtures{"-dash.png", "a.png", "b.png", "c.png", "cut.png", "g16.png", "junk.png"};
// Bytes no join writes, put in out.png so a test can tell that a refused or failed run left an
// existing output untouched.
const std::vector<uint8_t> kKeep{'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};

// A folder with a few inputs of different shapes and a few broken ones.
class CliFixture : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so every test starts from a fresh folder holding
    // these files.
    void SetUp() override
    {
        writePng(dir.file("a.png"), makeImage(12, 5, 8, 2, 0, 1));        // RGB
        writePng(dir.file("b.png"), makeImage(7, 3, 8, 2, 0, 2));         // narrower
        writePng(dir.file("c.png"), makeImage(20, 4, 8, 6, 1, 3));        // wider, RGBA, interlaced
        // The leading dash makes this name look like an option, for the case that passes it after
        // "--".
        writePng(dir.file("-dash.png"), makeImage(12, 2, 8, 2, 0, 4));
        writePng(dir.file("g16.png"), makeImage(9, 6, 16, 0, 0, 5));      // 16-bit grey
        writeFile(dir.file("junk.png"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
        // cut.png is the first half of a.png, a PNG that starts well and breaks off; junk.png has
        // no PNG signature at all.
        auto whole = readFile(dir.file("a.png"));
        whole.resize(whole.size() / 2);
        writeFile(dir.file("cut.png"), whole);
    }

    // What the engine itself writes for these inputs (relative to the folder).
    std::vector<uint8_t> engineBytes(const std::vector<std::string>& names, bool raw = false,
                                     const quorvel::Layout& layout = {}, const quorvel::FormatRequest& format = {})
    {
        // Runs joinPngs in this process on the same files and writes into the separate reference
        // folder, so dir holds only what the executable made.
        std::vector<std::string> paths;
        for (const auto& n : names)
            paths.push_back(dir.file(n));
        const std::string ref = reference.file("ref.png");
        quorvel::JoinOptions options;
        options.raw = raw;
        options.layout = layout;
        options.format = format;
        const auto result = quorvel::joinPngs(paths, ref, options);
        // Throws instead of returning nothing, so a case cannot pass by comparing two empty
        // results.
        if (!result.written())
            throw std::runtime_error("the engine wrote nothing: " + result.message);
        return readFile(ref);
    }

    TempDir dir;
    TempDir reference;
};

TEST_F(CliFixture, OutputEqualsWhatTheEngineWrites)
{
    // Each case gives the arguments, any standard input, any list file text, and the inputs in the
    // order the engine must receive them.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string stdinText;
        std::string listText; // written to list.txt first when not empty
        std::vector<std::string> inputs;
    } cases[] = {
        {"inputs in order", {"-o", "out.png", "a.png", "b.png", "c.png"}, "", "", {"a.png", "b.png", "c.png"}},
        {"other order, one twice", {"c.png", "a.png", "-o", "out.png", "c.png"}, "", "",
         {"c.png", "a.png", "c.png"}},
        {"a single 16-bit input", {"-o", "out.png", "g16.png"}, "", "", {"g16.png"}},
        {"broken ones left out", {"-q", "-o", "out.png", "junk.png", "a.png", "missing.png", "cut.png", "b.png"},
         "", "", {"junk.png", "a.png", "missing.png", "cut.png", "b.png"}},
        {"list file between inputs", {"-o", "out.png", "c.png", "--list", "list.txt", "g16.png"}, "",
         "b.png\n\na.png\r\nb.png\n", {"c.png", "b.png", "a.png", "b.png", "g16.png"}},
        {"list on standard input", {"--list", "-", "-o", "out.png", "a.png"}, "g16.png\nc.png\n", "",
         {"g16.png", "c.png", "a.png"}},
        {"NUL-separated list", {"-0", "-l", "-", "-o", "out.png"}, std::string("b.png\0a.png\0", 12), "",
         {"b.png", "a.png"}},
        {"dash names after --", {"-o", "out.png", "a.png", "--", "-dash.png", "b.png"}, "", "",
         {"a.png", "-dash.png", "b.png"}},
        {"threads given", {"--threads", "1", "-o", "out.png", "a.png", "c.png"}, "", "", {"a.png", "c.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // list.txt holds "b.png", a blank line, "a.png" with '\r' and "b.png" again; the expected
        // inputs show blank lines skipped, the '\r' dropped, the repeat kept and the list spliced
        // in where --list stood.
        if (!c.listText.empty())
            writeFile(dir.file("list.txt"), std::vector<uint8_t>(c.listText.begin(), c.listText.end()));
        // The NUL-separated text is built with an explicit length of 12 because its literal holds
        // NULs: "b.png", NUL, "a.png", NUL is 5 + 1 + 5 + 1 bytes.
        const Outcome run = runJoin(c.args, dir.path(), c.stdinText);
        // A nonzero status stops this case with standard error shown, since comparing bytes
        // afterwards would tell nothing.
        ASSERT_EQ(run.status, 0) << run.err;
        // Without -v a successful run writes nothing to standard output.
        EXPECT_EQ(run.out, "");
        // Equal bytes, not just equal pixels: the command line must add nothing to what the engine
        // writes.
        EXPECT_EQ(readFile(dir.file("out.png")), engineBytes(c.inputs));
        // Removed so the next case cannot read this case's output.
        std::remove(dir.file("out.png").c_str());
    }
}

// The layout options reach the engine as given; an entry from standard input
// is read row by row across like a file.
TEST_F(CliFixture, LayoutOptionsWriteWhatTheEngineWrites)
{
    using quorvel::Layout;
    // b.png's bytes go to standard input in every case; only the first case names "-", and there
    // the engine, given b.png as a file, must still write the same bytes.
    const std::vector<uint8_t> piped = readFile(dir.file("b.png"));
    const struct {
        std::vector<std::string> args;
        bool fromStandardInput;
        Layout layout;
    } cases[] = {
        {{"-x", "--gap", "3", "--background", "#ff000080", "--align", "end"}, true,
         [] {
             Layout l;
             l.across = true;
             l.gap = 3;
             l.align = Layout::Align::End;
             l.hasBackground = true;
             // "#ff000080" gives 8-bit channels, and the expected layout holds them widened to 16
             // bits by repeating the byte: ff becomes 0xFFFF and 80 becomes 0x8080; green and blue
             // are not set here.
             l.background[0] = 0xFFFF;
             l.background[3] = 0x8080;
             return l;
         }()},
        {{"--size", "max", "--align", "center"}, false,
         [] {
             Layout l;
             l.size = Layout::Size::Max;
             l.align = Layout::Align::Centre;
             return l;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joinedArgs(c.args));
        std::vector<std::string> args = c.args;
        // The fixed tail puts the output and four inputs after the layout options, with "-" in
        // b.png's place in the first case.
        for (const char* a : {"-o", "out.png", "a.png", c.fromStandardInput ? "-" : "b.png", "c.png", "g16.png"})
            args.push_back(a);
        const Outcome run = runJoin(args, dir.path(), std::string(piped.begin(), piped.end()));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readFile(dir.file("out.png")), engineBytes({"a.png", "b.png", "c.png", "g16.png"}, false, c.layout));
    }
}

TEST_F(CliFixture, UsageErrorsGiveStatusTwoAndTouchNothing)
{
    // The cases lack an output or inputs, give an unknown option or a bad value, leave -o without
    // a value, give -o twice, or read standard input twice, once through "-" and once through
    // --list -.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"a.png", "b.png"},
        {"-o", "out.png"},
        {"-o", "out.png", "--frobnicate", "a.png"},
        {"-o", "out.png", "-y", "a.png"},
        {"-o", "out.png", "--gap", "-3", "a.png"},
        {"-o", "out.png", "--background", "#12", "a.png"},
        {"-o", "out.png", "--align", "left", "a.png"},
        {"-o", "out.png", "--size", "huge", "a.png"},
        {"a.png", "-o"},
        {"-o", "out.png", "--threads", "lots", "a.png"},
        {"-o", "out.png", "-o", "other.png", "a.png"},
        {"-o", "out.png", "-", "--list", "-"},
        {"--list", "-", "--list", "-", "-o", "out.png"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(joinedArgs(args));
        // Reset before each case, so a case that did write would show even after an earlier one.
        writeFile(dir.file("out.png"), kKeep);
        // Standard input names a.png, so a case that reads a list from it would have an input; the
        // refusal must come from the arguments alone.
        const Outcome run = runJoin(args, dir.path(), "a.png\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // Both the error line and the usage line must be present.
        EXPECT_TRUE(hasLineStartingWith(run.err, "quorvel-join: ")) << run.err;
        EXPECT_TRUE(hasLineStartingWith(run.err, "usage: quorvel-join ")) << run.err;
        EXPECT_EQ(readFile(dir.file("out.png")), kKeep);
        // Only the case with two -o names other.png, but no case may create it.
        EXPECT_FALSE(fileExists(dir.file("other.png")));
    }
}

TEST_F(CliFixture, LeftOutEntriesAreReportedAndFailuresKeepTheOutput)
{
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        bool outputExists;
        int status;
        std::vector<std::string> reported; // paths with a line on standard error
    } cases[] = {
        {"some usable", {"missing.png", "a.png", "junk.png", "b.png", "cut.png"}, false, 0,
         {"missing.png", "junk.png", "cut.png"}},
        {"some usable over an existing output", {"a.png", "missing.png"}, true, 0, {"missing.png"}},
        {"none usable", {"missing.png", "junk.png", "cut.png"}, false, 1, {"missing.png", "junk.png", "cut.png"}},
        {"none usable over an existing output", {"junk.png", "junk.png"}, true, 1, {"junk.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, so cases without an existing output really start without one.
        std::remove(dir.file("out.png").c_str());
        if (c.outputExists)
            writeFile(dir.file("out.png"), kKeep);
        std::vector<std::string> args{"-o", "out.png"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const Outcome run = runJoin(args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.err;

        // Each given input gets a line "quorvel-join: <path>: " exactly when it is in reported;
        // usable inputs get none, and a repeated broken input needs at least one line.
        for (const auto& name : c.inputs) {
            const bool expected =
                std::find(c.reported.begin(), c.reported.end(), name) != c.reported.end();
            EXPECT_EQ(hasLineStartingWith(run.err, "quorvel-join: " + name + ": "), expected)
                << name << " in:\n" << run.err;
        }
        // Whenever missing.png is given, its line must give the cannot-open reason.
        EXPECT_TRUE(hasLineStartingWith(run.err, "quorvel-join: missing.png: cannot open: ") ||
                    std::find(c.inputs.begin(), c.inputs.end(), "missing.png") == c.inputs.end())
            << run.err;
        // The "nothing written" line appears exactly when the status is 1.
        EXPECT_EQ(hasLineStartingWith(run.err, "quorvel-join: nothing written: "), c.status == 1) << run.err;

        if (c.status == 0) {
            // 12 is a.png's width, the wider of the two usable inputs a.png and b.png in both
            // passing cases.
            EXPECT_EQ(readPng(dir.file("out.png")).header.width, 12u);
        } else if (c.outputExists) {
            EXPECT_EQ(readFile(dir.file("out.png")), kKeep);
        } else {
            EXPECT_FALSE(fileExists(dir.file("out.png")));
        }
        // Nothing but the fixtures and the output: no temporary file left behind.
        std::vector<std::string> expected = kFixtures;
        // out.png belongs in the expected list only when the case left one.
        if (fileExists(dir.file("out.png")))
            expected.push_back("out.png");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected);
    }
}

// Standard input is told by its bytes as a file is: JPEG and WebP are read,
// another format is named and not read on.
TEST_F(CliFixture, StandardInputMayBeAJpegOrWebPAndOtherFormatsAreNamed)
{
    const Picture picture = blockPicture(2, 1, 8, {{200, 30, 40}, {20, 180, 60}});
    std::vector<uint8_t> gif{'G', 'I', 'F', '8', '9', 'a', 16, 0, 8, 0, 0, 0, 0};
    // One mebibyte in all, so the refusal cannot come from reaching the end of the input.
    gif.resize(1 << 20, 0x55); // more than one read: refused after its first bytes all the same
    // A JPEG whose bytes read as a PNG chunk's length would end at once:
    // only a PNG is followed chunk by chunk.
    std::vector<uint8_t> jpeg = encodeJpeg(picture);
    const uint8_t application[] = {0xff, 0xef, 0x00, 0x12, 0x00, 0x00, 0xf0, 0xff, 0xff, 0xff,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // A JPEG begins with a two-byte start marker, so inserting at offset 2 makes this segment the
    // first one after it.
    jpeg.insert(jpeg.begin() + 2, std::begin(application), std::end(application));
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int status;
        const char* reported;
    } cases[] = {
        {"JPEG", encodeJpeg(picture), 0, nullptr},
        {"JPEG with bytes that look like a huge chunk", jpeg, 0, nullptr},
        {"WebP", encodeWebP(picture, true), 0, nullptr},
        {"GIF", gif, 1, "quorvel-join: -: a GIF image: not a format Quorvel reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir.file("out.png").c_str());
        // The image arrives only on standard input, named "-".
        const Outcome run = runJoin({"-o", "out.png", "-"}, dir.path(), std::string(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.reported) {
            EXPECT_TRUE(hasLineStartingWith(run.err, c.reported)) << run.err;
            // A refused format leaves no output file.
            EXPECT_FALSE(fileExists(dir.file("out.png")));
        } else {
            // A decoded JPEG or WebP input must give a PNG of colour type 2, which is RGB.
            const Image out = readPng(dir.file("out.png"));
            EXPECT_EQ(out.header.width, 16u);
            EXPECT_EQ(out.header.colourType, 2);
        }
    }
}

TEST_F(CliFixture, UnwritableOutputAndUnreadableListsWriteNothing)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"output folder missing", {"-o", "nowhere/out.png", "a.png", "junk.png"}, "quorvel-join: nothing written: "},
        {"output is a folder", {"-o", ".", "a.png", "junk.png"}, "quorvel-join: nothing written: "},
        {"list missing", {"-o", "out.png", "a.png", "--list", "nolist.txt"}, "quorvel-join: cannot read list "},
        {"list is a folder", {"-o", "out.png", "a.png", "--list", "."}, "quorvel-join: cannot read list "},
        {"list names nothing", {"-o", "out.png", "--list", "empty.txt"}, "quorvel-join: nothing written: "},
    };
    // Only blank lines, so the list names no input at all.
    writeFile(dir.file("empty.txt"), {'\n', '\n'});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = runJoin(c.args, dir.path());
        // Each of these failures gives status 1, not the usage status 2.
        EXPECT_EQ(run.status, 1);
        // The prefix tells which step failed: writing the output or reading the list.
        EXPECT_TRUE(hasLineStartingWith(run.err, c.says)) << run.err;
        // Not judged, so not reported as left out.
        EXPECT_FALSE(hasLineStartingWith(run.err, "quorvel-join: a.png")) << run.err;
        EXPECT_FALSE(hasLineStartingWith(run.err, "quorvel-join: junk.png")) << run.err;
        EXPECT_FALSE(fileExists(dir.file("out.png")));
        // No output is created, and no "nowhere" folder is made for the case whose output folder
        // is missing.
        EXPECT_FALSE(fileExists(dir.file("nowhere")));
    }
}

TEST_F(CliFixture, QuietAndVerbose)
{
    const struct {
        const char* flag;
        std::vector<std::string> inputs;
        int status;
        bool entryLine;
        bool summary;
    } cases[] = {
        {"", {"a.png", "junk.png", "b.png"}, 0, true, false},
        {"-q", {"a.png", "junk.png", "b.png"}, 0, false, false},
        {"--quiet", {"junk.png"}, 1, false, false},
        {"-v", {"a.png", "junk.png", "b.png"}, 0, true, true},
        {"--verbose", {"junk.png"}, 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        std::vector<std::string> args{"-o", "out.png"};
        // An empty flag string means the default verbosity, with no flag added.
        if (*c.flag)
            args.push_back(c.flag);
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const Outcome run = runJoin(args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.err;
        // junk.png's own line shows by default and with -v or --verbose; only -q or --quiet hides
        // it.
        EXPECT_EQ(hasLineStartingWith(run.err, "quorvel-join: junk.png: "), c.entryLine) << run.err;
        // A failure always says why, even when quiet.
        EXPECT_EQ(hasLineStartingWith(run.err, "quorvel-join: nothing written: "), c.status == 1) << run.err;
        if (c.summary)
            EXPECT_EQ(run.out.rfind("wrote out.png: 2 of 3 entries placed, 8 rows, ", 0), 0u) << run.out;
        else
            EXPECT_EQ(run.out, "");
        std::remove(dir.file("out.png").c_str());
    }
}

// Screenshots of one page, stitched: a pair without an overlap is named on
// standard error as given on the command line, unless quiet; -v tells each pair.
TEST_F(CliFixture, OverlapTellsEachPairThatIsNotStitched)
{
    const Window window;
    const Page page = makePage(80, 400, 2);
    std::filesystem::create_directory(dir.file("shots"));
    // Each shot is named by its scroll and captured from the same page through the same window.
    for (uint32_t scroll : {0u, 30u, 250u})
        writePng(dir.file("shots/" + std::to_string(scroll) + ".png"), capture(page, scroll, window));
    // Paths appear as given, "./shots/30.png" with its "./", and the line also names the earlier
    // shot it was compared with.
    const std::string noOverlap = "quorvel-join: shots/250.png: no overlap with ./shots/30.png found, joined whole";
    const std::string stitched =
        "quorvel-join: ./shots/30.png: stitched to shots/0.png: 90 rows shared, header 20 rows, footer 10 rows";
    const struct {
        const char* flag;
        bool noOverlapLine, stitchedLine;
    } cases[] = {{"", true, false}, {"-q", false, false}, {"-v", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        std::vector<std::string> args{"--overlap", "-o", "out.png", "shots/0.png", "./shots/30.png", "shots/250.png"};
        if (*c.flag)
            args.push_back(c.flag);
        const Outcome run = runJoin(args, dir.path());
        // Pairs without an overlap are still joined, so the run succeeds.
        ASSERT_EQ(run.status, 0) << run.err;
        const auto said = lines(run.err);
        // Counted rather than searched, so each line must appear exactly once or not at all.
        EXPECT_EQ(std::count(said.begin(), said.end(), noOverlap), c.noOverlapLine ? 1 : 0) << run.err;
        EXPECT_EQ(std::count(said.begin(), said.end(), stitched), c.stitchedLine ? 1 : 0) << run.err;
        // The first shot's toolbar, the page from 0 to 150 and the second's status bar; the third whole.
        EXPECT_EQ(readPng(dir.file("out.png")).header.height, 20u + 150 + 10 + 150);
    }
}

// Shots of a page that repeats itself fit at more than one scroll: joined
// whole, and said so even without -v.
TEST_F(CliFixture, OverlapNamesAnAmbiguousPair)
{
    const Window bare{0, 0, 200, 0};
    const Page page = makePeriodicPage(Pattern::Checkerboard, 80, 300);
    writePng(dir.file("top.png"), capture(page, 0, bare));
    writePng(dir.file("next.png"), capture(page, 100, bare));
    for (const char* flag : {"", "-q"}) {
        SCOPED_TRACE(flag);
        std::vector<std::string> args{"--overlap", "-o", "out.png", "top.png", "next.png"};
        if (*flag)
            args.push_back(flag);
        const Outcome run = runJoin(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const auto said = lines(run.err);
        const std::string line = "quorvel-join: next.png: overlap with top.png is ambiguous, joined whole";
        // The ambiguity line shows without a flag and is hidden only by -q.
        EXPECT_EQ(std::count(said.begin(), said.end(), line), *flag ? 0 : 1) << run.err;
        EXPECT_EQ(readPng(dir.file("out.png")).header.height, 400u);
    }
}

TEST_F(CliFixture, OverlapAcrossIsAUsageError)
{
    for (const char* across : {"-x", "--across"}) {
        // The same input twice is enough, since the run must be refused on its options alone.
        const Outcome run = runJoin({"--overlap", across, "-o", "out.png", "a.png", "a.png"}, dir.path());
        EXPECT_EQ(run.status, 2);
        // The complaint names --overlap, and no output is made.
        EXPECT_TRUE(hasLineStartingWith(run.err, "quorvel-join: option '--overlap'")) << run.err;
        EXPECT_FALSE(fileExists(dir.file("out.png")));
    }
}

// b.png has a.png's format and travels byte for byte; the other two are converted.
TEST_F(CliFixture, RawCopiesBytesAndVerboseNamesEachConversion)
{
    // a.png comes first, and the expected conversion lines show its 8-bit RGB is what c.png and
    // g16.png are converted to.
    const std::vector<std::string> inputs{"a.png", "c.png", "b.png", "g16.png"};
    const struct {
        std::vector<std::string> flags;
        bool raw;
        bool conversionLines;
    } cases[] = {
        {{"-v"}, false, true},
        {{}, false, false},
        {{"--raw"}, true, false},
        {{"-v", "--raw"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joinedArgs(c.flags));
        std::vector<std::string> args = c.flags;
        args.insert(args.end(), {"-o", "out.png"});
        args.insert(args.end(), inputs.begin(), inputs.end());
        const Outcome run = runJoin(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        // The reference uses raw exactly when --raw is among the flags, so -v must not change the
        // bytes.
        EXPECT_EQ(readFile(dir.file("out.png")), engineBytes(inputs, c.raw));
        EXPECT_EQ(hasLineStartingWith(run.err, "quorvel-join: c.png: converted from 8-bit RGBA to 8-bit RGB"),
                  c.conversionLines)
            << run.err;
        EXPECT_EQ(hasLineStartingWith(run.err, "quorvel-join: g16.png: converted from 16-bit grey to 8-bit RGB"),
                  c.conversionLines)
            << run.err;
        // Neither a.png nor b.png is converted, so neither is named on standard error.
        EXPECT_EQ(run.err.find("b.png"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("a.png"), std::string::npos) << run.err;
        std::remove(dir.file("out.png").c_str());
    }
    // Raw and converted output differ, so the byte comparisons above would catch a --raw that
    // never reached the engine.
    EXPECT_NE(engineBytes(inputs, true), engineBytes(inputs, false));
}

// RGB, RGBA and 16-bit grey: --format reaches the engine, and -v names the
// format it chose; a format the command line refuses writes nothing.
TEST_F(CliFixture, OutputFormatOptions)
{
    using Kind = quorvel::FormatRequest::Kind;
    const std::vector<std::string> inputs{"a.png", "c.png", "g16.png"};
    const struct {
        std::vector<std::string> flags;
        quorvel::FormatRequest format;
        const char* named;
    } written[] = {
        {{}, {}, "quorvel-join: output format: 8-bit RGB\n"},
        {{"--format", "auto"}, {Kind::Auto, 0}, "quorvel-join: output format: 16-bit RGBA\n"},
        {{"--format=grey", "--depth=16", "-x"}, {Kind::Grey, 16}, "quorvel-join: output format: 16-bit grey\n"},
        {{"--depth", "8", "--format", "auto"}, {Kind::Auto, 8}, "quorvel-join: output format: 8-bit RGBA\n"},
    };
    for (const auto& c : written) {
        SCOPED_TRACE(joinedArgs(c.flags));
        std::vector<std::string> args = c.flags;
        // -v is always added, so the chosen format is reported on standard error.
        args.insert(args.end(), {"-v", "-o", "out.png"});
        args.insert(args.end(), inputs.begin(), inputs.end());
        const Outcome run = runJoin(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        quorvel::Layout layout;
        // -x reaches the engine as across in the layout, so the reference must get it too.
        layout.across = std::find(c.flags.begin(), c.flags.end(), "-x") != c.flags.end();
        EXPECT_EQ(readFile(dir.file("out.png")), engineBytes(inputs, false, layout, c.format));
        // Searched rather than compared, since other -v lines surround the format line.
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    }
    const std::vector<std::vector<std::string>> refused{
        {"--format", "auto", "--raw"}, {"--format", "cmyk"}, {"--format", "rgb", "--depth", "12"}, {"--depth", "16"}};
    for (const auto& flags : refused) {
        SCOPED_TRACE(joinedArgs(flags));
        writeFile(dir.file("out.png"), kKeep);
        std::vector<std::string> args = flags;
        args.insert(args.end(), {"-o", "out.png", "a.png"});
        const Outcome run = runJoin(args, dir.path());
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_TRUE(hasLineStartingWith(run.err, "usage: quorvel-join ")) << run.err;
        EXPECT_EQ(readFile(dir.file("out.png")), kKeep);
        // The folder must hold the fixtures and the untouched out.png, nothing more.
        std::vector<std::string> expected = kFixtures;
        expected.push_back("out.png");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected);
    }
}

// -v counts the inputs that kept their blocks; --recompress keeps none, and
// the pixels are the same either way.
TEST(Cli, RecompressAndTheCarriedCount)
{
    // Its own folder, without the fixture's small inputs.
    TempDir shots;
    const std::vector<std::string> inputs{"one.png", "two.png"};
    for (unsigned k = 0; k < 2; ++k)
        writePng(shots.file(inputs[k]), makeImage(256, 90, 8, 6, 0, 7 + k)); // over 32 KiB of rows each
    const struct {
        std::vector<std::string> flags;
        const char* told;
    } cases[] = {
        {{}, "quorvel-join: 2 entries carried over, "},
        {{"--recompress"}, "quorvel-join: 0 entries carried over, 0 compressed bytes copied\n"},
    };
    std::vector<std::vector<uint8_t>> written;
    for (const auto& c : cases) {
        SCOPED_TRACE(joinedArgs(c.flags));
        std::vector<std::string> args = c.flags;
        args.insert(args.end(), {"-v", "-o", "out.png"});
        args.insert(args.end(), inputs.begin(), inputs.end());
        const Outcome run = runJoin(args, shots.path());
        ASSERT_EQ(run.status, 0) << run.err;
        // With -v the count goes to standard error: both inputs are carried without --recompress,
        // none with it, and no compressed bytes are copied.
        EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
        written.push_back(readFile(shots.file("out.png")));
        // 180 rows, the two inputs' 90 each.
        EXPECT_EQ(readPng(shots.file("out.png")).rows.size(), 180u);
    }
    // The files differ as bytes even though, as checked below, their pixels do not.
    EXPECT_NE(written[0], written[1]);
    // readPng takes a path, so each written image goes back to a file before decoding.
    writeFile(shots.file("a.png"), written[0]);
    writeFile(shots.file("b.png"), written[1]);
    // Equal rows: recompressing changes only how the same pixels are stored.
    EXPECT_EQ(readPng(shots.file("a.png")).rows, readPng(shots.file("b.png")).rows);
}

// With pages, -v counts the inputs that kept their blocks inside one page:
// the first of two, the second being cut.
TEST(Cli, PagesCountTheEntriesCarriedInsideOne)
{
    TempDir shots;
    for (unsigned k = 0; k < 2; ++k)
        writePng(shots.file("in" + std::to_string(k) + ".png"), makeImage(256, 90, 8, 6, 0, 7 + k));
    // Pages of 120 rows with exact cuts: in0.png fills rows 0 to 89 of the first page, while
    // in1.png runs from 90 to 179 and crosses the cut at 120, so only in0.png is carried inside
    // one page.
    const Outcome run =
        runJoin({"-v", "--pages", "120", "--cut", "exact", "-o", "out.png", "in0.png", "in1.png"}, shots.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("quorvel-join: 1 entry carried over, "), std::string::npos) << run.err;
}

TEST_F(CliFixture, HelpAndVersion)
{
    const Outcome help = runJoin({"--help"}, dir.path());
    // --help succeeds, writes to standard output, and says nothing on standard error.
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(hasLineStartingWith(help.out, "usage: quorvel-join ")) << help.out;
    for (const char* section : {"Options:\n", "Exit status", "Examples"})
        EXPECT_NE(help.out.find(section), std::string::npos) << section;
    // Every option of the table, short name first where it has one.
    for (const auto& row : quorvel::cli::optionTable()) {
        // "  -", the letter and ", --" make eight characters before the name, and six spaces plus
        // "--" make eight too, so the long names line up.
        const std::string entry = (row.letter ? std::string("  -") + row.letter + ", --" : "      --") + row.name;
        // The leading "\n" makes the entry begin a line, so a match inside other text does not
        // count.
        EXPECT_NE(help.out.find("\n" + entry), std::string::npos) << entry;
    }

    const Outcome version = runJoin({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    // GNU form: program (package) version, then the copyright and licence lines.
    EXPECT_EQ(version.out.substr(0, version.out.find('\n')),
              std::string("quorvel-join (Quorvel) ") + QUORVEL_VERSION);
    EXPECT_NE(version.out.find("\nLicense MIT"), std::string::npos) << version.out;
    EXPECT_EQ(version.err, "");
}

bool hasExited(pid_t pid)
{
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so finishJoin can still collect its status; with WNOHANG
    // and nothing ended, waitid returns 0 but leaves si_pid 0, hence the pid check.
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Hands `bytes` to the next reader of the FIFO; false when the child ended
// without opening it.
bool feedFifo(const std::string& fifo, const std::vector<uint8_t>& bytes, pid_t child)
{
    for (;;) {
        // Opening a FIFO's write end with O_NONBLOCK fails with ENXIO while nothing has it open
        // for reading, so this waits for a reader without blocking.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // Clears O_NONBLOCK, so the write below waits for the reader instead of stopping short
            // when the pipe fills.
            fcntl(fd, F_SETFL, 0);
            // The reader may stop after the header: a short write is fine.
            [[maybe_unused]] const ssize_t n = write(fd, bytes.data(), bytes.size());
            close(fd);
            return true;
        }
        // Any other error, or a child that has ended and will never read, means giving up.
        if (errno != ENXIO || hasExited(child))
            return false;
        // 5 ms between tries.
        usleep(5000);
    }
}

// An interrupt in the middle of a join: the run ends by that signal, says so,
// and leaves neither a temporary file nor a changed output behind. A FIFO among
// the inputs holds the join still at a known point.
TEST_F(CliFixture, InterruptedJoinLeavesNothingBehind)
{
    // A FIFO with a PNG name among the inputs, so the join opens it like any input.
    const std::string fifo = dir.file("slow.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    writeFile(dir.file("out.png"), kKeep);
    const std::vector<uint8_t> png = readFile(dir.file("b.png"));

    const Child child = startJoin({"-o", "out.png", "a.png", "slow.png", "b.png"}, dir.path());
    // The first read of the FIFO takes the header; the join then opens its
    // temporary file and comes back to the FIFO for the rows.
    ASSERT_TRUE(feedFifo(fifo, png, child.pid));
    // The folder expected after the interrupt: the fixtures, the kept output and the FIFO, with no
    // temporary file.
    std::vector<std::string> before = kFixtures;
    before.push_back("out.png");
    before.push_back("slow.png");
    std::sort(before.begin(), before.end());
    // Polls every 5 ms until the child has a temporary file open in the folder, or has ended.
    while (openTemporaryFiles(child.pid, dir.path()).empty() && !hasExited(child.pid))
        usleep(5000);
    // SIGINT arrives while the join has its temporary file open and waits on the FIFO.
    kill(child.pid, SIGINT);
    // Feeding again keeps a child still reading from the FIFO from staying blocked; when the child
    // has already ended, feedFifo returns false without writing.
    feedFifo(fifo, png, child.pid);

    const Outcome run = finishJoin(child);
    // 128 + SIGINT, which is 130.
    EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
    EXPECT_TRUE(hasLineStartingWith(run.err, "quorvel-join: interrupted")) << run.err;
    EXPECT_EQ(readFile(dir.file("out.png")), kKeep);
    EXPECT_EQ(dir.entries(), before);
}

// Whatever `fd` holds so far, without waiting.
void readAvailable(int fd, std::string& text)
{
    for (;;) {
        // A timeout of 0: poll only checks and never waits.
        pollfd ready{fd, POLLIN, 0};
        // Stops when nothing is ready, when poll fails, or when the descriptor is ready only with
        // a hang-up or error.
        if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN))
            return;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // End of file or a read error ends the loop too.
        if (n <= 0)
            return;
        text.append(buffer, std::size_t(n));
    }
}

// Waits, at most ten seconds, until a thread of `pid` sleeps in the kernel
// function whose name contains `where`; false when it ends or never gets there.
bool waitUntilSleepingIn(pid_t pid, const std::string& where)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Every thread of the process is checked, since the one that blocks need not be the main one.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    while (std::chrono::steady_clock::now() < deadline && !hasExited(pid)) {
        std::error_code error;
        // The error_code form does not throw when the task folder vanishes because the process
        // ended.
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            // wchan holds the name of the kernel function the thread sleeps in.
            std::ifstream wchan(task.path() / "wchan");
            std::string function;
            if (std::getline(wchan, function) && function.find(where) != std::string::npos)
                return true;
        }
        // 2 ms between rounds; the deadline or an ended child ends the wait.
        usleep(2000);
    }
    return false;
}

// In open() of a FIFO that has no partner yet.
bool waitUntilBlockedOnFifo(pid_t pid)
{
    return waitUntilSleepingIn(pid, "wait_for_partner");
}

// Waiting for the writer of a FIFO input, which the engine does in poll().
bool waitUntilWaitingForInput(pid_t pid)
{
    return waitUntilSleepingIn(pid, "poll");
}

std::vector<uint8_t> readToEnd(int fd)
{
    std::vector<uint8_t> bytes;
    char buffer[65536];
    // Reads until end of file or an error; a FIFO reaches end of file once every writer has closed
    // it.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    return bytes;
}

// Waits, at most `seconds`, for the child to end; kills it when it does not.
bool endsWithin(pid_t pid, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!hasExited(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Kills on timeout, so finishJoin never waits forever on a stuck child.
            kill(pid, SIGKILL);
            return false;
        }
        usleep(2000);
    }
    return true;
}

// Takes names by value, so the caller's list stays as it was.
std::vector<std::string> sortedWith(std::vector<std::string> names, const std::vector<std::string>& more)
{
    names.insert(names.end(), more.begin(), more.end());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CliFixture, DashOutputIsStandardOutput)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool summary;
    } cases[] = {
        {"plain", {"-o", "-", "a.png", "b.png"}, false},
        {"verbose: the summary goes to standard error", {"-v", "--output=-", "a.png", "b.png"}, true},
    };
    // Computed once: both cases must give exactly these bytes on standard output.
    const std::vector<uint8_t> expected = engineBytes({"a.png", "b.png"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = runJoin(c.args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        // The image must be all of standard output; the summary, when there is one, goes to
        // standard error.
        EXPECT_EQ(std::vector<uint8_t>(run.out.begin(), run.out.end()), expected);
        EXPECT_EQ(hasLineStartingWith(run.err, "wrote standard output: 2 of 2 entries placed, "), c.summary)
            << run.err;
        // Nothing is created in the folder, not even for a moment left behind.
        EXPECT_EQ(dir.entries(), sortedWith(kFixtures, {}));
    }
}

TEST_F(CliFixture, DashOutputRefusesATerminal)
{
    // A pseudo-terminal pair: the child's standard output goes to the terminal side, and the test
    // reads this side to see what reached it.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname names the terminal side that the child opens.
    const std::string terminal = ptsname(master);
    ProcessOptions options;
    options.cwd = dir.path();
    // Runs in the child before exec; 125 is none of the statuses these tests expect from the join,
    // so a failed redirect cannot pass for a refusal.
    options.beforeExec = [terminal] {
        const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
            _exit(125);
    };
    const ProcessResult run = runProcess({QUORVEL_JOIN_EXE, "-o", "-", "a.png"}, options);
    // Status 2, the usage error status.
    EXPECT_EQ(run.status(), 2) << run.err;
    EXPECT_TRUE(hasLineStartingWith(run.err, "quorvel-join: standard output is a terminal")) << run.err;
    EXPECT_TRUE(hasLineStartingWith(run.err, "usage: quorvel-join ")) << run.err;
    std::string shown;
    readAvailable(master, shown);
    // Nothing at all, not even part of an image, reached the terminal.
    EXPECT_EQ(shown, "");
    close(master);
}

TEST_F(CliFixture, StrictWritesNothingWhenAnInputIsLeftOut)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"strict, one left out", {"--strict", "-o", "out.png", "a.png", "junk.png", "b.png"}, 1},
        {"strict, none left out", {"-o", "out.png", "a.png", "b.png", "--strict"}, 0},
        {"not strict, one left out", {"-o", "out.png", "a.png", "junk.png", "b.png"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.file("out.png"), kKeep);
        const Outcome run = runJoin(c.args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.err;
        // junk.png gets its line whenever it is given, strict or not.
        const bool junk = std::find(c.args.begin(), c.args.end(), "junk.png") != c.args.end();
        EXPECT_EQ(hasLineStartingWith(run.err, "quorvel-join: junk.png: "), junk) << run.err;
        if (c.status == 1) {
            // With --strict one left-out input fails the whole run, and the message says how many
            // were left out.
            EXPECT_TRUE(hasLineStartingWith(run.err, "quorvel-join: nothing written: 1 input was left out"))
                << run.err;
            EXPECT_EQ(readFile(dir.file("out.png")), kKeep);
        } else {
            // Otherwise a.png's width of 12 shows the image was written.
            EXPECT_EQ(readPng(dir.file("out.png")).header.width, 12u);
        }
        std::vector<std::string> expected = kFixtures;
        expected.push_back("out.png");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected);
    }
}

// The image goes to a FIFO that nobody reads yet: the join waits there with
// every input judged, and has said which ones it left out by then.
TEST_F(CliFixture, LeftOutInputsAreReportedAsSoonAsTheyAreKnown)
{
    // Opening this FIFO for writing blocks until the test opens it for reading, which holds the
    // join still.
    const std::string fifo = dir.file("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    Child child = startJoin({"-o", "out.fifo", "junk.png", "a.png"}, dir.path());
    // A child that never blocks is killed so finishJoin can return, and its standard error is
    // shown.
    if (!waitUntilBlockedOnFifo(child.pid)) {
        kill(child.pid, SIGKILL);
        const Outcome run = finishJoin(child);
        FAIL() << "the join did not wait for a reader of its output; it said:\n" << run.err;
    }
    std::string early;
    // Read while the child is still blocked: junk.png's line must already be there.
    readAvailable(child.err, early);
    EXPECT_TRUE(hasLineStartingWith(early, "quorvel-join: junk.png: ")) << early;

    const int reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    // Reading to the end also lets the child finish writing and exit.
    const std::vector<uint8_t> image = readToEnd(reader);
    close(reader);
    const Outcome run = finishJoin(child);
    EXPECT_EQ(run.status, 0) << run.err;
    // The reference is given junk.png as well, so both runs leave it out alike.
    EXPECT_EQ(image, engineBytes({"junk.png", "a.png"}));
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    // lstat sees the FIFO itself: writing must not replace it with a regular file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
}

// A FIFO with no writer holds the join in open(); one signal must end it.
TEST_F(CliFixture, ASignalEndsTheJoinWhileItWaitsForAnInput)
{
    ASSERT_EQ(mkfifo(dir.file("wait.png").c_str(), 0600), 0) << std::strerror(errno);
    writeFile(dir.file("out.png"), kKeep);
    // Taken after wait.png and out.png exist, so each signal must leave exactly these entries.
    const auto before = dir.entries();
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signo));
        Child child = startJoin({"-o", "out.png", "a.png", "wait.png"}, dir.path());
        // Kept and checked only after the child is reaped, so a failed check never leaves it
        // running.
        const bool waiting = waitUntilWaitingForInput(child.pid);
        kill(child.pid, signo);
        // Five seconds, then SIGKILL.
        const bool ended = endsWithin(child.pid, 5);
        const Outcome run = finishJoin(child);
        EXPECT_TRUE(waiting) << "the join never waited for the FIFO";
        ASSERT_TRUE(ended) << "still running five seconds after the signal";
        // 128 + signo for each of the three signals.
        EXPECT_EQ(run.status, 128 + signo) << run.err;
        EXPECT_TRUE(hasLineStartingWith(run.err, "quorvel-join: interrupted: nothing written")) << run.err;
        EXPECT_EQ(readFile(dir.file("out.png")), kKeep);
        EXPECT_EQ(dir.entries(), before);
    }
}

// The image is being copied to a FIFO whose reader has not read yet: a
// signal then waits until the reader has the whole image.
TEST(CliSignals, ASignalLetsTheCopyToAStreamFinish)
{
    TempDir dir;
    writePng(dir.file("a.png"), makeImage(200, 200, 8, 6, 0, 3)); // more than a pipe holds
    const std::string fifo = dir.file("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // Opening the read end with O_NONBLOCK succeeds with no writer, so the child's open for
    // writing does not block and its writes fill the pipe.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    Child child = startJoin({"-o", "out.fifo", "a.png"}, dir.path());
    // pipe_write: the child is blocked writing into a full pipe.
    const bool copying = waitUntilSleepingIn(child.pid, "pipe_write");
    kill(child.pid, SIGTERM);
    // Back to blocking reads, so readToEnd waits for every byte instead of stopping when the pipe
    // is empty for a moment.
    fcntl(reader, F_SETFL, 0);
    // Read only when the child reached the copy.
    const std::vector<uint8_t> image = copying ? readToEnd(reader) : std::vector<uint8_t>();
    close(reader);
    const bool ended = endsWithin(child.pid, 10);
    const Outcome run = finishJoin(child);
    ASSERT_TRUE(copying) << "the join never waited for the reader; it said:\n" << run.err;
    ASSERT_TRUE(ended);
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_TRUE(hasLineStartingWith(run.err, "quorvel-join: interrupted after writing the output")) << run.err;
    TempDir reference;
    // The reference is joinPngs on the same single input, so the streamed image must be complete
    // and unchanged.
    ASSERT_TRUE(quorvel::joinPngs({dir.file("a.png")}, reference.file("ref.png")).written());
    EXPECT_EQ(image, readFile(reference.file("ref.png")));
}

// Two signals 20 ms apart while the temporary file is being written.
TEST(CliSignals, ASecondSignalLeavesNoTemporaryFileBehind)
{
    TempDir dir;
    writePng(dir.file("big.png"), makeImage(1600, 1600, 8, 6, 0, 7));
    writeFile(dir.file("out.png"), kKeep);
    const auto before = dir.entries();
    // The same large input three times makes a long write to catch.
    Child child = startJoin({"-o", "out.png", "big.png", "big.png", "big.png"}, dir.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto hasTemporary = [&] { return !openTemporaryFiles(child.pid, dir.path()).empty(); };
    while (!hasTemporary() && !hasExited(child.pid) && std::chrono::steady_clock::now() < deadline)
        usleep(500);
    // Held still, so that the first signal surely finds the join writing.
    kill(child.pid, SIGSTOP);
    // Checked while the child is stopped, so the answer still holds when the first signal lands.
    const bool writing = hasTemporary();
    // Sent while stopped, the signal stays pending until SIGCONT lets the process go on; the
    // second comes 20 ms later.
    kill(child.pid, SIGTERM);
    kill(child.pid, SIGCONT);
    usleep(20000);
    kill(child.pid, SIGTERM);
    const bool ended = endsWithin(child.pid, 10);
    const Outcome run = finishJoin(child);
    ASSERT_TRUE(writing) << "no temporary file appeared; the join said:\n" << run.err;
    ASSERT_TRUE(ended);
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_EQ(readFile(dir.file("out.png")), kKeep);
    // Both signals together must leave the folder as before.
    EXPECT_EQ(dir.entries(), before);
}

// SIGKILL gives no handler a chance: the temporary file, unnamed until the
// image is complete, goes with the process.
TEST(CliSignals, AKilledJoinLeavesNothingBehind)
{
    TempDir dir;
    writePng(dir.file("big.png"), makeImage(1600, 1600, 8, 6, 0, 7));
    writeFile(dir.file("out.png"), kKeep);
    const auto before = dir.entries();
    Child child = startJoin({"-o", "out.png", "big.png", "big.png", "big.png"}, dir.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool writing = false;
    // The assignment records whether a temporary file was seen when the loop stopped.
    while (!(writing = !openTemporaryFiles(child.pid, dir.path()).empty()) && !hasExited(child.pid) &&
           std::chrono::steady_clock::now() < deadline)
        usleep(500);
    kill(child.pid, SIGKILL);
    const bool ended = endsWithin(child.pid, 10);
    const Outcome run = finishJoin(child);
    ASSERT_TRUE(writing) << "no temporary file was open; the join said:\n" << run.err;
    ASSERT_TRUE(ended);
    // SIGKILL is 9, so 137.
    EXPECT_EQ(run.status, 128 + SIGKILL);
    EXPECT_EQ(readFile(dir.file("out.png")), kKeep);
    EXPECT_EQ(dir.entries(), before);
}

// Thousands of one-row images whose single pixel encodes their position: the
// joined rows must come back in list order, with the list as the only way in.
TEST(CliLongList, KeepsTheOrderOfThousandsOfFiles)
{
    TempDir dir;
    constexpr unsigned kCount = 3000;
    std::string list;
    std::vector<std::vector<uint8_t>> expected;
    for (unsigned i = 0; i < kCount; ++i) {
        // Shuffled names, so that an order taken from the folder would show.
        const unsigned id = (i * 7919u) % kCount;
        Image image = makeImage(1, 1, 8, 2);
        // The id's high and low bytes fill the first two channels, since 2999 fits in two bytes;
        // the third byte is the same in every image.
        image.rows[0] = {uint8_t(id >> 8), uint8_t(id), uint8_t(0xA5)};
        const std::string name = dir.file("img-" + std::to_string(id) + ".png");
        writePng(name, image);
        // One path per line, in the shuffled order that the output rows must follow.
        list += name + "\n";
        expected.push_back(image.rows[0]);
    }
    // One entry again at the end: repeats keep their place too.
    list += dir.file("img-0.png") + "\n";
    // img-0.png's pixel: id 0 gives zero in both high and low bytes.
    expected.push_back({0, 0, 0xA5});
    writeFile(dir.file("paths.txt"), std::vector<uint8_t>(list.begin(), list.end()));

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string stdinText;
    } cases[] = {
        {"list file", {"-o", "out.png", "--list", "paths.txt"}, ""},
        {"standard input", {"-o", "out.png", "--list", "-"}, list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = runJoin(c.args, dir.path(), c.stdinText);
        ASSERT_EQ(run.status, 0) << run.err;
        // A clean run prints nothing to standard error.
        EXPECT_EQ(run.err, "");
        const Image out = readPng(dir.file("out.png"));
        // 3001 rows, one for each list line, the repeat included.
        ASSERT_EQ(out.rows.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k)
            ASSERT_EQ(out.rows[k], expected[k]) << "row " << k;
        std::remove(dir.file("out.png").c_str());
    }
}

} // namespace
