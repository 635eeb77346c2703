// An entry's route from the decoder to a writer.
#include "join/stages/route.h"

#include "join/stages/convert_stage.h"
#include "join/stages/place_stage.h"

namespace quorvel {

Route::Route(RowOutput& end, const EntryRows& rows, const RouteParts& parts)
    : m_chain(end), m_direct(parts.place.direct), m_output(parts.output), m_stitch(parts.stitch)
{
    const Format& entry = rows.format();
    m_scales = rows.scaledAhead();
    m_scaleConverts = rows.scaleConverts();
    if (!m_scales) {
        m_scale = scaleStageFor(entry, parts.scaleSide, parts.across, parts.output);
        m_scales = bool(m_scale);
        if (m_scale) {
            m_scaled.resize(m_scale->format().rowBytes);
            m_scaleConverts = m_scale->converts();
        }
    }
    const Format& into = m_scale ? m_scale->format() : rows.rowFormat();
    // Scaled rows are new rows, and a JPEG's or WebP's are no PNG's bytes:
    // converted, never copied as raw.
    const bool raw = parts.raw && !m_scales && parts.kind == InputFormat::Png;
    m_chain.add(std::make_unique<ConvertStage>(into, parts.place.piece, raw));
    if (!parts.place.direct)
        m_chain.add(std::make_unique<PlaceStage>(parts.place.piece, parts.output, parts.place.x, parts.background));
    m_rows = into.height;
    if (m_stitch) {
        m_stitch->begin(into.height, into.width, parts.place.x);
        m_chain.add(*m_stitch);
    }
}

const uint8_t* Route::next(EntryRows& rows)
{
    if (!m_scale)
        return rows.next();
    // A scaled row comes once every source row it reads is in; a row pushed
    // is never one an earlier scaled row still waits to read.
    while (!m_scale->next(m_scaled.data())) {
        const uint8_t* from = m_scale->rowsIn() < rows.format().height ? rows.next() : nullptr;
        if (!from)
            return nullptr;
        m_scale->push(from);
    }
    return m_scaled.data();
}

bool Route::handOver(EntryRows& rows)
{
    if (!m_stitch || m_scales || !m_direct || m_chain.converts() || m_output.bitsPerPixel() % 8 != 0 ||
        rows.format().bitsPerPixel() % 8 != 0 || rows.format().rowBytes < m_output.rowBytes)
        return false;
    std::shared_ptr<const uint8_t> held = rows.handOver(m_output.rowBytes);
    if (!held)
        return false;
    m_stitch->adopt(std::move(held));
    return true;
}

} // namespace quorvel
