/*
 * Turns a join's outcome into the words quorvel-join prints. The engine's own message or reason is
 * used when it gave one; otherwise fixed English stands in for the status, or a plain "left out"
 * for an entry. Entries that were not placed and that notRead accepts get no line of their own.
 */
#include "cli/outcome_text.h"

namespace quorvel::cli {

namespace {

std::string statusText(JoinStatus status)
{
    switch (status) {
    case JoinStatus::Written: return "written";
    case JoinStatus::NoInput: return "no input";
    case JoinStatus::NoUsableEntry: return "no input could be read";
    case JoinStatus::TooManyRows: return "more than 1,000,000 rows";
    case JoinStatus::ReadFailed: return "an input changed while joining, or memory ran out";
    case JoinStatus::WriteFailed: return "the output could not be written";
    case JoinStatus::EntriesLeftOut: return "an input was left out";
    case JoinStatus::TooWide: return "more than 1,000,000 pixels wide";
    }
    // Reached only for a status value outside the listed cases, since the switch has no default.
    return "failed";
}

} // namespace

std::string nothingWrittenReason(const JoinResult& result)
{
    return result.message.empty() ? statusText(result.status) : result.message;
}

bool namedAsLeftOut(const EntryResult& entry)
{
    return !entry.placed && !notRead(entry.why);
}

std::string leftOutReason(const EntryResult& entry)
{
    return entry.reason.empty() ? "left out" : entry.reason;
}

} // namespace quorvel::cli
