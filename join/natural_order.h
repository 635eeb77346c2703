// Natural order of names and paths, as people number their files: page2
// before page10. Independent of the locale, so that every machine sorts alike.
#pragma once

#include <string>

namespace quorvel {

// Negative, zero or positive as `a` sorts before, with or after `b`. Runs of
// digits compare as numbers and everything else without ASCII letter case;
// equal numbers then go by their padding, fewer leading zeros first; the bytes
// decide the rest (upper case first, other bytes as unsigned values). A '/'
// sorts before any other byte, so that a folder's own files come before a
// name that only starts with the folder's. Zero only for equal strings.
int naturalCompare(const std::string& a, const std::string& b);

inline bool naturalLess(const std::string& a, const std::string& b)
{
    return naturalCompare(a, b) < 0;
}

} // namespace quorvel
