// The placement stage.
#include "join/stages/place_stage.h"

#include "join/plan/layout.h"

#include <cstring>

namespace quorvel {

PlaceStage::PlaceStage(const Format& piece, const Format& output, uint32_t x, const std::vector<uint8_t>* background)
    : m_pixels(piece.width), m_x(x), m_bits(output.bitsPerPixel()), m_bytes(output.rowBytes), m_background(background)
{
}

// Each output row starts from the background when one is given, or else keeps what the writer put
// there. The piece's pixels are then laid over it from pixel m_x.
bool PlaceStage::take(const uint8_t* row, RowOutput& out)
{
    uint8_t* to = out.room();
    if (m_background)
        std::memcpy(to, m_background->data(), m_bytes);
    putPixels(row, m_pixels, m_bits, to, m_x);
    return out.give();
}

} // namespace quorvel
