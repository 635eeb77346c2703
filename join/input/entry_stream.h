// An entry's rows read again one at a time from its input, whatever its kind.
#pragma once

#include <cstdint>

namespace quorvel {

class EntryStream {
public:
    virtual ~EntryStream() = default;
    // The next whole row of the entry's format. False when the input no
    // longer reads as it did when it was checked.
    virtual bool next(uint8_t* row) = 0;
};

} // namespace quorvel
