// quorvel-join: the join engine behind "Do It", for scripts and batch jobs.
#include "cli/options.h"
#include "cli/outcome_text.h"
#include "join/join.h"
#include "join/output_file.h"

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
        const std::string counts = std::to_string(done) + "/" + std::to_string(total);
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
    bool m_shown = false;
    std::size_t m_drawnWidth = 0;
    Clock::time_point m_start;
    Clock::time_point m_lastDraw;
};

std::atomic_flag g_ending = ATOMIC_FLAG_INIT;

// Ends the program at once, even while it waits for an input, once the
// temporary file is gone; only a complete image being put in place finishes
// first. Async-signal-safe throughout.
void onStopSignal(int signo)
{
    const int savedErrno = errno;
    const quorvel::SignalCleanup state = quorvel::cleanUpForSignal(signo);
    if (state == quorvel::SignalCleanup::Busy) {
        errno = savedErrno;
        return;
    }
    if (!g_ending.test_and_set()) {
        static const char kNothing[] = "quorvel-join: interrupted: nothing written\n";
        static const char kAfter[] = "quorvel-join: interrupted after writing the output\n";
        if (g_barShown)
            (void)!write(STDERR_FILENO, "\n", 1);
        if (state == quorvel::SignalCleanup::Written)
            (void)!write(STDERR_FILENO, kAfter, sizeof kAfter - 1);
        else
            (void)!write(STDERR_FILENO, kNothing, sizeof kNothing - 1);
    }
    // Die of the same signal, so the caller sees how the run ended; it
    // arrives as soon as this handler returns.
    signal(signo, SIG_DFL);
    raise(signo);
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

// Expands the inputs in command-line order; false (with a message printed)
// when a list cannot be read.
bool gatherInputs(const quorvel::cli::Options& options, std::vector<std::string>& inputs)
{
    for (const auto& source : options.sources) {
        if (source.kind == quorvel::cli::InputSource::Kind::Path) {
            inputs.push_back(source.value);
            continue;
        }
        if (source.value == "-") {
            errno = 0;
            quorvel::cli::readPathList(std::cin, options.nulSeparated, inputs);
            if (std::cin.bad()) {
                std::cerr << kProgram << ": cannot read the list from standard input"
                          << (errno ? std::string(": ") + std::strerror(errno) : std::string()) << "\n";
                return false;
            }
            continue;
        }
        std::ifstream list(source.value, std::ios::binary);
        if (!list) {
            std::cerr << kProgram << ": cannot read list '" << source.value
                      << "': " << std::strerror(errno) << "\n";
            return false;
        }
        errno = 0;
        quorvel::cli::readPathList(list, options.nulSeparated, inputs);
        if (list.bad()) {
            std::cerr << kProgram << ": cannot read list '" << source.value << "'"
                      << (errno ? std::string(": ") + std::strerror(errno) : std::string()) << "\n";
            return false;
        }
    }
    return true;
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
                      << (page.cut == quorvel::PageCut::Plain  ? "ends on a plain row"
                          : page.cut == quorvel::PageCut::Hard ? "hard cut"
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

int run(const quorvel::cli::Options& options)
{
    const bool toStandardOutput = options.output == "-";
    if (toStandardOutput && isatty(STDOUT_FILENO))
        return usageError("standard output is a terminal: redirect it to a file or a pipe to write the image there");

    std::vector<std::string> inputs;
    if (!gatherInputs(options, inputs))
        return 1;
    if (inputs.empty()) {
        std::cerr << kProgram << ": nothing written: the lists name no input\n";
        return 1;
    }

    const bool quiet = options.verbosity == Verbosity::Quiet;
    const bool verbose = options.verbosity == Verbosity::Verbose;
    ProgressBar bar(!quiet && isatty(STDERR_FILENO));
    std::vector<bool> reported(inputs.size());
    auto report = [&](std::size_t index, const quorvel::EntryResult& entry) {
        reported[index] = true;
        const bool leftOut = !entry.placed && !quiet;
        const bool warn = verbose && !entry.warnings.empty();
        if (!leftOut && !warn)
            return;
        bar.finish();
        if (leftOut)
            std::cerr << kProgram << ": " << entry.path << ": " << quorvel::cli::leftOutReason(entry) << "\n";
        if (warn)
            for (const auto& warning : entry.warnings)
                std::cerr << kProgram << ": " << entry.path << ": warning: " << warning << "\n";
    };
    // With --overlap: the pairs not stitched, and with -v every pair.
    auto reportStitch = [&](const quorvel::EntryResult& entry) {
        using Kind = quorvel::EntryResult::Stitch::Kind;
        const quorvel::EntryResult::Stitch& s = entry.stitch;
        if (s.kind == Kind::None || quiet || (s.kind != Kind::JoinedWhole && !verbose))
            return;
        bar.finish();
        const std::string& previous = inputs[s.previous];
        std::cerr << kProgram << ": " << entry.path << ": ";
        if (s.kind == Kind::JoinedWhole)
            std::cerr << "no overlap with " << previous << " found, joined whole\n";
        else if (s.kind == Kind::AddedNothing)
            std::cerr << "adds nothing to " << previous << "\n";
        else
            std::cerr << "stitched to " << previous << ": " << s.shared << " rows shared, header " << s.header
                      << " rows, footer " << s.footer << " rows\n";
    };

    quorvel::JoinOptions joinOptions;
    joinOptions.threads = options.threads;
    joinOptions.raw = options.raw;
    joinOptions.strict = options.strict;
    joinOptions.recompress = options.recompress;
    joinOptions.layout = options.layout;
    joinOptions.pageRows = options.pageRows;
    joinOptions.cutExact = options.cutExact;
    joinOptions.cutTolerance = options.cutTolerance;
    joinOptions.layout.scale = options.layout.across ? options.height : options.width;
    joinOptions.format = options.format;
    joinOptions.overlap = options.overlap;
    joinOptions.entryDone = [&](std::size_t index, const quorvel::EntryResult& entry) {
        report(index, entry);
        reportStitch(entry);
    };
    joinOptions.progress = [&bar](std::size_t done, std::size_t total) { bar.update(done, total); };
    if (toStandardOutput)
        joinOptions.outputFd = STDOUT_FILENO;
    catchStopSignals();

    const auto start = Clock::now();
    quorvel::JoinResult result;
    try {
        result = quorvel::joinPngs(inputs, toStandardOutput ? "standard output" : options.output, joinOptions);
    } catch (const std::exception& e) {
        bar.finish();
        std::cerr << kProgram << ": nothing written: " << e.what() << "\n";
        return 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bar.finish();

    // The entry a join stopped at has its reason too; those it never read
    // ("not read: ...") need no line of their own.
    for (std::size_t i = 0; i < result.entries.size(); ++i) {
        const auto& entry = result.entries[i];
        if (!reported[i] && !entry.reason.empty() && quorvel::cli::namedAsLeftOut(entry))
            report(i, entry);
    }
    // The output's format is known once the join is done.
    if (verbose && result.written()) {
        std::cerr << kProgram << ": output format: " << formatText(result.header) << "\n";
        std::cerr << kProgram << ": " << result.entriesCarried << (result.entriesCarried == 1 ? " entry" : " entries")
                  << " carried over, " << result.bytesCarried << " compressed bytes copied\n";
    }
    if (verbose && result.written())
        for (const auto& entry : result.entries) {
            if (entry.placed && entry.scaled)
                std::cerr << kProgram << ": " << entry.path << ": scaled from " << entry.format.width << "x"
                          << entry.format.height << " to " << entry.scaledWidth << "x" << entry.scaledHeight << "\n";
            if (entry.placed && entry.converted)
                std::cerr << kProgram << ": " << entry.path << ": " << conversionText(entry.format, result.header)
                          << "\n";
        }

    if (!result.written()) {
        std::cerr << kProgram << ": nothing written: " << quorvel::cli::nothingWrittenReason(result) << "\n";
        return 1;
    }

    reportPages(result, quiet, verbose);
    if (verbose) {
        std::size_t placed = 0;
        for (const auto& entry : result.entries)
            placed += entry.placed ? 1 : 0;
        char time[32];
        std::snprintf(time, sizeof time, "%.3f s", seconds);
        // Standard output may be holding the image.
        std::ostream& summary = toStandardOutput ? std::cerr : std::cout;
        summary << "wrote " << (toStandardOutput ? "standard output" : writtenName(options.output, result)) << ": "
                << placed << " of "
                << result.entries.size() << " entries placed, " << result.rowsWritten << " rows, "
                << result.bytesWritten << " bytes, " << time << std::endl;
    }
    return 0;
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
    return run(parsed.options);
}
