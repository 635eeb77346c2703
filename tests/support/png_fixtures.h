// Test fixtures: PNG files of any format written with libpng, temporary folders.
#pragma once

#include "join/join.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::test {

struct Image {
    PngHeader header;
    std::vector<std::vector<uint8_t>> rows; // stored format, png_get_rowbytes bytes each
    std::vector<uint8_t> palette;           // PLTE payload (3 bytes per entry)
    std::vector<uint8_t> transparency;      // tRNS payload
};

// A deterministic pattern that differs with `seed`; palette images get a palette
// (and a tRNS when `withTransparency`).
Image makeImage(uint32_t width, uint32_t height, int bitDepth, int colourType, int interlace = 0,
                unsigned seed = 1, bool withTransparency = false);

// Writes `image` with libpng; throws std::runtime_error on failure.
void writePng(const std::string& path, const Image& image);

// Decodes with libpng, no transformation (interlaced images de-interlaced).
Image readPng(const std::string& path);

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool fileExists(const std::string& path);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::vector<std::string> entries() const; // names in the folder, sorted
private:
    std::string m_path;
};

unsigned bitsPerPixel(const PngHeader& header);
std::size_t rowBytesOf(const PngHeader& header);

// A row of `entry`'s format as the join places it under `output`'s format: its
// bits up to the narrower of the two pixel extents, every other bit zero.
std::vector<uint8_t> expectedRow(const uint8_t* row, const PngHeader& entry, const PngHeader& output);

// Row `r` of lodepng's decoding (which packs rows below 8 bits per pixel with
// no padding between them) in PNG's padded layout, spare bits zero.
std::vector<uint8_t> unpackedRow(const unsigned char* packed, uint32_t r, const PngHeader& header);

// Where the PngSuite images are, or "" when absent.
std::string pngSuiteDir();

} // namespace quorvel::test
