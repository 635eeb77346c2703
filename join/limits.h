// The sizes the engine accepts and its defaults, in one place for the reader,
// the writer, the command line and the window.
#pragma once

#include <cstdint>

namespace quorvel {

// libpng's default user limits; the output keeps them too, so that libpng reads it back.
constexpr uint32_t kMaxRows = 1000000;
constexpr uint32_t kMaxWidth = 1000000;
// An image that cannot be read row by row (a WebP, a JPEG its orientation
// turns, a progressive JPEG's coefficients) is decoded whole within this.
constexpr uint64_t kMaxWholeBytes = uint64_t(512) << 20;

// The most a PNG header can say of either side, whatever libpng accepts.
constexpr uint32_t kMaxPngSide = 0x7fffffff;
// More threads than this would only cost memory: each holds its own compressor.
constexpr unsigned kMaxThreads = 1024;
// Entries decoded ahead may take this much together even when each is
// smaller; a page's rows held while its end is open stay within it too.
constexpr uint64_t kAheadBytes = uint64_t(32) << 20;

// A plain row's largest step between neighbouring pixels, in 8-bit levels,
// unless the caller names another.
constexpr unsigned kDefaultCutTolerance = 25;

} // namespace quorvel
