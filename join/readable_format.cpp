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
    return "a " + name + " image: not a format Quorvel reads";
}

} // namespace quorvel
