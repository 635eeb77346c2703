// Reading one JPEG with libjpeg: its messages as plain values, the input
// opened (or held whole), its header and EXIF orientation, and its stored
// rows as RGB or grey.
#pragma once

#include "join/input/png_reader.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// libjpeg's structures and what it said, on the C side of every setjmp.
struct JpegState;

// Scans a progressive JPEG may have: libjpeg-turbo's advice against files
// that make it decode the whole image again for every one of thousands.
constexpr int kMaxJpegScans = 500;

class JpegInput {
public:
    JpegInput();
    ~JpegInput();
    JpegInput(const JpegInput&) = delete;
    JpegInput& operator=(const JpegInput&) = delete;

    // Opens it and reads its header. None when fine, else why it is left out
    // (outOfMemory() tells a failed allocation).
    Reason open(const std::string& path, const HeldInput& held);

    // The picture as stored, before its orientation.
    uint32_t width() const;
    uint32_t height() const;
    int channels() const { return m_channels; } // of the rows given: 1 or 3
    int orientation() const { return m_orientation; }
    const std::optional<struct stat>& stamp() const { return m_stamp; }

    // Each false on an error or on damage; reason() says which.
    bool start();
    bool readRow(uint8_t* row); // the next stored row
    bool finish();              // reads on to the end of the image

    Reason reason() const;
    bool outOfMemory() const;

private:
    Reason headerRead();

    std::unique_ptr<JpegState> m_state;
    std::FILE* m_file = nullptr;
    HeldInput m_held;
    int m_channels = 3;
    int m_orientation = 1;
    bool m_cmyk = false;
    std::vector<uint8_t> m_inks; // a CMYK row as decoded
    std::optional<struct stat> m_stamp;
};

} // namespace quorvel
