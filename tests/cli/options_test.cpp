// The argument parser and the list reader of quorvel-join, without a process.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

namespace {

using quorvel::cli::InputSource;
using quorvel::cli::Options;
using quorvel::cli::parseArguments;
using quorvel::cli::Verbosity;

// Builds the two kinds of input source that the parser records, so that expected lists read like
// the command lines.
InputSource path(const std::string& p) { return {InputSource::Kind::Path, p}; }
InputSource list(const std::string& p) { return {InputSource::Kind::List, p}; }

// One accepted command line and what it must parse to. The defaulted fields are what the parser
// gives when the option is absent, so a case lists fields only up to the last one it changes.
struct GoodCase {
    const char* name;
    std::vector<std::string> args;
    std::string output;
    std::vector<InputSource> sources;
    // Quiet and Verbose come from -q and -v; the later of the two wins.
    Verbosity verbosity = Verbosity::Normal;
    // Zero is both the default and an accepted '--threads 0'. 1024 is the highest value accepted.
    unsigned threads = 0;
    // Set by '-0': list files are then split on NUL instead of newlines.
    bool nul = false;
    bool strict = false;
    bool raw = false;
    bool recompress = false;
};

TEST(CliOptions, AcceptedCommandLines)
{
    // Cases cover options before, after and between inputs, bundled and attached short values,
    // '--' ending option parsing, and '-' as standard input or output. The order of list and path
    // sources follows the command line.
    const GoodCase cases[] = {
        {"plain", {"-o", "out.png", "a.png", "b.png"}, "out.png", {path("a.png"), path("b.png")}},
        {"options after and between inputs", {"a.png", "-o", "out.png", "b.png", "-q"}, "out.png",
         {path("a.png"), path("b.png")}, Verbosity::Quiet},
        {"same path twice keeps both", {"-o", "o", "a", "a"}, "o", {path("a"), path("a")}},
        {"attached short value", {"-oout.png", "a"}, "out.png", {path("a")}},
        {"long with =", {"--output=out.png", "--threads=3", "a"}, "out.png", {path("a")},
         Verbosity::Normal, 3},
        {"long with separate value", {"--output", "out.png", "--threads", "0", "a"}, "out.png",
         {path("a")}},
        {"bundled flags then valued", {"-vqo", "out.png", "a"}, "out.png", {path("a")},
         Verbosity::Quiet},
        {"last of -q/-v wins", {"-q", "-o", "o", "-v", "a"}, "o", {path("a")}, Verbosity::Verbose},
        {"lists interleave with paths in order",
         {"a", "--list", "one.txt", "b", "-l", "-", "--list=two.txt", "c", "-o", "o"}, "o",
         {path("a"), list("one.txt"), path("b"), list("-"), list("two.txt"), path("c")}},
        {"a list alone is enough", {"-o", "o", "--list", "-", "-0"}, "o", {list("-")},
         Verbosity::Normal, 0, true},
        {"after -- dashes are paths", {"-o", "o", "--", "-a.png", "--list", "-", "-o"}, "o",
         {path("-a.png"), path("--list"), path("-"), path("-o")}},
        {"output value may start with a dash", {"-o", "-x.png", "a"}, "-x.png", {path("a")}},
        {"empty input path is kept for the engine to report", {"-o", "o", ""}, "o", {path("")}},
        {"threads at the limit", {"-j1024", "-o", "o", "a"}, "o", {path("a")}, Verbosity::Normal,
         1024},
        {"dash is standard output and standard input", {"-o", "-", "a", "-", "b"}, "-",
         {path("a"), path("-"), path("b")}},
        {"dash after -- is standard input too", {"-o", "o", "--", "-"}, "o", {path("-")}},
        {"strict and raw", {"--strict", "-o", "o", "a", "--raw"}, "o", {path("a")}, Verbosity::Normal, 0,
         false, true, true},
        {"a value may start with dashes", {"-o", "o", "--list", "--strict", "a"}, "o",
         {list("--strict"), path("a")}},
        {"recompress", {"-o", "o", "a", "--recompress"}, "o", {path("a")}, Verbosity::Normal, 0, false, false,
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is a complete command line; nothing is added before parsing.
        const auto r = parseArguments(c.args);
        // ASSERT leaves the whole test at the first refused line. The message shows the parser's
        // error.
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.options.output, c.output);
        // Sources are compared in order and with their kind, so a list given between two paths
        // must stay between them.
        EXPECT_EQ(r.options.sources, c.sources);
        EXPECT_EQ(r.options.verbosity, c.verbosity);
        EXPECT_EQ(r.options.threads, c.threads);
        EXPECT_EQ(r.options.nulSeparated, c.nul);
        EXPECT_EQ(r.options.strict, c.strict);
        EXPECT_EQ(r.options.raw, c.raw);
        EXPECT_EQ(r.options.recompress, c.recompress);
        // None of these lines asks for help or version, so both flags must stay unset.
        EXPECT_FALSE(r.options.help);
        EXPECT_FALSE(r.options.version);
    }
}

// Refused lines. The parser does not shorten long names ('--out', '--stri' and '--ver' are
// unknown). Inside a bundle the bad letter is named ('-qy' gives '-y'), and '-o' at the end of a
// bundle with nothing after it needs a value. A thread count past 1024, including one too large
// for any integer, is reported as needing a whole number. Standard input may be named only once,
// whether by '-' or by a list '-'.
TEST(CliOptions, UsageErrors)
{
    const struct {
        std::vector<std::string> args;
        // A piece of the expected message. Matching a piece lets one case check a single detail,
        // such as "only once", without the whole text.
        const char* says;
    } cases[] = {
        {{}, "no output"},
        {{"a.png"}, "no output"},
        {{"-o", "out.png"}, "no input"},
        {{"-o", "out.png", "--"}, "no input"},
        {{"-o"}, "needs a value"},
        {{"a", "--output"}, "needs a value"},
        {{"-o", "o", "a", "--list"}, "needs a value"},
        {{"-o", "o", "-y", "a"}, "unknown option '-y'"},
        {{"-o", "o", "--frobnicate", "a"}, "unknown option '--frobnicate'"},
        {{"-o", "o", "--out=p", "a"}, "unknown option '--out'"},
        {{"-o", "o", "--quiet=yes", "a"}, "takes no value"},
        {{"-o", "o", "-o", "p", "a"}, "more than once"},
        {{"-o", "", "a"}, "empty"},
        {{"--output=", "a"}, "empty"},
        {{"-o", "o", "-l", "-", "--list", "-"}, "only once"},
        {{"-o", "o", "-", "-"}, "only once"},
        {{"-o", "o", "-", "--list=-"}, "only once"},
        {{"-o", "o", "--strict=yes", "a"}, "option '--strict' takes no value"},
        {{"-o", "o", "--stri", "a"}, "unknown option '--stri'"},
        {{"-o", "o", "--ver", "a"}, "unknown option '--ver'"},
        {{"-o", "o", "-V", "a"}, "unknown option '-V'"},
        {{"-o", "o", "-qy", "a"}, "unknown option '-y'"},
        {{"a", "-qo"}, "option '-o' needs a value"},
        {{"-o", "o", "a", "--threads"}, "option '--threads' needs a value"},
        {{"-o", "o", "-j", "many", "a"}, "whole number"},
        {{"-o", "o", "-j", "-1", "a"}, "whole number"},
        {{"-o", "o", "--threads=", "a"}, "whole number"},
        {{"-o", "o", "--threads", "1025", "a"}, "whole number"},
        {{"-o", "o", "--threads", "99999999999999999999", "a"}, "whole number"},
        {{"-o", "o", "--gap", "-1", "a"}, "option '--gap' needs a whole number from 0 to 1000000, not '-1'"},
        {{"-o", "o", "--gap=1000001", "a"}, "whole number"},
        {{"-o", "o", "--gap", "2px", "a"}, "whole number"},
        {{"-o", "o", "a", "--gap"}, "option '--gap' needs a value"},
        {{"-o", "o", "--background", "red", "a"}, "option '--background' needs a colour"},
        {{"-o", "o", "--background", "#12345", "a"}, "not '#12345'"},
        {{"-o", "o", "--background", "#ggg", "a"}, "needs a colour"},
        {{"-o", "o", "--background", "", "a"}, "needs a colour"},
        {{"-o", "o", "--align", "middle", "a"}, "option '--align' needs 'start', 'centre' or 'end', not 'middle'"},
        {{"-o", "o", "--size", "largest", "a"}, "option '--size' needs 'first' or 'max', not 'largest'"},
        {{"-o", "o", "--across=yes", "a"}, "option '--across' takes no value"},
        {{"-o", "o", "--overlap", "-x", "a"}, "option '--overlap' stitches inputs stacked top to bottom"},
        {{"--across", "a", "-o", "o", "--overlap"}, "does not go with '--across'"},
        {{"-o", "o", "--overlap=yes", "a"}, "option '--overlap' takes no value"},
    };
    // Each argument is shown in brackets so that empty ones stay visible. For example,
    // {"-o","","a"} is traced as "[-o] [] [a] ".
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += "[" + a + "] ";
        SCOPED_TRACE(line);
        const auto r = parseArguments(c.args);
        // ASSERT leaves the test at the first line that parses, so later cases are then not run.
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }
}

// Each case's options are added after "-o o a", so layout options after an input are accepted. The
// background is four 16-bit channels: red, green, blue, alpha. Each hex digit or pair is widened
// by repeating it, so 'f' gives 65535 and '1a' gives 0x1a1a. Alpha is 65535 when it is not given.
TEST(CliOptions, LayoutOptions)
{
    using quorvel::Layout;
    const struct {
        std::vector<std::string> args;
        bool across;
        Layout::Size size;
        uint32_t gap;
        Layout::Align align;
        bool hasBackground;
        // The channel values the case expects, compared only when hasBackground is true in the
        // expectations listed. Cases without a background expect zeros.
        std::array<uint16_t, 4> background;
    } cases[] = {
        {{}, false, Layout::Size::First, 0, Layout::Align::Start, false, {0, 0, 0, 0}},
        {{"-x", "--size", "max", "--gap", "12", "--align", "centre"}, true, Layout::Size::Max, 12,
         Layout::Align::Centre, false, {0, 0, 0, 0}},
        {{"--across", "--size=first", "--gap=1000000", "--align=center", "--background=#fff"}, true,
         Layout::Size::First, 1000000, Layout::Align::Centre, true, {65535, 65535, 65535, 65535}},
        {{"--align", "end", "--background", "#1a2B3c"}, false, Layout::Size::First, 0, Layout::Align::End, true,
         {0x1a1a, 0x2b2b, 0x3c3c, 65535}},
        {{"--background", "#10203040"}, false, Layout::Size::First, 0, Layout::Align::Start, true,
         {0x1010, 0x2020, 0x3030, 0x4040}},
        {{"--background", "#f80"}, false, Layout::Size::First, 0, Layout::Align::Start, true,
         {65535, 0x8888, 0, 65535}},
        {{"--background", "Transparent"}, false, Layout::Size::First, 0, Layout::Align::Start, true, {0, 0, 0, 0}},
        {{"--background", "black", "--align", "start"}, false, Layout::Size::First, 0, Layout::Align::Start, true,
         {0, 0, 0, 65535}},
        {{"--background", "white", "--gap", "0"}, false, Layout::Size::First, 0, Layout::Align::Start, true,
         {65535, 65535, 65535, 65535}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-o", "o", "a"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = parseArguments(args);
        ASSERT_TRUE(r.ok()) << r.error;
        const Layout& l = r.options.layout;
        EXPECT_EQ(l.across, c.across);
        EXPECT_EQ(l.size, c.size);
        EXPECT_EQ(l.gap, c.gap);
        EXPECT_EQ(l.align, c.align);
        EXPECT_EQ(l.hasBackground, c.hasBackground);
        // Copied into vectors so that a mismatch prints all four channels at once.
        EXPECT_EQ(std::vector<uint16_t>(l.background, l.background + 4),
                  std::vector<uint16_t>(c.background.begin(), c.background.end()));
        // Layout options take no input words, so "a" must remain the only source.
        EXPECT_EQ(r.options.sources, std::vector<InputSource>{path("a")});
    }
}

// The default is First with depth 0. 'gray-alpha' is accepted as GreyAlpha, and the last
// '--format' given wins. Format names are case-sensitive ('RGB' is refused), and depth must be
// exactly 8 or 16 ('08' is refused). '--depth' is refused without '--format' or with 'first', but
// accepted with auto or grey. '--raw' is accepted with 'first' but refused with auto, or with rgba
// plus a depth.
TEST(CliOptions, FormatAndDepth)
{
    using Kind = quorvel::FormatRequest::Kind;
    const struct {
        std::vector<std::string> args;
        Kind kind;
        // Zero means no depth was asked for.
        int depth;
    } accepted[] = {
        {{}, Kind::First, 0},
        {{"--format", "first"}, Kind::First, 0},
        {{"--format=auto"}, Kind::Auto, 0},
        {{"--format", "auto", "--depth", "16"}, Kind::Auto, 16},
        {{"--depth=16", "--format", "grey"}, Kind::Grey, 16},
        {{"--format", "gray-alpha"}, Kind::GreyAlpha, 0},
        {{"--format", "rgb", "--depth", "8"}, Kind::Rgb, 8},
        {{"--format", "auto", "--format", "rgba"}, Kind::Rgba, 0},
        {{"--raw", "--format", "first"}, Kind::First, 0},
    };
    for (const auto& c : accepted) {
        std::vector<std::string> args{"-o", "o", "a"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = parseArguments(args);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.options.format.kind, c.kind);
        EXPECT_EQ(r.options.format.depth, c.depth);
    }
    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"--format", "palette"},
         "option '--format' needs 'first', 'auto', 'grey', 'grey-alpha', 'rgb' or 'rgba', not 'palette'"},
        {{"--format", "RGB"}, "not 'RGB'"},
        {{"--format="}, "needs 'first'"},
        {{"--form", "auto"}, "unknown option '--form'"},
        {{"--format"}, "option '--format' needs a value"},
        {{"--format", "rgb", "--depth", "4"}, "option '--depth' needs 8 or 16, not '4'"},
        {{"--format", "rgb", "--depth", "08"}, "not '08'"},
        {{"--depth", "16"}, "option '--depth' needs '--format' auto"},
        {{"--format", "first", "--depth", "8"}, "needs '--format'"},
        {{"--format", "auto", "--raw"}, "cannot be used with '--raw'"},
        {{"--raw", "--format", "rgba", "--depth", "16"}, "cannot be used with '--raw'"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args{"-o", "o", "a"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The expected piece is shown, because the command line is only "-o o a" plus this case's
        // words.
        SCOPED_TRACE(c.says);
        const auto r = parseArguments(args);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }
}

// These lines are accepted although most lack an output or input. '--bogus' before '--help' is not
// reported, and '-qh' finds help inside a bundle.
TEST(CliOptions, HelpAndVersionWinOverEverythingElse)
{
    const struct {
        std::vector<std::string> args;
        bool help;
        bool version;
    } cases[] = {
        {{"--help"}, true, false},
        {{"-h"}, true, false},
        {{"--version"}, false, true},
        {{"--bogus", "--help"}, true, false},
        {{"-o", "o", "--version"}, false, true},
        {{"-qh"}, true, false},
    };
    for (const auto& c : cases) {
        const auto r = parseArguments(c.args);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.options.help, c.help);
        EXPECT_EQ(r.options.version, c.version);
    }
}

// readPathList appends to the vector it is given, so "before" must stay first. In newline mode,
// blank lines are skipped, a CR before the newline is dropped, and spaces are kept. In NUL mode,
// newlines and CRs are part of a name, and empty entries between NULs are skipped.
TEST(CliOptions, PathLists)
{
    using V = std::vector<std::string>;
    const struct {
        const char* name;
        // Built with an explicit length where the text holds NULs. For example,
        // "a\nb.png\0c.png\0\0" is 15 characters, which a plain literal would cut at the first
        // NUL.
        std::string text;
        bool nul;
        V paths;
    } cases[] = {
        {"lines in order, repeats kept", "b.png\na.png\nb.png\n", false, {"b.png", "a.png", "b.png"}},
        {"no final newline", "a.png\nb.png", false, {"a.png", "b.png"}},
        {"blank lines skipped, CRLF ends", "\r\na.png\r\n\n\nb c.png\r\n", false, {"a.png", "b c.png"}},
        {"blanks inside a name are kept", " a.png \n", false, {" a.png "}},
        {"empty", "", false, {}},
        {"NUL ends, newline is part of a name", std::string("a\nb.png\0c.png\0\0", 15), true,
         {"a\nb.png", "c.png"}},
        {"NUL list keeps a CR", std::string("a.png\r\0", 7), true, {"a.png\r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        // Pre-filled to show that paths are appended and not written over.
        V paths{"before"};
        quorvel::cli::readPathList(in, c.nul, paths);
        V expected{"before"};
        expected.insert(expected.end(), c.paths.begin(), c.paths.end());
        EXPECT_EQ(paths, expected);
    }
}

// The defaults are pageRows 0 (no pages), cutExact false and tolerance 25. Pages must be 1 to
// 1000000 and the tolerance 0 to 255. '--cut' and '--cut-tolerance' need '--pages', and '--pages'
// goes neither with '-x' nor with the output '-'.
TEST(CliOptions, PageOptions)
{
    const struct {
        std::vector<std::string> args;
        uint32_t pageRows;
        bool exact;
        // Set by '--cut-tolerance'. It is 25 when not given, even without '--pages'.
        unsigned tolerance;
    } good[] = {
        {{}, 0, false, 25},
        {{"--pages", "5000"}, 5000, false, 25},
        {{"--pages=1", "--cut", "exact"}, 1, true, 25},
        {{"--pages", "1000000", "--cut=plain", "--cut-tolerance", "0"}, 1000000, false, 0},
        {{"--cut-tolerance=255", "--pages", "7"}, 7, false, 255},
    };
    for (const auto& c : good) {
        std::vector<std::string> args{"-o", "ch.png", "a"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = parseArguments(args);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.options.pageRows, c.pageRows);
        EXPECT_EQ(r.options.cutExact, c.exact);
        // Plain and an absent '--cut' both leave cutExact false.
        EXPECT_EQ(r.options.cutTolerance, c.tolerance);
    }
    const struct {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"-o", "o", "--pages", "0", "a"}, "option '--pages' needs a whole number from 1 to 1000000, not '0'"},
        {{"-o", "o", "--pages", "1000001", "a"}, "from 1 to 1000000"},
        {{"-o", "o", "--pages", "-5", "a"}, "from 1 to 1000000"},
        {{"-o", "o", "--pages", "5k", "a"}, "from 1 to 1000000"},
        {{"-o", "o", "a", "--pages"}, "option '--pages' needs a value"},
        {{"-o", "o", "--pages", "9", "-x", "a"}, "--pages cannot be used with --across"},
        {{"-o", "-", "--pages", "9", "a"}, "--pages cannot write to standard output"},
        {{"-o", "o", "--cut", "exact", "a"}, "option '--cut' needs --pages"},
        {{"-o", "o", "--cut-tolerance", "3", "a"}, "option '--cut-tolerance' needs --pages"},
        {{"-o", "o", "--pages", "9", "--cut", "hard", "a"}, "option '--cut' needs 'plain' or 'exact', not 'hard'"},
        {{"-o", "o", "--pages", "9", "--cut-tolerance", "256", "a"}, "from 0 to 255"},
        {{"-o", "o", "--pages", "9", "--cut-tol", "6", "a"}, "unknown option '--cut-tol'"},
    };
    // Every bad line here carries its own output and input, unlike the accepted cases above.
    for (const auto& c : bad) {
        std::string line;
        for (const auto& a : c.args)
            line += "[" + a + "] ";
        SCOPED_TRACE(line);
        const auto r = parseArguments(c.args);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }
}

} // namespace

// Defaults are not recursive, no sorting, no '--each' and '--every' 0. The last '--sort' wins, and
// sort names are case-sensitive. '--each' and '--every' need '{}' in the output name ('-' has
// none), while '{}' without either is refused. '-rv' bundles recursive with verbose.
TEST(CliOptions, FolderAndBatchOptions)
{
    using quorvel::cli::SortKey;
    const struct {
        std::vector<std::string> args;
        bool recursive;
        SortKey sort;
        bool each;
        // Zero means '--every' was not given. Accepted values run from 1 to 1000000.
        uint32_t every;
    } good[] = {
        {{"-o", "o", "a"}, false, SortKey::None, false, 0},
        {{"-r", "-o", "o", "a", "--sort", "natural"}, true, SortKey::Natural, false, 0},
        {{"--recursive", "--sort=name", "-o", "o", "a"}, true, SortKey::Name, false, 0},
        {{"--sort", "time", "--sort", "none", "-o", "o", "a"}, false, SortKey::None, false, 0},
        {{"--each", "-o", "out/{}.png", "a", "b"}, false, SortKey::None, true, 0},
        {{"--every", "10", "-o", "strip-{}.png", "a"}, false, SortKey::None, false, 10},
        {{"-rv", "--each", "--every=1000000", "--sort", "time", "-o", "{}/{}.png", "a"}, true, SortKey::Time, true,
         1000000},
    };
    for (const auto& c : good) {
        const auto r = parseArguments(c.args);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.options.recursive, c.recursive);
        EXPECT_EQ(r.options.sort, c.sort);
        EXPECT_EQ(r.options.each, c.each);
        EXPECT_EQ(r.options.every, c.every);
    }
    const struct {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"--every", "0", "-o", "s-{}.png", "a"}, "option '--every' needs a whole number from 1 to 1000000, not '0'"},
        {{"--every", "-2", "-o", "s-{}.png", "a"}, "from 1 to 1000000"},
        {{"--every", "1000001", "-o", "s-{}.png", "a"}, "from 1 to 1000000"},
        {{"-o", "s-{}.png", "a", "--every"}, "option '--every' needs a value"},
        {{"--sort", "size", "-o", "o", "a"}, "option '--sort' needs 'natural', 'name', 'time' or 'none', not 'size'"},
        {{"--sort", "Natural", "-o", "o", "a"}, "not 'Natural'"},
        {{"--each", "-o", "out.png", "a"}, "option '--each' makes several joins: the output name needs '{}'"},
        {{"--every", "3", "-o", "strip.png", "a"}, "option '--every' makes several joins"},
        {{"--each", "-o", "-", "a"}, "needs '{}'"},
        {{"-o", "out-{}.png", "a"}, "'{}' in the output name stands for each join's name: it needs '--each' or"},
        {{"--each=yes", "-o", "{}", "a"}, "option '--each' takes no value"},
        {{"--recursive=1", "-o", "o", "a"}, "option '--recursive' takes no value"},
        {{"--eac", "-o", "{}", "a"}, "unknown option '--eac'"},
        {{"--each", "-o", "{}"}, "no input given"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.says);
        const auto r = parseArguments(c.args);
        // ASSERT stops the test at the first line that parses.
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }
}
