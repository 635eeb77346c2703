// The zlib stream of the image data: rows filtered and deflated in blocks on
// worker threads, and the patcher that lets blocks deflated apart join.
#pragma once

#include "join/encode/sync_flush.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

struct CarriedStream;

// A run of rows deflated on its own, with no dictionary: the bytes depend only
// on the rows, never on which thread or how many took part.
struct RowBlock {
    unsigned lane = 0;          // see DeflateStream
    std::size_t rowBytes = 0;
    std::size_t count = 0;
    std::vector<uint8_t> rows;  // count * rowBytes raw bytes
    std::vector<uint8_t> above; // the raw row above the first; empty: the first row of its image
    // When set (and `above` empty), the row above is this entry's last,
    // found only should the block need it.
    std::shared_ptr<const CarriedStream> aboveFrom;
    unsigned filters = 0;       // FilterSet allowed for these rows
    // An entry taken over: `rows` is its first row alone, filtered here
    // against `above`; the rest comes from its own stream.
    std::shared_ptr<const CarriedStream> carried;
};

class DeflateStream {
public:
    using Writer = std::function<bool(const uint8_t*, std::size_t)>;
    static constexpr unsigned kLanes = 7;
    // Raw bytes of rows per block callers aim for: a fixed figure, so that the
    // bytes written depend only on the rows.
    static constexpr std::size_t kBlockBytes = 256 * 1024;

    // `threads` at most (0: follow the hardware); when no thread can be
    // started the blocks are deflated on the calling thread instead.
    DeflateStream(std::size_t bpp, unsigned threads, Writer writer);
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    // Queues a block. Blocks of lane 0 are written as soon as they and every
    // block before them are done; the other lanes' deflated blocks are kept
    // until finish(), which writes them lane by lane in the order queued.
    // False on failure, with error() saying why.
    bool add(RowBlock block);
    // Writes what is left, the end of the stream and its checksum.
    bool finish();
    // After finish(), begins another stream, keeping the worker threads and
    // their compressors. False when the last one did not finish well.
    bool restart();
    const std::string& error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quorvel
