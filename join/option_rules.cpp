// Which of the join's options go together: the rules, what counts as an
// option in use, and each option's default when a rule sets it aside.
#include "join/option_rules.h"

namespace quorvel {

namespace {

using Kind = OptionConflict::Kind;
using O = JoinOption;

bool inUse(JoinOption option, const JoinOptions& o, const NamedOptions& named)
{
    const bool scaled = o.layout.scale.active();
    switch (option) {
    case O::Across: return o.layout.across;
    case O::Size: return named.has(option) || o.layout.size != Layout::Size::First;
    case O::Align: return named.has(option) || o.layout.align != Layout::Align::Start;
    case O::Width: return named.has(option) || (scaled && !o.layout.across);
    case O::Height: return named.has(option) || (scaled && o.layout.across);
    case O::Overlap: return o.overlap;
    case O::Pages: return o.pageRows > 0;
    case O::Cut: return named.has(option) || o.cutExact;
    case O::CutTolerance: return named.has(option) || o.cutTolerance != kDefaultCutTolerance;
    // The first input's format is no choice at all: naming it changes nothing.
    case O::Format: return !o.format.first();
    case O::Depth: return o.format.depth != 0;
    case O::Raw: return o.raw;
    case O::StandardOutput: return o.outputFd >= 0;
    }
    return false;
}

// Whether `rule` refuses its option, were that option in use.
bool refuses(const OptionConflict& rule, const JoinOptions& o, const NamedOptions& named)
{
    const bool other = inUse(rule.other, o, named);
    return rule.kind == Kind::Excludes ? other : !other;
}

// Only the options that give way in some rule need a way back to their default.
void setAside(JoinOption option, JoinOptions& o)
{
    const JoinOptions defaults;
    switch (option) {
    case O::Size: o.layout.size = defaults.layout.size; break;
    case O::Align: o.layout.align = defaults.layout.align; break;
    case O::Width:
    case O::Height: o.layout.scale = defaults.layout.scale; break;
    case O::Overlap: o.overlap = defaults.overlap; break;
    case O::Pages: o.pageRows = defaults.pageRows; break;
    case O::Cut: o.cutExact = defaults.cutExact; break;
    case O::CutTolerance: o.cutTolerance = defaults.cutTolerance; break;
    case O::Format: o.format.kind = defaults.format.kind; break;
    case O::Depth: o.format.depth = defaults.format.depth; break;
    case O::Across:
    case O::Raw:
    case O::StandardOutput: break;
    }
}

} // namespace

const std::vector<OptionConflict>& optionRules()
{
    static const std::vector<OptionConflict> rules = {
        // Scaling sets one side of every entry: the other direction's option, the
        // output's size and alignment have nothing left to do.
        {O::Width, O::Across, Kind::Excludes},
        {O::Height, O::Across, Kind::Needs},
        {O::Size, O::Width, Kind::Excludes},
        {O::Size, O::Height, Kind::Excludes},
        {O::Align, O::Width, Kind::Excludes},
        {O::Align, O::Height, Kind::Excludes},
        // Raw rows keep the first entry's format.
        {O::Format, O::Raw, Kind::Excludes},
        {O::Depth, O::Format, Kind::Needs},
        // Stitching and pages follow rows stacked top to bottom.
        {O::Overlap, O::Across, Kind::Excludes},
        {O::Cut, O::Pages, Kind::Needs},
        {O::CutTolerance, O::Pages, Kind::Needs},
        {O::Pages, O::Across, Kind::Excludes},
        // Pages are files named after the output.
        {O::Pages, O::StandardOutput, Kind::Excludes},
    };
    return rules;
}

std::vector<OptionConflict> optionConflicts(const JoinOptions& options, const NamedOptions& named)
{
    std::vector<OptionConflict> found;
    for (const OptionConflict& rule : optionRules())
        if (inUse(rule.option, options, named) && refuses(rule, options, named))
            found.push_back(rule);
    return found;
}

std::vector<OptionConflict> conflictsOf(JoinOption option, const JoinOptions& options)
{
    std::vector<OptionConflict> found;
    for (const OptionConflict& rule : optionRules())
        if (rule.option == option && refuses(rule, options, {}))
            found.push_back(rule);
    return found;
}

std::vector<OptionConflict> settleOptions(JoinOptions& options)
{
    std::vector<OptionConflict> settled;
    // Setting one option aside can break a rule that needs it (a format set
    // aside leaves its depth alone); each round settles one more at least.
    for (std::size_t round = 0; round <= optionRules().size(); ++round) {
        const std::vector<OptionConflict> found = optionConflicts(options);
        if (found.empty())
            break;
        for (const OptionConflict& conflict : found) {
            setAside(conflict.option, options);
            settled.push_back(conflict);
        }
    }
    return settled;
}

} // namespace quorvel
