/*
 * Helpers for batch joins that order input items, count groups and number them with zero padding,
 * fill a name pattern, and take a path's last component; the functions share no state.
 */
#include "cli/batch.h"

#include "join/natural_order.h"

#include <algorithm>

namespace quorvel::cli {

void sortInputs(std::vector<InputItem>& items, SortKey key)
{
    auto natural = [](const InputItem& a, const InputItem& b) { return naturalLess(a.path, b.path); };
    switch (key) {
    case SortKey::None: break;
    case SortKey::Natural: std::stable_sort(items.begin(), items.end(), natural); break;
    case SortKey::Name:
        std::stable_sort(items.begin(), items.end(), [](const InputItem& a, const InputItem& b) { return a.path < b.path; });
        break;
    case SortKey::Time:
        // Items with a time come before those without; equal or missing times fall back to natural
        // order, and stable sorting keeps any remaining ties in input order.
        std::stable_sort(items.begin(), items.end(), [&](const InputItem& a, const InputItem& b) {
            if (a.hasTime != b.hasTime)
                return a.hasTime;
            if (a.hasTime && a.modified != b.modified)
                return a.modified < b.modified;
            return natural(a, b);
        });
        break;
    }
}

std::string groupNumber(std::size_t number, std::size_t count)
{
    std::string digits = std::to_string(number);
    // Pads to at least three digits, or more when the count is longer: number 7 of 1200 gives
    // "0007".
    const std::size_t width = std::max<std::size_t>(3, std::to_string(count).size());
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits;
}

std::size_t groupCount(std::size_t count, std::size_t every)
{
    if (count == 0)
        return 0;
    // Rounds up, so 10 items every 4 make 3 groups; every = 0 puts all items in one group.
    return every == 0 ? 1 : (count + every - 1) / every;
}

std::string expandName(const std::string& pattern, const std::string& name)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Each "{}" is replaced, so "a{}{}" with "x" gives "axx"; a lone "{" is copied as it is.
        if (pattern.compare(i, 2, "{}") == 0) {
            out += name;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::string lastName(const std::string& path)
{
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/')
        --end;
    // Trailing slashes are ignored: "a/b//" gives "b", and "/" gives an empty name.
    const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    const std::size_t begin = slash == std::string::npos || end == 0 ? 0 : slash + 1;
    return path.substr(begin, end - begin);
}

} // namespace quorvel::cli
