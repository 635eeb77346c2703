// Draws quorvel-join's progress bar on standard error and wipes it again.
#include "cli/progress_bar.h"

#include "cli/options.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace quorvel::cli {

// Set when a bar is drawn and cleared when it is wiped, for the stop-signal handler to read.
volatile sig_atomic_t g_barShown = 0;

ProgressBar::ProgressBar(bool enabled) : m_enabled(enabled), m_start(Clock::now()) {}

void ProgressBar::update(std::size_t done, std::size_t total)
{
    if (!m_enabled || total == 0)
        return;
    const auto now = Clock::now();
    // Nothing shows in the first second, so quick joins leave standard error untouched.
    if (!m_shown && now - m_start < std::chrono::seconds(1))
        return;
    // Redraws at most every 100 ms, except once done reaches total, so the last count is not
    // skipped.
    if (m_shown && done < total && now - m_lastDraw < std::chrono::milliseconds(100))
        return;
    m_lastDraw = now;
    draw(done > total ? total : done, total);
}

void ProgressBar::finish()
{
    if (!m_shown)
        return;
    // Spaces over the drawn width, then a return to column 0.
    const std::string blank = "\r" + std::string(m_drawnWidth, ' ') + "\r";
    std::fwrite(blank.data(), 1, blank.size(), stderr);
    std::fflush(stderr);
    m_shown = false;
    g_barShown = 0;
}

void ProgressBar::draw(std::size_t done, std::size_t total)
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
    // Worked: 80 columns and counts "5/20" give fixed 12+2+7+4+1=26, a bar of 54 capped at 40;
    // when fewer than 10 columns are left, the bar is 10 anyway.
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
    // The leading carriage return takes no column, so finish blanks only what shows.
    m_drawnWidth = line.size() - 1;
    m_shown = true;
    g_barShown = 1;
}

} // namespace quorvel::cli
