// Running out of memory on a large input, and joins of ten thousand inputs
// that must not run out of file handles.
#include "tests/fault/fault_support.h"

#include <gtest/gtest.h>

#include <lodepng.h>
#include <png.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>

namespace quorvel::fault {
namespace {

// ---------------------------------------------------------------------------
// Memory

constexpr uint32_t kLargeSide = 20000; // 1.6 GB decoded; interlaced, so it must be held whole

// Room for the process as it is plus this much more.
constexpr uint64_t kHeadroom = 512ull << 20;

// Reads VmSize, the total virtual address space, from /proc/self/status. It returns 0 if the file
// cannot be opened or has no such line; the limit is then the headroom alone.
uint64_t addressSpaceInUse()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmSize: %llu kB", &kb) == 1)
            break;
    std::fclose(status);
    return uint64_t(kb) * 1024;
}

// Sets the soft and hard limits to the same value, and the hard limit is inherited by children and
// kept across exec.
void limitAddressSpace(uint64_t bytes)
{
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    ::setrlimit(RLIMIT_AS, &limit);
}

// The 20000 x 20000 interlaced input needs 20000 * 20000 * 4 = 1.6e9 bytes decoded, far more than
// the 512 MiB of headroom.
class OutOfMemory : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Under ASan nothing is written and s_dir stays null; SetUp then skips every test, and
        // TearDown does not touch s_dir.
        if (QUORVEL_UNDER_ASAN)
            return;
        s_dir = new test::TempDir;
        writeLargeInterlacedPng(s_dir->file("large.png"), kLargeSide, kLargeSide);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    // Each test gets a fresh out folder holding a three-byte "old" file, and the snapshot is taken
    // before any join.
    void SetUp() override
    {
        if (QUORVEL_UNDER_ASAN)
            GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer's shadow memory";
        output = s_dir->file("out/joined.png");
        std::filesystem::create_directories(s_dir->file("out"));
        test::writeFile(output, {'o', 'l', 'd'});
        before = snapshot(s_dir->file("out"));
    }
    // Removes out so that the next test starts from an empty folder; under ASan s_dir is null, so
    // this is guarded.
    void TearDown() override
    {
        if (!QUORVEL_UNDER_ASAN)
            std::filesystem::remove_all(s_dir->file("out"));
    }
    static std::string large() { return s_dir->file("large.png"); }
    std::string output;
    Snapshot before;
    static test::TempDir* s_dir;
};

test::TempDir* OutOfMemory::s_dir = nullptr;

TEST_F(OutOfMemory, EngineFailsCleanlyAndWritesNothing)
{
    const ChildResult child = runInChild([&]() -> std::string {
        // The limit is set inside the child, so the test process keeps its own address space; the
        // join gets what is already mapped plus 512 MiB.
        limitAddressSpace(addressSpaceInUse() + kHeadroom);
        JoinOptions options;
        options.threads = 1;
        const JoinResult result = joinPngs({large()}, output, options);
        if (result.written())
            return "written under a limit that cannot hold the decoded input";
        if (!contains(result.message, "memory"))
            return "the message does not say memory ran out: " + result.message;
        // The failing entry must carry its own reason, not only the overall message.
        if (result.entries.size() != 1 || result.entries[0].reason.empty())
            return "the entry memory ran out on has no reason";
        return "";
    });
    ASSERT_TRUE(child.exited) << "the join died from signal " << child.signal << " instead of failing cleanly";
    EXPECT_EQ(child.report, "");
    // Compared in the parent after the child has ended, so an output left half written would show
    // here.
    EXPECT_EQ(compareSnapshots(before, snapshot(s_dir->file("out"))), "");
}

TEST_F(OutOfMemory, CommandLineExitsWithStatusOneAndWritesNothing)
{
    if (joinExecutable().empty())
        GTEST_SKIP() << "quorvel-join is not part of this build";
    // beforeExec runs in the forked child just before exec. The program then starts from a new
    // address space, so 512 MiB is its whole limit.
    const ProgramResult run = runProgram({joinExecutable(), "-o", output, large()},
                                         [] { limitAddressSpace(kHeadroom); });
    ASSERT_TRUE(run.exited) << "quorvel-join died from signal " << run.signal << "; standard error: " << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "nothing written") && contains(run.err, "memory")) << run.err;
    EXPECT_EQ(compareSnapshots(before, snapshot(s_dir->file("out"))), "");
}

// ---------------------------------------------------------------------------
// Memory follows the images, not the output's header

// How much the resident memory of a child process grows while `body` runs.
struct Growth {
    // Only meaningful when report is empty; otherwise report says why nothing was measured.
    uint64_t bytes = 0;
    std::string report;
};

// On success the child reports its peak resident memory minus its resident memory before body, as
// decimal digits; a report of digits only is parsed into bytes, and any other report is kept as it
// is. For example "12582912" gives bytes 12582912 and an empty report.
Growth measureInChild(const std::function<std::string()>& body)
{
    Growth growth;
    const ChildResult child = runInChild([&]() -> std::string {
        const uint64_t before = residentBytes();
        std::string report = body();
        if (!report.empty())
            return report;
        return std::to_string(peakResidentBytes() - before);
    }, 120);
    if (child.exited && child.exitCode == 0 && !child.report.empty() &&
        child.report.find_first_not_of("0123456789") == std::string::npos)
        growth.bytes = std::stoull(child.report);
    else
        growth.report = child.report;
    return growth;
}

class MemoryUse : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QUORVEL_UNDER_ASAN || QUORVEL_UNDER_TSAN)
            GTEST_SKIP() << "a sanitizer's own memory hides the join's";
    }
    // A new folder for each test, so the files a case writes do not carry over.
    test::TempDir dir;
};

constexpr uint64_t kMiB = 1 << 20;

// Entries of their own small size under a wide or narrow top entry: none is
// ever held at the output's width, nor at its own where the output is narrower.
struct SmallUnderOther {
    const char* name;
    test::Image top;
    std::function<void(const std::string& path)> write; // the entry below it
};

void PrintTo(const SmallUnderOther& c, std::ostream* os)
{
    *os << c.name;
}

class MemoryUnderOtherWidths : public MemoryUse, public ::testing::WithParamInterface<SmallUnderOther> {};

// The join runs with default options in the child, and growth is its peak resident memory minus
// its resident memory before the join.
TEST_P(MemoryUnderOtherWidths, StaysNearTheEntriesOwnSize)
{
    const SmallUnderOther& c = GetParam();
    test::writePng(dir.file("top.png"), c.top);
    c.write(dir.file("entry.png"));
    const std::string output = dir.file("joined.png");
    const Growth growth = measureInChild([&]() -> std::string {
        const JoinResult result = joinPngs({dir.file("top.png"), dir.file("entry.png")}, output);
        if (!result.written() || !result.entries[1].placed)
            return "not joined: " + result.message + " / " + result.entries[1].reason;
        return "";
    });
    ASSERT_EQ(growth.report, "");
    EXPECT_LT(growth.bytes, 32 * kMiB) << "peak memory grew by " << growth.bytes / kMiB << " MiB";
}

// Each case needs far more than the 32 MiB bound if held the wrong way: 2000 * 20000 * 4 = 160e6
// bytes and 4000 * 4000 * 4 = 64e6 bytes.
INSTANTIATE_TEST_SUITE_P(
    All, MemoryUnderOtherWidths,
    ::testing::Values(
        // 160 MB if the strip were held at the banner's width.
        SmallUnderOther{"NarrowStripUnderAWideBanner", test::makeImage(2000, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA),
                        [](const std::string& p) { test::writePng(p, test::makeImage(1, 20000, 8, PNG_COLOR_TYPE_GRAY)); }},
        // 64 MB if the interlaced entry were held whole.
        SmallUnderOther{"LargeInterlacedUnderANarrowTop", test::makeImage(1, 1, 8, PNG_COLOR_TYPE_GRAY),
                        [](const std::string& p) { writeLargeInterlacedPng(p, 4000, 4000); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryUse, AHundredThousandInputsTakeLittleEach)
{
    // A one-pixel palette image; one file on disk serves all the inputs.
    test::writePng(dir.file("one.png"), test::makeImage(1, 1, 8, PNG_COLOR_TYPE_PALETTE, 0, 1, true));
    const std::string output = dir.file("joined.png");
    const Growth growth = measureInChild([&]() -> std::string {
        // The same path 100000 times. With one row each, rowsWritten must equal the input count,
        // and 64 MiB over 100000 inputs allows about 671 bytes per input.
        const std::vector<std::string> inputs(100000, dir.file("one.png"));
        const JoinResult result = joinPngs(inputs, output);
        if (!result.written() || result.rowsWritten != inputs.size())
            return "not joined: " + result.message;
        return "";
    });
    ASSERT_EQ(growth.report, "");
    EXPECT_LT(growth.bytes, 64 * kMiB) << "peak memory grew by " << growth.bytes / kMiB << " MiB";
}

// ---------------------------------------------------------------------------
// Many inputs

constexpr std::size_t kManyInputs = 10000;

// 1 x 1 16-bit grey images whose one sample is their position, so that the
// order of the rows in the output shows the order of the join.
class TenThousandInputs : public ::testing::Test {
protected:
    // Writes the 10000 files and list.txt, one path per line, in input order, for the command-line
    // test.
    static void SetUpTestSuite()
    {
        s_dir = new test::TempDir;
        test::Image image = test::makeImage(1, 1, 16, PNG_COLOR_TYPE_GRAY);
        std::ofstream list(s_dir->file("list.txt"));
        for (std::size_t i = 0; i < kManyInputs; ++i) {
            // The position as a big-endian 16-bit sample; 10000 fits in 16 bits. For example i =
            // 300 gives bytes 1 and 44.
            image.rows[0] = {uint8_t(i >> 8), uint8_t(i)};
            s_paths.push_back(s_dir->file("in" + std::to_string(i) + ".png"));
            test::writePng(s_paths.back(), image);
            list << s_paths.back() << "\n";
        }
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
        s_paths.clear();
    }

    // lodepng gives 16-bit grey as two big-endian bytes per pixel, so pixel i must read back as
    // the two bytes written for image i.
    static std::string checkOutput(const std::string& output)
    {
        std::vector<unsigned char> raw;
        unsigned w = 0, h = 0;
        if (unsigned error = lodepng::decode(raw, w, h, output, LCT_GREY, 16); error != 0)
            return std::string("the output does not decode: ") + lodepng_error_text(error);
        if (w != 1 || h != kManyInputs)
            return "the output is " + std::to_string(w) + " x " + std::to_string(h);
        for (std::size_t i = 0; i < kManyInputs; ++i)
            if (raw[2 * i] != uint8_t(i >> 8) || raw[2 * i + 1] != uint8_t(i))
                return "row " + std::to_string(i) + " is out of order";
        return "";
    }

    static test::TempDir* s_dir;
    static std::vector<std::string> s_paths;
};

test::TempDir* TenThousandInputs::s_dir = nullptr;
std::vector<std::string> TenThousandInputs::s_paths;

TEST_F(TenThousandInputs, EngineKeepsOnlyAFewFilesOpen)
{
    test::TempDir out;
    // The count before the join is the baseline both for the peak during the join and for leaks
    // after it.
    const std::size_t before = openDescriptors();
    std::size_t most = before;
    JoinOptions options;
    options.threads = 4; // two entries decoded ahead, whatever the machine
    // Sampled only at progress calls, so a brief rise between two calls is not seen.
    options.progress = [&](std::size_t, std::size_t) { most = std::max(most, openDescriptors()); };
    const JoinResult result = joinPngs(s_paths, out.file("joined.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_EQ(openDescriptors(), before) << "file handles leaked";
    // The output, the inputs being decoded ahead, and a little slack for the system.
    EXPECT_LE(most, before + 4) << "too many files open at once during the join";
    EXPECT_EQ(checkOutput(out.file("joined.png")), "");
}

TEST_F(TenThousandInputs, CommandLineJoinsThemFromAListWithSixtyFourHandles)
{
    if (joinExecutable().empty())
        GTEST_SKIP() << "quorvel-join is not part of this build";
    test::TempDir out;
    // The inputs come from --list rather than argv, and only 64 handles are allowed for 10000
    // inputs, so the program must close each input before it goes far on.
    const ProgramResult run = runProgram({joinExecutable(), "-q", "-o", out.file("joined.png"), "--list",
                                          s_dir->file("list.txt")},
                                         [] {
                                             const rlimit limit{64, 64};
                                             ::setrlimit(RLIMIT_NOFILE, &limit);
                                         });
    ASSERT_TRUE(run.exited) << "quorvel-join died from signal " << run.signal;
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(checkOutput(out.file("joined.png")), "");
    // Any temporary file left beside the output fails this.
    EXPECT_EQ(out.entries(), std::vector<std::string>{"joined.png"});
}

} // namespace
} // namespace quorvel::fault
