// The output file: replaced whole or not at all.
#include "tests/join/png_check.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Every path under `root` with the bytes of the regular files.
std::map<std::string, std::vector<uint8_t>> snapshot(const std::string& root)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().string().substr(root.size());
        // Folders and other entries that are not regular files map to empty bytes. A folder or
        // temporary file that appears or vanishes therefore changes the map, even when no file's
        // bytes differ. Names are kept relative to root.
        files[name] = entry.is_regular_file() ? readFile(entry.path().string()) : std::vector<uint8_t>{};
    }
    return files;
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path);
    // Masking with 0777 keeps only the read, write and execute bits. It drops the file type and
    // the set-id and sticky bits.
    return st.st_mode & 0777;
}

struct JoinPaths {
    std::vector<std::string> inputs;
    std::string output;
};

struct FailureCase {
    std::string name;
    JoinStatus status;
    // Creates each case's inputs inside the test's folder and returns the paths to join.
    std::function<JoinPaths(TempDir&)> setup;
};

// One tall, narrow image: half of libpng's row limit.
const std::string& halfLimitImage()
{
    // Static, so the 500000-row file is written once per process and shared by every test. It
    // lives outside each test's folder, so no snapshot ever includes it.
    static TempDir dir;
    static const std::string path = [] {
        const std::string p = dir.file("half.png");
        writePng(p, makeImage(1, 500000, 1, 0));
        return p;
    }();
    return path;
}

std::vector<FailureCase> failureCases()
{
    return {
        {"NoUsableEntry", JoinStatus::NoUsableEntry,
         [](TempDir& d) {
             // Three bytes that begin like a PNG signature, next to a file that does not exist:
             // neither can give a usable entry.
             writeFile(d.file("three.png"), {0x89, 'P', 'N'});
             return JoinPaths{{d.file("three.png"), d.file("missing.png")}, d.file("out.png")};
         }},
        {"OverAMillionRows", JoinStatus::TooManyRows,
         [](TempDir& d) {
             writePng(d.file("small.png"), makeImage(1, 1, 1, 0));
             const std::string& half = halfLimitImage();
             // 1 + 500000 + 500000 = 1000001 rows. That is one more than
             // ExactlyAMillionRowsIsWritten shows is accepted.
             return JoinPaths{{d.file("small.png"), half, half}, d.file("out.png")};
         }},
        {"OutputFolderMissing", JoinStatus::WriteFailed,
         [](TempDir& d) {
             writePng(d.file("a.png"), makeImage(5, 5, 8, 0));
             return JoinPaths{{d.file("a.png")}, d.file("nowhere/out.png")};
         }},
        {"OutputIsAFolder", JoinStatus::WriteFailed,
         [](TempDir& d) {
             writePng(d.file("a.png"), makeImage(5, 5, 8, 0));
             fs::create_directory(d.file("folder"));
             // A file inside the folder lets the snapshot show that the folder was neither
             // replaced nor emptied.
             writeFile(d.file("folder/inside.txt"), {'k', 'e', 'e', 'p'});
             return JoinPaths{{d.file("a.png")}, d.file("folder")};
         }},
        {"OutputFolderNotWritable", JoinStatus::WriteFailed,
         [](TempDir& d) {
             writePng(d.file("a.png"), makeImage(5, 5, 8, 0));
             fs::create_directory(d.file("locked"));
             writeFile(d.file("locked/out.png"), {'o', 'l', 'd'});
             ::chmod(d.file("locked").c_str(), 0555);
             return JoinPaths{{d.file("a.png")}, d.file("locked/out.png")};
         }},
    };
}

class OutputFailures : public ::testing::TestWithParam<FailureCase> {};

// Root writes into read-only folders, so as root the join runs in a child
// process that has given up its privileges.
JoinStatus joinUnprivileged(const TempDir& dir, const JoinPaths& paths)
{
    ::chmod(dir.path().c_str(), 0755);
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // The group is set before the user, because once the user id is given up the process may
        // no longer change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        ::_exit(int(joinPngs(paths.inputs, paths.output).status));
    }
    int status = 0;
    // Exit code 100 marks a failed drop. Any other exit code is cast back to the JoinStatus the
    // child got, so status values must fit in an exit code.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 100)
        throw std::runtime_error("the unprivileged child failed");
    return JoinStatus(WEXITSTATUS(status));
}

TEST_P(OutputFailures, LeaveEverythingAsItWas)
{
    const FailureCase& c = GetParam();
    TempDir dir;
    // Written before setup, so every case has an existing out.png whose bytes the snapshot guards,
    // even when the case writes somewhere else.
    writeFile(dir.file("out.png"), {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'});
    const JoinPaths paths = c.setup(dir);
    // Taken after setup, so only the join's own effects are compared.
    const auto before = snapshot(dir.path());
    // Root ignores the folder's 0555 mode, so only when running as root does this case run in the
    // unprivileged child.
    if (c.name == "OutputFolderNotWritable" && ::geteuid() == 0) {
        EXPECT_EQ(joinUnprivileged(dir, paths), c.status);
    } else {
        const auto result = joinPngs(paths.inputs, paths.output);
        EXPECT_FALSE(result.written());
        EXPECT_EQ(result.status, c.status) << result.message;
        EXPECT_FALSE(result.message.empty());
        EXPECT_EQ(result.rowsWritten, 0u);
        EXPECT_EQ(result.bytesWritten, 0u);
    }
    EXPECT_EQ(snapshot(dir.path()), before) << "files changed, or a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFailures, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(Output, ExactlyAMillionRowsIsWritten)
{
    TempDir dir;
    const std::string& half = halfLimitImage();
    // 500000 + 500000 rows is exactly the count that must still be written.
    const auto result = joinPngs({half, half}, dir.file("out.png"));
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_EQ(result.rowsWritten, 1000000u);
    std::vector<Chunk> chunks;
    ASSERT_TRUE(parseChunks(readFile(dir.file("out.png")), chunks));
    ASSERT_EQ(chunks[0].type, "IHDR");
    // Bytes 4 to 8 of the IHDR data hold the height, big-endian. These four bytes read 1000000,
    // matching rowsWritten.
    EXPECT_EQ(std::vector<uint8_t>(chunks[0].data.begin() + 4, chunks[0].data.begin() + 8),
              (std::vector<uint8_t>{0x00, 0x0F, 0x42, 0x40}));
    EXPECT_EQ(chunks.back().type, "IEND");
}

TEST(Output, NamingAListedInputReplacesItWithTheJoin)
{
    TempDir dir;
    const Image a = makeImage(6, 4, 8, 6, 0, 1);
    const Image b = makeImage(6, 3, 8, 6, 0, 2);
    writePng(dir.file("a.png"), a);
    writePng(dir.file("b.png"), b);
    // The output path names the first input. The join must still take a's rows and then replace
    // a.png, leaving no other file behind.
    const auto result = joinPngs({dir.file("a.png"), dir.file("b.png")}, dir.file("a.png"));
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_TRUE(isJoinOf(dir.file("a.png"), a.header, a, {a, b}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png", "b.png"}));
}

TEST(Output, KeepsThePermissionBitsOfTheFileItReplaces)
{
    TempDir dir;
    writePng(dir.file("a.png"), makeImage(3, 3, 8, 0));
    writeFile(dir.file("out.png"), {'x'});
    ::chmod(dir.file("out.png").c_str(), 0604);
    ASSERT_TRUE(joinPngs({dir.file("a.png")}, dir.file("out.png")).written());
    EXPECT_EQ(modeOf(dir.file("out.png")), mode_t(0604));

    // A new file's mode follows the umask: 0666 with 027 cleared gives 0640. The umask is restored
    // before the ASSERT, so a failure cannot leave it changed for later tests.
    const mode_t old = ::umask(027);
    const auto result = joinPngs({dir.file("a.png")}, dir.file("new.png"));
    ::umask(old);
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_EQ(modeOf(dir.file("new.png")), mode_t(0640));
}

TEST(Output, PathsLongerThan255CharactersWork)
{
    TempDir dir;
    std::string folder = dir.path();
    for (int i = 0; i < 3; ++i) {
        // Three nested folders of 120 characters each push the full path past 255 characters,
        // while each single name stays short.
        folder += "/" + std::string(120, char('a' + i));
        fs::create_directory(folder);
    }
    const Image image = makeImage(4, 2, 8, 2);
    writePng(folder + "/in.png", image);
    // The longest name a folder entry may have: the temporary file beside it
    // must still find a name.
    const std::string out = folder + "/" + std::string(251, 'o') + ".png";
    ASSERT_GT(out.size(), 500u);
    const auto result = joinPngs({folder + "/in.png"}, out);
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_TRUE(isJoinOf(out, image.header, image, {image}));
}

TEST(Output, ARelativePathWithoutFolderLandsInTheWorkingFolder)
{
    TempDir dir;
    const Image image = makeImage(4, 2, 8, 2);
    writePng(dir.file("in.png"), image);
    const fs::path here = fs::current_path();
    // The working folder is restored before any ASSERT, so a failure cannot move later tests.
    fs::current_path(dir.path());
    const auto result = joinPngs({"in.png"}, "out.png");
    fs::current_path(here);
    ASSERT_TRUE(result.written()) << result.message;
    // out.png must land beside in.png, with nothing else left in the folder.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "out.png"}));
}

// A full disk, played by a file-size limit in a child process.
TEST(Output, AWriteErrorLeavesTheOldFile)
{
    TempDir dir;
    writePng(dir.file("big.png"), makeImage(200, 200, 16, 6));
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    writeFile(dir.file("out.png"), old);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
        // child, so the join can see the failure and report it.
        std::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes is both the soft and the hard limit on any file the child writes.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto result = joinPngs({dir.file("big.png")}, dir.file("out.png"));
        ::_exit(result.status == JoinStatus::WriteFailed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the join did not report the write error";
    // The old bytes remain, and no temporary file is left beside them.
    EXPECT_EQ(readFile(dir.file("out.png")), old);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.png", "out.png"}));
}

// Headers are read first; an input that changes before its turn to be decoded
// must not make the join place rows it did not count.
struct Change {
    std::string name;
    std::function<void(const std::string& path)> change;
    JoinStatus status;
};

class InputChangedWhileJoining : public ::testing::TestWithParam<Change> {};

TEST_P(InputChangedWhileJoining, IsCaughtBeforeAnyRowOfItIsPlaced)
{
    TempDir dir;
    const Image a = makeImage(6, 4, 8, 2, 0, 1);
    const Image b = makeImage(6, 5, 8, 2, 0, 2);
    writePng(dir.file("a.png"), a);
    writePng(dir.file("b.png"), b);
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    writeFile(dir.file("out.png"), old);
    JoinOptions options;
    // Progress with done == 1 comes once the first entry is finished. That is after the headers
    // were read but before b.png is decoded, and it is when b.png is changed.
    options.progress = [&](std::size_t done, std::size_t) {
        if (done == 1)
            GetParam().change(dir.file("b.png"));
    };
    const auto result = joinPngs({dir.file("a.png"), dir.file("b.png")}, dir.file("out.png"), options);
    EXPECT_EQ(result.status, GetParam().status) << result.message;
    // Whatever the status, none of b's rows may be placed.
    EXPECT_FALSE(result.entries[1].placed);
    if (result.written()) {
        // A written join holds only a's rows.
        EXPECT_TRUE(isJoinOf(dir.file("out.png"), a.header, a, {a}));
    } else {
        EXPECT_EQ(readFile(dir.file("out.png")), old);
        EXPECT_FALSE(result.message.empty());
    }
    // No name starting with a dot may remain in the folder.
    for (const auto& name : dir.entries())
        EXPECT_NE(name[0], '.') << "left behind: " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, InputChangedWhileJoining,
    ::testing::Values(
        Change{"TallerNow", [](const std::string& p) { writePng(p, makeImage(6, 900, 8, 2, 0, 3)); },
               JoinStatus::ReadFailed},
        Change{"OtherFormatNow", [](const std::string& p) { writePng(p, makeImage(6, 5, 16, 0, 0, 3)); },
               JoinStatus::ReadFailed},
        Change{"Removed", [](const std::string& p) { std::remove(p.c_str()); }, JoinStatus::ReadFailed},
        Change{"SameHeaderDamagedData",
               [](const std::string& p) {
                   auto bytes = readFile(p);
                   // Dropping the last 30 bytes damages the end of the file but leaves its header
                   // unchanged. The join is still written, with b left out.
                   bytes.resize(bytes.size() - 30);
                   writeFile(p, bytes);
               },
               JoinStatus::Written}),
    [](const ::testing::TestParamInfo<Change>& info) { return info.param.name; });

TEST(Output, NoInputsOrNoOutputPathTouchNothing)
{
    TempDir dir;
    writePng(dir.file("a.png"), makeImage(3, 3, 8, 0));
    // An empty input list and an empty output path each report NoInput, and the folder keeps only
    // a.png.
    EXPECT_EQ(joinPngs({}, dir.file("out.png")).status, JoinStatus::NoInput);
    EXPECT_EQ(joinPngs({dir.file("a.png")}, "").status, JoinStatus::NoInput);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png"}));
}

} // namespace
} // namespace quorvel::test
