// The sizes the engine accepts and its defaults, in one place for the reader,
// the writer, the command line and the window.
#pragma once

#include <cstdint>

namespace quorvel {

// libpng's default user limits; the output keeps them too, so that libpng reads it back.
constexpr uint32_t kMaxRows = 1000000;
constexpr uint32_t kMaxWidth = 1000000;
// More threads than this would only cost memory: each holds its own compressor.
constexpr unsigned kMaxThreads = 1024;

// A plain row's largest step between neighbouring pixels, in 8-bit levels,
// unless the caller names another.
constexpr unsigned kDefaultCutTolerance = 25;

} // namespace quorvel
