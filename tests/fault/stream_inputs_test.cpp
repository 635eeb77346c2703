// Inputs that can be read only once: a FIFO, a pipe named by its /dev path,
// and standard input, as /dev/stdin or "-". Each is read whole, once, and
// joined like a file, wherever and however often it is listed.
#include "tests/fault/fault_support.h"

#include <gtest/gtest.h>

#include <lodepng.h>
#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace
} // namespace quorvel::fault
