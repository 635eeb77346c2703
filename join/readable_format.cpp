// Tells the formats the engine reads from those it names only to refuse.
#include "join/readable_format.h"

namespace quorvel {

bool readable(InputFormat format)
{
    return format == InputFormat::Png || format == InputFormat::Jpeg || format == InputFormat::WebP;
}

std::string unreadableReason(InputFormat format)
{
    const std::string name = formatName(format);
    if (name.empty())
        return "not a PNG file";
    const bool vowel = name[0] == 'A' || name[0] == 'E' || name[0] == 'I' || name[0] == 'O';
    return (vowel ? "an " : "a ") + name + " image: not a format Quorvel reads";
}

} // namespace quorvel
