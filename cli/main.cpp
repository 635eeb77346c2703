// quorvel-join: the join engine behind "Do It", for scripts and batch jobs.
#include "cli/join_plan.h"
#include "cli/join_runner.h"
#include "cli/options.h"
#include "cli/stop_signal.h"
#include "join/stop_signals.h"

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

using quorvel::cli::kProgram;

int usageError(const std::string& message)
{
    // Every usage error prints the message, the usage line and a hint, and ends with status 2.
    std::cerr << kProgram << ": " << message << "\n"
              << quorvel::cli::usageLine() << "\n"
              << "Try '" << kProgram << " --help' for more information.\n";
    return 2;
}

int run(const quorvel::cli::Options& options)
{
    // This is checked before planning, so no list is read when the image would go to a terminal.
    if (options.output == "-" && isatty(STDOUT_FILENO))
        return usageError("standard output is a terminal: redirect it to a file or a pipe to write the image there");

    const quorvel::cli::JoinPlan plan = quorvel::cli::planJoins(options);
    // A usage error gets the usage line; a list that could not be read gets only its message and
    // status 1.
    if (plan.status == 2)
        return usageError(plan.error);
    if (plan.status != 0) {
        std::cerr << kProgram << ": " << plan.error << "\n";
        return plan.status;
    }

    // The total lets the progress bar run once across every join of a batch.
    std::size_t allEntries = 0;
    for (const auto& join : plan.joins)
        allEntries += join.inputs.size();
    const bool batch = options.batch();
    quorvel::cli::JoinRunner runner(options, allEntries, batch);
    quorvel::cli::catchStopSignals(batch);
    std::vector<quorvel::cli::JoinOutcome> outcomes;
    for (std::size_t j = 0; j < plan.joins.size(); ++j)
        outcomes.push_back(runner.run(plan.joins[j], j + 1, plan.joins.size()));
    runner.finish();
    // A successful plan always holds at least one join; for a single join, inputs left out do not
    // change the status, only whether anything was written.
    if (!batch)
        return outcomes.front().written ? 0 : 1;

    // A long batch scrolls its lines away: what did not go well, once more at the end.
    int status = 0;
    for (std::size_t j = 0; j < outcomes.size(); ++j) {
        const quorvel::cli::JoinOutcome& o = outcomes[j];
        // A batch ends with status 1 when any join was left unwritten or left out an input.
        if (o.written && o.leftOut == 0)
            continue;
        status = 1;
        std::cerr << kProgram << ": " << plan.joins[j].output << ": ";
        if (o.written)
            std::cerr << "written, " << o.leftOut << (o.leftOut == 1 ? " input" : " inputs") << " left out\n";
        else
            std::cerr << "not written: " << o.failure << "\n";
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // The program's name is skipped, and an argc of 0 gives an empty list rather than a range that
    // starts past its end.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const quorvel::cli::ParseResult parsed = quorvel::cli::parseArguments(args);
    if (!parsed.ok())
        return usageError(parsed.error);

    if (parsed.options.help || parsed.options.version) {
        std::cout << (parsed.options.help ? quorvel::cli::helpText() : quorvel::cli::versionText());
        std::cout.flush();
        // Help and version fail with status 1 when standard output could not take the text.
        return std::cout ? 0 : 1;
    }

    // The C++ streams are unsynchronised from stdio only once help and version are out of the way,
    // for the join's own output.
    std::ios::sync_with_stdio(false);
    const int status = run(parsed.options);
    // A stop signal that began its clean-up ends the process with its own status.
    quorvel::awaitStopSignal();
    return status;
}
