// Decoding one entry: whole, keeping what the output reads of each row, or
// checked without keeping rows, and read again one row at a time.
#include "join/input/png_decode.h"

#include "join/input/png_inflate.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvel {

namespace {

// Deflate turns a byte into at most 1032 bytes; an image claiming more than
// its file could unpack to cannot be whole.
constexpr uint64_t kMaxExpansion = 1032;

// The bytes of image data the header announces, filter bytes included.
uint64_t rawBytes(const PngHeader& h)
{
    const unsigned bpp = bitsPerPixel(h);
    if (h.interlace == PNG_INTERLACE_NONE)
        return uint64_t(h.height) * (rowBytesFor(bpp, h.width) + 1);
    uint64_t sum = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const uint64_t cols = PNG_PASS_COLS(h.width, pass), rows = PNG_PASS_ROWS(h.height, pass);
        if (cols && rows)
            sum += rows * (rowBytesFor(bpp, cols) + 1);
    }
    return sum;
}

struct DecodeJob {
    png_uint_32 height;
    bool interlaced;
    std::size_t rowBytes;  // of a whole row
    std::size_t keptBytes; // of a row as held
    uint8_t* row;          // one whole row, as libpng writes it
    uint8_t* kept;         // interlaced: every row, zeroed; otherwise grown as rows arrive
    std::size_t capacity;  // rows `kept` has room for
    bool outOfMemory;
    bool keep;             // false: rows only checked, none held
};

bool makeRoom(DecodeJob* job, std::size_t rows)
{
    if (rows <= job->capacity)
        return true;
    constexpr std::size_t kFirstBytes = std::size_t(4) << 20;
    std::size_t want = job->capacity ? job->capacity * 2 : std::max<std::size_t>(1, kFirstBytes / job->keptBytes);
    want = std::min<std::size_t>(std::max(want, rows), job->height);
    void* grown = std::realloc(job->kept, want * job->keptBytes);
    if (!grown) {
        job->outOfMemory = true;
        return false;
    }
    job->kept = static_cast<uint8_t*>(grown);
    job->capacity = want;
    return true;
}

// Decodes the image data into the held rows and reads on to IEND. False on a
// libpng error or when memory ran out (job->outOfMemory).
bool decodeStep(png_structp png, png_infop info, DecodeJob* job)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (!job->keep) {
        const int passes = job->interlaced ? png_set_interlace_handling(png) : 1;
        png_start_read_image(png);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < job->height; ++y)
                png_read_row(png, job->interlaced && !PNG_ROW_IN_INTERLACE_PASS(y, pass) ? nullptr : job->row,
                             nullptr);
    } else if (job->interlaced) {
        // libpng writes only the pixels of the current pass into a row, so a
        // held row goes through the one whole row and back, pass by pass.
        const int passes = png_set_interlace_handling(png);
        png_start_read_image(png);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < job->height; ++y) {
                if (!PNG_ROW_IN_INTERLACE_PASS(y, pass)) {
                    png_read_row(png, nullptr, nullptr);
                    continue;
                }
                uint8_t* held = job->kept + std::size_t(y) * job->keptBytes;
                std::memcpy(job->row, held, job->keptBytes);
                png_read_row(png, job->row, nullptr);
                std::memcpy(held, job->row, job->keptBytes);
            }
    } else {
        png_start_read_image(png);
        for (png_uint_32 y = 0; y < job->height; ++y) {
            if (!makeRoom(job, std::size_t(y) + 1))
                return false;
            uint8_t* held = job->kept + std::size_t(y) * job->keptBytes;
            if (job->keptBytes == job->rowBytes) {
                png_read_row(png, held, nullptr);
            } else {
                png_read_row(png, job->row, nullptr);
                std::memcpy(held, job->row, job->keptBytes);
            }
        }
    }
    // Damage after the image data, or a missing IEND, leaves the entry out.
    png_read_end(png, info);
    return true;
}


bool startRowsStep(png_structp png)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_start_read_image(png);
    return true;
}

bool readRowStep(png_structp png, uint8_t* row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_row(png, row, nullptr);
    return true;
}


} // namespace

DecodedEntry decodeEntry(const std::string& path, const HeldInput& held, const PngHeader& planned,
                         uint32_t plannedPalette, const PngHeader& output, bool keepRows)
{
    using Outcome = DecodedEntry::Outcome;
    return decodeOrRunOut([&] {
        // Rows kept of a plain image are inflated several times faster by
        // libdeflate; libpng reads whatever that does not take, and says why.
        if (keepRows && planned.interlace == PNG_INTERLACE_NONE)
            if (std::optional<DecodedEntry> inflated = decodeInflated(path, held, planned, plannedPalette, output))
                return std::move(*inflated);
        DecodedEntry d;
        Reader reader(&d.warnings);
        const Reason opened = reader.open(path, held);
        d.stamp = reader.stamp();
        const bool headerRead = !opened && readHeaderInto(reader, &d.format);
        if (reader.messages().outOfMemory) {
            d.outcome = Outcome::OutOfMemory;
            return d;
        }
        // Its header read a moment ago: anything else means the file changed.
        if (!headerRead || !sameHeader(d.format, planned) || d.format.paletteDigest() != plannedPalette) {
            d.outcome = Outcome::Changed;
            return d;
        }
        const uint64_t room = reader.size() > UINT64_MAX / kMaxExpansion ? UINT64_MAX : reader.size() * kMaxExpansion;
        if (rawBytes(d.format) > room) {
            d.reason = withDetail(ReasonKind::EndsEarly, "Not enough image data"); // libpng's words for it
            return d;
        }

        const Format& f = d.format;
        d.keptBytes = keepRows ? keptRowBytes(f, output) : 0;
        std::unique_ptr<uint8_t, FreeDeleter> row(static_cast<uint8_t*>(std::malloc(f.rowBytes)));
        DecodeJob job{f.height, f.interlace != PNG_INTERLACE_NONE, f.rowBytes, d.keptBytes, row.get(),
                      nullptr, 0, false, keepRows};
        if (job.interlaced && keepRows) {
            job.kept = static_cast<uint8_t*>(std::calloc(f.height, d.keptBytes));
            job.capacity = job.kept ? f.height : 0;
        }
        if (!row || (job.interlaced && keepRows && !job.kept)) {
            std::free(job.kept);
            d.outcome = Outcome::OutOfMemory;
            return d;
        }
        const bool decoded = decodeStep(reader.png(), reader.info(), &job);
        d.rows.reset(job.kept);
        if (!decoded) {
            d.rows.reset();
            if (job.outOfMemory || reader.messages().outOfMemory)
                d.outcome = Outcome::OutOfMemory;
            else
                d.reason = reader.failure();
            return d;
        }
        if (reader.bytesAfterEnd())
            d.warnings.push_back("bytes after the IEND chunk ignored");
        d.outcome = Outcome::Whole;
        return d;
    });
}

Reason RowStream::open(const std::string& path, const HeldInput& held, const PngHeader& planned,
                       uint32_t plannedPalette, const std::optional<struct stat>& checked)
{
    if (Reason error = m_reader.open(path, held))
        return error;
    Format format;
    if (!readHeaderInto(m_reader, &format) || !sameHeader(format, planned) || format.paletteDigest() != plannedPalette ||
        (checked && m_reader.stamp() && !sameStamp(*m_reader.stamp(), *checked)) || !startRowsStep(m_reader.png()))
        return m_reader.messages().outOfMemory ? ReasonKind::OutOfMemory : ReasonKind::ChangedWhileRead;
    return {};
}

bool RowStream::next(uint8_t* row)
{
    return readRowStep(m_reader.png(), row);
}

} // namespace quorvel
