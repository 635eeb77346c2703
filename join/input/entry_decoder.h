// Any entry by its kind, told by its first bytes: its header, its rows
// decoded whole or checked, and its rows read again one at a time.
#pragma once

#include "join/input/entry_stream.h"
#include "join/input/input_format.h"
#include "join/input/png_decode.h"
#include "join/plan/plan.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct HeaderRead {
    std::optional<Format> format; // none: `reason` says why
    InputFormat kind = InputFormat::Png;
    bool wholeOnly = false; // decoded whole only: a WebP, a JPEG its orientation turns
    Reason reason;
    bool outOfMemory = false;
};

// PNG's warnings go to `warnings`.
HeaderRead readAnyHeader(const std::string& path, const HeldInput& held, std::vector<std::string>* warnings);

// As decodeEntry, for an entry of any kind whose header read as `plan`.
DecodedEntry decodeAny(const std::string& path, const HeldInput& held, const EntryHeader& plan,
                       const PngHeader& output, bool keepRows);

// Opens an entry checked whole (`checked`: its stamp then) to read its rows
// again; as RowStream::open.
Reason openStream(const std::string& path, const HeldInput& held, const EntryHeader& plan,
                  const std::optional<struct stat>& checked, std::unique_ptr<EntryStream>* stream);

} // namespace quorvel
