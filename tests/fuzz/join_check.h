// The property the fuzzer checks, shared with the test that replays the
// inputs it once failed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::fuzz {

// Files larger than this are not judged: the oracle relies on a small file
// being unable to decode into more than a bounded number of bytes.
constexpr std::size_t kMaxInputBytes = 64 * 1024;

// Writes `data` as a file, joins it between two valid RGBA images and checks
// the outcome against independent decoders. Returns "" when it holds,
// otherwise what went wrong.
std::string checkMiddleEntry(const uint8_t* data, std::size_t size);

} // namespace quorvel::fuzz
