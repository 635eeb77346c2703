// Runs one planned join of quorvel-join and puts its outcome in lines: the
// entries left out, the stitches, the pages and the summary.
#include "cli/join_runner.h"

#include "cli/outcome_text.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>

namespace quorvel::cli {

namespace {

using Clock = std::chrono::steady_clock;

std::string formatText(const PngHeader& h)
{
    // PNG colour types 0, 2, 3 and 4 are named; any other value is called RGBA, so type 6 at depth
    // 16 gives "16-bit RGBA".
    const char* kind = h.colourType == 0   ? "grey"
                       : h.colourType == 2 ? "RGB"
                       : h.colourType == 3 ? "palette"
                       : h.colourType == 4 ? "grey+alpha"
                                           : "RGBA";
    return std::to_string(h.bitDepth) + "-bit " + kind;
}

std::string conversionText(const PngHeader& from, const PngHeader& to)
{
    const std::string text = "converted from " + formatText(from) + " to " + formatText(to);
    // Equal texts mean depth and colour type already matched, so the conversion could only have
    // concerned the palette or the transparent colour.
    if (formatText(from) == formatText(to))
        return text + " with another palette or transparent colour";
    return text;
}

// Pages: one line each with -v, and those an earlier run left, unless quiet.
void reportPages(const JoinResult& result, bool quiet, bool verbose)
{
    if (verbose)
        for (const auto& page : result.pages)
            std::cout << "page " << page.path << ": " << page.rows << " rows, "
                      << (page.cut == PageCut::Plain       ? "ends on a plain row"
                          : page.cut == PageCut::LeastBusy ? "ends on the least busy row"
                          : page.cut == PageCut::Hard      ? "hard cut"
                                                           : "last page")
                      << "\n";
    // Files left by an earlier run go to standard error unless quiet, with or without -v.
    if (!quiet)
        for (const auto& path : result.leftFromEarlier)
            std::cerr << kProgram << ": " << path << ": left from an earlier run\n";
}

// What the summary line says was written: the output, or its pages.
std::string writtenName(const std::string& output, const JoinResult& result)
{
    // Without pages the join wrote one file; with three pages the text reads "3 pages ch-001.png
    // to ch-003.png".
    if (result.pages.empty())
        return output;
    if (result.pages.size() == 1)
        return "1 page " + result.pages.front().path;
    return std::to_string(result.pages.size()) + " pages " + result.pages.front().path + " to " +
           result.pages.back().path;
}

} // namespace

// The bar is only active when not quiet and standard error is a terminal.
JoinRunner::JoinRunner(const Options& options, std::size_t allEntries, bool batch)
    : m_options(options), m_allEntries(allEntries), m_batch(batch), m_quiet(options.verbosity == Verbosity::Quiet),
      m_verbose(options.verbosity == Verbosity::Verbose), m_bar(!m_quiet && isatty(STDERR_FILENO))
{
}

JoinOutcome JoinRunner::run(const PlannedJoin& join, std::size_t number, std::size_t joins)
{
    // Set anew for every join, so each line note() starts names the join it belongs to.
    m_prefix = m_batch ? join.output + ": " : "";
    JoinOutcome outcome;
    // Folders that could not be read count as left out from the start; reportWritten later adds
    // the entries the engine did not place.
    outcome.leftOut = join.unreadable.size();
    if (m_verbose)
        for (const auto& entry : join.skipped)
            note() << entry.path << ": skipped: " << englishText(entry.why) << "\n";
    if (!m_quiet)
        for (const auto& entry : join.unreadable)
            note() << entry.path << ": " << englishText(entry.why) << "\n";
    outcome.failure = join.failure;
    // With --strict, a file lost from a folder's listing fails the join before the engine runs, so
    // nothing is written.
    if (outcome.failure.empty() && m_options.strict && !join.unreadable.empty())
        outcome.failure = "an input was left out";
    if (outcome.failure.empty())
        outcome = joinFiles(join, number, joins, outcome.leftOut);
    // m_done advances by this join's inputs even when it failed, so the next join's progress
    // starts at the right place in allEntries.
    m_done += join.inputs.size();
    if (!outcome.written) {
        m_bar.finish();
        note() << "nothing written: " << outcome.failure << "\n";
    }
    return outcome;
}

std::ostream& JoinRunner::note()
{
    // Every line of a join goes through here, so the bar is finished before any text reaches
    // standard error.
    m_bar.finish();
    return std::cerr << kProgram << ": " << m_prefix;
}

void JoinRunner::reportEntry(const EntryResult& entry)
{
    const bool leftOut = !entry.placed && !m_quiet;
    const bool warn = m_verbose && !entry.warnings.empty();
    if (leftOut)
        note() << entry.path << ": " << leftOutReason(entry) << "\n";
    if (warn)
        for (const auto& warning : entry.warnings)
            note() << entry.path << ": warning: " << warning << "\n";
}

// With --overlap: the pairs not stitched, and with -v every pair.
void JoinRunner::reportStitch(const EntryResult& entry, const std::vector<std::string>& inputs)
{
    using Kind = EntryResult::Stitch::Kind;
    const EntryResult::Stitch& s = entry.stitch;
    // A pair joined whole or an ambiguous pair is reported without -v, since neither was stitched;
    // the other kinds need -v, and quiet hides all of them.
    const bool whole = s.kind == Kind::JoinedWhole || s.kind == Kind::Ambiguous;
    if (s.kind == Kind::None || m_quiet || (!whole && !m_verbose))
        return;
    // s.previous is an index into the join's inputs.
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

JoinOptions JoinRunner::joinOptions(const PlannedJoin& join, std::vector<bool>& reported, std::size_t number,
                                    std::size_t joins)
{
    const Options& options = m_options;
    JoinOptions joinOptions = engineOptions(options);
    // The callback holds `reported` by reference, so it must not run after joinFiles returns;
    // marking an index keeps joinFiles from reporting that entry a second time.
    joinOptions.entryDone = [this, &reported, &join](std::size_t index, const EntryResult& entry) {
        reported[index] = true;
        reportEntry(entry);
        reportStitch(entry, join.inputs);
    };
    joinOptions.progress = [this, number, joins](std::size_t done, std::size_t total) {
        if (m_batch)
            m_bar.label("join " + std::to_string(number) + "/" + std::to_string(joins) + ": " +
                        std::to_string(done) + "/" + std::to_string(total));
        // The bar counts across the whole batch: after 40 entries of earlier joins and 5 of this
        // one, it shows 45 of allEntries.
        m_bar.update(m_done + done, m_allEntries);
    };
    return joinOptions;
}

JoinOutcome JoinRunner::joinFiles(const PlannedJoin& join, std::size_t number, std::size_t joins,
                                  std::size_t unreadable)
{
    JoinOutcome outcome;
    const bool toStandardOutput = m_options.output == "-";
    std::vector<bool> reported(join.inputs.size());
    const JoinOptions options = joinOptions(join, reported, number, joins);
    const auto start = Clock::now();
    JoinResult result;
    try {
        // Any exception from the engine becomes this join's failure, and the rest of the batch
        // still runs.
        result = joinPngs(join.inputs, toStandardOutput ? "standard output" : join.output, options);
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
        // reported has one slot per input, and an index is true once entryDone has already printed
        // that entry.
        if (!reported[i] && !entry.reason.empty() && namedAsLeftOut(entry))
            reportEntry(entry);
    }
    if (!result.written()) {
        outcome.failure = nothingWrittenReason(result);
        return outcome;
    }
    reportWritten(join, result, seconds, outcome, unreadable);
    return outcome;
}

// A written join: its format, carried entries, scaled and converted entries
// and pages, and the summary line.
void JoinRunner::reportWritten(const PlannedJoin& join, const JoinResult& result, double seconds,
                               JoinOutcome& outcome, std::size_t unreadable)
{
    const bool toStandardOutput = m_options.output == "-";
    // The output's format is known once the join is done.
    if (m_verbose) {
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
    outcome.written = true;
    // Left out is the unreadable folders plus every unplaced entry: 2 unreadable and 1 of 10
    // unplaced give 3.
    outcome.leftOut = unreadable;
    for (const auto& entry : result.entries)
        outcome.leftOut += entry.placed ? 0 : 1;
    reportPages(result, m_quiet, m_verbose);
    if (m_verbose) {
        char time[32];
        // The time is shown with three decimals, as in "1.234 s".
        std::snprintf(time, sizeof time, "%.3f s", seconds);
        // Standard output may be holding the image.
        std::ostream& summary = toStandardOutput ? std::cerr : std::cout;
        summary << "wrote " << (toStandardOutput ? "standard output" : writtenName(join.output, result)) << ": "
                << result.entries.size() - (outcome.leftOut - unreadable) << " of " << result.entries.size()
                << " entries placed, " << result.rowsWritten << " rows, " << result.bytesWritten << " bytes, "
                << time << std::endl;
    }
}

} // namespace quorvel::cli
