// Compares two names in natural order: numbers as numbers, letters without case.
#include "join/natural_order.h"

#include <cstddef>

namespace quorvel {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A byte's rank: '/' lowest, ASCII letters folded when `fold`.
int rank(char c, bool fold)
{
    if (c == '/')
        return -1;
    unsigned char u = static_cast<unsigned char>(c);
    if (fold && u >= 'A' && u <= 'Z')
        u = static_cast<unsigned char>(u - 'A' + 'a');
    return u;
}

int sign(long long v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// Compares the digit runs starting at a[i] and b[j] as numbers; `padding`
// gets the first difference in leading zeros, if still unset. Moves i and j
// past the runs.
int compareNumbers(const std::string& a, std::size_t& i, const std::string& b, std::size_t& j, int& padding)
{
    std::size_t zerosA = 0, zerosB = 0;
    while (i + zerosA < a.size() && a[i + zerosA] == '0')
        ++zerosA;
    while (j + zerosB < b.size() && b[j + zerosB] == '0')
        ++zerosB;
    std::size_t endA = i + zerosA, endB = j + zerosB;
    while (endA < a.size() && isDigit(a[endA]))
        ++endA;
    while (endB < b.size() && isDigit(b[endB]))
        ++endB;
    const std::size_t lengthA = endA - i - zerosA, lengthB = endB - j - zerosB;
    int order = sign(static_cast<long long>(lengthA) - static_cast<long long>(lengthB));
    for (std::size_t k = 0; order == 0 && k < lengthA; ++k)
        order = sign(a[i + zerosA + k] - b[j + zerosB + k]);
    if (padding == 0)
        padding = sign(static_cast<long long>(zerosA) - static_cast<long long>(zerosB));
    i = endA;
    j = endB;
    return order;
}

} // namespace

int naturalCompare(const std::string& a, const std::string& b)
{
    int padding = 0;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        int order;
        if (isDigit(a[i]) && isDigit(b[j])) {
            order = compareNumbers(a, i, b, j, padding);
        } else {
            order = sign(rank(a[i], true) - rank(b[j], true));
            ++i;
            ++j;
        }
        if (order != 0)
            return order;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    if (padding != 0)
        return padding;
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
        if (a[k] != b[k])
            return sign(rank(a[k], false) - rank(b[k], false));
    return sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
}

} // namespace quorvel
