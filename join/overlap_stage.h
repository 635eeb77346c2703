// Stitching screenshots taken while scrolling: takes each entry's rows in
// the output's format and writes them on with the rows it shares with the
// entry before left out, holding back only the last entry's rows.
#pragma once

#include "join/overlap_match.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvel {

// One entry in the output's format: `height` rows of the output's row length,
// the entry's own pixels `width` wide from pixel `x` on.
struct OverlapEntry {
    std::shared_ptr<const uint8_t> rows;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t x = 0;
};

// What became of an entry, against the one joined before it.
struct OverlapStep {
    enum class Kind {
        First,        // nothing before it
        Stitched,     // goes on from the one before, without what they share
        JoinedWhole,  // no overlap found, or another width: whole, after the gap
        AddedNothing, // its content lies within the one before: nothing of it is written
    };
    Kind kind = Kind::First;
    PairMatch match;          // against the one before, unless First
    std::string error;        // the rows could not go on (from the sink)
};

class OverlapStage {
public:
    // Takes rows in order, each call `count` whole rows of the output; returns
    // an empty string when fine, else why the rows could not be written.
    using Sink = std::function<std::string(const uint8_t* rows, std::size_t count)>;

    OverlapStage(const Format& output, Sink sink);
    OverlapStage(const OverlapStage&) = delete; // the held rows refer to its RowLook
    OverlapStage& operator=(const OverlapStage&) = delete;

    // Decides the entry against the last one joined, writes what of that one
    // is now settled and keeps this one in its place. With JoinedWhole, every
    // row before it has gone out, so a gap may follow before its rows come.
    OverlapStep add(OverlapEntry entry);

    // Writes the rows still held: the last entry's from where it went on.
    std::string finish();

    // Rows written so far, and at most the rows still to come of what is held.
    uint64_t rowsWritten() const { return m_written; }
    uint64_t rowsHeld() const { return m_held ? m_held->height() - m_from : 0; }

private:
    std::string writeHeld(uint32_t end);

    RowLook m_look;
    std::size_t m_rowBytes;
    Sink m_sink;
    std::optional<ShotRows> m_held; // the last entry joined
    uint32_t m_from = 0;            // its first row not yet in the output
    uint64_t m_written = 0;
};

} // namespace quorvel
