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

// Writes `data` as a file, joins it between two valid RGBA images and then
// on top of one (where its header, if it reads, sets the output format), and
// checks each outcome against independent decoders: nothing written, or a
// valid PNG holding exactly the rows of the entries that decode. Returns ""
// when that holds, otherwise what went wrong.
std::string checkJoinProperty(const uint8_t* data, std::size_t size);

} // namespace quorvel::fuzz
