// Matching two screenshots taken while scrolling: the rows they share at the
// same place (a toolbar, a status bar) and the shift at which the second goes
// on from the first. Rows are compared in the output's format, by hash first.
#pragma once

#include "join/base/format.h"
#include "join/stages/plain_row.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvel {

// How rows of one output format are looked at: which of their bits are
// compared, and whether a row is plain.
class RowLook {
public:
    explicit RowLook(const Format& output);

    // The pixels compared of an entry `width` pixels wide placed at pixel `x`:
    // all of them under 40 columns, else all but max(8, width / 20) at either
    // side, where scroll bars and blinking marks live; never past the row.
    struct Span {
        uint32_t first = 0, end = 0;      // pixels
        std::size_t begin = 0, bytes = 0; // the bytes holding them
        uint8_t head = 0xff, tail = 0xff; // bits of the first and last of those bytes that count
    };
    Span span(uint32_t x, uint32_t width) const;

    // A plain row: within the span it is plain as pages take it, at 25
    // levels. Such rows match anywhere.
    bool plain(const uint8_t* row, const Span& span) const;

    uint64_t hash(const uint8_t* row, const Span& span) const;
    bool equal(const uint8_t* a, const uint8_t* b, const Span& span) const;

private:
    uint32_t m_width;
    unsigned m_bits;
    PlainRows m_plain;
};

// One shot: its rows in the output's format and a hash of each row's
// compared bits, taken once. Whether a row is plain is found when first asked.
// Rows already written may be let go: they are then compared by hash alone.
class ShotRows {
public:
    ShotRows(const RowLook& look, std::shared_ptr<const uint8_t> rows, std::size_t rowBytes, uint32_t height,
             uint32_t x, uint32_t width);

    uint32_t height() const { return m_height; }
    uint32_t width() const { return m_width; }
    // Row y, one of those still held (from first() on).
    const uint8_t* row(uint32_t y) const { return m_rows.get() + std::size_t(y - m_first) * m_rowBytes; }
    uint32_t first() const { return m_first; }
    // Lets the rows before y go, keeping their hashes.
    void dropBefore(uint32_t y);
    uint64_t hash(uint32_t y) const { return m_hashes[y]; }
    // Row y of this shot and row oy of `other`, of the same width: hash, then
    // bytes where both are held.
    bool equal(uint32_t y, const ShotRows& other, uint32_t oy) const;
    bool plain(uint32_t y) const;

private:
    const RowLook& m_look;
    std::shared_ptr<const uint8_t> m_rows; // from row m_first on
    uint32_t m_first = 0;
    std::size_t m_rowBytes;
    uint32_t m_height, m_width;
    RowLook::Span m_span;
    std::vector<uint64_t> m_hashes;
    mutable std::vector<int8_t> m_plain; // -1 not yet known
};

// What a pair of shots A (joined before) and B have in common.
struct PairMatch {
    bool sameWidth = false;
    uint32_t header = 0, footer = 0; // rows equal at the same place at the top and the bottom
    bool found = false;
    uint32_t shift = 0;  // B's content goes on from A's content row `shift`
    uint32_t shared = 0; // content rows of B that A's content holds
    bool addsNothing = false; // B's content lies wholly within A's
    // Another shift fits as well (a page that repeats itself): B is joined
    // whole, as when none fits, since either could be the true one.
    bool ambiguous = false;
};

// At least this many rows shared, and this many of them neither plain nor
// like the row above, prove an overlap.
constexpr uint32_t kMinSharedRows = 8;

// Decides a pair: found only when exactly one shift fits. A's rows before
// `aWritten` are in the output already, so the footer never reaches into them.
PairMatch matchPair(const ShotRows& a, const ShotRows& b, uint32_t aWritten = 0);

} // namespace quorvel
