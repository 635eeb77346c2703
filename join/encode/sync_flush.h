// Makes a deflate stream continuable: finds its final block without inflating
// it and turns its end into a sync flush, so that blocks deflated apart join.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvel {

// Makes a complete raw deflate stream continuable: clears the final-block bit
// of its last block and appends an empty stored block after that block's end,
// as a sync flush does, so that it ends on a byte boundary and another stream
// can follow. Keeps its decoding tables between calls.
class SyncFlushPatcher {
public:
    SyncFlushPatcher();
    ~SyncFlushPatcher();
    SyncFlushPatcher(const SyncFlushPatcher&) = delete;
    SyncFlushPatcher& operator=(const SyncFlushPatcher&) = delete;
    // False when `stream` is not one whole deflate stream ending in a final block.
    bool patch(std::vector<uint8_t>& stream);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quorvel
