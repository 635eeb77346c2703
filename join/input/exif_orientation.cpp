// Finds the Orientation tag in an EXIF block, every offset checked against its size.
#include "join/input/exif_orientation.h"

#include <cstring>

namespace quorvel {

namespace {

// A byte-order-aware view of the TIFF data that follows the "Exif\0\0" header; every offset is
// relative to the start of that data.
struct Tiff {
    const uint8_t* data;
    std::size_t size;
    bool little;

    // Written as two comparisons so that at + bytes cannot overflow: with size 20 and at 18, two
    // bytes pass and three fail.
    bool has(std::size_t at, std::size_t bytes) const { return at <= size && bytes <= size - at; }
    uint16_t u16(std::size_t at) const
    {
        return little ? uint16_t(data[at] | data[at + 1] << 8) : uint16_t(data[at] << 8 | data[at + 1]);
    }
    uint32_t u32(std::size_t at) const
    {
        return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16 : uint32_t(u16(at)) << 16 | u16(at + 2);
    }
};

} // namespace

int exifOrientation(const uint8_t* payload, std::size_t size)
{
    constexpr std::size_t kExifHeader = 6;
    // Six header bytes plus the eight-byte TIFF header (byte order, the number 42, the IFD0
    // offset) must all be there before anything is read.
    if (size < kExifHeader + 8 || std::memcmp(payload, "Exif\0\0", kExifHeader) != 0)
        return 1;
    Tiff tiff{payload + kExifHeader, size - kExifHeader, false};
    if (std::memcmp(tiff.data, "II", 2) == 0)
        tiff.little = true;
    else if (std::memcmp(tiff.data, "MM", 2) != 0)
        return 1;
    if (tiff.u16(2) != 42)
        return 1;
    const std::size_t ifd = tiff.u32(4);
    if (!tiff.has(ifd, 2))
        return 1;
    const unsigned count = tiff.u16(ifd);
    constexpr uint16_t kOrientation = 0x0112, kShort = 3;
    for (unsigned i = 0; i < count; ++i) {
        // Entries are 12 bytes each and follow the 2-byte count, so entry 3 starts at ifd + 38.
        const std::size_t entry = ifd + 2 + std::size_t(i) * 12;
        if (!tiff.has(entry, 12))
            return 1;
        if (tiff.u16(entry) != kOrientation)
            continue;
        // The tag must hold exactly one SHORT, whose value sits in the first two bytes of the
        // value field.
        if (tiff.u16(entry + 2) != kShort || tiff.u32(entry + 4) != 1)
            return 1;
        const unsigned value = tiff.u16(entry + 8);
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

} // namespace quorvel
