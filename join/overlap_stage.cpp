/*
 * Compares each entry with the one held before it, sends the settled rows to the sink, and holds
 * only the newest entry, with m_from marking its first row not yet written. add must be called in
 * order, then finish once for the last rows.
 */
#include "join/overlap_stage.h"

namespace quorvel {

OverlapStage::OverlapStage(const Format& output, Sink sink)
    : m_look(output), m_rowBytes(output.rowBytes), m_sink(std::move(sink))
{
}

// Sends rows m_from to `end` in one sink call and moves m_from there; the rows count as written
// even if the sink returns an error.
std::string OverlapStage::writeHeld(uint32_t end)
{
    if (!m_held || end <= m_from)
        return {};
    const uint32_t count = end - m_from;
    std::string error = m_sink(m_held->row(m_from), count);
    m_from = end;
    m_written += count;
    return error;
}

OverlapStep OverlapStage::add(OverlapEntry entry)
{
    OverlapStep step;
    ShotRows shot(m_look, std::move(entry.rows), m_rowBytes, entry.height, entry.x, entry.width);
    if (!m_held) {
        m_held.emplace(std::move(shot));
        m_from = 0;
        return step;
    }
    step.match = matchPair(*m_held, shot, m_from);
    const PairMatch& m = step.match;
    // The held entry and m_from stay, so the next entry is compared with it.
    if (m.found && m.addsNothing) {
        step.kind = OverlapStep::Kind::AddedNothing;
        return step;
    }
    if (m.found) {
        // The one before ends with its content; this one goes on after the
        // rows they share, its footer held back with the rest of it.
        step.kind = OverlapStep::Kind::Stitched;
        step.error = writeHeld(m_held->height() - m.footer);
        m_held.reset();
        m_held.emplace(std::move(shot));
        // Example: header 40 and shared 300 skip the new entry's first 340 rows.
        m_from = m.header + m.shared;
        return step;
    }
    step.kind = OverlapStep::Kind::JoinedWhole;
    step.error = writeHeld(m_held->height());
    m_held.reset();
    m_held.emplace(std::move(shot));
    m_from = 0;
    return step;
}

std::string OverlapStage::finish()
{
    std::string error = m_held ? writeHeld(m_held->height()) : std::string();
    m_held.reset();
    return error;
}

} // namespace quorvel
