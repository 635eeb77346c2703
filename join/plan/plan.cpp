// The planner.
#include "join/plan/plan.h"

#include "join/limits.h"
#include "join/plan/layout.h"
#include "join/stages/scale_filter.h"

#include <algorithm>

namespace quorvel {

std::optional<Format> plannedOutput(const std::optional<Format>& first, const std::vector<EntryHeader>& headers,
                                    const Layout& layout, const std::optional<Format>& chosen)
{
    // Without entry 0's format there is nothing to plan yet.
    if (!first)
        return std::nullopt;
    return stackedOutput(*first, outputRule(headers, layout, chosen));
}

OutputRule outputRule(const std::vector<EntryHeader>& headers, const Layout& layout,
                      const std::optional<Format>& chosen)
{
    // The chosen format, the stack width and the scale side are all derived from the same headers
    // that read.
    return {chosen, stackWidth(headers, layout), scaleSide(headers, layout)};
}

Format stackedOutput(const Format& headerEntry, const OutputRule& rule)
{
    return stackOutput(outputFormatOf(headerEntry, rule.chosen), rule.width);
}

std::optional<Format> chosenFormat(const FormatChooser& chooser, const FormatRequest& request, bool raw)
{
    // Raw rows, a First request or an empty chooser all leave the header entry's own format in
    // place.
    if (raw || request.first() || chooser.empty())
        return std::nullopt;
    return chooser.chosen();
}

Format outputFormatOf(const Format& headerEntry, const std::optional<Format>& chosen)
{
    return chosen ? inChosenFormat(headerEntry, *chosen) : headerEntry;
}

uint32_t stackWidth(const std::vector<EntryHeader>& headers, const Layout& layout)
{
    // A scaled stack is exactly as wide as the side every entry is scaled to.
    if (!layout.across && layout.scale.active())
        return scaleSide(headers, layout);
    uint32_t width = 0;
    // Across, or with a size other than Max, 0 stands for the header entry's own width.
    if (layout.across || layout.size != Layout::Size::Max)
        return width;
    // Headers that failed to read are skipped, so they never widen the stack.
    for (const EntryHeader& h : headers)
        if (h.ok)
            width = std::max(width, h.header.width);
    return width;
}

std::optional<PngHeader> expectedOutput(const std::vector<EntryHeader>& headers, uint32_t width)
{
    for (const EntryHeader& h : headers)
        if (h.ok) {
            PngHeader expected = h.header;
            // A width of 0 keeps that header's own width.
            if (width > 0)
                expected.width = width;
            return expected;
        }
    return std::nullopt;
}

Format stackOutput(const Format& headerEntry, uint32_t width)
{
    // Only a scaled stack is narrower than its header entry.
    return width > 0 && width != headerEntry.width ? withWidth(headerEntry, width) : headerEntry;
}

Placement placeDown(const Format& output, const PngHeader& entry, const Layout& layout, bool below)
{
    Placement p;
    // Every row of the entry is shown; a stack never clips rows.
    p.rows = entry.height;
    // Only an entry with another entry above it gets the gap rows.
    p.gap = below ? layout.gap : 0;
    // A plain layout writes each entry's rows as whole output rows, so no offset is computed.
    if (layout.plain()) {
        p.piece = output;
        p.direct = true;
        return p;
    }
    // A piece is never wider than the output. An entry of 60 pixels in an output of 100, centred,
    // gets x = 20.
    p.piece = withWidth(output, std::min(entry.width, output.width));
    p.x = alignedOffset(output.width, p.piece.width, layout.align);
    return p;
}

uint32_t scaleSide(const std::vector<EntryHeader>& headers, const Layout& layout)
{
    std::vector<uint32_t> sides;
    for (const EntryHeader& h : headers)
        if (h.ok)
            sides.push_back(layout.across ? h.header.height : h.header.width);
    return resolveTarget(layout.scale, sides);
}

std::optional<PngHeader> scaledHeader(const PngHeader& entry, uint32_t side, bool across)
{
    PngHeader scaled = entry;
    const uint64_t other = across ? proportionalSide(entry.width, entry.height, side)
                                  : proportionalSide(entry.height, entry.width, side);
    // The scaled side is stored in a 32-bit header field, so anything past kMaxPngSide makes the
    // entry unplaceable.
    if (other > kMaxPngSide)
        return std::nullopt;
    (across ? scaled.height : scaled.width) = side;
    (across ? scaled.width : scaled.height) = uint32_t(other);
    return scaled;
}

PngHeader decodedFor(const PngHeader& output, const std::vector<EntryHeader>& headers, const Layout& layout)
{
    PngHeader wide = output;
    // With scaling, the decoded rows must hold the widest entry in full before it shrinks, so the
    // width is the largest header width, never less than the output's.
    if (layout.scale.active())
        for (const EntryHeader& h : headers)
            if (h.ok)
                wide.width = std::max(wide.width, h.header.width);
    return wide;
}

std::optional<AcrossPlan> planAcross(const Format& headerEntry, const std::vector<PngHeader>& placed,
                                     const Layout& layout)
{
    // Size::Max: the tallest placed entry, the header entry only if placed.
    uint32_t height = layout.size == Layout::Size::Max ? 0 : headerEntry.height;
    // There are gaps only between neighbours: widths 100, 200 and 50 with a gap of 10 sum to 370.
    uint64_t width = uint64_t(layout.gap) * (placed.size() - 1);
    for (const PngHeader& h : placed) {
        width += h.width;
        if (layout.size == Layout::Size::Max)
            height = std::max(height, h.height);
    }
    // The width is summed in 64 bits so that the test is made before narrowing it to 32.
    if (width > kMaxWidth)
        return std::nullopt;
    // The output takes the header entry's format at the summed width, and its height stays the
    // header entry's.
    AcrossPlan plan{withWidth(headerEntry, uint32_t(width)), height, {}};
    uint32_t x = 0;
    for (const PngHeader& h : placed) {
        Placement p;
        p.piece = withWidth(plan.output, h.width);
        p.x = x;
        // Each column starts one gap after the right edge of the one before.
        x += h.width + layout.gap;
        p.y = alignedOffset(height, h.height, layout.align);
        // An entry taller than the plan gets y = 0 and shows only the plan's height in rows.
        p.rows = std::min(h.height, height);
        plan.columns.push_back(std::move(p));
    }
    return plan;
}

std::optional<AcrossPlan> planAcross(const Format& headerEntry, const OutputRule& rule,
                                     const std::vector<PngHeader>& placed, const Layout& layout)
{
    Format header = outputFormatOf(headerEntry, rule.chosen);
    // With scaling, every entry is as tall as the scale side, so the plan's height is that side.
    if (rule.scaleSide > 0)
        header.height = rule.scaleSide;
    return planAcross(header, placed, layout);
}

bool isScaled(const PngHeader& entry, uint32_t side, bool across)
{
    // A side of 0 means no scaling, and only the side being scaled is compared.
    return side > 0 && (across ? entry.height : entry.width) != side;
}

std::optional<PngHeader> shownHeader(const PngHeader& entry, uint32_t side, bool across)
{
    return isScaled(entry, side, across) ? scaledHeader(entry, side, across) : entry;
}

} // namespace quorvel
