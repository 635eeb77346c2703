// The option table of quorvel-join: every rule between options is the usage
// error its text names, and every option is in the man page, the completion
// and the README.
#include "cli/option_table.h"

#include "tests/support/png_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

using quorvel::JoinOption;
using quorvel::OptionConflict;
using quorvel::cli::optionTable;
using quorvel::cli::parseArguments;
using O = JoinOption;

// A command line that breaks one rule, and one that keeps the option that
// gave way and is accepted.
struct RuleCase {
    // The rule this case covers. The test uses the first case whose rule equals an engine rule, so
    // a rule listed twice here has its later case ignored.
    OptionConflict rule;
    // Neither line has the input, and most have no output either. withOutputAndInput adds them, so
    // each line fails on this rule alone or is accepted.
    std::vector<std::string> broken, fixed;
};

const OptionConflict::Kind kExcludes = OptionConflict::Kind::Excludes, kNeeds = OptionConflict::Kind::Needs;

// In each case the second option is the rule's other option. A Needs line is fixed by adding that
// option, and an Excludes line by dropping it: for Width/Across, '-x' is removed; for
// Depth/Format, '--format rgb' is added.
const RuleCase kRuleCases[] = {
    {{O::Width, O::Across, kExcludes}, {"--width", "100", "-x"}, {"--width", "100"}},
    {{O::Height, O::Across, kNeeds}, {"--height", "100"}, {"--height", "100", "-x"}},
    {{O::Size, O::Width, kExcludes}, {"--size", "first", "--width", "min"}, {"--size", "first"}},
    {{O::Size, O::Height, kExcludes}, {"-x", "--height", "max", "--size", "max"}, {"-x", "--size", "max"}},
    {{O::Align, O::Width, kExcludes}, {"--align", "start", "--width", "9"}, {"--align", "start"}},
    {{O::Align, O::Height, kExcludes}, {"-x", "--height", "9", "--align", "end"}, {"-x", "--align", "end"}},
    {{O::Format, O::Raw, kExcludes}, {"--raw", "--format", "auto"}, {"--format", "auto"}},
    {{O::Depth, O::Format, kNeeds}, {"--depth", "16"}, {"--depth", "16", "--format", "rgb"}},
    {{O::Overlap, O::Across, kExcludes}, {"--overlap", "-x"}, {"--overlap"}},
    {{O::Cut, O::Pages, kNeeds}, {"--cut", "plain"}, {"--cut", "plain", "--pages", "9"}},
    {{O::CutTolerance, O::Pages, kNeeds}, {"--cut-tolerance", "25"}, {"--cut-tolerance", "25", "--pages", "9"}},
    {{O::Pages, O::Across, kExcludes}, {"--pages", "9", "--across"}, {"--pages", "9"}},
    {{O::Pages, O::StandardOutput, kExcludes}, {"-o", "-", "--pages", "9"}, {"--pages", "9"}},
};

// Adds an output unless the line already has one, then the input last. For example,
// {"--depth","16"} becomes {"--depth","16","-o","out.png","a.png"}, while {"-o","-","--pages","9"}
// only gains "a.png".
std::vector<std::string> withOutputAndInput(std::vector<std::string> args)
{
    // Only a separate '-o' word counts as an output already given here.
    if (std::find(args.begin(), args.end(), "-o") == args.end())
        args.insert(args.end(), {"-o", "out.png"});
    args.push_back("a.png");
    return args;
}

TEST(CliOptionTable, EveryRuleOfTheEngineIsAUsageErrorNamingBothOptions)
{
    // Walks the engine's own list of rules, so a rule with no command line in kRuleCases fails the
    // assertion below rather than going untested.
    for (const OptionConflict& rule : quorvel::optionRules()) {
        const auto* c = std::find_if(std::begin(kRuleCases), std::end(kRuleCases),
                                     [&](const RuleCase& k) { return k.rule == rule; });
        // The assertion leaves the whole test at the first rule without a case. The two options
        // print as their enum numbers.
        ASSERT_NE(c, std::end(kRuleCases)) << "no command line for rule " << int(rule.option) << "/"
                                           << int(rule.other);
        const std::string text = quorvel::cli::usageConflict(rule);
        // Every failure in this iteration is shown with the expected usage text.
        SCOPED_TRACE(text);
        for (JoinOption option : {rule.option, rule.other}) {
            const quorvel::cli::OptionRow* row = quorvel::cli::rowFor(option);
            // An option that rowFor finds no row for must be named 'standard output' in the text,
            // and any other as its long spelling, such as '--width'.
            const std::string name = row ? std::string("--") + row->name : "standard output";
            EXPECT_NE(text.find(name), std::string::npos) << name;
        }
        const auto broken = parseArguments(withOutputAndInput(c->broken));
        // The parser's message must equal usageConflict's text exactly, not just contain it.
        EXPECT_EQ(broken.error, text);
        const auto fixed = parseArguments(withOutputAndInput(c->fixed));
        // If the kept option is refused after all, the parser's message is printed.
        EXPECT_TRUE(fixed.ok()) << fixed.error;
    }
}

// A short option in getopt's string is followed by ':' exactly when its row takes a value.
TEST(CliOptionTable, NamesAreUniqueAndEachValueIsTaken)
{
    std::vector<std::string> names;
    std::string letters;
    for (const auto& row : optionTable()) {
        names.push_back(row.name);
        // A zero letter means the row has no short form, so only real letters are collected.
        if (row.letter)
            letters += row.letter;
        // A value given to an option that takes none, and none to one that needs it.
        const std::string spelled = std::string("--") + row.name;
        // Output and input come first, so the option under test is the last word. A valued option
        // then has nothing after it, and a flag is given '=1'.
        const auto parsed = parseArguments(row.value ? std::vector<std::string>{"-o", "o", "a", spelled}
                                                     : std::vector<std::string>{"-o", "o", "a", spelled + "=1"});
        // For a flag named 'strict' this expects "option '--strict' takes no value".
        EXPECT_EQ(parsed.error, "option '" + spelled + (row.value ? "' needs a value" : "' takes no value"));
    }
    std::sort(names.begin(), names.end());
    // After sorting, equal names sit next to each other, so adjacent_find returns end only when no
    // name repeats. The same check follows for the letters.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    std::sort(letters.begin(), letters.end());
    EXPECT_EQ(std::adjacent_find(letters.begin(), letters.end()), letters.end());
}

// Puts a backslash before each character of text that occurs in special. For example,
// escaped("-x", "-") gives "\-x".
std::string escaped(const std::string& text, const std::string& special)
{
    std::string out;
    for (char c : text)
        out += special.find(c) != std::string::npos ? "\\" + std::string(1, c) : std::string(1, c);
    return out;
}

std::string text(const std::string& path)
{
    // The file's bytes are copied into the string unchanged.
    const std::vector<uint8_t> bytes = quorvel::test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

bool mentions(const std::string& text, const std::string& pattern)
{
    // std::regex uses the ECMAScript grammar by default, which the (?!...) lookahead in the man
    // page pattern needs. The pattern is compiled again on each call.
    return std::regex_search(text, std::regex(pattern));
}

TEST(CliOptionTable, EveryOptionIsInTheManPageTheCompletionAndTheReadme)
{
    // A macro that must be defined when this is compiled. The man page, the completion script and
    // the README are read below it.
    const std::string source = QUORVEL_SOURCE_DIR;
    const std::string man = text(source + "/cli/quorvel-join.1");
    const std::string completion = text(source + "/packaging/quorvel-join.bash");
    const std::string readme = text(source + "/README.md");
    // An empty read stops the test here, instead of failing once for every option.
    ASSERT_FALSE(man.empty() || completion.empty() || readme.empty());
    for (const auto& row : optionTable()) {
        const std::string name = row.name;
        SCOPED_TRACE(name);
        // The man page: an entry of its own, a .TP paragraph headed by the option in bold.
        const std::string manName = escaped(escaped("--" + name, "-"), "\\");
        const std::string manLetter = row.letter ? escaped(escaped(std::string("-") + row.letter, "-"), "\\") : "";
        // Matches a .TP line and then .B, .BR or .BI. For an option with a letter, '\-x ", " ' may
        // come before the long name. The lookahead refuses a following lowercase letter or
        // backslash, so '--cut' is not found inside \-\-cut\-tolerance.
        EXPECT_TRUE(mentions(man, "\\n\\.TP\\n\\.B[RI]? (" + (row.letter ? manLetter + " \", \" " : "") + ")?" +
                                      manName + "(?![a-z\\\\])"))
            << "man page";
        // The completion: the words it offers.
        EXPECT_TRUE(mentions(completion, "[ ']--" + name + "[ '\\n]")) << "completion";
        if (row.letter) {
            // The letter must stand as a word between spaces, quotes or a newline. So '-x' is not
            // found in '-xy', nor '-o' in '--output'.
            EXPECT_TRUE(mentions(completion, "[ ']-" + std::string(1, row.letter) + "[ '\\n]")) << "completion";
        }
        // The README: its table of options.
        const std::string letter = row.letter ? "`-" + std::string(1, row.letter) + "`, " : "";
        // Either a table row that starts with the optional letter cell and then the long name,
        // followed by a backtick or a space, or the name after '/ ' anywhere, for a cell that
        // lists a second spelling.
        EXPECT_TRUE(mentions(readme, "\\n\\| " + letter + "`--" + name + "[` ]|/ `--" + name + "`"))
            << "README";
    }
}

} // namespace
