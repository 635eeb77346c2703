// Reading one PNG input with libpng: every setjmp of the reader, libpng's
// messages as plain values, the header and the decoding of one entry.
#pragma once

#include "join/join.h"

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvel {

// libpng's messages land in plain buffers and become C++ values only after the
// function holding the setjmp has returned.
struct PngMessages {
    char error[256] = {};
    bool outOfMemory = false;
    std::vector<std::string>* warnings = nullptr;
};

[[noreturn]] void onPngError(png_structp png, png_const_charp text);
void onPngWarning(png_structp png, png_const_charp text);

struct Format {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    std::size_t rowBytes = 0;
    int paletteEntries = 0;
    uint8_t palette[768] = {};
    // The tRNS payload: a palette's alphas, or the colour key of a grey (2
    // bytes) or RGB (6 bytes) image, 16 bits a sample.
    int transparencyBytes = 0;
    uint8_t transparency[256] = {};

    bool sameAs(const Format& o) const;
    unsigned bitsPerPixel() const;
    PngHeader header() const { return PngHeader{width, height, bitDepth, colourType, interlace}; }
};

// One input file open for reading; closes and frees whatever it holds.
class Reader {
public:
    explicit Reader(std::vector<std::string>* warnings) { m_messages.warnings = warnings; }
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens the file and checks the whole signature. Empty string when fine.
    std::string open(const std::string& path);

    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }
    std::FILE* file() const { return m_file; }
    PngMessages& messages() { return m_messages; }
    std::string error() const { return m_messages.error[0] ? m_messages.error : "libpng error"; }

private:
    std::FILE* m_file = nullptr;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    PngMessages m_messages;
};

// Reads the header chunks up to the image data. False on a libpng error.
bool readHeaderStep(png_structp png, png_infop info, std::FILE* file, Format* format);

class RowConverter;

// Row sizes of the entry and of the output.
struct RowShape {
    std::size_t inBytes;
    unsigned inBitsPerPixel;
    png_uint_32 inWidth;
    std::size_t outBytes;
    unsigned outBitsPerPixel;
    png_uint_32 outWidth;
};

struct DecodeJob {
    RowShape shape;
    const RowConverter* converter; // makes each row an output row
    png_uint_32 height;
    bool interlaced;
    bool keep;          // false: decode only to learn whether the entry is whole
    uint8_t* input;     // interlaced: the whole image; otherwise one row
    uint8_t* output;    // grown as rows arrive, so a lying header costs little
    std::size_t capacity; // rows `output` has room for
    bool outOfMemory;
};

// Decodes the image data and reads on to IEND. False on a libpng error or
// when memory ran out (job->outOfMemory).
bool decodeStep(png_structp png, png_infop info, DecodeJob* job);

// Frees what the decoding step allocated with malloc.
struct DecodeBuffers {
    DecodeJob job{};
    ~DecodeBuffers()
    {
        std::free(job.input);
        std::free(job.output);
    }
};

} // namespace quorvel
