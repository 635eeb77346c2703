// Which formats the engine reads, and why a file of another is left out.
#pragma once

#include "join/input_format.h"

#include <cstddef>
#include <string>

namespace quorvel {

bool readable(InputFormat format);

// Why a file of `format` is left out ("a GIF image: not a format Quorvel
// reads"); "not a PNG file" when it is no image format known at all.
std::string unreadableReason(InputFormat format);

// Bytes enough to tell whether a stream is worth reading on.
constexpr std::size_t kReadableSniff = 12;

} // namespace quorvel
