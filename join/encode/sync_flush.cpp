// Turns a deflate stream's end into a sync flush, its final block found by
// walking the blocks.
#include "join/encode/sync_flush.h"

#include "join/encode/deflate_walk.h"

namespace quorvel {

struct SyncFlushPatcher::Impl {
    DeflateWalker walker;
    DeflateLayout layout;
};

SyncFlushPatcher::SyncFlushPatcher() : m_impl(std::make_unique<Impl>()) {}

SyncFlushPatcher::~SyncFlushPatcher() = default;

bool SyncFlushPatcher::patch(std::vector<uint8_t>& stream)
{
    DeflateLayout& layout = m_impl->layout;
    if (stream.empty() || !m_impl->walker.walk(stream.data(), stream.size(), layout))
        return false;
    const uint64_t lastStart = layout.blocks.back().bit;
    const uint64_t end = layout.end;
    stream.resize(std::size_t((end + 7) / 8));
    if (end % 8)
        stream.back() &= uint8_t((1u << (end % 8)) - 1);
    stream[std::size_t(lastStart / 8)] &= uint8_t(~(1u << (lastStart % 8)));
    // An empty stored block: three header bits, zeros to the byte boundary, then LEN 0 and NLEN.
    const unsigned used = unsigned(end % 8);
    if (used == 0 || used > 5)
        stream.push_back(0);
    static const uint8_t kEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};
    stream.insert(stream.end(), kEmpty, kEmpty + 4);
    return true;
}

} // namespace quorvel
