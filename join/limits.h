// The sizes the engine accepts, in one place for the reader, the writer and the command line.
#pragma once

#include <cstdint>

namespace quorvel {

// libpng's default user limits; the output keeps them too, so that libpng reads it back.
constexpr uint32_t kMaxRows = 1000000;
constexpr uint32_t kMaxWidth = 1000000;
// The most a PNG header can say of either side, whatever libpng accepts.
constexpr uint32_t kMaxPngSide = 0x7fffffff;
// More threads than this would only cost memory: each holds its own compressor.
constexpr unsigned kMaxThreads = 1024;

} // namespace quorvel
