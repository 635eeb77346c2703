// How a stacked join stitches.
#include "join/stages/stitching.h"

namespace quorvel {

void Stitching::add(StageChain& stages, const PngHeader& shown, uint32_t x)
{
    // The shared stage starts over for this entry's height, width and x position.
    m_stage.begin(shown.height, shown.width, x);
    // The stage is added by reference, so it outlives the entry's chain and keeps rows from one
    // entry to the next.
    stages.add(m_stage);
}

bool Stitching::handOver(EntryRows& rows, const StageChain& stages, const Placement& place, const Format& output)
{
    // Handing over is only possible for a direct placement with no converting stage, whole bytes
    // per pixel on both sides, and entry rows at least as long as the output's.
    if (!place.direct || stages.converts() || output.bitsPerPixel() % 8 != 0 ||
        rows.format().bitsPerPixel() % 8 != 0 || rows.format().rowBytes < output.rowBytes)
        return false;
    std::shared_ptr<const uint8_t> held = rows.handOver(output.rowBytes);
    // The entry's rows may still refuse to be handed over; they then go through the chain.
    if (!held)
        return false;
    m_stage.adopt(std::move(held));
    return true;
}

void Stitching::record(std::size_t i, std::vector<EntryResult>& entries)
{
    using Kind = EntryResult::Stitch::Kind;
    const OverlapStep& step = m_stage.step();
    if (m_held) {
        // The rows this entry's end settled belonged to the entry held before, so they are counted
        // for it.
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
    // An entry that added nothing does not replace the held one, so later rows are still counted
    // for the entry before it.
    if (step.kind != OverlapStep::Kind::AddedNothing)
        m_held = i;
}

bool Stitching::finish(StackWriter& writer, std::vector<EntryResult>& entries)
{
    if (!m_stage.finish(writer) || !writer.flush())
        return false;
    // The rows settled by the stage's finish are the held entry's. Resetting leaves no held entry
    // for the next join.
    if (m_held)
        entries[*m_held].rows += m_stage.step().settled;
    m_held.reset();
    return true;
}

} // namespace quorvel
