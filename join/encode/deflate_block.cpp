// One block filtered and deflated.
#include "join/encode/deflate_block.h"

#include "join/carry/carried_stream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

#include <exception>
#include <new>

namespace quorvel {

namespace {

// libdeflate's level 5 beats zlib 6 (libpng's default) on size at several times its speed.
// Level 4 is a quarter cheaper but hardly smaller than zlib 6; keeping the smaller of
// level 4 and zlib's run-length deflate per block is 4% smaller again, at half as much time again.
constexpr int kLevel = 5;

} // namespace

BlockDeflater::BlockDeflater()
{
    m_compressor = libdeflate_alloc_compressor(kLevel);
    if (!m_compressor)
        throw std::bad_alloc();
}

BlockDeflater::~BlockDeflater()
{
    libdeflate_free_compressor(m_compressor);
}

void BlockDeflater::run(DeflateJob& job, std::size_t bpp)
{
    try {
        process(job, bpp);
    } catch (const std::bad_alloc&) {
        job.error = "out of memory";
    } catch (const std::exception& e) {
        job.error = std::string("the compressor failed: ") + e.what();
    }
}

void BlockDeflater::process(DeflateJob& job, std::size_t bpp)
{
    RowBlock& b = job.block;
    const std::size_t n = b.rowBytes;
    const std::size_t line = n + 1;
    const CarriedStream* carried = b.carried.get();
    if (carried && carried->head.empty()) {
        // Its first row looks at no row above: the whole stream is copied as it is.
        job.filteredSize = carried->tailBytes;
        job.adler = carried->tailAdler;
        std::vector<uint8_t>().swap(b.rows);
        std::vector<uint8_t>().swap(b.above);
        b.aboveFrom.reset();
        if (!appendCarried(*carried, job.out))
            job.error = "the compressor failed";
        return;
    }
    if (b.above.empty() && b.aboveFrom)
        b.above = b.aboveFrom->lastRow();
    m_filtered.resize(carried ? carried->head.size() : b.count * line);
    for (std::size_t r = 0; r < b.count; ++r) {
        const uint8_t* prev = r ? b.rows.data() + (r - 1) * n : b.above.empty() ? nullptr : b.above.data();
        m_filter.filter(b.rows.data() + r * n, prev, n, bpp, b.filters, m_filtered.data() + r * line);
    }
    job.filteredSize = m_filtered.size();
    if (carried) {
        // Only the first row changes: the rest of the head is the entry's own.
        std::copy(carried->head.begin() + std::ptrdiff_t(line), carried->head.end(),
                  m_filtered.begin() + std::ptrdiff_t(line));
        job.filteredSize += carried->tailBytes;
    }
    job.adler = libdeflate_adler32(1, m_filtered.data(), m_filtered.size());
    if (carried)
        job.adler = uint32_t(adler32_combine(job.adler, carried->tailAdler, z_off_t(carried->tailBytes)));
    // The rows are no longer needed while the block waits to be written.
    std::vector<uint8_t>().swap(b.rows);
    std::vector<uint8_t>().swap(b.above);
    b.aboveFrom.reset();

    const std::size_t bound = libdeflate_deflate_compress_bound(m_compressor, m_filtered.size());
    job.out.resize(bound);
    const std::size_t size =
        libdeflate_deflate_compress(m_compressor, m_filtered.data(), m_filtered.size(), job.out.data(), bound);
    job.out.resize(size);
    if (size == 0 || !m_patcher.patch(job.out) || (carried && !appendCarried(*carried, job.out))) {
        job.error = "the compressor failed";
        return;
    }
    job.out.shrink_to_fit();
}

} // namespace quorvel
