// How quorvel-join puts a join's outcome in words: the engine's English for
// each reason (englishText), which scripts read.
#pragma once

#include "join/join.h"

#include <string>

namespace quorvel::cli {

// Why nothing was written: what follows "nothing written: ".
std::string nothingWrittenReason(const JoinResult& result);

// Whether an entry the join left out gets a line of its own: one the join
// never judged ("not read: ...", after it stopped) needs none.
bool namedAsLeftOut(const EntryResult& entry);

// The reason shown for a left-out entry.
std::string leftOutReason(const EntryResult& entry);

} // namespace quorvel::cli
