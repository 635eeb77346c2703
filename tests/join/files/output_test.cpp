// The output file: replaced whole or not at all.
#include "tests/join/png_check.h"
#include "tests/support/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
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
    // Keys are paths with the root prefix cut off, so two snapshots of one folder line up. Folders
    // and other non-regular entries map to no bytes, so only their presence counts. Modes are not
    // recorded, which is why the tests' chmod calls never show up as differences.
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().string().substr(root.size());
        files[name] = entry.is_regular_file() ? readFile(entry.path().string()) : std::vector<uint8_t>{};
    }
    return files;
}

// Keeps only the permission bits, so comparisons ignore the file type; a failing stat throws
// rather than returning 0.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path);
    return st.st_mode & 0777;
}

// The inputs and output that a failure case hands to the join, all built inside the case's own
// temporary folder.
struct JoinPaths {
    std::vector<std::string> inputs;
    std::string output;
};

// One parameter of OutputFailures: the status the join must return, plus a setup that builds files
// in a fresh TempDir and returns the paths to join.
struct FailureCase {
    std::string name;
    JoinStatus status;
    // Runs after the test has written "precious" to out.png. Cases that join to out.png therefore
    // check that an existing output survives the failure.
    std::function<JoinPaths(TempDir&)> setup;
    // For the output's failures: the reason as a value, its path (under the
    // test's folder) and errno.
    ReasonKind why = ReasonKind::None;
    std::string whyPath = {};
    int error = 0;
};

// One tall, narrow image: half of libpng's row limit.
const std::string& halfLimitImage()
{
    // Static, so the 500,000-row file is written once per run and shared by every test that asks
    // for it; its folder lives until the program exits.
    static TempDir dir;
    static const std::string path = [] {
        const std::string p = dir.file("half.png");
        // Two copies make exactly 1,000,000 rows, which ExactlyAMillionRows writes. Adding the one
        // row of small.png in OverAMillionRows gives 1,000,001 and TooManyRows.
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
             // Three bytes that begin like the PNG signature but stop short, joined with a path
             // that does not exist: neither entry is usable.
             writeFile(d.file("three.png"), {0x89, 'P', 'N'});
             return JoinPaths{{d.file("three.png"), d.file("missing.png")}, d.file("out.png")};
         }},
        {"OverAMillionRows", JoinStatus::TooManyRows,
         [](TempDir& d) {
             // 1 + 500,000 + 500,000 = 1,000,001 rows, one over the limit; the same file is listed
             // twice.
             writePng(d.file("small.png"), makeImage(1, 1, 1, 0));
             const std::string& half = halfLimitImage();
             return JoinPaths{{d.file("small.png"), half, half}, d.file("out.png")};
         }},
        {"OutputFolderMissing", JoinStatus::WriteFailed,
         [](TempDir& d) {
             writePng(d.file("a.png"), makeImage(5, 5, 8, 0));
             // The folder "nowhere" does not exist, so nothing can be created beside the output;
             // the reason names that folder with ENOENT.
             return JoinPaths{{d.file("a.png")}, d.file("nowhere/out.png")};
         },
         ReasonKind::CannotCreateTemporary, "nowhere", ENOENT},
        {"OutputIsAFolder", JoinStatus::WriteFailed,
         [](TempDir& d) {
             writePng(d.file("a.png"), makeImage(5, 5, 8, 0));
             // The output path is a folder. The file inside it lets the snapshot prove the
             // folder's contents stay untouched.
             fs::create_directory(d.file("folder"));
             writeFile(d.file("folder/inside.txt"), {'k', 'e', 'e', 'p'});
             return JoinPaths{{d.file("a.png")}, d.file("folder")};
         },
         ReasonKind::CannotWriteOutput, "folder", EISDIR},
        {"OutputFolderNotWritable", JoinStatus::WriteFailed,
         [](TempDir& d) {
             writePng(d.file("a.png"), makeImage(5, 5, 8, 0));
             fs::create_directory(d.file("locked"));
             writeFile(d.file("locked/out.png"), {'o', 'l', 'd'});
             ::chmod(d.file("locked").c_str(), 0555);
             // The folder becomes 0555 while its old out.png keeps its own write bits, so only the
             // folder refuses. Root ignores that mode, so this case runs through joinUnprivileged.
             return JoinPaths{{d.file("a.png")}, d.file("locked/out.png")};
         }},
    };
}

// Parameterized by FailureCase; each instance builds its files in its own TempDir.
class OutputFailures : public ::testing::TestWithParam<FailureCase> {};

// Root writes into read-only folders, so as root the join runs in a child
// process that has given up its privileges.
JoinStatus joinUnprivileged(const TempDir& dir, const JoinPaths& paths)
{
    ::chmod(dir.path().c_str(), 0755);
    // The folder was opened to 0755 just above so the child can reach the inputs. Snapshots ignore
    // modes, so that change is not counted as a difference.
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // The group is dropped before the user, since an unprivileged process can no longer change
        // its gid. Exit code 100 marks a failed drop and is kept apart from any status.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        ::_exit(int(joinPngs(paths.inputs, paths.output).status));
    }
    int status = 0;
    // The child's JoinStatus comes back as its exit code. A wait failure, a signal or code 100
    // throws instead of being read as a status.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 100)
        throw std::runtime_error("the unprivileged child failed");
    return JoinStatus(WEXITSTATUS(status));
}

TEST_P(OutputFailures, LeaveEverythingAsItWas)
{
    const FailureCase& c = GetParam();
    TempDir dir;
    // Written before setup. Cases that join to out.png then have an existing output to preserve;
    // in the others it is a bystander that must stay too.
    writeFile(dir.file("out.png"), {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'});
    const JoinPaths paths = c.setup(dir);
    // Taken after setup, so only what the join itself does is compared.
    const auto before = snapshot(dir.path());
    // Only this case needs a non-root user, because root ignores the 0555 folder mode. The child
    // can report nothing but the status.
    if (c.name == "OutputFolderNotWritable" && ::geteuid() == 0) {
        EXPECT_EQ(joinUnprivileged(dir, paths), c.status);
    } else {
        const auto result = joinPngs(paths.inputs, paths.output);
        EXPECT_FALSE(result.written());
        EXPECT_EQ(result.status, c.status) << result.message;
        EXPECT_FALSE(result.message.empty());
        EXPECT_EQ(result.rowsWritten, 0u);
        EXPECT_EQ(result.bytesWritten, 0u);
        // The message is exactly the English text of the structured reason, so callers may rely on
        // either.
        EXPECT_EQ(result.message, englishText(result.why));
        // Cases that leave why as None check only the status, not the kind, path or errno.
        if (c.why != ReasonKind::None) {
            EXPECT_EQ(result.why.kind, c.why) << result.message;
            // whyPath is relative to the test folder. For OutputIsAFolder it names the output
            // itself; for OutputFolderMissing it names the missing folder.
            EXPECT_EQ(result.why.path, dir.file(c.whyPath));
            EXPECT_EQ(result.why.error, c.error) << result.message;
        }
        if (c.status == JoinStatus::WriteFailed)
            for (const auto& entry : result.entries) {
                // The output could not be created: no input was judged.
                EXPECT_FALSE(entry.placed) << entry.path;
                // rfind at position 0 matches only a prefix, so each reason must begin with "not
                // read: ".
                EXPECT_EQ(entry.reason.rfind("not read: ", 0), 0u) << entry.path << ": " << entry.reason;
            }
    }
    // Compares every path and every file's bytes under the folder. A leftover temporary, a new
    // folder or a changed byte all fail here.
    EXPECT_EQ(snapshot(dir.path()), before) << "files changed, or a temporary file was left behind";
}

// The last argument names each instance after its case, for example
// Cases/OutputFailures.LeaveEverythingAsItWas/NoUsableEntry.
INSTANTIATE_TEST_SUITE_P(Cases, OutputFailures, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(Output, ExactlyAMillionRowsIsWritten)
{
    TempDir dir;
    const std::string& half = halfLimitImage();
    // 500,000 + 500,000 rows is exactly the limit, and it must still be written.
    const auto result = joinPngs({half, half}, dir.file("out.png"));
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_EQ(result.rowsWritten, 1000000u);
    std::vector<Chunk> chunks;
    ASSERT_TRUE(parseChunks(readFile(dir.file("out.png")), chunks));
    ASSERT_EQ(chunks[0].type, "IHDR");
    // IHDR data bytes 4 to 7 are the big-endian image height, checked here against the rows
    // written.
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
    // The output is a.png, which is also the first input. The join must still place a's original
    // rows first, then b's.
    const auto result = joinPngs({dir.file("a.png"), dir.file("b.png")}, dir.file("a.png"));
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_TRUE(isJoinOf(dir.file("a.png"), a.header, a, {a, b}));
    // Exactly the two inputs remain, so no temporary is left beside them.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png", "b.png"}));
}

TEST(Output, KeepsThePermissionBitsOfTheFileItReplaces)
{
    TempDir dir;
    writePng(dir.file("a.png"), makeImage(3, 3, 8, 0));
    writeFile(dir.file("out.png"), {'x'});
    ::chmod(dir.file("out.png").c_str(), 0604);
    // The existing file's mode 0604 survives being replaced.
    ASSERT_TRUE(joinPngs({dir.file("a.png")}, dir.file("out.png")).written());
    EXPECT_EQ(modeOf(dir.file("out.png")), mode_t(0604));

    // A new file follows the umask: 0666 with 027 masked gives the 0640 expected below. The umask
    // is restored before the assertion so a failure cannot leave it set.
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
    // Three nested folders of 120 characters each add 3 × 121 = 363 characters to the path.
    for (int i = 0; i < 3; ++i) {
        folder += "/" + std::string(120, char('a' + i));
        fs::create_directory(folder);
    }
    const Image image = makeImage(4, 2, 8, 2);
    writePng(folder + "/in.png", image);
    // The longest name a folder entry may have: the temporary file beside it
    // must still find a name.
    const std::string out = folder + "/" + std::string(251, 'o') + ".png";
    // 251 characters plus ".png" is a 255-character name. With the 363 folder characters and the
    // temporary folder's own path, the whole path exceeds 500.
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
    // The working folder is restored before any assertion, since an ASSERT returning early would
    // otherwise leave the whole test process inside the temporary folder.
    fs::current_path(dir.path());
    const auto result = joinPngs({"in.png"}, "out.png");
    fs::current_path(here);
    ASSERT_TRUE(result.written()) << result.message;
    // Only in.png and out.png: the relative output landed in the working folder and no temporary
    // is left.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "out.png"}));
}

// A full disk, played by a file-size limit in a child process.
TEST(Output, AWriteErrorLeavesTheOldFile)
{
    TempDir dir;
    writePng(dir.file("big.png"), makeImage(200, 200, 16, 6));
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    writeFile(dir.file("out.png"), old);
    // The file-size limit is set in a child so the test process itself keeps writing freely. The
    // child reports through its exit code, because assertions there would not reach the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ turns a write past the limit into a failing write with EFBIG, instead
        // of killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 4096 bytes.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto result = joinPngs({dir.file("big.png")}, dir.file("out.png"));
        ::_exit(result.status == JoinStatus::WriteFailed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the join did not report the write error";
    // The old three bytes are still there, and only the two original files remain.
    EXPECT_EQ(readFile(dir.file("out.png")), old);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.png", "out.png"}));
}

// Headers are read first; an input that changes before its turn to be decoded
// must not make the join place rows it did not count.
struct Change {
    std::string name;
    // Called on b.png's path from the progress callback once the first entry is done.
    std::function<void(const std::string& path)> change;
    // What the join must return after the change.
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
    options.progress = [&](std::size_t done, std::size_t) {
        // done == 1 means a.png is finished, while b.png, whose header was already counted, has
        // not been decoded yet.
        if (done == 1)
            GetParam().change(dir.file("b.png"));
    };
    const auto result = joinPngs({dir.file("a.png"), dir.file("b.png")}, dir.file("out.png"), options);
    EXPECT_EQ(result.status, GetParam().status) << result.message;
    // Whatever the change, b is not placed: either the join fails or it writes a alone.
    EXPECT_FALSE(result.entries[1].placed);
    if (result.written()) {
        // When written, the output holds a's rows only.
        EXPECT_TRUE(isJoinOf(dir.file("out.png"), a.header, a, {a}));
    } else {
        EXPECT_EQ(readFile(dir.file("out.png")), old);
        EXPECT_FALSE(result.message.empty());
    }
    // Any name beginning with a dot is taken as a leftover temporary.
    for (const auto& name : dir.entries())
        EXPECT_NE(name[0], '.') << "left behind: " << name;
}

// TallerNow has 900 rows where the header counted 5. OtherFormatNow keeps the 6 by 5 size but
// changes the format. Removed takes the file away. All three must fail the join with ReadFailed.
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
                   // Cutting 30 bytes from the end keeps the header but damages the data, so b is
                   // left out while the join still writes a.
                   auto bytes = readFile(p);
                   bytes.resize(bytes.size() - 30);
                   writeFile(p, bytes);
               },
               JoinStatus::Written}),
    [](const ::testing::TestParamInfo<Change>& info) { return info.param.name; });

// Every path under `root`, links with what they name, files with their bytes.
std::map<std::string, std::string> tree(const std::string& root)
{
    // Unlike snapshot, links are recorded by their own text and not followed, so a retargeted or
    // replaced link shows up. The recursion does not enter linked folders either.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().string().substr(root.size());
        if (entry.is_symlink()) {
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            const auto bytes = readFile(entry.path().string());
            // The kind prefix keeps files, links and other entries with the same text apart.
            entries[name] = "file " + std::string(bytes.begin(), bytes.end());
        } else {
            // Folders, FIFOs and devices all read as "other", so only their existence is compared.
            entries[name] = "other";
        }
    }
    return entries;
}

struct LinkCase {
    const char* name;
    std::string output; // relative to the folder, as joined
    std::string target; // the file that must get the image
    // Builds the links and files in the join's folder before the tree is taken.
    std::function<void(const TempDir&)> setup;
};

TEST(OutputLinks, TheFileAtTheEndOfTheLinksGetsTheImageAndTheLinksStay)
{
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    const LinkCase cases[] = {
        {"link to a file in another folder", "out.png", "sub/real.png",
         [&](const TempDir& d) {
             fs::create_directory(d.file("sub"));
             writeFile(d.file("sub/real.png"), old);
             // out.png is a relative link into sub, so the image must go to sub/real.png.
             fs::create_symlink("sub/real.png", d.file("out.png"));
         }},
        {"chain of relative and absolute links", "out.png", "sub/real.png",
         [&](const TempDir& d) {
             fs::create_directories(d.file("sub"));
             fs::create_directories(d.file("other"));
             writeFile(d.file("sub/real.png"), old);
             // An absolute link in other points to sub/real.png, and out.png points relatively at
             // that link, so two links must be followed.
             fs::create_symlink(d.file("sub/real.png"), d.file("other/middle"));
             fs::create_symlink("other/middle", d.file("out.png"));
         }},
        {"relative link in a linked folder", "ab/up.png", "a/real.png",
         [&](const TempDir& d) {
             fs::create_directories(d.file("a/b"));
             writeFile(d.file("a/real.png"), old);
             // ab links to the folder a/b, and up.png there points to ../real.png. That resolves
             // from a/b to a/real.png, whereas resolving ab/.. as text would reach the test folder
             // instead.
             fs::create_directory_symlink("a/b", d.file("ab"));
             fs::create_symlink("../real.png", d.file("a/b/up.png"));
         }},
        {"dangling link names the file to create", "out.png", "sub/new.png",
         [&](const TempDir& d) {
             fs::create_directory(d.file("sub"));
             // The link names sub/new.png, which does not exist yet. The join must create it there
             // and leave the link as it is.
             fs::create_symlink("sub/new.png", d.file("out.png"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The inputs live in a folder of their own so they stay out of the output folder's tree.
        TempDir inputs;
        const Image image = makeImage(5, 3, 8, 2);
        writePng(inputs.file("a.png"), image);
        writeFile(inputs.file("junk.png"), {'j', 'u', 'n', 'k'});
        TempDir dir;
        c.setup(dir);
        const auto before = tree(dir.path());

        // A join of nothing but junk fails and must leave the links and their targets untouched.
        EXPECT_FALSE(joinPngs({inputs.file("junk.png")}, dir.file(c.output)).written());
        EXPECT_EQ(tree(dir.path()), before) << "a failed join changed something";

        const auto result = joinPngs({inputs.file("a.png")}, dir.file(c.output));
        ASSERT_TRUE(result.written()) << result.message;
        // The image is read at the real target path, not through the link.
        EXPECT_TRUE(isJoinOf(dir.file(c.target), image.header, image, {image}));
        auto after = tree(dir.path());
        // The target exists exactly once after the join, including the dangling case where it did
        // not exist before.
        ASSERT_EQ(after.count("/" + c.target), 1u);
        after.erase("/" + c.target);
        // Apart from the target, everything must be as before: each link still points where it
        // did, and nothing was added.
        auto expected = before;
        expected.erase("/" + c.target);
        EXPECT_EQ(after, expected) << "a link changed, or a file was left behind";
    }
}

// Reads one end of a pipe or FIFO to its end on a thread of its own.
class Drain {
public:
    void start(int fd)
    {
        m_fd = fd;
        // The thread appends to m_bytes until read returns 0 at end of file, or fails. Nothing
        // else touches m_bytes until finish has joined the thread.
        m_thread = std::thread([this] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;)
                m_bytes.insert(m_bytes.end(), buffer, buffer + n);
        });
    }
    // `writer` is the test's own write end, held so that the reader sees
    // the end only now.
    std::vector<uint8_t> finish(int writer)
    {
        ::close(writer);
        // The reader sees end of file only when every write end is closed, the test's own
        // included, which is why it is closed first.
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
        // Read only after the join, so every append of the thread is in.
        return m_bytes;
    }

private:
    // -1 until start; finish closes it.
    int m_fd = -1;
    std::thread m_thread;
    std::vector<uint8_t> m_bytes;
};

// Opens a FIFO for reading, with a writer of our own that keeps it from
// ending before we say so; returns that writer.
int drainFifo(const std::string& fifo, Drain& drain)
{
    // Opened nonblocking so this open returns without a writer. A nonblocking write-only open of a
    // FIFO fails with ENXIO when no reader exists, so the reader must be opened first.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0 || writer < 0)
        throw std::runtime_error("cannot open the FIFO");
    ::fcntl(reader, F_SETFL, 0);
    // The nonblocking flag was cleared just above, so the thread's reads wait for data instead of
    // returning EAGAIN.
    drain.start(reader);
    return writer;
}

TEST(OutputStreams, GetTheWholeImageAndStayWhatTheyAre)
{
    enum class Kind { FifoWithReader, FifoReaderLater, PipeThroughProc, DevNull };
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"FIFO with a reader waiting", Kind::FifoWithReader},
        {"FIFO whose reader comes during the join", Kind::FifoReaderLater},
        {"link to a pipe through /proc/self/fd", Kind::PipeThroughProc},
        {"link to /dev/null", Kind::DevNull},
    };
    TempDir inputs;
    const Image a = makeImage(9, 4, 8, 6, 0, 1);
    const Image b = makeImage(9, 5, 8, 6, 0, 2);
    writePng(inputs.file("a.png"), a);
    writePng(inputs.file("b.png"), b);
    const std::vector<std::string> paths{inputs.file("a.png"), inputs.file("b.png")};
    // A join of the same inputs to a regular file gives the bytes every stream must receive.
    ASSERT_TRUE(joinPngs(paths, inputs.file("reference.png")).written());
    const std::vector<uint8_t> reference = readFile(inputs.file("reference.png"));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string out = dir.file("out");
        Drain drain;
        // -1 means nothing to drain: the /dev/null case, or the later FIFO before its reader has
        // come.
        int writer = -1;
        JoinOptions options;
        switch (c.kind) {
        case Kind::FifoWithReader:
            ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
            // The reader is open before the join starts.
            writer = drainFifo(out, drain);
            break;
        case Kind::FifoReaderLater:
            ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
            // The reader opens at the first progress call, after the join has begun; later calls
            // see writer set and skip.
            options.progress = [&](std::size_t, std::size_t) {
                if (writer < 0)
                    writer = drainFifo(out, drain);
            };
            break;
        case Kind::PipeThroughProc: {
            int ends[2];
            // The read end is drained on its own thread. A pipe's buffer is finite, so without a
            // reader the join's writes would block once it filled.
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            writer = ends[1];
            drain.start(ends[0]);
            // /proc/self/fd resolves in the process that opens it. The join runs in this process,
            // so the link reaches this pipe's write end.
            fs::create_symlink("/proc/self/fd/" + std::to_string(writer), out);
            break;
        }
        case Kind::DevNull:
            fs::create_symlink("/dev/null", out);
            break;
        }
        const auto before = tree(dir.path());
        const auto result = joinPngs(paths, out, options);
        EXPECT_TRUE(result.written()) << result.message;
        // bytesWritten counts the whole image even for /dev/null, which keeps none of it.
        EXPECT_EQ(result.bytesWritten, reference.size());
        if (writer >= 0) {
            // finish closes the test's writer, so the reader can see end of file and return
            // everything that arrived.
            EXPECT_EQ(drain.finish(writer), reference);
        }
        // The FIFO, the links and the /dev/null link must be as before: written through, not
        // replaced by a regular file.
        EXPECT_EQ(tree(dir.path()), before) << "the stream was replaced, or a file was left behind";
    }
    // After all cases, /dev/null must still be a character device rather than a file the join left
    // there.
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));
}

// Root may write anything, so as root the join runs as nobody.
TEST(Output, AFileThatMayNotBeWrittenIsLeftAlone)
{
    TempDir dir;
    writePng(dir.file("a.png"), makeImage(3, 3, 8, 0));
    writeFile(dir.file("out.png"), {'o', 'l', 'd'});
    ::chmod(dir.file("out.png").c_str(), 0444);
    ::chmod(dir.path().c_str(), 0777); // the folder is open: only the file says no
    // The file is 0444 in a 0777 folder. The folder would allow creating and renaming files, so
    // only the file's own mode refuses the join.
    const auto before = snapshot(dir.path());
    // A refusal counts only as WriteFailed with the system's text for EACCES in the message.
    auto refused = [&] {
        const auto result = joinPngs({dir.file("a.png")}, dir.file("out.png"));
        return result.status == JoinStatus::WriteFailed &&
               result.message.find(std::strerror(EACCES)) != std::string::npos;
    };
    // Root ignores the 0444 mode, so the check runs in a child as uid and gid 65534; exit code 100
    // means the drop itself failed.
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(100);
            ::_exit(refused() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "not refused with \"" << std::strerror(EACCES) << "\"";
    } else {
        EXPECT_TRUE(refused());
    }
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(Output, AnExistingFileKeepsItsOwnerModeAndOtherLinks)
{
    const Image image = makeImage(4, 4, 8, 2);
    TempDir inputs;
    writePng(inputs.file("a.png"), image);
    writeFile(inputs.file("junk.png"), {'j', 'u', 'n', 'k'});
    const std::vector<uint8_t> old{'o', 'l', 'd'};

    if (::geteuid() == 0) { // giving a file to another owner needs root
        SCOPED_TRACE("owner, group and mode");
        TempDir dir;
        const std::string out = dir.file("out.png");
        writeFile(out, old);
        // Owner and group 65534 and mode 0640 must all survive a join made by root.
        ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
        ASSERT_TRUE(joinPngs({inputs.file("a.png")}, out).written());
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uid_t(65534));
        EXPECT_EQ(st.st_gid, gid_t(65534));
        EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
    }
    {
        SCOPED_TRACE("hard links");
        TempDir dir;
        const std::string out = dir.file("out.png");
        writeFile(out, old);
        ::chmod(out.c_str(), 0604);
        // A second name for the same file. Replacing out.png with a new file would leave alias.png
        // holding the old bytes.
        ASSERT_EQ(::link(out.c_str(), dir.file("alias.png").c_str()), 0);
        struct stat before {};
        ASSERT_EQ(::stat(out.c_str(), &before), 0);

        // A failed join leaves the shared file's bytes as they were.
        EXPECT_FALSE(joinPngs({inputs.file("junk.png")}, out).written());
        EXPECT_EQ(readFile(out), old);

        ASSERT_TRUE(joinPngs({inputs.file("a.png")}, out).written());
        struct stat after {};
        ASSERT_EQ(::stat(out.c_str(), &after), 0);
        // Same inode and still two links: the content changed in place, so alias.png shows the
        // image too.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, nlink_t(2));
        EXPECT_EQ(after.st_mode & 07777, mode_t(0604));
        EXPECT_TRUE(isJoinOf(dir.file("alias.png"), image.header, image, {image}));
        EXPECT_EQ(readFile(out), readFile(dir.file("alias.png")));
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"alias.png", "out.png"}));
    }
    {
        SCOPED_TRACE("the temporary file is never more open than the file it replaces");
        TempDir dir;
        const std::string out = dir.file("out.png");
        writeFile(out, old);
        ::chmod(out.c_str(), 0600);
        // With umask 0 nothing masks the temporary's mode, so any bit it has comes from the join
        // itself.
        const mode_t umask = ::umask(0);
        JoinOptions options;
        std::vector<mode_t> seen;
        // Each progress call records the modes of the temporaries this process has open in the
        // folder.
        options.progress = [&](std::size_t, std::size_t) {
            for (const auto& file : openTemporaryFiles(::getpid(), dir.path()))
                seen.push_back(modeOf(file));
        };
        const auto result = joinPngs({inputs.file("a.png")}, out, options);
        ::umask(umask);
        ASSERT_TRUE(result.written()) << result.message;
        // A non-empty list proves a temporary existed while the callback ran.
        ASSERT_FALSE(seen.empty());
        // No mode may have a bit outside the replaced file's 0600.
        for (mode_t mode : seen)
            EXPECT_EQ(mode & ~mode_t(0600), 0u) << std::oct << mode;
        EXPECT_EQ(modeOf(out), mode_t(0600));
    }
}

TEST(Output, StrictWritesNothingWhenAnEntryIsLeftOut)
{
    TempDir dir;
    const Image image = makeImage(4, 2, 8, 0);
    writePng(dir.file("a.png"), image);
    writeFile(dir.file("junk.png"), {'j', 'u', 'n', 'k'});
    const struct {
        const char* name;
        bool strict;
        std::vector<std::string> inputs;
        JoinStatus status;
    } cases[] = {
        {"strict, one left out", true, {"a.png", "junk.png", "a.png"}, JoinStatus::EntriesLeftOut},
        {"strict, none left out", true, {"a.png", "a.png"}, JoinStatus::Written},
        {"not strict, one left out", false, {"a.png", "junk.png"}, JoinStatus::Written},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> old{'o', 'l', 'd'};
        // Rewritten for each case, so a case that writes does not change what the next one starts
        // from.
        writeFile(dir.file("out.png"), old);
        std::vector<std::string> paths;
        for (const auto& name : c.inputs)
            paths.push_back(dir.file(name));
        JoinOptions options;
        options.strict = c.strict;
        std::size_t told = 0;
        // Counts every per-entry report, including those of a strict join that writes nothing.
        options.entryDone = [&](std::size_t, const EntryResult&) { ++told; };
        const auto result = joinPngs(paths, dir.file("out.png"), options);
        EXPECT_EQ(result.status, c.status) << result.message;
        EXPECT_EQ(told, c.inputs.size()) << "every entry is judged and told";
        if (result.written())
            EXPECT_NE(readFile(dir.file("out.png")), old);
        else
            EXPECT_EQ(readFile(dir.file("out.png")), old);
        // No temporary is left in any case.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png", "junk.png", "out.png"}));
    }
}

TEST(Output, NoInputsOrNoOutputPathTouchNothing)
{
    TempDir dir;
    writePng(dir.file("a.png"), makeImage(3, 3, 8, 0));
    // An empty input list and an empty output path each return NoInput, and nothing is created.
    EXPECT_EQ(joinPngs({}, dir.file("out.png")).status, JoinStatus::NoInput);
    EXPECT_EQ(joinPngs({dir.file("a.png")}, "").status, JoinStatus::NoInput);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png"}));
}

} // namespace
// The rows callback follows one large entry batch by batch, and a throw from
// it stops the join there: the output as it was, no temporary file anywhere.
TEST(Output, TheRowsCallbackFollowsALargeEntryAndCancelsWithin)
{
    TempDir inputs;
    // About 4 MiB of rows: several batches of the writer's 1 MiB.
    const Image big = makeImage(1024, 1024, 8, 6, 0, 5);
    const Image small = makeImage(300, 7, 8, 6, 0, 6);
    writePng(inputs.file("big.png"), big);
    writePng(inputs.file("small.png"), small);
    const std::vector<std::string> paths = {inputs.file("big.png"), inputs.file("small.png")};
    // Thrown from the callback to cancel the join; it must come out of joinPngs unchanged.
    struct Cancelled {};
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "across" : "stacked");
        TempDir dir;
        const std::string out = dir.file("out.png");
        const std::vector<uint8_t> old{'o', 'l', 'd'};
        writeFile(out, old);
        JoinOptions options;
        // The same checks run for the stacked layout and for across.
        options.layout.across = across;
        std::vector<uint64_t> seen;
        std::size_t entriesDone = 0;
        options.progress = [&](std::size_t done, std::size_t) { entriesDone = done; };
        // Records each running total of rows handed to the output.
        options.rowsWritten = [&](uint64_t rows) { seen.push_back(rows); };
        const JoinResult whole = joinPngs(paths, out, options);
        ASSERT_TRUE(whole.written()) << whole.message;
        // More than two calls shows the big entry alone spans several batches.
        ASSERT_GT(seen.size(), 2u);
        // Totals never go back, and the last one equals the rows reported as written.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(seen.back(), whole.rowsWritten);
        // Puts the old bytes back so the cancelled run can be checked against them.
        writeFile(out, old);

        const std::vector<std::string> before = dir.entries();
        std::vector<std::string> temporaries;
        // The first call records the open temporaries and throws, cancelling within the first
        // batch.
        options.rowsWritten = [&](uint64_t) {
            temporaries = openTemporaryFiles(::getpid(), dir.path());
            throw Cancelled{};
        };
        entriesDone = 0;
        EXPECT_THROW(joinPngs(paths, out, options), Cancelled);
        // Across, every entry is checked (and counted done) before the first row.
        if (!across) {
            // Progress still at 0 shows the throw came before the big entry finished.
            EXPECT_EQ(entriesDone, 0u) << "the join went on past the first batch";
        }
        // Exactly one temporary was open when the callback ran, so the output was already being
        // written.
        EXPECT_EQ(temporaries.size(), 1u) << "the callback came before the output was being written";
        EXPECT_EQ(readFile(out), old);
        EXPECT_EQ(dir.entries(), before);
        // After the throw no temporary stays open, and the folder holds only what it held before.
        EXPECT_TRUE(openTemporaryFiles(::getpid(), dir.path()).empty());
    }
}

// Following the rows changes nothing of what the join reports: a paged
// join's pages are there with the callback as without it.
TEST(Output, TheRowsCallbackLeavesAPagedJoinsReportAsItIs)
{
    TempDir inputs;
    writePng(inputs.file("a.png"), makeImage(40, 500, 8, 2, 0, 3));
    writePng(inputs.file("b.png"), makeImage(40, 300, 8, 2, 0, 4));
    JoinOptions options;
    // 500 + 300 = 800 rows cut at 256 per page, so the join reports more than one page.
    options.pageRows = 256;
    options.cutExact = true;
    TempDir plain, followed;
    const JoinResult without = joinPngs({inputs.file("a.png"), inputs.file("b.png")}, plain.file("out.png"), options);
    uint64_t seen = 0;
    // Keeps only the latest total, which must end at all 800 rows.
    options.rowsWritten = [&](uint64_t rows) { seen = rows; };
    const JoinResult with = joinPngs({inputs.file("a.png"), inputs.file("b.png")}, followed.file("out.png"), options);
    ASSERT_TRUE(without.written()) << without.message;
    ASSERT_TRUE(with.written()) << with.message;
    EXPECT_EQ(seen, 800u);
    ASSERT_EQ(with.pages.size(), without.pages.size());
    ASSERT_GT(with.pages.size(), 1u);
    for (std::size_t i = 0; i < with.pages.size(); ++i) {
        EXPECT_EQ(with.pages[i].rows, without.pages[i].rows);
        EXPECT_EQ(with.pages[i].bytes, without.pages[i].bytes);
    }
    // Both folders hold the same names, so following the rows adds no file.
    EXPECT_EQ(plain.entries(), followed.entries());
}

} // namespace quorvel::test
