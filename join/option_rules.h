// The rules between the join's options, written once: which options do not go
// together and which need another. The command line turns what they find into
// its usage errors, the window into choices it does not offer and says why.
#pragma once

#include "join/join.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace quorvel {

// The options the rules speak of, named as the command line names them.
enum class JoinOption {
    Across, Size, Align, Width, Height, Overlap, Pages, Cut, CutTolerance, Format, Depth, Raw, StandardOutput,
};

struct OptionConflict {
    enum class Kind {
        Excludes, // `option` does not go with `other`
        Needs,    // `option` has nothing to do without `other`
    };
    JoinOption option; // the one that gives way
    JoinOption other;  // the one that rules it out, or that it needs
    Kind kind;

    bool operator==(const OptionConflict& o) const { return option == o.option && other == o.other && kind == o.kind; }
};

// Options named on purpose, each in use even at its default value
// (`--size first` beside `--width` is still a contradiction).
class NamedOptions {
public:
    NamedOptions() = default;
    NamedOptions(std::initializer_list<JoinOption> options)
    {
        for (JoinOption o : options)
            add(o);
    }
    void add(JoinOption option) { m_bits |= bit(option); }
    bool has(JoinOption option) const { return (m_bits & bit(option)) != 0; }

private:
    static uint32_t bit(JoinOption option) { return uint32_t(1) << unsigned(option); }
    uint32_t m_bits = 0;
};

// Every rule, in the order their conflicts are reported.
const std::vector<OptionConflict>& optionRules();

// The rules that `options` breaks, in that order.
std::vector<OptionConflict> optionConflicts(const JoinOptions& options, const NamedOptions& named = {});

// The rules that would refuse `option`, were it chosen beside the rest of `options`.
std::vector<OptionConflict> conflictsOf(JoinOption option, const JoinOptions& options);

// Sets every option a rule refuses back to its default, until no rule is
// broken; returns the rules that did so.
std::vector<OptionConflict> settleOptions(JoinOptions& options);

} // namespace quorvel
