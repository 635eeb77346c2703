// The names of an output's pages: the page number before a ".png" of any
// letter case, or at the end of a name without one, in three digits or as
// many as the page count needs; and the pages an earlier run left beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

class PageNames {
public:
    // `output` as given; it is used literally, and pages go to its folder.
    explicit PageNames(const std::string& output);

    // Page `number` (from 1) of `count`, as a path like `output`.
    std::string name(uint64_t number, uint64_t count) const;
    // Files beside the pages named as a page of this output that are not
    // among the `count` just written, in page order.
    std::vector<std::string> leftOver(uint64_t count) const;

    const std::string& folder() const { return m_folder; }

private:
    std::string m_prefix;    // the path up to the last slash, kept as given
    std::string m_folder;    // the folder to list, "." for none
    std::string m_stem;      // the file name before the number
    std::string m_extension; // after it: ".png" as given, or empty
};

// Digits of a page number among `count` pages: three, or more when needed.
unsigned pageDigits(uint64_t count);

} // namespace quorvel
