// Which stacked entries are taken over with their own streams.
#include "join/carry/carry_choice.h"

#include "join/carry/carried_stream.h"

namespace quorvel {

std::function<bool(const PngHeader&)> carryFilter(const std::optional<Format>& output, uint32_t scaleSide)
{
    std::optional<PngHeader> known;
    if (output)
        known = *output;
    // Keeps only non-interlaced headers of the scale width, and, once the output's format is
    // known, only those matching its width, colour type and depth; palettes are compared later by
    // carriesInto.
    return [known, scaleSide](const PngHeader& h) {
        if (h.interlace != 0 || (scaleSide && h.width != scaleSide))
            return false;
        return !known || (known->interlace == 0 && h.width == known->width && h.colourType == known->colourType &&
                          h.bitDepth == known->bitDepth);
    };
}

bool carriesInto(const Format& entry, const Format& output, const Placement& place)
{
    return entry.interlace == 0 && output.interlace == 0 && entry.width == output.width &&
           entry.colourType == output.colourType && entry.bitDepth == output.bitDepth &&
           entry.palette == output.palette && entry.transparency == output.transparency && place.direct &&
           place.x == 0 && place.rows == entry.height;
}

bool carryOver(StackWriter& writer, const EntryRows& rows, const Format& output, const Placement& place,
               JoinResult& result, std::size_t index)
{
    const Format& f = rows.format();
    const CarriedStream* stream = rows.carried().get();
    // An empty entry, or one whose scanned first row lacks the format's row length, goes through
    // the stages instead.
    if (!stream || f.height == 0 || stream->first.size() != f.rowBytes || !carriesInto(f, output, place))
        return false;
    // A sink that judges the rows still decides, and counts what it took over.
    const bool later = writer.carriesRows();
    // A sink that carries rows needs every row held to judge them, so without held rows the entry
    // is not carried.
    if (later && !rows.held())
        return false;
    writer.carry({stream->first.data(), f.height, rows.carried(), later ? rows.held() : nullptr, index});
    // Here the sink does the counting, so result is left alone.
    if (later)
        return true;
    result.entries[index].carried = true;
    ++result.entriesCarried;
    result.bytesCarried += rows.carried()->copiedBytes();
    return true;
}

} // namespace quorvel
