// Runs quorvel-join's planned joins one by one and reports each: its left-out
// entries, stitches, pages and summary, and why nothing was written.
#pragma once

#include "cli/join_plan.h"
#include "cli/options.h"
#include "cli/progress_bar.h"
#include "join/join.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::cli {

// How one join of a batch went, for the lines at the end and the status.
struct JoinOutcome {
    bool written = false;
    std::size_t leftOut = 0; // inputs left out, unreadable folders included
    std::string failure;     // why nothing was written
};

// Runs the planned joins one after the other, each as a join of its own;
// with several, every line about a join starts with its output's name.
class JoinRunner {
public:
    JoinRunner(const Options& options, std::size_t allEntries, bool batch);

    JoinOutcome run(const PlannedJoin& join, std::size_t number, std::size_t joins);
    void finish() { m_bar.finish(); }

private:
    std::ostream& note();
    void reportEntry(const EntryResult& entry);
    void reportStitch(const EntryResult& entry, const std::vector<std::string>& inputs);
    JoinOptions joinOptions(const PlannedJoin& join, std::vector<bool>& reported, std::size_t number,
                            std::size_t joins);
    JoinOutcome joinFiles(const PlannedJoin& join, std::size_t number, std::size_t joins, std::size_t unreadable);
    void reportWritten(const PlannedJoin& join, const JoinResult& result, double seconds, JoinOutcome& outcome,
                       std::size_t unreadable);

    const Options& m_options;
    std::size_t m_allEntries;
    bool m_batch;
    bool m_quiet, m_verbose;
    ProgressBar m_bar;
    std::size_t m_done = 0; // entries of the joins before this one
    std::string m_prefix;   // "OUTPUT: " in a batch
};

} // namespace quorvel::cli
