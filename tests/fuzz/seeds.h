// Starting inputs for the fuzzer, made from the test fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::fuzz {

struct Seed {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Every colour type and bit depth, interlaced or not, narrower and wider than
// the images around the fuzzed entry, and a few damaged files.
std::vector<Seed> makeSeeds();

// The PngSuite images small enough to be judged; empty when the folder is absent.
std::vector<Seed> pngSuiteSeeds();

} // namespace quorvel::fuzz
