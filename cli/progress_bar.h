// The progress bar quorvel-join draws on standard error while it joins.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace quorvel::cli {

// Whether a progress bar stands on the last line of standard error: the
// stop-signal handler reads it to start its words on a line of their own.
extern volatile sig_atomic_t g_barShown;

// Drawn on standard error only when it is a terminal, and only once the join
// has run for a second, so quick joins and redirected runs stay clean.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled);

    // With several joins: which join, and the entry within it, after the counts.
    void label(std::string text) { m_label = std::move(text); }

    void update(std::size_t done, std::size_t total);

    // Wipes the bar so that later messages start on a clean line; a later
    // update draws it again.
    void finish();

private:
    using Clock = std::chrono::steady_clock;

    void draw(std::size_t done, std::size_t total);

    bool m_enabled;
    std::string m_label;
    bool m_shown = false;
    std::size_t m_drawnWidth = 0;
    Clock::time_point m_start;
    Clock::time_point m_lastDraw;
};

} // namespace quorvel::cli
