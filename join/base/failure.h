// Why a join stopped: the status it ends with and the reason.
#pragma once

#include "join/join.h"

#include <string>

namespace quorvel {

struct Failure {
    JoinStatus status;
    Reason why;
};

// The output could not be written.
inline Failure writeFailure(Reason why)
{
    return {JoinStatus::WriteFailed, std::move(why)};
}

} // namespace quorvel
