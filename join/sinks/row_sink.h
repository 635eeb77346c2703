// Where the output's rows end up: the seam between the writers, which put rows
// in order, and the files that hold them.
#pragma once

#include "join/base/format.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

struct CarriedEntry;

// The file sink writes one PNG; another sink may cut the same rows into
// several files. Every reason returned is None when fine, else why the join
// could not write.
class RowSink {
public:
    virtual ~RowSink() = default;

    // Refuses an output that could never be written, before any input is read.
    virtual Reason check() const { return {}; }
    // Prepares the output before any entry is decoded; nothing is in place yet.
    virtual Reason open() = 0;
    // Rows it takes in all: an entry that would pass them fails the join.
    virtual uint64_t maxRows() const = 0;
    // The output's format, fixed before the first row.
    virtual void start(const Format& format) = 0;
    // `count` rows of the output's format, one after the other.
    virtual Reason add(const uint8_t* rows, std::size_t count) = 0;
    // Whether it takes an entry over with its own stream (carry).
    virtual bool carries() const { return false; }
    // The entry's rows, `entry.height` of the output's format, as add() would
    // take them, but deflated only where they must be.
    virtual Reason carry(const CarriedEntry&) { return withDetail(ReasonKind::CannotWriteImage, "this output cannot take an entry over"); }
    // Whether carry() needs every row (CarriedEntry::rows): such a sink may
    // still write an entry as rows, and tells in report() which it took over.
    virtual bool carriesRows() const { return false; }
    // Ends the image and puts the output in place.
    virtual Reason finish() = 0;
    // Bytes put in place, once finished.
    virtual uint64_t bytesWritten() const = 0;
    // Adds to a written join's result what this sink alone knows (the pages).
    virtual void report(JoinResult&) const {}
};

} // namespace quorvel
