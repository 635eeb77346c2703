// --width and --height on the command line: their values, and what they do
// not go with.
#include "cli/options.h"

#include <gtest/gtest.h>

namespace {

using quorvel::ScaleTarget;
using quorvel::cli::parseArguments;
using Kind = ScaleTarget::Kind;

TEST(CliScaleOptions, TargetsAccepted)
{
    // A default ScaleTarget is the expected value for any dimension that the case does not set.
    const struct {
        std::vector<std::string> args;
        ScaleTarget width, height;
    } cases[] = {
        {{}, {}, {}},
        {{"--width", "1080"}, {Kind::Pixels, 1080}, {}},
        {{"--width=1"}, {Kind::Pixels, 1}, {}},
        {{"--width", "1000000"}, {Kind::Pixels, 1000000}, {}},
        {{"--width", "min", "--gap", "4", "--background", "white"}, {Kind::Min, 0}, {}},
        {{"--width", "10", "--width", "max"}, {Kind::Max, 0}, {}}, // the last one given
        {{"-x", "--height", "720"}, {}, {Kind::Pixels, 720}},
        {{"--height", "min", "--across"}, {}, {Kind::Min, 0}},
    };
    for (const auto& c : cases) {
        // Each case shares the same output and input, so only the scale options vary.
        std::vector<std::string> args{"-o", "out.png", "a.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = parseArguments(args);
        ASSERT_TRUE(r.ok()) << r.error;
        // Kind and pixels are compared field by field; min and max targets carry 0 pixels.
        EXPECT_EQ(r.options.width.kind, c.width.kind);
        EXPECT_EQ(r.options.width.pixels, c.width.pixels);
        EXPECT_EQ(r.options.height.kind, c.height.kind);
        EXPECT_EQ(r.options.height.pixels, c.height.pixels);
    }
}

TEST(CliScaleOptions, UsageErrors)
{
    const struct {
        std::vector<std::string> args;
        // A substring that must occur in the error, so most cases check only the part that varies,
        // such as the rejected value.
        const char* says;
    } cases[] = {
        {{"--width", "0"}, "option '--width' needs 'min', 'max' or a whole number from 1 to 1000000, not '0'"},
        {{"--width", "1000001"}, "not '1000001'"},
        {{"--width", "-5"}, "not '-5'"},
        {{"--width", "wide"}, "not 'wide'"},
        {{"--width", "MAX"}, "not 'MAX'"},
        {{"--width="}, "needs 'min', 'max'"},
        {{"-x", "--height", "0"}, "option '--height' needs"},
        {{"--width"}, "option '--width' needs a value"},
        {{"-x", "--width", "100"}, "with '--across' use '--height'"},
        {{"--height", "100"}, "it needs '--across'"},
        {{"--width", "100", "--size", "first"}, "does not go with '--size'"},
        {{"--size", "max", "--width", "min"}, "does not go with '--size'"},
        {{"--width", "100", "--align", "start"}, "does not go with '--align'"},
        {{"-x", "--height", "max", "--align", "centre"}, "option '--height' leaves nothing to align"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-o", "out.png", "a.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string line;
        // Brackets around each argument make its boundaries and any spaces visible in the failure
        // trace.
        for (const auto& a : args)
            line += "[" + a + "] ";
        SCOPED_TRACE(line);
        const auto r = parseArguments(args);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }
}

} // namespace
