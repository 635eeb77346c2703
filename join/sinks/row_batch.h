// A batch of output rows on their way to the sink, and one row of background,
// shared by the writers.
#pragma once

#include "join/plan/layout.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

struct RowBatch {
    RowBatch(const Format& output, const Layout& layout)
        : rowBytes(output.rowBytes), capacity(std::max<std::size_t>(1, (std::size_t(1) << 20) / output.rowBytes)),
          rows(capacity * output.rowBytes), background(backgroundRow(output, layout))
    {
    }

    uint8_t* row(std::size_t k) { return rows.data() + k * rowBytes; }

    std::size_t rowBytes;
    std::size_t capacity;          // rows it holds: about 1 MiB, or one row when a row is larger
    std::vector<uint8_t> rows;
    std::vector<uint8_t> background; // one output row of it
};

} // namespace quorvel
