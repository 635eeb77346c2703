// The rules between the join's options: each rule found on its own, the
// options that only count when named, and settling a set of choices.
#include "join/option_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using quorvel::JoinOption;
using quorvel::JoinOptions;
using quorvel::NamedOptions;
using quorvel::OptionConflict;
using O = JoinOption;

// Puts `option` in use as a caller would choose it.
void use(JoinOption option, JoinOptions& o)
{
    switch (option) {
    case O::Across: o.layout.across = true; break;
    case O::Size: o.layout.size = quorvel::Layout::Size::Max; break;
    case O::Align: o.layout.align = quorvel::Layout::Align::End; break;
    case O::Width:
    case O::Height: o.layout.scale = {quorvel::ScaleTarget::Kind::Pixels, 100}; break;
    case O::Overlap: o.overlap = true; break;
    case O::Pages: o.pageRows = 500; break;
    case O::Cut: o.cutExact = true; break;
    case O::CutTolerance: o.cutTolerance = 3; break;
    case O::Format: o.format.kind = quorvel::FormatRequest::Kind::Rgb; break;
    case O::Depth: o.format.depth = 16; break;
    case O::Raw: o.raw = true; break;
    case O::StandardOutput: o.outputFd = 1; break;
    }
}

// Options that break `rule` and no other: both sides in use for one that
// excludes, the first alone for one that needs; named, so that a side its
// value cannot show (width beside --across) counts too.
JoinOptions breaking(const OptionConflict& rule, NamedOptions& named)
{
    JoinOptions o;
    use(rule.option, o);
    named.add(rule.option);
    if (rule.kind == OptionConflict::Kind::Excludes) {
        use(rule.other, o);
        named.add(rule.other);
    }
    // Height is scaling across: a rule about it is one with --across chosen.
    if ((rule.option == O::Height || rule.other == O::Height) && rule.other != O::Across)
        use(O::Across, o);
    return o;
}

TEST(OptionRules, EachRuleIsFoundAloneAndNamesItsTwoOptions)
{
    ASSERT_FALSE(quorvel::optionRules().empty());
    for (const OptionConflict& rule : quorvel::optionRules()) {
        SCOPED_TRACE(std::to_string(int(rule.option)) + " / " + std::to_string(int(rule.other)));
        EXPECT_NE(rule.option, rule.other);
        NamedOptions named;
        const JoinOptions o = breaking(rule, named);
        EXPECT_EQ(quorvel::optionConflicts(o, named), std::vector<OptionConflict>{rule});
        // What the window asks before the option is chosen: only the other
        // side as the rule has it, and the option is refused.
        JoinOptions rest;
        if (rule.kind == OptionConflict::Kind::Excludes)
            use(rule.other, rest);
        if (rule.other == O::Height)
            use(O::Across, rest);
        const auto refused = quorvel::conflictsOf(rule.option, rest);
        EXPECT_NE(std::find(refused.begin(), refused.end(), rule), refused.end());
        EXPECT_TRUE(quorvel::optionConflicts(rest).empty());
    }
    // Each pair once: a second rule for the same pair would say it twice.
    const auto& rules = quorvel::optionRules();
    for (std::size_t i = 0; i < rules.size(); ++i)
        for (std::size_t j = i + 1; j < rules.size(); ++j)
            EXPECT_FALSE(rules[i].option == rules[j].option && rules[i].other == rules[j].other) << i << " " << j;
}

TEST(OptionRules, DefaultsAndWhatGoesTogetherBreakNothing)
{
    EXPECT_TRUE(quorvel::optionConflicts(JoinOptions{}).empty());
    struct Case {
        const char* name;
        std::vector<JoinOption> used;
    };
    const Case cases[] = {
        {"scaled across, with a gap", {O::Across, O::Height}},
        {"pages cut exactly at a tolerance", {O::Pages, O::Cut, O::CutTolerance}},
        {"a named format at 16 bits", {O::Format, O::Depth}},
        {"stitched into pages, raw", {O::Overlap, O::Pages, O::Raw}},
        {"as large as the largest, at the end, to standard output", {O::Size, O::Align, O::StandardOutput}},
    };
    for (const Case& c : cases) {
        JoinOptions o;
        for (JoinOption option : c.used)
            use(option, o);
        EXPECT_TRUE(quorvel::optionConflicts(o).empty()) << c.name;
    }
}

// At its default an option counts only when named: `--size first` beside
// `--width` is a contradiction, the window's untouched size is not; the
// first input's format named beside raw is no choice at all.
TEST(OptionRules, DefaultsCountWhenNamedExceptTheFirstFormat)
{
    JoinOptions scaled;
    use(O::Width, scaled);
    EXPECT_TRUE(quorvel::optionConflicts(scaled).empty());
    EXPECT_EQ(quorvel::optionConflicts(scaled, {O::Size}),
              (std::vector<OptionConflict>{{O::Size, O::Width, OptionConflict::Kind::Excludes}}));
    JoinOptions cut;
    EXPECT_EQ(quorvel::optionConflicts(cut, {O::Cut, O::CutTolerance}),
              (std::vector<OptionConflict>{{O::Cut, O::Pages, OptionConflict::Kind::Needs},
                                           {O::CutTolerance, O::Pages, OptionConflict::Kind::Needs}}));
    JoinOptions raw;
    use(O::Raw, raw);
    EXPECT_TRUE(quorvel::optionConflicts(raw, {O::Format}).empty());
}

// Settling sets aside what gives way, and what then lost its reason: a
// format set aside for raw takes its depth along.
TEST(OptionRules, SettlingSetsAsideWhatGivesWayAndKeepsTheRest)
{
    JoinOptions o;
    for (JoinOption option : {O::Raw, O::Format, O::Depth, O::Across, O::Overlap, O::Pages, O::Cut})
        use(option, o);
    o.layout.gap = 7;
    const std::vector<OptionConflict> setAside = quorvel::settleOptions(o);
    EXPECT_TRUE(quorvel::optionConflicts(o).empty());
    EXPECT_TRUE(o.raw);
    EXPECT_TRUE(o.layout.across);
    EXPECT_EQ(o.layout.gap, 7u);
    EXPECT_TRUE(o.format.first());
    EXPECT_EQ(o.format.depth, 0);
    EXPECT_FALSE(o.overlap);
    EXPECT_EQ(o.pageRows, 0u);
    EXPECT_FALSE(o.cutExact);
    std::vector<JoinOption> gaveWay;
    for (const OptionConflict& c : setAside)
        gaveWay.push_back(c.option);
    std::sort(gaveWay.begin(), gaveWay.end());
    EXPECT_EQ(gaveWay, (std::vector<JoinOption>{O::Overlap, O::Pages, O::Cut, O::Format, O::Depth}));
}

} // namespace
