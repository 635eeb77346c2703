// quorvel-join --width and --height as a user runs them: what -v says, and
// usage errors that leave an existing output alone.
#include "tests/support/png_fixtures.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#ifndef QUORVEL_JOIN_EXE
#error "QUORVEL_JOIN_EXE must name the quorvel-join executable"
#endif

namespace {

using namespace quorvel::test;

// Puts the executable in front as argv[0] and runs it with the temporary folder as its working
// directory, so relative names like a.png and out.png resolve inside it.
ProcessResult join(const TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), QUORVEL_JOIN_EXE);
    return runProcess(args, {dir.path(), {}});
}

TEST(CliScale, VerboseNamesEachScaledInput)
{
    TempDir dir;
    writePng(dir.file("a.png"), makeImage(120, 80, 8, 2, 0, 1));
    writePng(dir.file("b.png"), makeImage(100, 30, 8, 2, 0, 2));
    writePng(dir.file("c.png"), makeImage(50, 20, 8, 3, 0, 3));
    const ProcessResult r = join(dir, {"-v", "--width", "100", "-o", "out.png", "a.png", "b.png", "c.png"});
    ASSERT_EQ(r.status(), 0) << r.err;
    // 120x80 scaled to width 100 gives a height of 80*100/120 = 66.67, which the tool reports as
    // 67.
    EXPECT_NE(r.err.find("quorvel-join: a.png: scaled from 120x80 to 100x67\n"), std::string::npos) << r.err;
    // b.png is already 100 wide, so its name must not appear in stderr at all.
    EXPECT_EQ(r.err.find("b.png"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("quorvel-join: c.png: scaled from 50x20 to 100x40\n"), std::string::npos) << r.err;
    // c.png is the only input made with a different fourth argument, and its conversion line is
    // expected alongside its scaling line.
    EXPECT_NE(r.err.find("c.png: converted from 8-bit palette to 8-bit RGB"), std::string::npos) << r.err;
    const Image out = readPng(dir.file("out.png"));
    EXPECT_EQ(out.header.width, 100u);
    // Heights stack with no gap: 67 + 30 + 40 = 137.
    EXPECT_EQ(out.header.height, 67u + 30 + 40);
}

TEST(CliScale, UsageErrorsWriteNothing)
{
    TempDir dir;
    writePng(dir.file("a.png"), makeImage(20, 10, 8, 2, 0, 1));
    // Known bytes, so the test can tell whether a failed run touched the existing output.
    writeFile(dir.file("out.png"), {7, 7, 7});
    const std::vector<std::vector<std::string>> cases{
        {"--width", "0"},
        {"--width", "1000001"},
        {"-x", "--width", "10"},
        {"--height", "10"},
        {"--width", "min", "--size", "first"},
        {"-x", "--height", "max", "--align", "end"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-o", "out.png", "a.png"};
        args.insert(args.end(), c.begin(), c.end());
        // Every case has at least two elements, so c[1] is always valid here.
        SCOPED_TRACE(c[0] + " " + c[1]);
        const ProcessResult r = join(dir, args);
        // Exit status 2 marks a usage error.
        EXPECT_EQ(r.status(), 2);
        EXPECT_NE(r.err.find("usage: quorvel-join"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(dir.file("out.png")), (std::vector<uint8_t>{7, 7, 7}));
        // Exactly these two entries, so no temporary or partial output may be left behind.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png", "out.png"}));
    }
}

} // namespace
