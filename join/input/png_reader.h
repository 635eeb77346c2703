// Reading one PNG input with libpng: libpng's messages as plain values, the
// input opened (or held whole), its header and palette; png_decode.h decodes it.
#pragma once

#include "join/base/format.h"
#include "join/join.h"
#include "join/reason.h"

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

// An input that can be read only once (a pipe, a FIFO, standard input as
// "-"), held in memory up to the end of its IEND chunk, and one byte more
// when something followed it.
using HeldInput = std::shared_ptr<const std::vector<uint8_t>>;

// Opens a file by name without waiting (a FIFO put in place of a file must
// not block the join) and refuses anything but a regular file or folder.
// None when fine; then `file` is open and `st` is its stamp.
Reason openInputFile(const std::string& path, std::FILE** file, struct stat* st);

// Whether `path` names something to read whole rather than open by name.
bool isStream(const std::string& path);
// Reads such an input to the end of its IEND chunk, or of the stream if that
// comes first; none when fine. Opening a FIFO waits for its writer on
// the calling thread, holding nothing, so a signal can end it.
Reason readWhole(const std::string& path, HeldInput* held);

// One input open for reading; closes and frees whatever it holds.
class Reader {
public:
    explicit Reader(std::vector<std::string>* warnings) { m_messages.warnings = warnings; }
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens the file, or the bytes held for it, checks the whole signature and
    // sets libpng up. None when fine. A file that is no longer a
    // regular one is refused without waiting for it.
    Reason open(const std::string& path, const HeldInput& held);

    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }
    PngMessages& messages() { return m_messages; }
    std::string error() const { return m_messages.error[0] ? m_messages.error : "libpng error"; }
    // Why libpng stopped: the data ended, or it is damaged; libpng's words the detail.
    Reason failure() const;
    uint64_t size() const { return m_size; }                           // bytes of the input
    const std::optional<struct stat>& stamp() const { return m_stamp; } // a file as it was opened
    // After libpng has read IEND: whether bytes follow it (they are ignored).
    bool bytesAfterEnd();

    struct Memory {
        const uint8_t* data = nullptr;
        std::size_t size = 0, offset = 0;
        bool ended = false; // a read asked for bytes past the end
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

// The header and, for a palette image, its palette. False on a libpng error.
bool readHeaderInto(Reader& reader, Format* format);
// Reads the header chunks up to the image data; none on a libpng error.
std::optional<Format> readEntryHeader(Reader& reader);

bool sameStamp(const struct stat& now, const struct stat& then);
// Whether the file at `path` is still the one that was opened, unmodified.
bool unchanged(const std::string& path, const struct stat& then);

} // namespace quorvel
