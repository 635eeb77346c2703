// quorvel-join with folders as inputs: natural order, -r, --sort, and batches
// of joins with --each and --every, as a user runs them.
#include "join/join.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#ifndef QUORVEL_JOIN_EXE
#error "QUORVEL_JOIN_EXE must name the quorvel-join executable"
#endif

namespace {

using namespace quorvel::test;
using V = std::vector<std::string>;

// Fixture for tests that run the quorvel-join executable against files made in the temporary
// folder `dir`, then check its output byte for byte against quorvel::joinPngs called directly on
// the same inputs. Files the tests count exactly go to `out`, and the engine's own results go to
// `reference`, so neither adds entries to `dir`.
class CliFolders : public ::testing::Test {
protected:
    ProcessResult join(const V& args)
    {
        V argv{QUORVEL_JOIN_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        // The child runs with `dir` as its working folder, so relative names such as "out.png" or
        // "shots" resolve inside `dir`, the same place that written() and engine() read from.
        return runProcess(argv, {dir.path(), {}});
    }

    void folder(const std::string& name) { ::mkdir(dir.file(name).c_str(), 0755); }

    // PNG files of different sizes, so that any change of order shows in the output.
    void pngs(const V& names)
    {
        for (const auto& name : names) {
            // m_seed carries over between calls, so every image in one test gets its own seed. The
            // size is (6 + seed % 5) by (3 + seed % 7): seed 1 gives 7×4, seed 2 gives 8×5 and
            // seed 5 gives 6×8, and a width and height pair only repeats after 35 seeds.
            const unsigned seed = m_seed++;
            writePng(dir.file(name), makeImage(6 + seed % 5, 3 + seed % 7, 8, 2, 0, seed));
        }
    }

    // What the engine writes for these inputs (relative to the folder), as bytes.
    std::vector<uint8_t> engine(const V& names)
    {
        V paths;
        for (const auto& n : names)
            paths.push_back(dir.file(n));
        // Every call overwrites reference/whole.png, so its bytes are read back at once, before
        // the next call can replace them.
        const auto result = quorvel::joinPngs(paths, reference.file("whole.png"));
        EXPECT_TRUE(result.written()) << result.message;
        return readFile(reference.file("whole.png"));
    }

    // The engine's pages of these inputs as `stem`.png, in the reference folder: their names.
    V enginePages(const V& names, uint32_t rows, const std::string& stem)
    {
        V paths, pages;
        for (const auto& n : names)
            paths.push_back(dir.file(n));
        quorvel::JoinOptions options;
        options.pageRows = rows;
        const auto result = quorvel::joinPngs(paths, reference.file(stem + ".png"), options);
        EXPECT_TRUE(result.written()) << result.message;
        for (const auto& page : result.pages)
            pages.push_back(page.path.substr(page.path.rfind('/') + 1));
        return pages;
    }

    std::vector<uint8_t> written(const std::string& name) { return readFile(dir.file(name)); }

    TempDir dir;
    TempDir out; // outputs where a test counts every file
    TempDir reference;
    unsigned m_seed = 1;
};

bool hasLine(const std::string& text, const std::string& line)
{
    // A leading "\n" lets the first line match, and the "\n" after `line` means only whole lines
    // count. "a\nb\n" holds the line "b", but "ab\n" does not, and neither does an unterminated
    // last line.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(CliFolders, AFolderStandsForItsImagesInNaturalOrder)
{
    folder("shots");
    folder("shots/sub");
    // The images are created in the order p10, p2, P1, so the natural order the join is expected
    // to use (P1, p2, p10) cannot come from creation order. Case is ignored and 2 sorts before 10.
    pngs({"shots/p10.png", "shots/p2.png", "shots/P1.png", "shots/.hidden.png", "shots/sub/x.png", "first.png"});
    writeFile(dir.file("shots/notes.png"), {'n', 'o', 't', 'e', 's', '\n'});

    ProcessResult r = join({"-o", "out.png", "first.png", "shots"});
    ASSERT_EQ(r.status(), 0) << r.err;
    EXPECT_EQ(written("out.png"), engine({"first.png", "shots/P1.png", "shots/p2.png", "shots/p10.png"}));
    // The hidden file, the non-image and the subfolder are all dropped without a word here. The
    // second run repeats the join with -v to see why each one was skipped.
    EXPECT_EQ(r.err, "") << "skipped files are named only with -v";

    r = join({"-v", "-o", "out.png", "shots/"});
    ASSERT_EQ(r.status(), 0) << r.err;
    EXPECT_EQ(written("out.png"), engine({"shots/P1.png", "shots/p2.png", "shots/p10.png"}));
    EXPECT_TRUE(hasLine(r.err, "quorvel-join: shots/.hidden.png: skipped: hidden")) << r.err;
    EXPECT_TRUE(hasLine(r.err, "quorvel-join: shots/notes.png: skipped: not a PNG, JPEG or WebP image")) << r.err;
    EXPECT_TRUE(hasLine(r.err, "quorvel-join: shots/sub: skipped: a folder")) << r.err;

    // An empty folder: nothing to join.
    folder("empty");
    r = join({"-o", "none.png", "empty"});
    // An empty folder is a failure with status 1, not a usage error, and no output file is created
    // for it.
    EXPECT_EQ(r.status(), 1);
    EXPECT_TRUE(hasLine(r.err, "quorvel-join: empty: no images in it")) << r.err;
    EXPECT_TRUE(hasLine(r.err, "quorvel-join: nothing written: no images in the folders given")) << r.err;
    EXPECT_FALSE(fileExists(dir.file("none.png")));
}

TEST_F(CliFolders, RecursiveTakesSubfoldersDepthFirstAndStopsAtALinkLoop)
{
    folder("book");
    folder("book/ch2");
    folder("book/ch10");
    pngs({"book/cover.png", "book/ch2/a.png", "book/ch2/b.png", "book/ch10/a.png"});
    // "up" points at the folder above ch2 and "here" points at ch10 itself. Following either link
    // would walk the tree again without end.
    ASSERT_EQ(::symlink("..", dir.file("book/ch2/up").c_str()), 0);
    ASSERT_EQ(::symlink(".", dir.file("book/ch10/here").c_str()), 0);

    const ProcessResult r = join({"-r", "-v", "-o", "out.png", "book"});
    ASSERT_EQ(r.status(), 0) << r.err;
    // Entries are taken in natural order ("ch2" < "ch10" < "cover.png"), and each subfolder is
    // expanded at its place in that order, before the entries after it.
    EXPECT_EQ(written("out.png"), engine({"book/ch2/a.png", "book/ch2/b.png", "book/ch10/a.png", "book/cover.png"}));
    EXPECT_TRUE(hasLine(r.err, "quorvel-join: book/ch2/up: skipped: a link back into a folder it is in")) << r.err;
    EXPECT_TRUE(hasLine(r.err, "quorvel-join: book/ch10/here: skipped: a link back into a folder it is in")) << r.err;
}

TEST_F(CliFolders, SortOrdersTheWholeListByEachKey)
{
    folder("d");
    pngs({"d/p10.png", "d/P2.png", "d/p1.png", "a b.png"});
    // Modification times: p1 newest, P2 and "a b" equal and oldest.
    const struct {
        const char* name;
        time_t seconds;
    } times[] = {{"d/p10.png", 2000}, {"d/P2.png", 1000}, {"d/p1.png", 3000}, {"a b.png", 1000}};
    for (const auto& t : times) {
        // Access time and modification time are both set, and flag 0 follows links, so the file
        // itself is changed.
        const timespec both[2] = {{t.seconds, 0}, {t.seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(t.name).c_str(), both, 0), 0);
    }
    const struct {
        const char* key;
        V order;
    } cases[] = {
        {"none", {"d/p10.png", "d/P2.png", "d/p1.png", "a b.png"}},
        {"natural", {"a b.png", "d/p1.png", "d/P2.png", "d/p10.png"}},
        {"name", {"a b.png", "d/P2.png", "d/p1.png", "d/p10.png"}},
        {"time", {"a b.png", "d/P2.png", "d/p10.png", "d/p1.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const ProcessResult r = join({"--sort", c.key, "-o", "out.png", "d/p10.png", "d/P2.png", "d/p1.png", "a b.png"});
        ASSERT_EQ(r.status(), 0) << r.err;
        EXPECT_EQ(written("out.png"), engine(c.order));
    }
    // A folder is expanded first: its images sort among the other inputs.
    const ProcessResult r = join({"--sort", "natural", "-o", "out.png", "d", "a b.png"});
    ASSERT_EQ(r.status(), 0) << r.err;
    // cases[1] is the "natural" row. The folder "d" has turned into three files before sorting, so
    // "a b.png", given after it, still comes first.
    EXPECT_EQ(written("out.png"), engine(cases[1].order));
}

TEST_F(CliFolders, EachFolderIsAJoinOfItsOwnWithEveryOption)
{
    folder("raws");
    folder("raws/ch1");
    folder("raws/ch2");
    pngs({"raws/ch1/2.png", "raws/ch1/1.png", "raws/ch1/10.png", "raws/ch2/a.png", "raws/ch2/b.png"});

    // With --each, "{}" in -o becomes the folder's own name. "raws/ch1/" gives "ch1" even with its
    // trailing slash. --pages 8 splits each join into pages of 8 rows.
    const ProcessResult r = join({"--each", "--pages", "8", "-v", "-o", out.file("{}.png"), "raws/ch1/", "raws/ch2"});
    ASSERT_EQ(r.status(), 0) << r.err;
    V pages = enginePages({"raws/ch1/1.png", "raws/ch1/2.png", "raws/ch1/10.png"}, 8, "ch1");
    const V ch2 = enginePages({"raws/ch2/a.png", "raws/ch2/b.png"}, 8, "ch2");
    pages.insert(pages.end(), ch2.begin(), ch2.end());
    // At least 4 pages means the split really happened, and the loop below checks each page
    // against the engine's.
    ASSERT_GE(pages.size(), 4u);
    for (const auto& page : pages)
        EXPECT_EQ(readFile(out.file(page)), readFile(reference.file(page))) << page;
    // Sorted because out.entries() is compared as an ordered list. The check shows no stray or
    // temporary file is left in `out`.
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(out.entries(), pages) << "the pages, and nothing else";
    // -v lines name the join they belong to.
    EXPECT_TRUE(hasLine(r.err, "quorvel-join: " + out.file("ch1.png") + ": output format: 8-bit RGB")) << r.err;
    EXPECT_TRUE(hasLine(r.err, "quorvel-join: " + out.file("ch2.png") + ": output format: 8-bit RGB")) << r.err;
    // Standard output reports the page count for ch2 and names its first page with the suffix
    // "-001".
    EXPECT_NE(r.out.find("wrote " + std::to_string(ch2.size()) + " pages " + out.file("ch2-001.png")), std::string::npos)
        << r.out;
}

TEST_F(CliFolders, AFailingFolderDoesNotStopTheOthers)
{
    for (const char* f : {"ch1", "ch2", "ch3", "ch4", "out"})
        folder(f);
    pngs({"ch1/a.png", "ch3/a.png", "ch3/b.png", "ch4/a.png"});
    // Looks like a PNG, but is none: the join of ch2 has no input it can read.
    writeFile(dir.file("ch2/broken.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0});
    ASSERT_EQ(::symlink("gone.png", dir.file("ch4/dangling.png").c_str()), 0);
    // A file from an earlier run, to show that a join which fails does not replace it.
    writeFile(dir.file("out/ch2.png"), {'k', 'e', 'e', 'p'});
    folder("ch5"); // empty

    const ProcessResult r = join({"--each", "-o", "out/{}.png", "ch1", "ch2", "ch5", "ch3", "ch4"});
    // One failed join makes the whole batch end with status 1, yet the joins after it (ch3, ch4)
    // still run.
    EXPECT_EQ(r.status(), 1) << r.err;
    EXPECT_EQ(written("out/ch1.png"), engine({"ch1/a.png"}));
    EXPECT_EQ(written("out/ch3.png"), engine({"ch3/a.png", "ch3/b.png"}));
    EXPECT_EQ(written("out/ch4.png"), engine({"ch4/a.png"}));
    EXPECT_EQ(written("out/ch2.png"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'})) << "a failed join keeps the old file";
    EXPECT_FALSE(fileExists(dir.file("out/ch5.png")));
    // The 6 entries are ch1 to ch5 and out.
    EXPECT_EQ(dir.entries().size(), 6u) << "nothing is written beside the outputs";

    // At the end, one line for each join not written whole, in order.
    const std::string tail = r.err.substr(r.err.find("quorvel-join: out/ch2.png: not written: "));
    // The reason ends at the first newline. Its start comes from the engine, so only its ending is
    // checked.
    const std::string reason = tail.substr(0, tail.find('\n') + 1); // the engine's words for ch2
    EXPECT_NE(reason.find(": no input could be read as an image\n"), std::string::npos) << reason;
    // The summary follows the command-line order (ch2, ch5, ch4) and skips the joins written whole
    // (ch1, ch3). ch4 is written, but its dangling link counts as an input left out.
    EXPECT_EQ(tail, reason +
                        "quorvel-join: out/ch5.png: not written: no images in 'ch5'\n"
                        "quorvel-join: out/ch4.png: written, 1 input left out\n");
    EXPECT_TRUE(hasLine(r.err, "quorvel-join: out/ch4.png: ch4/dangling.png: cannot read: No such file or directory"))
        << r.err;

    // With --strict, a folder that lost a file writes nothing, like an input left out.
    const ProcessResult strict = join({"--each", "--strict", "-o", "out/{}-s.png", "ch4", "ch1"});
    // Under --strict, ch4 fails because of its dangling link, but ch1 after it is still written.
    EXPECT_EQ(strict.status(), 1);
    EXPECT_FALSE(fileExists(dir.file("out/ch4-s.png")));
    EXPECT_TRUE(fileExists(dir.file("out/ch1-s.png")));
}

TEST_F(CliFolders, EachRefusesBeforeWritingAnything)
{
    for (const char* f : {"x", "x/ch", "y", "y/ch"})
        folder(f);
    pngs({"x/ch/a.png", "y/ch/a.png", "file.png"});
    const auto before = folderSnapshot(dir);
    const std::string pattern = out.file("{}.png");
    const struct {
        V args;
        const char* says;
    } cases[] = {
        {{"--each", "-o", pattern, "x/ch", "y/ch/"},
         "quorvel-join: two folders are named 'ch' ('x/ch' and 'y/ch/'): their joins would have the same output\n"},
        {{"--each", "-o", pattern, "x/ch", "x/ch"}, "two folders are named 'ch'"},
        {{"--each", "-o", pattern, "x/ch", "file.png"},
         "quorvel-join: option '--each' makes a join of every folder given, and 'file.png' is not a folder\n"},
        {{"--each", "-o", pattern, "x/ch", "missing"}, "'missing' is not a folder"},
        {{"--each", "-o", pattern, "/"}, "folder '/' has no name to put in place of '{}'"},
        {{"--every", "0", "-o", pattern, "x/ch"}, "option '--every' needs a whole number"},
        {{"-o", pattern, "x/ch"}, "it needs '--each' or '--every'"},
        {{"--each", "-o", out.file("ch.png"), "x/ch"}, "the output name needs '{}'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const ProcessResult r = join(c.args);
        EXPECT_EQ(r.status(), 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(folderSnapshot(dir), before);
        EXPECT_EQ(out.entries(), V{});
    }
}

TEST_F(CliFolders, EveryCutsGroupsWithARemainderAlsoWithinEachFolder)
{
    folder("s");
    pngs({"s/1.png", "s/2.png", "s/3.png", "s/4.png", "s/5.png"});
    // Five files in groups of 2 give 2 + 2 + 1. Without --each, "{}" is replaced by the group
    // number alone, written with three digits.
    ProcessResult r = join({"--every", "2", "-o", "strip-{}.png", "s"});
    ASSERT_EQ(r.status(), 0) << r.err;
    EXPECT_EQ(written("strip-001.png"), engine({"s/1.png", "s/2.png"}));
    EXPECT_EQ(written("strip-002.png"), engine({"s/3.png", "s/4.png"}));
    EXPECT_EQ(written("strip-003.png"), engine({"s/5.png"}));
    EXPECT_FALSE(fileExists(dir.file("strip-004.png")));

    folder("t");
    pngs({"t/a.png", "t/b.png"});
    // With both options, "{}" becomes the folder name followed by "-" and the group number, and
    // the count starts again at 001 in each folder. t has only 2 files, so it makes just one
    // group.
    r = join({"--each", "--every", "2", "-o", "{}.png", "s", "t/"});
    ASSERT_EQ(r.status(), 0) << r.err;
    EXPECT_EQ(written("s-001.png"), engine({"s/1.png", "s/2.png"}));
    EXPECT_EQ(written("s-003.png"), engine({"s/5.png"}));
    EXPECT_EQ(written("t-001.png"), engine({"t/a.png", "t/b.png"}));
    EXPECT_FALSE(fileExists(dir.file("t-002.png")));
}

// Hundreds of folders, one join each, within a few open files: nothing of a
// join stays open into the next.
TEST_F(CliFolders, HundredsOfFoldersWithinAFewOpenFiles)
{
    const int folders = 200;
    for (int f = 1; f <= folders; ++f) {
        folder("c" + std::to_string(f));
        writePng(dir.file("c" + std::to_string(f) + "/p.png"), makeImage(2, 1, 8, 0, 0, unsigned(f)));
    }
    folder("out");
    V args{QUORVEL_JOIN_EXE, "--each", "-o", "out/{}.png"};
    for (int f = 1; f <= folders; ++f)
        args.push_back("c" + std::to_string(f));
    const ProcessResult r = runProcess(args, {dir.path(), [] {
                                                   // The limit applies only to the child. With 24
                                                   // descriptors and 200 joins, any file kept open from
                                                   // one join to the next would run out long before the
                                                   // last folder.
                                                   const rlimit few{24, 24};
                                                   ::setrlimit(RLIMIT_NOFILE, &few);
                                               }});
    ASSERT_EQ(r.status(), 0) << r.err;
    for (int f = 1; f <= folders; ++f)
        ASSERT_TRUE(fileExists(dir.file("out/c" + std::to_string(f) + ".png"))) << f;
    // Only the last folder is compared byte for byte, because an earlier leak would show up most
    // clearly in the last join.
    EXPECT_EQ(written("out/c200.png"), engine({"c200/p.png"}));
}

// A stop signal ends the batch at once; the joins done stay, the one under way
// (waiting for a FIFO that never gets a writer) leaves nothing.
TEST_F(CliFolders, AStopSignalKeepsTheJoinsBeforeIt)
{
    pngs({"a.png"});
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // --every 1 makes a.png one join and the FIFO the next. Opening a FIFO to read blocks while no
    // writer exists, so the second join stays stuck until the signal arrives.
    RunningProcess child =
        startProcess({QUORVEL_JOIN_EXE, "--every", "1", "-o", "s-{}.png", "a.png", "fifo"}, {dir.path(), {}});
    // Waits up to 1000 × 10 ms, that is 10 s, for the first join to finish before sending the
    // signal.
    for (int i = 0; i < 1000 && !fileExists(dir.file("s-001.png")); ++i)
        ::usleep(10000);
    ASSERT_TRUE(fileExists(dir.file("s-001.png")));
    ::kill(child.pid, SIGTERM);
    const ProcessResult r = finishProcess(child);
    // The exit status reports the signal, following the shell's 128 + number rule (143 for
    // SIGTERM).
    EXPECT_EQ(r.status(), 128 + SIGTERM);
    EXPECT_EQ(r.err, "quorvel-join: interrupted: the join under way wrote nothing, those before it were written\n");
    EXPECT_EQ(written("s-001.png"), engine({"a.png"}));
    // Exactly these three entries: no s-002.png and no partial or temporary file from the join
    // that was stopped.
    EXPECT_EQ(dir.entries(), (V{"a.png", "fifo", "s-001.png"}));
}

TEST_F(CliFolders, NamesWithBlanksAndNewlines)
{
    // The folder name holds a blank, a newline and a "-2", and the output file must carry it
    // exactly as given.
    const std::string chapter = "chapter one\n-2";
    folder(chapter);
    folder("out dir");
    pngs({chapter + "/page 10.png", chapter + "/page\n9.png"});
    const ProcessResult r = join({"--each", "-v", "-o", "out dir/{}.png", chapter});
    ASSERT_EQ(r.status(), 0) << r.err;
    // The expected order puts "page\n9.png" before "page 10.png".
    EXPECT_EQ(written("out dir/" + chapter + ".png"), engine({chapter + "/page\n9.png", chapter + "/page 10.png"}));
}

} // namespace
