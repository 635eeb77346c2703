// The conversion stage: an entry's rows as decoded become rows of the output's
// format (convert.h has the rules), at the width the entry shows.
#pragma once

#include "join/stages/convert.h"
#include "join/stages/stage.h"

namespace quorvel {

class ConvertStage final : public RowStage {
public:
    ConvertStage(const Format& entry, const Format& output, bool raw)
        : m_converter(entry, output, raw), m_bytes(output.rowBytes)
    {
    }

    std::size_t outputBytes() const override { return m_bytes; }
    bool take(const uint8_t* row, RowOutput& out) override
    {
        m_converter.convert(row, out.room());
        return out.give();
    }
    bool converts() const override { return m_converter.converts(); }

private:
    RowConverter m_converter;
    std::size_t m_bytes;
};

} // namespace quorvel
