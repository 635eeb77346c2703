// Where the blocks of a raw deflate stream lie, found by reading its codes
// without inflating it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvel {

struct DeflateBlockStart {
    uint64_t bit = 0;    // where the block's header starts, counted from the data's first bit
    uint64_t offset = 0; // how many bytes the blocks before it inflate to
};

struct DeflateLayout {
    std::vector<DeflateBlockStart> blocks; // in order; the last is the final block
    uint64_t end = 0;                      // the bit just after the final block
    uint64_t bytes = 0;                    // what the whole stream inflates to
};

// Keeps its decoding tables between walks; one per thread.
class DeflateWalker {
public:
    DeflateWalker();
    ~DeflateWalker();
    DeflateWalker(const DeflateWalker&) = delete;
    DeflateWalker& operator=(const DeflateWalker&) = delete;

    // Reads `data` from its first bit to the end of its final block. False
    // when a block is out of place: a code zlib would refuse, a stored block's
    // length, or data ending before the final block. Distances are skipped,
    // not checked against the bytes before them: a stream to be trusted is
    // inflated as well.
    bool walk(const uint8_t* data, std::size_t size, DeflateLayout& layout);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quorvel
