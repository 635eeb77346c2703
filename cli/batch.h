// The pure rules of a batch of joins: the order of the inputs, the groups of
// --every and the names "{}" stands for. No file is touched here.
#pragma once

#include "cli/options.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::cli {

// An input once folders are expanded, with its modification time when known.
struct InputItem {
    std::string path;
    bool hasTime = false;
    int64_t modified = 0; // nanoseconds since the epoch
};

// Orders `items` by `key`, stably: natural order of the paths, their bytes, or
// the time (oldest first, then natural; those without a time last, natural).
void sortInputs(std::vector<InputItem>& items, SortKey key);

// Group `number` (from 1) of `count`, in three digits or as many as `count` has.
std::string groupNumber(std::size_t number, std::size_t count);

// How many groups of `every` (0: one group of all) `count` inputs make; 0 for none.
std::size_t groupCount(std::size_t count, std::size_t every);

// `pattern` with every "{}" replaced by `name`.
std::string expandName(const std::string& pattern, const std::string& name);

// The last part of a folder's path, trailing slashes left out: "raws/ch1/"
// gives "ch1"; "", "." or ".." when the path itself has no better name.
std::string lastName(const std::string& path);

} // namespace quorvel::cli
