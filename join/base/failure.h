// Why a join stopped: the status it ends with and the reason.
#pragma once

#include "join/join.h"

#include <string>

namespace quorvel {

struct Failure {
    JoinStatus status;
    Reason why;
};

// The output could not be written: the writer's words, with the system's reason.
inline Failure writeFailure(std::string words)
{
    return {JoinStatus::WriteFailed, withDetail(ReasonKind::CannotWriteOutput, std::move(words))};
}

} // namespace quorvel
