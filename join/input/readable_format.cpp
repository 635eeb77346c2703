// Tells the formats the engine reads from those it names only to refuse.
#include "join/input/readable_format.h"

namespace quorvel {

bool readable(InputFormat format)
{
    return format == InputFormat::Png || format == InputFormat::Jpeg || format == InputFormat::WebP;
}

Reason unreadableReason(InputFormat format)
{
    Reason reason(*formatName(format) ? ReasonKind::OtherFormat : ReasonKind::NotAnImage);
    reason.format = format;
    return reason;
}

} // namespace quorvel
