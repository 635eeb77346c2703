// An entry's last row, found from its stream when the scan left it.
#include "join/carry/carried_stream.h"

#include "join/input/unfilter_rows.h"

#include <libdeflate.h>

#include <new>
#include <stdexcept>

namespace quorvel {

const std::vector<uint8_t>& CarriedStream::lastRow() const
{
    std::lock_guard<std::mutex> lock(m_lastMutex);
    if (!m_last.empty() || height == 0)
        return m_last;
    const std::size_t line = rowBytes + 1, total = line * height;
    std::unique_ptr<uint8_t[]> data(new uint8_t[total]);
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater)
        throw std::bad_alloc();
    const libdeflate_result result =
        libdeflate_zlib_decompress(inflater, tail.data(), tail.size(), data.get(), total, nullptr);
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS) // checked whole by the scan: never
        throw std::runtime_error("an entry's stream no longer inflates");
    m_last = *unfilterLast(data.get(), height, rowBytes, bpp);
    return m_last;
}

} // namespace quorvel
