// The placement stage: a converted piece of a row put at its offset in a whole
// output row, on the layout's background.
#pragma once

#include "join/base/format.h"
#include "join/stages/stage.h"

#include <cstdint>
#include <vector>

namespace quorvel {

class PlaceStage final : public RowStage {
public:
    // `background`: one output row to start each row from; null to put the
    // piece on a row its writer has filled already (columns side by side).
    PlaceStage(const Format& piece, const Format& output, uint32_t x, const std::vector<uint8_t>* background);

    std::size_t outputBytes() const override { return m_bytes; }
    bool take(const uint8_t* row, RowOutput& out) override;

private:
    uint32_t m_pixels, m_x;
    unsigned m_bits;
    std::size_t m_bytes;
    const std::vector<uint8_t>* m_background;
};

} // namespace quorvel
