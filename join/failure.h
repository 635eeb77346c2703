// Why a join stopped: the status it ends with and the message that says so.
#pragma once

#include "join/join.h"

#include <string>

namespace quorvel {

struct Failure {
    JoinStatus status;
    std::string message;
};

} // namespace quorvel
