// Test fixtures: PNG files of any format written with libpng, temporary folders.
#pragma once

#include "join/join.h"

#include <cstddef>
#include <cstdint>
#include <map>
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
// (and a tRNS when `withTransparency`), and with `withTransparency` grey and
// RGB images get a colour key that some of their pixels match.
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

// Every entry of a folder, hidden ones included: its mode, size and a hash of
// its bytes, to tell that a run changed nothing there.
std::map<std::string, std::string> folderSnapshot(const TempDir& dir);

// Writes `images` into `dir` as <prefix>0.png, <prefix>1.png, ...; their paths in order.
std::vector<std::string> writeEntries(const TempDir& dir, const std::vector<Image>& images,
                                      const std::string& prefix = "e");

// Cuts the last third off the file at `path`: its header still reads, its rows do not.
void cutShort(const std::string& path);

// A row of `entry`'s format copied byte for byte under `output`'s format (as
// the join places a row of the output's own format, or any row when raw): its
// bits up to the narrower of the two pixel extents, every other bit zero.
std::vector<uint8_t> copiedRow(const uint8_t* row, const PngHeader& entry, const PngHeader& output);

// Formats are Images whose rows do not matter: header, PLTE and tRNS.
// Same colour type and bit depth, and the same PLTE and tRNS where they count
// (palettes; the colour key of grey and RGB).
bool sameFormat(const Image& a, const Image& b);

// One stored row as a decoder shows it: red, green, blue, alpha at 16 bits for
// each of its `format.header.width` pixels (lodepng's own conversion).
std::vector<uint16_t> toRgba16(const uint8_t* row, const Image& format);

// A row of `entry` as the join places it under `output`, as a decoder shows
// it (RGBA at 16 bits, output width): byte for byte when raw or of the same
// format, otherwise each pixel converted the way libpng's read transforms
// would, without gamma: grey into colour R = G = B; colour into grey with
// weights 6968, 23434, 2366 over 32768 (rounded at 16 bits, truncated at 8);
// alpha or a colour key into an output without alpha composited over black
// (a palette's colours before greying); depths scaled exactly up and to the
// nearest level down, from 8 bits (16 for 16-bit entries); into a palette, the
// nearest entry by squared RGBA distance at 8 bits, the lowest index on a tie.
// Pixels past the entry's width show as a zero sample of the output's format.
std::vector<uint16_t> expectedRow(const uint8_t* row, const Image& entry, const Image& output, bool raw = false);

// Row `r` of lodepng's decoding (which packs rows below 8 bits per pixel with
// no padding between them) in PNG's padded layout, spare bits zero.
std::vector<uint8_t> unpackedRow(const unsigned char* packed, uint32_t r, const PngHeader& header);

// Where the PngSuite images are, or "" when absent.
std::string pngSuiteDir();

} // namespace quorvel::test
