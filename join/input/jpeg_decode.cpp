// Decodes a JPEG entry into rows of an 8-bit PNG format, turned upright.
#include "join/input/jpeg_decode.h"

#include "join/input/exif_orientation.h"
#include "join/limits.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace quorvel {

namespace {

// Orientations 5 to 8 swap width and height; one channel gives grey (colour type 0), otherwise RGB
// (colour type 2), always 8-bit and not interlaced.
Format uprightFormat(const JpegInput& input)
{
    Format f;
    const bool swap = swapsSides(input.orientation());
    f.width = swap ? input.height() : input.width();
    f.height = swap ? input.width() : input.height();
    f.bitDepth = 8;
    f.colourType = input.channels() == 1 ? 0 : 2;
    f.interlace = 0;
    f.rowBytes = rowBytesOf(f);
    return f;
}

// Puts stored row `y` where the upright picture has it, `kept` bytes of each upright row held.
void placeRow(const JpegInput& input, const uint8_t* row, uint32_t y, uint8_t* rows, std::size_t kept)
{
    const int orientation = input.orientation();
    // An unturned row is already an upright row, so only its first `kept` bytes are copied.
    if (orientation == 1) {
        std::memcpy(rows + std::size_t(y) * kept, row, kept);
        return;
    }
    const std::size_t channels = std::size_t(input.channels());
    // Each stored pixel is copied to its upright place; a pixel past `kept` is dropped and one
    // straddling it is cut, so with 3 channels and kept 10 the pixel at x 3 copies a single byte.
    for (uint32_t x = 0; x < input.width(); ++x) {
        const Point at = uprightPoint(orientation, x, y, input.width(), input.height());
        const std::size_t offset = at.x * channels;
        if (offset >= kept)
            continue;
        std::memcpy(rows + at.y * kept + offset, row + x * channels, std::min(channels, kept - offset));
    }
}

void mirror(uint8_t* row, uint32_t width, int channels)
{
    // Pixels swap from both ends toward the middle; a width of 1 swaps nothing.
    for (uint32_t a = 0, b = width - 1; a < b; ++a, --b)
        for (int c = 0; c < channels; ++c)
            std::swap(row[std::size_t(a) * channels + c], row[std::size_t(b) * channels + c]);
}

// Any partly filled rows are released; running out of memory is told apart from a decoding reason.
DecodedEntry failed(DecodedEntry d, const JpegInput& input)
{
    d.rows.reset();
    if (input.outOfMemory())
        d.outcome = DecodedEntry::Outcome::OutOfMemory;
    else
        d.reason = input.reason();
    return d;
}

} // namespace

JpegHeader readJpegHeader(const std::string& path, const HeldInput& held)
{
    JpegHeader header;
    try {
        JpegInput input;
        header.reason = input.open(path, held);
        header.outOfMemory = input.outOfMemory();
        if (header.reason)
            return header;
        header.format = uprightFormat(input);
        // Only orientations 1 and 2 let the rows be read again one at a time.
        header.keepsRows = keepsRows(input.orientation());
    } catch (const std::bad_alloc&) {
        header.outOfMemory = true;
        header.reason = ReasonKind::OutOfMemory;
    }
    return header;
}

DecodedEntry decodeJpeg(const std::string& path, const HeldInput& held, const PngHeader& planned,
                        const PngHeader& output, bool keepRows)
{
    using Outcome = DecodedEntry::Outcome;
    return decodeOrRunOut([&] {
        DecodedEntry d;
        JpegInput input;
        const Reason opened = input.open(path, held);
        // The stamp is kept so that later reads can tell whether the file changed since.
        d.stamp = input.stamp();
        if (input.outOfMemory()) {
            d.outcome = Outcome::OutOfMemory;
            return d;
        }
        if (!opened)
            d.format = uprightFormat(input);
        // Its header read a moment ago: anything else means the file changed.
        if (opened || !sameHeader(d.format, planned)) {
            d.outcome = Outcome::Changed;
            return d;
        }
        // Zero kept bytes when rows are not held, so the size check passes and no buffer is made.
        d.keptBytes = keepRows ? keptRowBytes(d.format, output) : 0;
        // The product is taken in 64 bits; the reason gives the limit in MiB.
        if (uint64_t(d.format.height) * d.keptBytes > kMaxWholeBytes) {
            d.reason = withNumber(ReasonKind::TooLargeToHold, kMaxWholeBytes >> 20);
            return d;
        }
        std::vector<uint8_t> row(std::size_t(input.width()) * input.channels());
        if (keepRows) {
            // At least one byte is asked for, so an empty picture does not get a null pointer that
            // would read as out of memory.
            d.rows.reset(static_cast<uint8_t*>(std::malloc(std::max<std::size_t>(1, d.format.height * d.keptBytes))));
            if (!d.rows) {
                d.outcome = Outcome::OutOfMemory;
                return d;
            }
        }
        if (!input.start())
            return failed(std::move(d), input);
        // Every row is decoded even when none is held, so the whole entry is checked.
        for (uint32_t y = 0; y < input.height(); ++y) {
            if (!input.readRow(row.data()))
                return failed(std::move(d), input);
            if (keepRows)
                placeRow(input, row.data(), y, d.rows.get(), d.keptBytes);
        }
        // Finishing can still report damage found after the last row.
        if (!input.finish())
            return failed(std::move(d), input);
        d.outcome = Outcome::Whole;
        return d;
    });
}

Reason JpegRowStream::open(const std::string& path, const HeldInput& held, const PngHeader& planned,
                           const std::optional<struct stat>& checked)
{
    const Reason opened = m_input.open(path, held);
    if (m_input.outOfMemory())
        return ReasonKind::OutOfMemory;
    // The stream is refused for orientations that do not keep rows in order, and when the file's
    // stamp differs from the one seen at the check; each of these counts as a change unless memory
    // ran out.
    if (opened || !sameHeader(uprightFormat(m_input), planned) || !keepsRows(m_input.orientation()) ||
        (checked && m_input.stamp() && !sameStamp(*m_input.stamp(), *checked)) || !m_input.start())
        return m_input.outOfMemory() ? ReasonKind::OutOfMemory : ReasonKind::ChangedWhileRead;
    return {};
}

bool JpegRowStream::next(uint8_t* row)
{
    if (!m_input.readRow(row))
        return false;
    // Orientation 2 only mirrors each row; orientation 1 is used as read.
    if (m_input.orientation() == 2)
        mirror(row, m_input.width(), m_input.channels());
    return true;
}

} // namespace quorvel
