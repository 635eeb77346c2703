// Stitching screenshots taken while scrolling: the last stage of each stacked
// entry, holding its rows in the output's format until the next entry shows
// what the two share, so that shared rows and bars are written once; and
// which entry the rows it settles belong to.
#pragma once

#include "join/join.h"
#include "join/stages/overlap_match.h"
#include "join/stages/stage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

// What became of an entry, against the last one joined before it.
struct OverlapStep {
    enum class Kind {
        First,        // nothing before it
        Stitched,     // goes on from the one before, without what they share
        JoinedWhole,  // no overlap found, or another width: whole, after the gap
        Ambiguous,    // more than one shift fits: whole, after the gap
        AddedNothing, // its content lies within the one before: none of it is written
    };
    Kind kind = Kind::First;
    PairMatch match;      // against the one before, unless First
    uint32_t settled = 0; // rows of the one before given at this entry's end, gap rows not counted
};

// Made once for a join and added to every entry's chain after its placement,
// so that it sees whole output rows. Rows it holds after the last entry go
// out with finish().
class OverlapStage final : public RowStage {
public:
    // `gap` rows of `background` stand between entries joined whole.
    OverlapStage(const Format& output, uint32_t gap, const std::vector<uint8_t>& background);
    OverlapStage(const OverlapStage&) = delete; // the held rows refer to its RowLook
    OverlapStage& operator=(const OverlapStage&) = delete;

    // Before each entry's rows: its height, its own width and where it sits.
    void begin(uint32_t height, uint32_t width, uint32_t x);
    // In place of its rows one by one: all of them, already whole output rows.
    void adopt(std::shared_ptr<const uint8_t> rows);

    std::size_t outputBytes() const override { return m_rowBytes; }
    bool take(const uint8_t* row, RowOutput& out) override;
    // Decides the entry against the last one joined and gives what of that
    // one is now settled (and, when it is joined whole, the gap).
    bool end(RowOutput& out) override;
    // Gives the rows still held: the last entry's from where it went on.
    bool finish(RowOutput& out);

    const OverlapStep& step() const { return m_step; }
    // Rows held that may still be written.
    uint64_t rowsHeld() const { return m_held ? m_held->height() - m_from : 0; }

private:
    bool giveHeld(uint32_t end, RowOutput& out);
    bool giveGap(RowOutput& out);

    RowLook m_look;
    std::size_t m_rowBytes;
    uint32_t m_gap;
    const std::vector<uint8_t>& m_background;
    // The entry coming in: rows taken are copied to m_fill.
    std::shared_ptr<const uint8_t> m_rows;
    uint8_t* m_fill = nullptr;
    uint32_t m_height = 0, m_width = 0, m_x = 0, m_taken = 0;
    // The last entry joined, and its first row not yet in the output.
    std::optional<ShotRows> m_held;
    uint32_t m_from = 0;
    OverlapStep m_step;
};

// A stacked join that stitches: the stage every entry's route ends with, and
// the entry whose rows it holds, to which the rows it settles later belong.
class Stitching {
public:
    Stitching(const Format& output, const Layout& layout, const std::vector<uint8_t>& background)
        : m_stage(output, layout.gap, background)
    {
    }

    OverlapStage& stage() { return m_stage; }
    // After entry i's end: the rows given then were the held entry's.
    void record(std::size_t i, std::vector<EntryResult>& entries);
    // After the last entry: the rows still held go out.
    bool finish(RowOutput& out, std::vector<EntryResult>& entries);
    // Rows held that may still be written.
    uint64_t rowsHeld() const { return m_stage.rowsHeld(); }

private:
    OverlapStage m_stage;
    std::optional<std::size_t> m_held; // the entry whose rows the stage holds
};

} // namespace quorvel
