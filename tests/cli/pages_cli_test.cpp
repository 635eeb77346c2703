// quorvel-join --pages as a user runs it: the pages hold the join, lines for
// -v and for pages of an earlier run, usage errors, and a failed or
// interrupted run that changes no file of the folder.
#include "join/join.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifndef QUORVEL_JOIN_EXE
#error "QUORVEL_JOIN_EXE must name the quorvel-join executable"
#endif

namespace {

using namespace quorvel::test;

ProcessResult runJoin(const std::vector<std::string>& args, const std::string& cwd,
                      std::function<void()> beforeExec = {})
{
    std::vector<std::string> argv{QUORVEL_JOIN_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, {cwd, std::move(beforeExec)});
}

// RGB rows of 10 pixels, black and white in turn, but one colour where `plain` says.
Image stripes(uint32_t rows, const std::function<bool(uint32_t)>& plain)
{
    Image image;
    image.header = quorvel::PngHeader{10, rows, 8, 2, 0};
    for (uint32_t y = 0; y < rows; ++y) {
        image.rows.emplace_back(30, uint8_t(90));
        if (!plain(y))
            for (std::size_t b = 0; b < 30; ++b)
                image.rows.back()[b] = b / 3 % 2 ? 255 : 0;
    }
    return image;
}

class CliPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        writePng(dir.file("a.png"), makeImage(12, 25, 8, 2, 0, 1));
        writePng(dir.file("b.png"), makeImage(7, 13, 8, 6, 0, 2));
        writePng(dir.file("c.png"), makeImage(20, 30, 16, 0, 1, 3));
        writeFile(dir.file("junk.png"), {'n', 'o', 't'});
    }

    // The rows the engine writes as one image for these inputs and options.
    Image wholeJoin(const std::vector<std::string>& names, quorvel::JoinOptions options)
    {
        std::vector<std::string> paths;
        for (const auto& n : names)
            paths.push_back(dir.file(n));
        const auto result = quorvel::joinPngs(paths, reference.file("whole.png"), options);
        EXPECT_TRUE(result.written()) << result.message;
        return readPng(reference.file("whole.png"));
    }

    TempDir dir;
    TempDir reference;
};

// Every option applies to the pages as to the image they are cut from.
TEST_F(CliPages, HoldTheJoinWithoutPages)
{
    const struct {
        std::vector<std::string> args;
        std::function<void(quorvel::JoinOptions&)> same;
    } cases[] = {
        {{}, [](quorvel::JoinOptions&) {}},
        {{"--gap", "3", "--background", "#102030", "--align", "end", "--size", "max"},
         [](quorvel::JoinOptions& o) {
             o.layout.gap = 3;
             o.layout.hasBackground = true;
             o.layout.background[0] = 0x1010, o.layout.background[1] = 0x2020;
             o.layout.background[2] = 0x3030, o.layout.background[3] = 0xFFFF;
             o.layout.align = quorvel::Layout::Align::End;
             o.layout.size = quorvel::Layout::Size::Max;
         }},
        {{"--raw", "--cut", "exact"}, [](quorvel::JoinOptions& o) { o.raw = true; }},
        {{"--cut-tolerance", "0", "-j", "1"}, [](quorvel::JoinOptions&) {}},
    };
    const std::vector<std::string> inputs{"a.png", "b.png", "c.png", "b.png"};
    for (const auto& c : cases) {
        TempDir out;
        std::vector<std::string> args{"--pages", "16", "-o", out.file("ch.PNG")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        const ProcessResult run = runJoin(args, dir.path());
        ASSERT_EQ(run.status(), 0) << run.err;
        quorvel::JoinOptions options;
        c.same(options);
        const Image whole = wholeJoin(inputs, options);
        std::size_t y = 0;
        for (const std::string& name : out.entries()) {
            ASSERT_EQ(name.substr(0, 3), "ch-");
            ASSERT_EQ(name.substr(name.size() - 4), ".PNG");
            const Image page = readPng(out.file(name));
            EXPECT_EQ(page.header.width, whole.header.width);
            EXPECT_EQ(page.header.colourType, whole.header.colourType);
            EXPECT_EQ(page.header.bitDepth, whole.header.bitDepth);
            EXPECT_EQ(page.header.interlace, whole.header.interlace);
            EXPECT_EQ(page.palette, whole.palette);
            EXPECT_LE(page.rows.size(), 16u);
            for (const auto& row : page.rows) {
                ASSERT_LT(y, whole.rows.size());
                ASSERT_EQ(row, whole.rows[y++]) << name;
            }
        }
        EXPECT_EQ(y, whole.rows.size());
    }
}

TEST_F(CliPages, VerboseNamesEachPageAndEveryRunNamesPagesOfAnEarlierOne)
{
    for (const char* name : {"x-001.png", "x-009.png", "x-0002.png"})
        writeFile(dir.file(name), {'o', 'l', 'd'});
    // Pages of 30: the first has no plain row in its last 7 (all as busy, so
    // it ends on the lowest), the second ends on row 59, and 8 rows are left,
    // more than a quarter.
    writePng(dir.file("v.png"), stripes(68, [](uint32_t y) { return y % 20 == 19; }));
    const ProcessResult run = runJoin({"-v", "--pages", "30", "-o", "x.png", "v.png"}, dir.path());
    ASSERT_EQ(run.status(), 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find("wrote")), "page x-001.png: 30 rows, ends on the least busy row\n"
                                                        "page x-002.png: 30 rows, ends on a plain row\n"
                                                        "page x-003.png: 8 rows, last page\n");
    EXPECT_NE(run.out.find("\nwrote 3 pages x-001.png to x-003.png: 1 of 1 entries placed, 68 rows, "),
              std::string::npos) << run.out;
    EXPECT_NE(run.err.find("quorvel-join: x-0002.png: left from an earlier run\n"
                           "quorvel-join: x-009.png: left from an earlier run\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readFile(dir.file("x-009.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));

    const ProcessResult quiet = runJoin({"-q", "--pages", "30", "-o", "x.png", "a.png"}, dir.path());
    EXPECT_EQ(quiet.status(), 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(CliPages, UsageErrorsWriteNothing)
{
    const auto before = folderSnapshot(dir);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--pages", "0", "-o", "x.png", "a.png"},
             {"--pages", "1000001", "-o", "x.png", "a.png"},
             {"--pages", "10", "-x", "-o", "x.png", "a.png"},
             {"--pages", "10", "-o", "-", "a.png"},
             {"--cut", "exact", "-o", "x.png", "a.png"},
             {"--cut-tolerance", "5", "-o", "x.png", "a.png"},
         }) {
        const ProcessResult run = runJoin(args, dir.path());
        EXPECT_EQ(run.status(), 2) << run.err;
        EXPECT_NE(run.err.find("usage:"), std::string::npos);
    }
    EXPECT_EQ(folderSnapshot(dir), before);
}

// A run that fails part way leaves every file of the folder as it was, the
// pages of an earlier run included, and no temporary file.
TEST_F(CliPages, AFailedRunChangesNoFile)
{
    writeFile(dir.file("x-001.png"), {'o', 'l', 'd'});
    writeFile(dir.file("x-002.png"), {'o', 'l', 'd', '2'});
    Image flat = makeImage(200, 16, 8, 6, 0, 4);
    for (auto& row : flat.rows)
        std::fill(row.begin(), row.end(), 0);
    writePng(dir.file("flat.png"), flat);
    writePng(dir.file("noise.png"), makeImage(200, 40, 8, 6, 0, 5));
    const auto before = folderSnapshot(dir);
    const struct {
        std::vector<std::string> args;
        std::function<void()> limit;
    } cases[] = {
        // Pages of the flat image fit under the limit; one of noise does not.
        {{"--pages", "8", "-o", "x.png", "flat.png", "noise.png"},
         [] {
             rlimit limit{1024, 1024};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         }},
        {{"--strict", "--pages", "8", "-o", "x.png", "a.png", "junk.png", "b.png"}, {}},
        {{"--pages", "8", "-o", "x.png", "junk.png"}, {}},
    };
    for (const auto& c : cases) {
        const ProcessResult run = runJoin(c.args, dir.path(), c.limit);
        EXPECT_EQ(run.status(), 1) << run.err;
        EXPECT_NE(run.err.find("quorvel-join: nothing written: "), std::string::npos) << run.err;
        EXPECT_EQ(folderSnapshot(dir), before) << run.err;
    }
}

// Whether the child has ended, without reaping it.
bool hasExited(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Whether a temporary folder beside `x.png` holds page `number` already.
bool temporaryPageExists(const TempDir& dir, int number)
{
    for (const std::string& name : dir.entries())
        if (name.rfind(".x.png.", 0) == 0 && access(dir.file(name + "/" + std::to_string(number)).c_str(), F_OK) == 0)
            return true;
    return false;
}

TEST_F(CliPages, AStopSignalAfterSomePagesChangesNoFile)
{
    writePng(dir.file("big.png"), makeImage(1000, 200, 8, 6, 0, 9));
    writeFile(dir.file("x-001.png"), {'o', 'l', 'd'});
    const auto before = folderSnapshot(dir);
    std::vector<std::string> args{QUORVEL_JOIN_EXE, "-j", "1", "--pages", "500", "-o", "x.png"};
    for (int i = 0; i < 300; ++i)
        args.push_back("big.png");
    RunningProcess child = startProcess(args, {dir.path(), {}});
    // Page 1 is complete once page 2 is begun.
    while (!temporaryPageExists(dir, 2) && !hasExited(child.pid))
        usleep(1000);
    ASSERT_FALSE(hasExited(child.pid)) << "the join ended before it could be stopped";
    kill(child.pid, SIGTERM);
    const ProcessResult run = finishProcess(child);
    EXPECT_EQ(run.status(), 128 + SIGTERM) << run.err;
    EXPECT_NE(run.err.find("interrupted: nothing written"), std::string::npos) << run.err;
    EXPECT_EQ(folderSnapshot(dir), before);
}

} // namespace

namespace {

// The child's state as /proc tells it ('T' stopped, 'Z' ended), or 0 once reaped.
char stateOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos || line.rfind(')') + 2 >= line.size())
        return 0;
    return line[line.rfind(')') + 2];
}

// Waits until the child has stopped itself at a QUORVEL_STOP_AT point: false when it ended instead.
bool waitStopped(pid_t pid)
{
    for (int i = 0; i < 30000; ++i) {
        const char state = stateOf(pid);
        if (state == 'T' || state == 't')
            return true;
        if (state == 'Z' || state == 0)
            return false;
        usleep(1000);
    }
    return false;
}

// Lets a child that stops at every rename run to its end.
void continueToTheEnd(pid_t pid)
{
    while (waitStopped(pid))
        kill(pid, SIGCONT);
}

ProcessOptions stoppingAt(const std::string& cwd, const char* point)
{
    return {cwd, [point] { setenv("QUORVEL_STOP_AT", point, 1); }};
}

struct DoubleSignal {
    std::string name;
    const char* stopAt;
    int first, second;
    bool placed; // the second came after the pages were put in place
};

class CliPagesStopped : public CliPages, public ::testing::WithParamInterface<DoubleSignal> {};

// A second stop signal, whenever it comes, neither cuts the first one's
// clean-up short nor changes the status: nothing temporary is left, and the
// pages are either all in place or none is.
TEST_P(CliPagesStopped, TwiceEndsAsTheFirstSignalSays)
{
    const DoubleSignal& c = GetParam();
    writePng(dir.file("tall.png"), makeImage(40, 300, 8, 6, 0, 9));
    writeFile(dir.file("x-001.png"), {'o', 'l', 'd'});
    const auto before = folderSnapshot(dir);
    std::vector<std::string> args{QUORVEL_JOIN_EXE, "--pages", c.placed ? "100" : "1", "--cut", "exact", "-o", "x.png"};
    for (int i = 0; i < (c.placed ? 1 : 20); ++i)
        args.push_back("tall.png");
    RunningProcess child = startProcess(args, stoppingAt(dir.path(), c.stopAt));
    if (!c.placed) {
        // Pages are being written: the first signal's clean-up stops the child.
        while (!temporaryPageExists(dir, 3) && !hasExited(child.pid))
            usleep(1000);
        kill(child.pid, c.first);
    }
    ASSERT_TRUE(waitStopped(child.pid)) << "the child did not stop where asked";
    if (c.placed) {
        // After the first rename, then the second: both while the pages are put in place.
        kill(child.pid, c.first);
        kill(child.pid, SIGCONT);
        ASSERT_TRUE(waitStopped(child.pid));
    }
    kill(child.pid, c.second);
    kill(child.pid, SIGCONT);
    continueToTheEnd(child.pid);
    const ProcessResult run = finishProcess(child);
    EXPECT_EQ(run.status(), 128 + c.first) << run.err;
    if (c.placed) {
        EXPECT_NE(run.err.find("interrupted after writing the output"), std::string::npos) << run.err;
        for (const char* page : {"x-001.png", "x-002.png", "x-003.png"})
            EXPECT_EQ(readPng(dir.file(page)).rows.size(), 100u) << page;
        for (const std::string& name : dir.entries())
            EXPECT_NE(name[0], '.') << "a temporary file left";
    } else {
        EXPECT_NE(run.err.find("interrupted: nothing written"), std::string::npos) << run.err;
        EXPECT_EQ(folderSnapshot(dir), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, CliPagesStopped,
                         ::testing::Values(DoubleSignal{"hup_then_int_while_writing", "clean-up", SIGHUP, SIGINT, false},
                                           DoubleSignal{"term_then_int_while_writing", "clean-up", SIGTERM, SIGINT, false},
                                           DoubleSignal{"term_twice_while_writing", "clean-up", SIGTERM, SIGTERM, false},
                                           DoubleSignal{"hup_then_int_while_renaming", "rename", SIGHUP, SIGINT, true},
                                           DoubleSignal{"term_then_hup_while_renaming", "rename", SIGTERM, SIGHUP, true}),
                         [](const auto& info) { return info.param.name; });

// Whether process `pid` waits for a lock (a "->" line of /proc/locks).
bool waitsForALock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    const std::string mark = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos)
            return true;
    return false;
}

// Two runs on one page set: the second waits for the first to put its pages
// in place, then puts its own whole set there; the first run's page beyond
// them is named as left from an earlier run.
TEST_F(CliPages, TwoRunsOnOnePageSetLeaveOneWholeSet)
{
    const Image longer = makeImage(16, 50, 8, 2, 0, 21), shorter = makeImage(16, 30, 8, 2, 0, 22);
    writePng(dir.file("long.png"), longer);
    writePng(dir.file("short.png"), shorter);
    const std::vector<std::string> common{QUORVEL_JOIN_EXE, "--pages", "10", "--cut", "exact", "-o", "x.png"};
    std::vector<std::string> firstArgs = common, secondArgs = common;
    firstArgs.push_back("long.png");
    secondArgs.push_back("short.png");
    RunningProcess first = startProcess(firstArgs, stoppingAt(dir.path(), "rename"));
    ASSERT_TRUE(waitStopped(first.pid)) << "the first run did not stop after its first rename";
    RunningProcess second = startProcess(secondArgs, {dir.path(), {}});
    for (int i = 0; i < 30000 && !waitsForALock(second.pid) && !hasExited(second.pid); ++i)
        usleep(1000);
    EXPECT_FALSE(hasExited(second.pid)) << "the second run did not wait";
    continueToTheEnd(first.pid);
    const ProcessResult firstRun = finishProcess(first);
    const ProcessResult secondRun = finishProcess(second);
    EXPECT_EQ(firstRun.status(), 0) << firstRun.err;
    EXPECT_EQ(secondRun.status(), 0) << secondRun.err;
    EXPECT_EQ(secondRun.err, "quorvel-join: x-004.png: left from an earlier run\n"
                             "quorvel-join: x-005.png: left from an earlier run\n");
    for (int page = 1; page <= 5; ++page) {
        const Image& from = page <= 3 ? shorter : longer;
        const Image back = readPng(dir.file("x-00" + std::to_string(page) + ".png"));
        ASSERT_EQ(back.rows.size(), 10u);
        for (std::size_t r = 0; r < 10; ++r)
            EXPECT_EQ(back.rows[r], from.rows[(page - 1) * 10 + r]) << "page " << page << " row " << r;
    }
    for (const std::string& name : dir.entries())
        EXPECT_NE(name[0], '.') << "a temporary file left";
}

struct RefusedCase {
    std::string name;
    std::string output;
    std::function<void(const TempDir&)> prepare;
    std::string reason; // after "nothing written: "
    bool asOtherUser = false;
    bool paged = true; // else the single output
};

class CliPagesRefused : public CliPages, public ::testing::WithParamInterface<RefusedCase> {};

// What could not be a single output file is refused as the output of pages,
// and so is an existing page name, before the first page is written: one line,
// nothing written, nothing changed in the folder. A folder named as the single
// output is refused as early, before any input is read.
TEST_P(CliPagesRefused, WriteNothing)
{
    const RefusedCase& c = GetParam();
    ::mkdir(dir.file("D").c_str(), 0755);
    c.prepare(dir);
    // A FIFO nobody writes to: reading it would wait forever.
    ASSERT_EQ(::mkfifo(dir.file("never").c_str(), 0644), 0);
    const bool outputRefused = c.reason.rfind("cannot write " + c.output + ":", 0) == 0;
    const auto before = folderSnapshot(dir);
    std::function<void()> beforeExec = [] { alarm(30); };
    if (c.asOtherUser && ::geteuid() == 0) {
        ::chmod(dir.path().c_str(), 0777);
        beforeExec = [] {
            alarm(30);
            (void)!setgid(65534);
            (void)!setuid(65534);
        };
    }
    std::vector<std::string> args = {"-o", c.output, outputRefused ? "never" : "a.png"};
    if (c.paged)
        args.insert(args.begin(), {"--pages", "10"});
    const ProcessResult run = runJoin(args, dir.path(), beforeExec);
    EXPECT_EQ(run.status(), 1) << run.err;
    EXPECT_EQ(run.err, "quorvel-join: nothing written: " + c.reason + "\n");
    EXPECT_EQ(folderSnapshot(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, CliPagesRefused,
    ::testing::Values(
        RefusedCase{"folder_with_a_slash", "D/", [](const TempDir&) {}, "cannot write D/: Is a directory"},
        RefusedCase{"folder", "D", [](const TempDir&) {}, "cannot write D: Is a directory"},
        RefusedCase{"missing_folder_with_a_slash", "new/", [](const TempDir&) {}, "cannot write new/: Is a directory"},
        RefusedCase{"link_to_a_folder", "L", [](const TempDir& d) { (void)!symlink("D", d.file("L").c_str()); },
                    "cannot write L: Is a directory"},
        RefusedCase{"device", "/dev/null", [](const TempDir&) {},
                    "cannot write /dev/null: Not a regular file (a device)"},
        RefusedCase{"link_to_a_device", "S", [](const TempDir& d) { (void)!symlink("/dev/zero", d.file("S").c_str()); },
                    "cannot write S: Not a regular file (a device)"},
        RefusedCase{"fifo", "F", [](const TempDir& d) { ::mkfifo(d.file("F").c_str(), 0644); },
                    "cannot write F: Not a regular file (a FIFO)"},
        RefusedCase{"page_name_is_a_folder", "x.png", [](const TempDir& d) { ::mkdir(d.file("x-002.png").c_str(), 0755); },
                    "cannot write x-002.png: Is a directory"},
        RefusedCase{"page_name_is_a_fifo", "x.png", [](const TempDir& d) { ::mkfifo(d.file("x-001.png").c_str(), 0644); },
                    "cannot write x-001.png: Not a regular file (a FIFO)"},
        RefusedCase{"page_name_links_to_a_device", "x.png",
                    [](const TempDir& d) { (void)!symlink("/dev/null", d.file("x-003.png").c_str()); },
                    "cannot write x-003.png: Not a regular file (a device)"},
        RefusedCase{"page_name_is_read_only", "x.png",
                    [](const TempDir& d) {
                        writeFile(d.file("x-001.png"), {'o', 'l', 'd'});
                        ::chmod(d.file("x-001.png").c_str(), 0444);
                    },
                    "cannot write x-001.png: Permission denied", true},
        RefusedCase{"single_output_folder_with_a_slash", "D/", [](const TempDir&) {}, "cannot write D/: Is a directory",
                    false, false},
        RefusedCase{"single_output_folder", "D", [](const TempDir&) {}, "cannot write D: Is a directory", false, false},
        RefusedCase{"single_output_missing_folder_with_a_slash", "new/", [](const TempDir&) {},
                    "cannot write new/: Is a directory", false, false},
        RefusedCase{"single_output_link_to_a_folder", "L",
                    [](const TempDir& d) { (void)!symlink("D", d.file("L").c_str()); }, "cannot write L: Is a directory",
                    false, false}),
    [](const auto& info) { return info.param.name; });

} // namespace
