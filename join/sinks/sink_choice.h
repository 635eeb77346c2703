// The one place that chooses where the rows end up: one PNG file or pages,
// with the caller told of each batch of rows when it asks to be.
#pragma once

#include "join/join.h"
#include "join/sinks/row_sink.h"

#include <memory>
#include <string>

namespace quorvel {

std::unique_ptr<RowSink> makeSink(const std::string& output, const JoinOptions& options);

} // namespace quorvel
