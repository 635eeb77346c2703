// The check of an encoder's settings before the first byte is written.
#pragma once

#include "join/encode/png_encoder.h"

#include <string>

namespace quorvel {

// Why `settings` make no valid PNG; empty when they do.
std::string settingsProblem(const PngStreamEncoder::Settings& settings);

} // namespace quorvel
