// quorvel-join: the join engine behind "Do It", for scripts and batch jobs.
#include "cli/join_plan.h"
#include "cli/options.h"
#include "cli/outcome_text.h"
#include "join/join.h"
#include "join/stop_signals.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using quorvel::cli::Verbosity;

const char* const kProgram = "quorvel-join";

// Whether a progress bar stands on the last line of standard error.
volatile sig_atomic_t g_barShown = 0;

// Drawn on standard error only when it is a terminal, and only once the join
// has run for a second, so quick joins and redirected runs stay clean.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : m_enabled(enabled), m_start(Clock::now()) {}

    // With several joins: which join, and the entry within it, after the counts.
    void label(std::string text) { m_label = std::move(text); }

    void update(std::size_t done, std::size_t total)
    {
        if (!m_enabled || total == 0)
            return;
        const auto now = Clock::now();
        if (!m_shown && now - m_start < std::chrono::seconds(1))
            return;
        if (m_shown && done < total && now - m_lastDraw < std::chrono::milliseconds(100))
            return;
        m_lastDraw = now;
        draw(done > total ? total : done, total);
    }

    // Wipes the bar so that later messages start on a clean line; a later
    // update draws it again.
    void finish()
    {
        if (!m_shown)
            return;
        const std::string blank = "\r" + std::string(m_drawnWidth, ' ') + "\r";
        std::fwrite(blank.data(), 1, blank.size(), stderr);
        std::fflush(stderr);
        m_shown = false;
        g_barShown = 0;
    }

private:
    void draw(std::size_t done, std::size_t total)
    {
        const std::string counts =
            std::to_string(done) + "/" + std::to_string(total) + (m_label.empty() ? "" : " " + m_label);
        const unsigned percent = unsigned(done * 100 / total);
        std::size_t columns = 80;
        winsize size{};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            columns = size.ws_col;
        // "quorvel-join [" + bar + "] 100% " + counts, one column spare so no line wraps.
        const std::size_t fixed = std::strlen(kProgram) + 2 + 7 + counts.size() + 1;
        std::size_t barWidth = columns > fixed + 10 ? columns - fixed : 10;
        if (barWidth > 40)
            barWidth = 40;
        const std::size_t filled = barWidth * done / total;

        char pct[8];
        std::snprintf(pct, sizeof pct, "%3u%% ", percent);
        std::string line = "\r";
        line += kProgram;
        line += " [";
        line += std::string(filled, '#');
        line += std::string(barWidth - filled, '.');
        line += "] ";
        line += pct;
        line += counts;
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        m_drawnWidth = line.size() - 1;
        m_shown = true;
        g_barShown = 1;
    }

    bool m_enabled;
    std::string m_label;
    bool m_shown = false;
    std::size_t m_drawnWidth = 0;
    Clock::time_point m_start;
    Clock::time_point m_lastDraw;
};

std::atomic_flag g_ending = ATOMIC_FLAG_INIT;
// Several joins run: an output in place is one of a join before the one under way.
volatile sig_atomic_t g_batch = 0;

// Ends the program at once, even while it waits for an input, once the
// temporary file is gone; only a complete image being put in place finishes
// first. A later signal neither cuts the clean-up short nor changes the
// status. Async-signal-safe throughout.
void onStopSignal(int signo)
{
    const int savedErrno = errno;
    const quorvel::SignalCleanup state = quorvel::cleanUpForSignal(signo);
    if (state == quorvel::SignalCleanup::Busy || state == quorvel::SignalCleanup::Ongoing) {
        errno = savedErrno;
        return;
    }
    if (!g_ending.test_and_set()) {
        static const char kNothing[] = "quorvel-join: interrupted: nothing written\n";
        static const char kAfter[] = "quorvel-join: interrupted after writing the output\n";
        if (g_barShown)
            (void)!write(STDERR_FILENO, "\n", 1);
        static const char kBatch[] = "quorvel-join: interrupted: the join under way wrote nothing, "
                                     "those before it were written\n";
        if (state == quorvel::SignalCleanup::Written && g_batch)
            (void)!write(STDERR_FILENO, kBatch, sizeof kBatch - 1);
        else if (state == quorvel::SignalCleanup::Written)
            (void)!write(STDERR_FILENO, kAfter, sizeof kAfter - 1);
        else
            (void)!write(STDERR_FILENO, kNothing, sizeof kNothing - 1);
    }
    // Die of the same signal, so the caller sees how the run ended; it
    // arrives as soon as this handler returns.
    signal(signo, SIG_DFL);
    raise(signo);
    // The signal is blocked until the handler returns: whatever the
    // interrupted code was doing with errno, it finds it as it was.
    errno = savedErrno;
}

void catchStopSignals()
{
    quorvel::catchStopSignals(onStopSignal);
}

int usageError(const std::string& message)
{
    std::cerr << kProgram << ": " << message << "\n"
              << quorvel::cli::usageLine() << "\n"
              << "Try '" << kProgram << " --help' for more information.\n";
    return 2;
}

std::string formatText(const quorvel::PngHeader& h)
{
    const char* kind = h.colourType == 0   ? "grey"
                       : h.colourType == 2 ? "RGB"
                       : h.colourType == 3 ? "palette"
                       : h.colourType == 4 ? "grey+alpha"
                                           : "RGBA";
    return std::to_string(h.bitDepth) + "-bit " + kind;
}

std::string conversionText(const quorvel::PngHeader& from, const quorvel::PngHeader& to)
{
    const std::string text = "converted from " + formatText(from) + " to " + formatText(to);
    if (formatText(from) == formatText(to))
        return text + " with another palette or transparent colour";
    return text;
}

// Pages: one line each with -v, and those an earlier run left, unless quiet.
void reportPages(const quorvel::JoinResult& result, bool quiet, bool verbose)
{
    if (verbose)
        for (const auto& page : result.pages)
            std::cout << "page " << page.path << ": " << page.rows << " rows, "
                      << (page.cut == quorvel::PageCut::Plain       ? "ends on a plain row"
                          : page.cut == quorvel::PageCut::LeastBusy ? "ends on the least busy row"
                          : page.cut == quorvel::PageCut::Hard      ? "hard cut"
                                                                    : "last page")
                      << "\n";
    if (!quiet)
        for (const auto& path : result.leftFromEarlier)
            std::cerr << kProgram << ": " << path << ": left from an earlier run\n";
}

// What the summary line says was written: the output, or its pages.
std::string writtenName(const std::string& output, const quorvel::JoinResult& result)
{
    if (result.pages.empty())
        return output;
    if (result.pages.size() == 1)
        return "1 page " + result.pages.front().path;
    return std::to_string(result.pages.size()) + " pages " + result.pages.front().path + " to " +
           result.pages.back().path;
}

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
    JoinRunner(const quorvel::cli::Options& options, std::size_t allEntries, bool batch)
        : m_options(options), m_allEntries(allEntries), m_batch(batch),
          m_quiet(options.verbosity == Verbosity::Quiet), m_verbose(options.verbosity == Verbosity::Verbose),
          m_bar(!m_quiet && isatty(STDERR_FILENO))
    {
    }

    JoinOutcome run(const quorvel::cli::PlannedJoin& join, std::size_t number, std::size_t joins)
    {
        m_prefix = m_batch ? join.output + ": " : "";
        JoinOutcome outcome;
        outcome.leftOut = join.unreadable.size();
        if (m_verbose)
            for (const auto& entry : join.skipped)
                note() << entry.path << ": skipped: " << entry.reason << "\n";
        if (!m_quiet)
            for (const auto& entry : join.unreadable)
                note() << entry.path << ": " << entry.reason << "\n";
        outcome.failure = join.failure;
        if (outcome.failure.empty() && m_options.strict && !join.unreadable.empty())
            outcome.failure = "an input was left out";
        if (outcome.failure.empty())
            outcome = joinFiles(join, number, joins, outcome.leftOut);
        m_done += join.inputs.size();
        if (!outcome.written) {
            m_bar.finish();
            note() << "nothing written: " << outcome.failure << "\n";
        }
        return outcome;
    }

    void finish() { m_bar.finish(); }

private:
    std::ostream& note()
    {
        m_bar.finish();
        return std::cerr << kProgram << ": " << m_prefix;
    }

    void reportEntry(const quorvel::EntryResult& entry)
    {
        const bool leftOut = !entry.placed && !m_quiet;
        const bool warn = m_verbose && !entry.warnings.empty();
        if (leftOut)
            note() << entry.path << ": " << quorvel::cli::leftOutReason(entry) << "\n";
        if (warn)
            for (const auto& warning : entry.warnings)
                note() << entry.path << ": warning: " << warning << "\n";
    }

    // With --overlap: the pairs not stitched, and with -v every pair.
    void reportStitch(const quorvel::EntryResult& entry, const std::vector<std::string>& inputs)
    {
        using Kind = quorvel::EntryResult::Stitch::Kind;
        const quorvel::EntryResult::Stitch& s = entry.stitch;
        const bool whole = s.kind == Kind::JoinedWhole || s.kind == Kind::Ambiguous;
        if (s.kind == Kind::None || m_quiet || (!whole && !m_verbose))
            return;
        const std::string& previous = inputs[s.previous];
        note() << entry.path << ": ";
        if (s.kind == Kind::JoinedWhole)
            std::cerr << "no overlap with " << previous << " found, joined whole\n";
        else if (s.kind == Kind::Ambiguous)
            std::cerr << "overlap with " << previous << " is ambiguous, joined whole\n";
        else if (s.kind == Kind::AddedNothing)
            std::cerr << "adds nothing to " << previous << "\n";
        else
            std::cerr << "stitched to " << previous << ": " << s.shared << " rows shared, header " << s.header
                      << " rows, footer " << s.footer << " rows\n";
    }

    quorvel::JoinOptions joinOptions(const quorvel::cli::PlannedJoin& join, std::vector<bool>& reported,
                                     std::size_t number, std::size_t joins)
    {
        const quorvel::cli::Options& options = m_options;
        quorvel::JoinOptions joinOptions = quorvel::cli::engineOptions(options);
        joinOptions.entryDone = [this, &reported, &join](std::size_t index, const quorvel::EntryResult& entry) {
            reported[index] = true;
            reportEntry(entry);
            reportStitch(entry, join.inputs);
        };
        joinOptions.progress = [this, number, joins](std::size_t done, std::size_t total) {
            if (m_batch)
                m_bar.label("join " + std::to_string(number) + "/" + std::to_string(joins) + ": " +
                            std::to_string(done) + "/" + std::to_string(total));
            m_bar.update(m_done + done, m_allEntries);
        };
        return joinOptions;
    }

    JoinOutcome joinFiles(const quorvel::cli::PlannedJoin& join, std::size_t number, std::size_t joins,
                          std::size_t unreadable)
    {
        JoinOutcome outcome;
        const bool toStandardOutput = m_options.output == "-";
        std::vector<bool> reported(join.inputs.size());
        const quorvel::JoinOptions options = joinOptions(join, reported, number, joins);
        const auto start = Clock::now();
        quorvel::JoinResult result;
        try {
            result = quorvel::joinPngs(join.inputs, toStandardOutput ? "standard output" : join.output, options);
        } catch (const std::exception& e) {
            outcome.failure = e.what();
            return outcome;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        m_bar.finish();

        // The entry a join stopped at has its reason too; those it never read
        // ("not read: ...") need no line of their own.
        for (std::size_t i = 0; i < result.entries.size(); ++i) {
            const auto& entry = result.entries[i];
            if (!reported[i] && !entry.reason.empty() && quorvel::cli::namedAsLeftOut(entry))
                reportEntry(entry);
        }
        // The output's format is known once the join is done.
        if (m_verbose && result.written()) {
            note() << "output format: " << formatText(result.header) << "\n";
            note() << result.entriesCarried << (result.entriesCarried == 1 ? " entry" : " entries")
                   << " carried over, " << result.bytesCarried << " compressed bytes copied\n";
            for (const auto& entry : result.entries) {
                if (entry.placed && entry.scaled)
                    note() << entry.path << ": scaled from " << entry.format.width << "x" << entry.format.height
                           << " to " << entry.scaledWidth << "x" << entry.scaledHeight << "\n";
                if (entry.placed && entry.converted)
                    note() << entry.path << ": " << conversionText(entry.format, result.header) << "\n";
            }
        }
        if (!result.written()) {
            outcome.failure = quorvel::cli::nothingWrittenReason(result);
            return outcome;
        }
        outcome.written = true;
        outcome.leftOut = unreadable;
        for (const auto& entry : result.entries)
            outcome.leftOut += entry.placed ? 0 : 1;
        reportPages(result, m_quiet, m_verbose);
        if (m_verbose) {
            char time[32];
            std::snprintf(time, sizeof time, "%.3f s", seconds);
            // Standard output may be holding the image.
            std::ostream& summary = toStandardOutput ? std::cerr : std::cout;
            summary << "wrote " << (toStandardOutput ? "standard output" : writtenName(join.output, result)) << ": "
                    << result.entries.size() - (outcome.leftOut - unreadable) << " of " << result.entries.size()
                    << " entries placed, " << result.rowsWritten << " rows, " << result.bytesWritten << " bytes, "
                    << time << std::endl;
        }
        return outcome;
    }

    const quorvel::cli::Options& m_options;
    std::size_t m_allEntries;
    bool m_batch;
    bool m_quiet, m_verbose;
    ProgressBar m_bar;
    std::size_t m_done = 0; // entries of the joins before this one
    std::string m_prefix;   // "OUTPUT: " in a batch
};

int run(const quorvel::cli::Options& options)
{
    if (options.output == "-" && isatty(STDOUT_FILENO))
        return usageError("standard output is a terminal: redirect it to a file or a pipe to write the image there");

    const quorvel::cli::JoinPlan plan = quorvel::cli::planJoins(options);
    if (plan.status == 2)
        return usageError(plan.error);
    if (plan.status != 0) {
        std::cerr << kProgram << ": " << plan.error << "\n";
        return plan.status;
    }

    std::size_t allEntries = 0;
    for (const auto& join : plan.joins)
        allEntries += join.inputs.size();
    const bool batch = options.batch();
    JoinRunner runner(options, allEntries, batch);
    catchStopSignals();
    std::vector<JoinOutcome> outcomes;
    g_batch = batch;
    for (std::size_t j = 0; j < plan.joins.size(); ++j)
        outcomes.push_back(runner.run(plan.joins[j], j + 1, plan.joins.size()));
    runner.finish();
    if (!batch)
        return outcomes.front().written ? 0 : 1;

    // A long batch scrolls its lines away: what did not go well, once more at the end.
    int status = 0;
    for (std::size_t j = 0; j < outcomes.size(); ++j) {
        const JoinOutcome& o = outcomes[j];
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
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const quorvel::cli::ParseResult parsed = quorvel::cli::parseArguments(args);
    if (!parsed.ok())
        return usageError(parsed.error);

    if (parsed.options.help || parsed.options.version) {
        std::cout << (parsed.options.help ? quorvel::cli::helpText() : quorvel::cli::versionText());
        std::cout.flush();
        return std::cout ? 0 : 1;
    }

    std::ios::sync_with_stdio(false);
    const int status = run(parsed.options);
    // A stop signal that began its clean-up ends the process with its own status.
    quorvel::awaitStopSignal();
    return status;
}
