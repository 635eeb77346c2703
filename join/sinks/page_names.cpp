/*
 * Builds the file names of an output's pages and finds files that look like pages of the same
 * output but are not among those just written. The constructor splits the output path once into a
 * prefix kept as given, a folder to list, a stem and an optional ".png" extension. Both name() and
 * leftOver() take their digit width from pageDigits, so a name written with some page count is
 * exactly the name recognised as one of that count's own.
 */
#include "join/sinks/page_names.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace quorvel {

unsigned pageDigits(uint64_t count)
{
    unsigned digits = 1;
    for (uint64_t rest = count; rest >= 10; rest /= 10)
        ++digits;
    // The count's digits, but never fewer than three: 5 gives 3, 1234 gives 4.
    return std::max(digits, 3u);
}

PageNames::PageNames(const std::string& output)
{
    const std::size_t slash = output.rfind('/');
    m_prefix = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
    // "a.png" lists ".", "/a.png" lists "/", "d/a.png" lists "d", while the prefix keeps the
    // trailing slash for building paths.
    m_folder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    const std::string file = output.substr(m_prefix.size());
    // A name that is only ".png" is a hidden file's name, not an extension.
    const std::size_t dot = file.size() > 4 ? file.size() - 4 : std::string::npos;
    // Setting bit 0x20 folds ASCII capitals to lower case, so ".PNG" or ".Png" match; the
    // extension is kept in its written case.
    if (dot != std::string::npos && file[dot] == '.' && (file[dot + 1] | 0x20) == 'p' &&
        (file[dot + 2] | 0x20) == 'n' && (file[dot + 3] | 0x20) == 'g') {
        m_stem = file.substr(0, dot);
        m_extension = file.substr(dot);
    } else {
        m_stem = file;
    }
}

std::string PageNames::name(uint64_t number, uint64_t count) const
{
    std::string digits = std::to_string(number);
    // A number above the count widens the name by its own digits; name(7, 12) gives "out-007.png".
    const unsigned width = pageDigits(std::max(count, number));
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return m_prefix + m_stem + "-" + digits + m_extension;
}

std::vector<std::string> PageNames::leftOver(uint64_t count) const
{
    std::vector<std::pair<std::string, std::string>> found; // (digits, file name)
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(m_folder.c_str()), ::closedir);
    if (!folder)
        return {};
    const std::string head = m_stem + "-";
    const unsigned width = pageDigits(count);
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string file = entry->d_name;
        // At least three characters must lie between the stem's dash and the extension; with no
        // extension the last comparison is over zero characters and always matches.
        if (file.size() < head.size() + 3 + m_extension.size() || file.compare(0, head.size(), head) != 0 ||
            file.compare(file.size() - m_extension.size(), m_extension.size(), m_extension) != 0)
            continue;
        const std::string digits = file.substr(head.size(), file.size() - head.size() - m_extension.size());
        // Only digits, and not all zeros, since no page is numbered 0.
        if (digits.find_first_not_of("0123456789") != std::string::npos ||
            digits.find_first_not_of('0') == std::string::npos)
            continue;
        // One of this run's own: as many digits as its names have and no more than its pages.
        const bool ours = digits.size() == width &&
                          (digits.size() < 20 ? std::stoull(digits) <= count : false);
        // Under 20 digits fit stoull's range; a longer run is never one of ours. With a count of 0
        // nothing is ours, so every matching file is listed.
        if (!ours)
            found.emplace_back(digits, file);
    }
    // Page order: by number, then by the digits as written.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // Leading zeros are skipped so numbers compare by length, then digit by digit; equal
        // numbers such as "007" and "07" fall back to the written text.
        const std::size_t la = a.first.find_first_not_of('0'), lb = b.first.find_first_not_of('0');
        const std::size_t na = a.first.size() - la, nb = b.first.size() - lb;
        if (na != nb)
            return na < nb;
        const int order = a.first.compare(la, na, b.first, lb, nb);
        return order != 0 ? order < 0 : a.first < b.first;
    });
    std::vector<std::string> paths;
    for (const auto& item : found)
        paths.push_back(m_prefix + item.second);
    return paths;
}

} // namespace quorvel
