// The stitching stage, and whose rows it settles.
#include "join/stages/overlap_stage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvel {

// The background is kept by reference, so the vector must outlive the stage and hold at least one
// output row, since giveGap copies rowBytes bytes from it for each gap row.
OverlapStage::OverlapStage(const Format& output, uint32_t gap, const std::vector<uint8_t>& background)
    : m_look(output), m_rowBytes(output.rowBytes), m_gap(gap), m_background(background)
{
}

void OverlapStage::begin(uint32_t height, uint32_t width, uint32_t x)
{
    // Not cleared: a row's pages are touched only as it comes.
    auto* fill = static_cast<uint8_t*>(std::malloc(std::max<std::size_t>(1, std::size_t(height) * m_rowBytes)));
    if (!fill)
        throw std::bad_alloc();
    // The block came from malloc, so it is freed with free; the ShotRows made at end() takes this
    // pointer over and keeps it while the entry is held.
    m_rows = std::shared_ptr<const uint8_t>(fill, [](const uint8_t* p) { std::free(const_cast<uint8_t*>(p)); });
    // The writable alias that take() copies into; m_rows is the same block seen read-only.
    m_fill = fill;
    m_height = height;
    m_width = width;
    m_x = x;
    m_taken = 0;
}

void OverlapStage::adopt(std::shared_ptr<const uint8_t> rows)
{
    // Rows handed over whole count as all taken, and with m_fill null any row still given to
    // take() is ignored.
    m_rows = std::move(rows);
    m_fill = nullptr;
    m_taken = m_height;
}

bool OverlapStage::take(const uint8_t* row, RowOutput&)
{
    // Rows past the announced height, or after adopt(), are dropped, yet true is returned so the
    // chain goes on.
    if (m_fill && m_taken < m_height)
        std::memcpy(m_fill + std::size_t(m_taken++) * m_rowBytes, row, m_rowBytes);
    return true;
}

bool OverlapStage::giveHeld(uint32_t end, RowOutput& out)
{
    // When the writer refuses a row this returns before advancing, so m_from and settled count
    // only rows actually given.
    for (; m_from < end; ++m_from, ++m_step.settled) {
        std::memcpy(out.room(), m_held->row(m_from), m_rowBytes);
        if (!out.give())
            return false;
    }
    return true;
}

bool OverlapStage::giveGap(RowOutput& out)
{
    // Gap rows are given straight to the writer and never added to m_step.settled.
    for (uint32_t g = 0; g < m_gap; ++g) {
        std::memcpy(out.room(), m_background.data(), m_rowBytes);
        if (!out.give())
            return false;
    }
    return true;
}

bool OverlapStage::end(RowOutput& out)
{
    // Reset first, so step() describes this entry alone, First when nothing is held yet.
    m_step = {};
    // The shot is as tall as the rows actually received (m_taken), which may be fewer than begin()
    // announced.
    ShotRows shot(m_look, std::move(m_rows), m_rowBytes, m_taken, m_x, m_width);
    m_fill = nullptr;
    if (!m_held) {
        m_held.emplace(std::move(shot));
        m_from = 0;
        return true;
    }
    // m_from marks the held shot's rows already written, so its footer is never taken from them.
    m_step.match = matchPair(*m_held, shot, m_from);
    const PairMatch& m = m_step.match;
    // The new shot is dropped when this returns, and the held one keeps its place and m_from.
    if (m.found && m.addsNothing) {
        m_step.kind = OverlapStep::Kind::AddedNothing;
        return true;
    }
    m_step.kind = m.found       ? OverlapStep::Kind::Stitched
                  : m.ambiguous ? OverlapStep::Kind::Ambiguous
                                : OverlapStep::Kind::JoinedWhole;
    // Stitched, the one before ends with its content and this one goes on
    // after the rows they share, its footer held back with the rest of it.
    // Joined whole, the one before keeps its footer and a gap follows.
    if (!giveHeld(m.found ? m_held->height() - m.footer : m_held->height(), out))
        return false;
    if (!m.found && !giveGap(out))
        return false;
    m_held.reset();
    m_held.emplace(std::move(shot));
    // B's header rows and shared rows are in the output already through A: with header 3 and
    // shared 40, B goes on from its row 43.
    m_from = m.found ? m.header + m.shared : 0;
    // What it shares with the one before is written: only hashes are kept of it.
    m_held->dropBefore(m_from);
    return true;
}

bool OverlapStage::finish(RowOutput& out)
{
    m_step = {};
    // With nothing held, nothing is given and the call succeeds.
    const bool given = !m_held || giveHeld(m_held->height(), out);
    m_held.reset();
    return given;
}

void Stitching::record(std::size_t i, std::vector<EntryResult>& entries)
{
    using Kind = EntryResult::Stitch::Kind;
    const OverlapStep& step = m_stage.step();
    if (m_held) {
        entries[*m_held].rows += step.settled;
        EntryResult::Stitch& s = entries[i].stitch;
        s.kind = step.kind == OverlapStep::Kind::Stitched       ? Kind::Stitched
                 : step.kind == OverlapStep::Kind::AddedNothing ? Kind::AddedNothing
                 : step.kind == OverlapStep::Kind::Ambiguous    ? Kind::Ambiguous
                                                                : Kind::JoinedWhole;
        s.previous = *m_held;
        s.shared = step.match.shared;
        s.header = step.match.header;
        s.footer = step.match.footer;
    }
    // An entry that adds nothing never becomes the held one, so later settled rows still go to the
    // entry before it.
    if (step.kind != OverlapStep::Kind::AddedNothing)
        m_held = i;
}

bool Stitching::finish(RowOutput& out, std::vector<EntryResult>& entries)
{
    if (!m_stage.finish(out))
        return false;
    // The stage's finish() resets its step and then counts each row it gives, so settled here is
    // only what finish wrote.
    if (m_held)
        entries[*m_held].rows += m_stage.step().settled;
    m_held.reset();
    return true;
}

} // namespace quorvel
