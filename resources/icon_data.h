// The icon images compiled into the program, smallest first.
#pragma once

#include <cstddef>

struct EmbeddedImage {
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedImage quorvel_icons[];
extern const std::size_t quorvel_icons_count;
