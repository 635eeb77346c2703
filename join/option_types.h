// The types of the join's options that the command line and the window fill
// in: what the caller asks of the output's format, and of its scaling.
#pragma once

#include <cstdint>

namespace quorvel {

// What the caller asks of the output's format: the first entry's, the
// smallest that holds every entry's picture exactly, or a colour type named.
struct FormatRequest {
    enum class Kind { First, Auto, Grey, GreyAlpha, Rgb, Rgba };
    Kind kind = Kind::First;
    // 8 or 16 bits a sample; 0 when not given: 8 for a named colour type,
    // whatever Auto finds otherwise. First takes none.
    int depth = 0;

    bool first() const { return kind == Kind::First; }
};

// What the scaled side is to become: a number of pixels, or the smallest or
// largest side among the entries.
struct ScaleTarget {
    enum class Kind { None, Pixels, Min, Max };
    Kind kind = Kind::None;
    uint32_t pixels = 0; // Kind::Pixels only

    bool active() const { return kind != Kind::None; }
};

} // namespace quorvel
