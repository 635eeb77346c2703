// Reading one PNG input with libpng: every setjmp of the reader, libpng's
// messages as plain values, the header and the decoding of one entry into
// rows of its own format, cut to what the output keeps.
#pragma once

#include "join/join.h"

#include <png.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// libpng's messages land in plain buffers and become C++ values only after the
// function holding the setjmp has returned.
struct PngMessages {
    char error[256] = {};
    bool outOfMemory = false; // an allocation libpng asked for failed
    std::vector<std::string>* warnings = nullptr;
};

[[noreturn]] void onPngError(png_structp png, png_const_charp text);
void onPngWarning(png_structp png, png_const_charp text);

// libpng's structures with allocation failures recorded in `messages`, so that
// running out of memory is told from damage by what happened, not by wording.
png_structp createReadStruct(PngMessages* messages);
png_structp createWriteStruct(PngMessages* messages);

struct Format : PngHeader {
    std::size_t rowBytes = 0;
    std::vector<uint8_t> palette; // PLTE payload, palette images only
    // The tRNS payload: a palette's alphas, or the colour key of a grey (2
    // bytes) or RGB (6 bytes) image, 16 bits a sample.
    std::vector<uint8_t> transparency;

    unsigned bitsPerPixel() const;
    int paletteEntries() const { return int(palette.size() / 3); }
    // Tells palettes and colour keys apart without keeping them.
    uint32_t paletteDigest() const;
};

bool sameHeader(const PngHeader& a, const PngHeader& b);

// Bytes of an entry's row that its conversion to `output` can read: its
// pixels up to the output's width, or its bytes up to the output's row
// length when rows are copied byte for byte.
std::size_t keptRowBytes(const PngHeader& entry, const PngHeader& output);

// An input that can be read only once (a pipe, a FIFO, standard input as
// "-"), held whole in memory.
using HeldInput = std::shared_ptr<const std::vector<uint8_t>>;

// Whether `path` names something to read whole rather than open by name.
bool isStream(const std::string& path);
// Reads such an input whole; empty string when fine. Opening a FIFO waits for
// its writer on the calling thread, holding nothing, so a signal can end it.
std::string readWhole(const std::string& path, HeldInput* held);

// One input open for reading; closes and frees whatever it holds.
class Reader {
public:
    explicit Reader(std::vector<std::string>* warnings) { m_messages.warnings = warnings; }
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens the file, or the bytes held for it, checks the whole signature and
    // sets libpng up. Empty string when fine. A file that is no longer a
    // regular one is refused without waiting for it.
    std::string open(const std::string& path, const HeldInput& held);

    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }
    PngMessages& messages() { return m_messages; }
    std::string error() const { return m_messages.error[0] ? m_messages.error : "libpng error"; }
    uint64_t size() const { return m_size; }                           // bytes of the input
    const std::optional<struct stat>& stamp() const { return m_stamp; } // a file as it was opened

    struct Memory {
        const uint8_t* data = nullptr;
        std::size_t size = 0, offset = 0;
    };

private:
    std::FILE* m_file = nullptr;
    HeldInput m_held;
    Memory m_memory;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    PngMessages m_messages;
    uint64_t m_size = 0;
    std::optional<struct stat> m_stamp;
};

// Reads the header chunks up to the image data; none on a libpng error.
std::optional<Format> readEntryHeader(Reader& reader);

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
    std::string reason;         // why it was left out
    std::vector<std::string> warnings;
    std::optional<struct stat> stamp; // the file as it was opened, to tell a later change
};

// Decodes one entry whose header read as `planned` (palette by digest), holding
// of each row what a conversion to `output` reads, or, without `keepRows`,
// only checking that it decodes whole. Touches nothing shared, so it runs on
// any thread.
DecodedEntry decodeEntry(const std::string& path, const HeldInput& held, const PngHeader& planned,
                         uint32_t plannedPalette, const PngHeader& output, bool keepRows = true);

// A non-interlaced entry already checked whole, read again one row at a time.
class RowStream {
public:
    RowStream() : m_reader(&m_warnings) {}

    // Opens it and reads up to its first row. Empty string when fine; "file
    // changed while joining" when it is no longer the file that was checked
    // (`checked`: its stamp then) or "out of memory".
    std::string open(const std::string& path, const HeldInput& held, const PngHeader& planned,
                     uint32_t plannedPalette, const std::optional<struct stat>& checked);
    // The next whole row, as libpng decodes it. False on a libpng error.
    bool next(uint8_t* row);

private:
    std::vector<std::string> m_warnings; // told when the entry was checked
    Reader m_reader;
};

bool sameStamp(const struct stat& now, const struct stat& then);
// Whether the file at `path` is still the one that was opened, unmodified.
bool unchanged(const std::string& path, const struct stat& then);

} // namespace quorvel
