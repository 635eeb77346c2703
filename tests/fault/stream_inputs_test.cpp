// Inputs that can be read only once: a FIFO, a pipe named by its /dev path,
// and standard input, as /dev/stdin or "-". Each is read once, up to the end
// of its image, and joined like a file, wherever and however often it is listed.
#include "tests/fault/fault_support.h"

#include <gtest/gtest.h>

#include <lodepng.h>
#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>
#include <csignal>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <thread>

namespace quorvel::fault {
namespace {

constexpr uint32_t kWidth = 5;

enum class Kind { Fifo, PipeByDevFd, DevStdin, Dash };

struct StreamCase {
    const char* name;
    Kind kind;
    std::vector<int> order; // the inputs: 0 the file, 1 the stream
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

const StreamCase kCases[] = {
    {"Fifo", Kind::Fifo, {0, 1, 0}},
    {"PipeByDevFd", Kind::PipeByDevFd, {0, 1, 0}},
    {"DevStdin", Kind::DevStdin, {1, 0}},
    {"DashOnTop", Kind::Dash, {1, 0}},
    {"DashTwice", Kind::Dash, {1, 0, 1}},
};

// The stream's path and where its writer puts the bytes: a pipe's writing
// end, or the FIFO opened for writing.
struct Stream {
    std::string path;
    int writeEnd = -1;
};

Stream makeStream(Kind kind, const std::string& dir)
{
    if (kind == Kind::Fifo) {
        const std::string path = dir + "/fifo";
        if (::mkfifo(path.c_str(), 0600) != 0)
            return {};
        return {path, -1};
    }
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    if (kind == Kind::PipeByDevFd)
        return {"/dev/fd/" + std::to_string(fds[0]), fds[1]};
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    return {kind == Kind::Dash ? "-" : "/dev/stdin", fds[1]};
}

class StreamInputs : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamInputs, AreReadOnceAndJoinedLikeFiles)
{
    const StreamCase& c = GetParam();
    test::TempDir dir;
    const test::Image file = test::makeImage(kWidth, 3, 8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 1);
    const test::Image streamed = test::makeImage(kWidth, 4, 8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 2);
    test::writePng(dir.file("file.png"), file);
    test::writePng(dir.file("streamed.png"), streamed);
    const std::vector<uint8_t> bytes = test::readFile(dir.file("streamed.png"));
    const std::string output = dir.file("joined.png");

    const ChildResult child = runInChild(
        [&]() -> std::string {
            const Stream stream = makeStream(c.kind, dir.path());
            if (stream.path.empty())
                return kSkip + "no FIFO or pipe here: " + std::strerror(errno);
            std::thread writer([&] {
                const int fd = stream.writeEnd >= 0 ? stream.writeEnd : ::open(stream.path.c_str(), O_WRONLY);
                writeAll(fd, bytes.data(), bytes.size());
                ::close(fd);
            });
            std::vector<std::string> inputs;
            std::vector<uint8_t> expected;
            for (int k : c.order) {
                inputs.push_back(k == 0 ? dir.file("file.png") : stream.path);
                for (const auto& row : (k == 0 ? file : streamed).rows)
                    expected.insert(expected.end(), row.begin(), row.end());
            }
            const JoinResult result = joinPngs(inputs, output);
            writer.join();
            if (!result.written())
                return "nothing written: " + result.message;
            for (const EntryResult& entry : result.entries)
                if (!entry.placed)
                    return entry.path + " left out: " + entry.reason;
            std::vector<unsigned char> decoded;
            unsigned w = 0, h = 0;
            if (lodepng::decode(decoded, w, h, output, LCT_RGBA, 8) != 0 || decoded != expected)
                return "the output rows are not those of the inputs in order";
            return "";
        },
        60);
    if (child.report.rfind(kSkip, 0) == 0)
        GTEST_SKIP() << child.report.substr(kSkip.size());
    EXPECT_FALSE(child.timedOut) << "the join hung on the stream";
    EXPECT_EQ(child.report, "");
}

INSTANTIATE_TEST_SUITE_P(All, StreamInputs, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes after IEND are none of the image's: a stream is read no further than
// IEND, even when its writer never stops, and a file's tail is passed over
// alike; either is named in a warning.
class StreamTail : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTail, IsNotReadPastTheImageEnd)
{
    const StreamCase& c = GetParam();
    test::TempDir dir;
    const test::Image image = test::makeImage(kWidth, 4, 8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 3);
    test::writePng(dir.file("image.png"), image);
    // The image and the start of its tail come in one write, so the tail is there to be seen.
    std::vector<uint8_t> bytes = test::readFile(dir.file("image.png"));
    bytes.insert(bytes.end(), 200, 'x');
    ASSERT_LT(bytes.size(), std::size_t(PIPE_BUF));

    const ChildResult child = runInChild(
        [&]() -> std::string {
            std::signal(SIGPIPE, SIG_IGN);
            const Stream stream = makeStream(c.kind, dir.path());
            if (stream.path.empty())
                return kSkip + "no FIFO or pipe here: " + std::strerror(errno);
            std::atomic<bool> stop{false};
            // Writes the tail on and on until the join is over or the pipe is closed.
            std::thread writer([&] {
                const int fd = stream.writeEnd >= 0 ? stream.writeEnd : ::open(stream.path.c_str(), O_WRONLY);
                writeAll(fd, bytes.data(), bytes.size());
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                const std::vector<uint8_t> more(65536, 'y');
                while (!stop) {
                    pollfd room{fd, POLLOUT, 0};
                    if (::poll(&room, 1, 20) > 0 && ::write(fd, more.data(), more.size()) < 0 && errno != EAGAIN)
                        break;
                }
                ::close(fd);
            });
            const JoinResult result = joinPngs({stream.path, dir.file("image.png")}, dir.file("joined.png"));
            stop = true;
            writer.join();
            if (!result.written())
                return "nothing written: " + result.message;
            for (const EntryResult& entry : result.entries)
                if (!entry.placed)
                    return entry.path + " left out: " + entry.reason;
            if (result.entries[0].warnings != std::vector<std::string>{"bytes after the IEND chunk ignored"})
                return "no warning of the tail";
            return test::readPng(dir.file("joined.png")).rows.size() == 8 ? "" : "not both images joined";
        },
        30);
    if (child.report.rfind(kSkip, 0) == 0)
        GTEST_SKIP() << child.report.substr(kSkip.size());
    EXPECT_FALSE(child.timedOut) << "the join read the stream past its image";
    EXPECT_EQ(child.report, "");
}

INSTANTIATE_TEST_SUITE_P(All, StreamTail,
                         ::testing::Values(StreamCase{"Fifo", Kind::Fifo, {}},
                                           StreamCase{"PipeByDevFd", Kind::PipeByDevFd, {}},
                                           StreamCase{"Dash", Kind::Dash, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file's tail: the same image and the same warning, and the output as without it.
TEST(FileTail, IsPassedOverWithAWarning)
{
    test::TempDir dir;
    const test::Image image = test::makeImage(kWidth, 4, 8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 3);
    test::writePng(dir.file("image.png"), image);
    std::vector<uint8_t> bytes = test::readFile(dir.file("image.png"));
    bytes.insert(bytes.end(), 5000, 'x');
    test::writeFile(dir.file("tailed.png"), bytes);
    const JoinResult tailed = joinPngs({dir.file("tailed.png"), dir.file("image.png")}, dir.file("a.png"));
    const JoinResult plain = joinPngs({dir.file("image.png"), dir.file("image.png")}, dir.file("b.png"));
    ASSERT_TRUE(tailed.written()) << tailed.message;
    ASSERT_TRUE(tailed.entries[0].placed) << tailed.entries[0].reason;
    EXPECT_EQ(tailed.entries[0].warnings, std::vector<std::string>{"bytes after the IEND chunk ignored"});
    EXPECT_TRUE(tailed.entries[1].warnings.empty());
    EXPECT_EQ(test::readFile(dir.file("a.png")), test::readFile(dir.file("b.png")));
}

} // namespace
} // namespace quorvel::fault
