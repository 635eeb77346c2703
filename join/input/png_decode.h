// Decoding one entry with libpng: whole into rows of its own format, cut to
// what the output keeps, or checked without keeping rows and then read again
// one row at a time.
#pragma once

#include "join/input/entry_stream.h"
#include "join/input/png_reader.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct CarriedStream;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// One entry decoded, or why not.
struct DecodedEntry {
    enum class Outcome { Whole, LeftOut, Changed, OutOfMemory };
    Outcome outcome = Outcome::LeftOut;
    Format format;              // as read now
    std::size_t keptBytes = 0;  // bytes held of each row
    std::unique_ptr<uint8_t, FreeDeleter> rows; // format.height rows of keptBytes each
    // Rows scaled as they were decoded (scale_ahead.h): then `rows` holds
    // scaled->height of them, and `format` stays the entry's own.
    std::optional<Format> scaled;
    bool scaleConverts = false; // the scaled rows' format is other than the entry's
    Reason reason;              // why it was left out
    std::vector<std::string> warnings;
    std::optional<struct stat> stamp; // the file as it was opened, to tell a later change
    std::shared_ptr<const CarriedStream> carried; // its own stream, when the output may take it over
};

// Runs a decoder's work on one entry, of any format: memory running out
// anywhere in it leaves that entry out as OutOfMemory instead of ending the join.
template <class Decode>
DecodedEntry decodeOrRunOut(Decode&& decode)
{
    try {
        return decode();
    } catch (const std::bad_alloc&) {
        DecodedEntry d;
        d.outcome = DecodedEntry::Outcome::OutOfMemory;
        return d;
    }
}

// Decodes one entry whose header read as `planned` (palette by digest), holding
// of each row what a conversion to `output` reads, or, without `keepRows`,
// only checking that it decodes whole. Touches nothing shared, so it runs on
// any thread.
DecodedEntry decodeEntry(const std::string& path, const HeldInput& held, const PngHeader& planned,
                         uint32_t plannedPalette, const PngHeader& output, bool keepRows = true);

// A non-interlaced entry already checked whole, read again one row at a time.
class RowStream : public EntryStream {
public:
    RowStream() : m_reader(&m_warnings) {}

    // Opens it and reads up to its first row. None when fine; ChangedWhileRead
    // when it is no longer the file that was checked (`checked`: its stamp
    // then), or OutOfMemory.
    Reason open(const std::string& path, const HeldInput& held, const PngHeader& planned,
                uint32_t plannedPalette, const std::optional<struct stat>& checked);
    // The next whole row, as libpng decodes it. False on a libpng error.
    bool next(uint8_t* row) override;

private:
    std::vector<std::string> m_warnings; // told when the entry was checked
    Reader m_reader;
};

} // namespace quorvel
