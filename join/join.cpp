#include "join/join.h"

namespace quorvel {

JoinResult joinPngs(const std::vector<std::string>& inputs, const std::string& output,
                    const JoinOptions& options)
{
    (void)output;
    (void)options;
    JoinResult result;
    for (const auto& path : inputs) {
        EntryResult entry;
        entry.path = path;
        entry.reason = "not implemented";
        result.entries.push_back(entry);
    }
    result.status = JoinStatus::NoUsableEntry;
    result.message = "not implemented";
    return result;
}

} // namespace quorvel
