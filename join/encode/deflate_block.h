// One block of rows filtered and deflated on its own, by whichever thread
// takes it: the work the deflate stream hands out.
#pragma once

#include "join/encode/deflate_stream.h"
#include "join/encode/row_filter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct libdeflate_compressor;

namespace quorvel {

struct DeflateJob {
    RowBlock block;
    std::vector<uint8_t> out; // deflated, ending on a byte boundary
    uint32_t adler = 1;       // of the filtered rows
    std::size_t filteredSize = 0;
    std::string error;
    bool done = false;
};

// What one thread needs to filter and deflate a block.
class BlockDeflater {
public:
    BlockDeflater();
    ~BlockDeflater();
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    // Fills the job's output, or its error; never throws.
    void run(DeflateJob& job, std::size_t bpp);

private:
    void process(DeflateJob& job, std::size_t bpp);

    RowFilter m_filter;
    std::vector<uint8_t> m_filtered;
    libdeflate_compressor* m_compressor = nullptr;
    SyncFlushPatcher m_patcher;
};

} // namespace quorvel
