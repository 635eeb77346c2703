/*
 * Draws the expected canvas for a join. The canvas size comes from the layout's direction and size
 * rule, and the canvas is filled with the background as it looks under the output's format. Each
 * entry's rows are then converted by expectedRow and copied in at a running position, with an
 * alignment offset across the other axis.
 */
#include "tests/support/layout_reference.h"

#include <algorithm>

namespace quorvel::test {

namespace {

// This keeps the output's colour type, depth, palette and key but with a new width, so conversions
// of w pixels read exactly w pixels.
Image narrowed(const Image& format, uint32_t width)
{
    Image f = format;
    f.header.width = width;
    f.rows.clear();
    return f;
}

// The layout's background as the output shows it: one 16-bit RGBA pixel put
// through the reference conversion, or the output's zero sample.
std::vector<uint16_t> backgroundPixel(const Image& output, const Layout& layout)
{
    const Image one = narrowed(output, 1);
    // Eight zero bytes cover one pixel of any format up to 16-bit RGBA, which gives the output's
    // zero sample.
    if (!layout.hasBackground)
        return toRgba16(std::vector<uint8_t>(8, 0).data(), one);
    Image colour;
    // The colour becomes a 1x1 16-bit RGBA image whose channels are stored big-endian, and it is
    // then converted into the output's format like any entry.
    colour.header = PngHeader{1, 1, 16, 6, 0};
    std::vector<uint8_t> row;
    for (uint16_t v : layout.background) {
        row.push_back(uint8_t(v >> 8));
        row.push_back(uint8_t(v));
    }
    return expectedRow(row.data(), colour, one);
}

uint32_t offset(uint32_t room, uint32_t size, Layout::Align align)
{
    // Pieces that fill or overflow the room start at 0. Centre floors half the spare room: room 10
    // and size 3 give 3. Any other alignment gives room - size, which is 7 here.
    if (size >= room || align == Layout::Align::Start)
        return 0;
    return align == Layout::Align::Centre ? (room - size) / 2 : room - size;
}

} // namespace

Canvas composeReference(const std::vector<Image>& placed, const Image& output, const Layout& layout)
{
    Canvas canvas;
    const bool max = layout.size == Layout::Size::Max;
    // There is one gap between each pair of entries. Across, widths 3 and 5 with gap 2 make a
    // canvas 10 wide.
    const uint32_t gaps = layout.gap * uint32_t(placed.size() - 1);
    if (layout.across) {
        canvas.height = max ? 0 : output.header.height; // the tallest placed one
        canvas.width = gaps;
        for (const Image& e : placed) {
            canvas.width += e.header.width;
            if (max)
                canvas.height = std::max(canvas.height, e.header.height);
        }
    } else {
        canvas.width = output.header.width;
        canvas.height = gaps;
        for (const Image& e : placed) {
            canvas.height += e.header.height;
            if (max)
                canvas.width = std::max(canvas.width, e.header.width);
        }
    }
    const std::vector<uint16_t> background = backgroundPixel(output, layout);
    canvas.pixels.resize(std::size_t(canvas.width) * canvas.height * 4);
    for (std::size_t i = 0; i < canvas.pixels.size(); ++i)
        canvas.pixels[i] = background[i % 4];

    uint32_t along = 0; // the next entry's first row (column across)
    for (const Image& e : placed) {
        // Across the flow, a piece is clipped to the canvas; along the flow, it is never clipped.
        const uint32_t w = layout.across ? e.header.width : std::min(e.header.width, canvas.width);
        const uint32_t h = layout.across ? std::min(e.header.height, canvas.height) : e.header.height;
        const uint32_t x = layout.across ? along : offset(canvas.width, w, layout.align);
        const uint32_t y = layout.across ? offset(canvas.height, h, layout.align) : along;
        const Image piece = narrowed(output, w);
        for (uint32_t r = 0; r < h; ++r) {
            const std::vector<uint16_t> row = expectedRow(e.rows[r].data(), e, piece);
            std::copy(row.begin(), row.end(), canvas.pixels.begin() + long((std::size_t(y + r) * canvas.width + x) * 4));
        }
        // The next entry starts after this one and its gap: in the example above, at column 5.
        along += (layout.across ? w : h) + layout.gap;
    }
    return canvas;
}

} // namespace quorvel::test
