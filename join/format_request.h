// What the caller asks of the output's format: the first entry's, the
// smallest that holds every entry's picture exactly, or a colour type named.
#pragma once

namespace quorvel {

struct FormatRequest {
    enum class Kind { First, Auto, Grey, GreyAlpha, Rgb, Rgba };
    Kind kind = Kind::First;
    // 8 or 16 bits a sample; 0 when not given: 8 for a named colour type,
    // whatever Auto finds otherwise. First takes none.
    int depth = 0;

    bool first() const { return kind == Kind::First; }
};

} // namespace quorvel
