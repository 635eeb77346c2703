// Which formats the engine reads, and why a file of another is left out.
#pragma once

#include "join/input/input_format.h"
#include "join/reason.h"

#include <cstddef>
#include <string>

namespace quorvel {

bool readable(InputFormat format);

// Why a file of `format` is left out: another image format, or none at all.
Reason unreadableReason(InputFormat format);

// Bytes enough to tell whether a stream is worth reading on.
constexpr std::size_t kReadableSniff = 12;

} // namespace quorvel
