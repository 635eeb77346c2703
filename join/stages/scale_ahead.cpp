// Held rows scaled on the decoding worker.
#include "join/stages/scale_ahead.h"

#include "join/limits.h"
#include "join/plan/plan.h"
#include "join/stages/scale_stage.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

namespace quorvel {

namespace {

std::optional<Format> scaledTo(const Format& header, const ScaleAhead& to)
{
    if (!isScaled(header, to.side, false))
        return std::nullopt;
    const std::optional<PngHeader> shown = shownHeader(header, to.side, false);
    if (!shown)
        return std::nullopt;
    return scaledFormat(header, shown->width, shown->height, to.depth);
}

} // namespace

uint64_t scaledBytes(const PngHeader& header, const ScaleAhead& to)
{
    Format alpha;
    static_cast<PngHeader&>(alpha) = header;
    alpha.colourType = header.colourType & PNG_COLOR_MASK_COLOR ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_GRAY_ALPHA;
    const std::optional<Format> f = scaledTo(alpha, to);
    return f ? uint64_t(f->height) * f->rowBytes : 0;
}

void scaleHeld(DecodedEntry& decoded, const ScaleAhead& to)
{
    const Format& entry = decoded.format;
    if (decoded.outcome != DecodedEntry::Outcome::Whole || !decoded.rows || decoded.keptBytes < entry.rowBytes)
        return;
    // An entry scaled up past the decoding budget is left to its route, which
    // scales it with a few rows of memory rather than holding it whole.
    const std::optional<Format> f = scaledTo(entry, to);
    if (!f || uint64_t(f->height) * f->rowBytes > kAheadBytes)
        return;
    try {
        ScaleStage scale(entry, f->width, f->height, to.depth);
        std::unique_ptr<uint8_t, FreeDeleter> rows(
            static_cast<uint8_t*>(std::malloc(std::max<std::size_t>(1, std::size_t(f->height) * f->rowBytes))));
        if (!rows)
            return;
        uint8_t* out = rows.get();
        const uint8_t* in = decoded.rows.get();
        for (uint32_t y = 0; y < entry.height; ++y, in += decoded.keptBytes) {
            scale.push(in);
            while (scale.next(out))
                out += f->rowBytes;
        }
        if (scale.rowsOut() != f->height)
            return;
        decoded.rows = std::move(rows);
        decoded.keptBytes = f->rowBytes;
        decoded.scaled = *f;
        decoded.scaleConverts = scale.converts();
    } catch (const std::bad_alloc&) {
        // Held as decoded: the route scales it with a few rows of memory.
    }
}

} // namespace quorvel
