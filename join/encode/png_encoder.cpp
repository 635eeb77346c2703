// The PNG file around the image data: signature, IHDR, PLTE, tRNS, IDAT chunks, IEND and the height patch.
#include "join/encode/png_encoder.h"

#include "join/encode/png_settings.h"

#include "join/carry/carried_stream.h"
#include "join/encode/deflate_stream.h"
#include "join/encode/row_filter.h"
#include "join/limits.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <sys/types.h>

namespace quorvel {

namespace {

// emit writes an IDAT chunk each time its buffer reaches this many bytes, so every IDAT of an
// image but the last carries exactly this much of the zlib stream.
constexpr std::size_t kIdatPayload = 8192; // libpng's default IDAT size

// PNG stores chunk lengths, CRCs, width and height most significant byte first: 13 becomes 00 00
// 00 0D.
void putU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The rows of one Adam7 pass (or of the whole image), gathered into blocks.
struct Pass {
    // The defaults start at 0 and step by 1, so the single pass of an image that is not interlaced
    // takes every pixel of every row.
    unsigned xStart = 0, xStep = 1, yStart = 0, yStep = 1;
    uint32_t width = 0; // pixels in each of its rows; 0: the pass is empty
    std::size_t rowBytes = 0;
    // Rows per block, counting each row's filter byte. For example, 3000 bytes a row gives 262144
    // / 3001 = 87 rows; a row longer than a block still gets one.
    std::size_t rowsPerBlock = 1;
    std::vector<uint8_t> block; // raw rows of the block being filled
    std::size_t count = 0;
    // Copied from the block being sent just before its rows are moved out, so the next block's
    // first row can be filtered against it.
    std::vector<uint8_t> above; // the last raw row of the block before
    std::shared_ptr<const CarriedStream> aboveFrom; // or the entry taken over before, whose last row it is
};

// Copies the pixels of `row` that fall in `pass` into `out`, packed.
void gather(const uint8_t* row, const Pass& pass, unsigned bits, uint8_t* out)
{
    // A pass that takes every pixel is the row as it stands; whole-byte pixels are copied pixel by
    // pixel; smaller pixels are moved bit by bit, most significant first.
    if (pass.xStep == 1) {
        std::memcpy(out, row, pass.rowBytes);
        return;
    }
    if (bits >= 8) {
        const std::size_t bytes = bits / 8;
        const std::size_t step = bytes * pass.xStep;
        const uint8_t* in = row + bytes * pass.xStart;
        for (uint32_t k = 0; k < pass.width; ++k, in += step, out += bytes)
            std::memcpy(out, in, bytes);
        return;
    }
    // Cleared first because pixels are ORed in, and so that the unused bits at the end of the last
    // byte are zero. For example, with 2 bits, xStart 2, xStep 4 and k 1, the source bit is 12,
    // giving (row[1] >> 2) & 3, which is stored at bit 2, as value << 4 in out[0].
    std::memset(out, 0, pass.rowBytes);
    const unsigned mask = (1u << bits) - 1;
    for (uint32_t k = 0; k < pass.width; ++k) {
        const std::size_t from = (std::size_t(pass.xStart) + std::size_t(k) * pass.xStep) * bits;
        const std::size_t to = std::size_t(k) * bits;
        const unsigned value = (row[from / 8] >> (8 - bits - from % 8)) & mask;
        out[to / 8] |= uint8_t(value << (8 - bits - to % 8));
    }
}

} // namespace

struct PngStreamEncoder::Impl {
    std::FILE* file = nullptr;
    Settings settings;
    std::size_t rowBytes = 0;
    unsigned bits = 0; // per pixel
    // Where the signature starts. finish seeks 8 bytes past it, to the IHDR chunk, to write it
    // again with the real height.
    off_t ihdrOffset = 0;

    bool failed = false;
    bool finished = false;
    std::string error;
    // Set only with the first failure, so it matches the message kept in error.
    int systemError = 0; // errno of the write that failed
    uint64_t rows = 0;

    std::vector<Pass> passes; // seven for an interlaced image, else one
    std::vector<uint8_t> idat;
    std::unique_ptr<DeflateStream> stream;

    // Keeps the first message and ignores later ones; always returns false so callers can return
    // its result.
    bool fail(const std::string& message)
    {
        if (!failed) {
            failed = true;
            error = message;
        }
        return false;
    }

    bool writeFailed()
    {
        // errno is read before anything else can change it. When it is 0, a generic message is
        // used instead.
        const int e = errno;
        if (!failed)
            systemError = e;
        return fail(std::string("cannot write the output file: ") + (e ? std::strerror(e) : "write error"));
    }

    bool streamFailed() { return fail(stream->error().empty() ? "the compressor failed" : stream->error()); }

    bool put(const void* data, std::size_t size)
    {
        if (size && std::fwrite(data, 1, size, file) != size)
            return writeFailed();
        return true;
    }

    // The CRC covers the chunk type and data but not the length, as PNG requires. An empty chunk
    // such as IEND writes only its head and CRC.
    bool writeChunk(const char* type, const uint8_t* data, std::size_t size)
    {
        uint8_t head[8];
        putU32(head, uint32_t(size));
        std::memcpy(head + 4, type, 4);
        uint32_t crc = libdeflate_crc32(0, head + 4, 4);
        if (size)
            crc = libdeflate_crc32(crc, data, size);
        uint8_t tail[4];
        putU32(tail, crc);
        return put(head, 8) && put(data, size) && put(tail, 4);
    }

    std::vector<uint8_t> ihdr(uint32_t height) const
    {
        std::vector<uint8_t> d(13);
        putU32(d.data(), settings.header.width);
        putU32(d.data() + 4, height);
        d[8] = uint8_t(settings.header.bitDepth);
        d[9] = uint8_t(settings.header.colourType);
        d[10] = 0; // deflate
        d[11] = 0; // adaptive filtering
        d[12] = uint8_t(settings.header.interlace);
        return d;
    }

    void planPasses()
    {
        // Each row gives, in order, the xStart, xStep, yStart and yStep of one pass, as the loop
        // below assigns them.
        static const unsigned kAdam7[7][4] = {
            {0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2},
        };
        const uint32_t width = settings.header.width;
        const unsigned count = settings.header.interlace ? 7 : 1;
        passes.resize(count);
        for (unsigned p = 0; p < count; ++p) {
            Pass& pass = passes[p];
            if (settings.header.interlace) {
                pass.xStart = kAdam7[p][0];
                pass.xStep = kAdam7[p][1];
                pass.yStart = kAdam7[p][2];
                pass.yStep = kAdam7[p][3];
            }
            // Pixels in the pass's rows, rounded up. For example, width 10 with xStart 4 and xStep
            // 8 gives (6 + 7) / 8 = 1; a width no greater than xStart gives 0, and addRows skips
            // that pass.
            pass.width = width > pass.xStart ? (width - pass.xStart + pass.xStep - 1) / pass.xStep : 0;
            pass.rowBytes = (std::size_t(pass.width) * bits + 7) / 8;
            pass.rowsPerBlock = std::max<std::size_t>(1, DeflateStream::kBlockBytes / (pass.rowBytes + 1));
        }
    }

    void start()
    {
        const PngHeader& h = settings.header;
        // With invalid settings, nothing is written and no stream is made. Because failed is set,
        // every later call returns false before using the stream.
        const std::string problem = settingsProblem(settings);
        if (!problem.empty()) {
            fail(problem);
            return;
        }
        bits = bitsPerPixel(h);
        rowBytes = (std::size_t(h.width) * bits + 7) / 8;
        planPasses();
        // The filter distance is whole bytes per pixel, at least 1. For example, 4-bit pixels give
        // 4 / 8 = 0, which becomes 1, as for 8-bit pixels.
        stream = std::make_unique<DeflateStream>(std::max(1u, bits / 8), settings.threads,
                                                 [this](const uint8_t* data, std::size_t size) {
                                                     return emit(data, size);
                                                 });
        // A failed write here is recorded through fail, so the constructor needs no result.
        writeHead();
    }

    // Signature, IHDR (its height patched by finish), PLTE and tRNS.
    bool writeHead()
    {
        ihdrOffset = ftello(file);
        if (ihdrOffset < 0)
            return writeFailed();
        static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
        if (!put(signature, 8))
            return false;
        const std::vector<uint8_t> head = ihdr(0);
        if (!writeChunk("IHDR", head.data(), head.size()))
            return false;
        if (!settings.palette.empty() && !writeChunk("PLTE", settings.palette.data(), settings.palette.size()))
            return false;
        if (!settings.transparency.empty() &&
            !writeChunk("tRNS", settings.transparency.data(), settings.transparency.size()))
            return false;
        idat.reserve(kIdatPayload);
        return true;
    }

    // Only after a good finish. Each pass forgets its row above, so the new image's first row is
    // filtered as a first row.
    bool restart(std::FILE* next)
    {
        if (failed || !finished)
            return fail("the image before was not finished");
        if (!stream->restart())
            return streamFailed();
        file = next;
        finished = false;
        rows = 0;
        idat.clear();
        for (Pass& pass : passes) // no row above the new image's first
            pass.block.clear(), pass.count = 0, pass.above.clear(), pass.aboveFrom.reset();
        return writeHead();
    }

    // The DeflateStream's writer. For example, with 8000 bytes held and 500 arriving, 192 fill the
    // buffer and go out as one IDAT, and the other 308 begin the next.
    bool emit(const uint8_t* data, std::size_t size)
    {
        while (size) {
            const std::size_t take = std::min(size, kIdatPayload - idat.size());
            idat.insert(idat.end(), data, data + take);
            data += take;
            size -= take;
            if (idat.size() == kIdatPayload) {
                if (!writeChunk("IDAT", idat.data(), idat.size()))
                    return false;
                idat.clear();
            }
        }
        return true;
    }

    // The lane is the pass index. It needs at least one row gathered, since the row above for the
    // next block is taken from the block's last row.
    bool submit(unsigned lane)
    {
        Pass& pass = passes[lane];
        RowBlock b;
        b.lane = lane;
        b.rowBytes = pass.rowBytes;
        b.count = pass.count;
        // This shrinks the buffer to the rows actually gathered, so a last block that is not full
        // sends no stale rows.
        pass.block.resize(pass.count * pass.rowBytes);
        b.above = pass.above;
        b.aboveFrom = std::move(pass.aboveFrom);
        pass.above.assign(pass.block.end() - std::ptrdiff_t(pass.rowBytes), pass.block.end());
        b.rows = std::move(pass.block);
        // The height counts only once every row is in: a block goes out early only when more rows follow.
        b.filters = libpngFilters(settings.header.colourType, settings.header.bitDepth, settings.header.width, rows);
        pass.block = {};
        pass.count = 0;
        // If emit already failed on a write, that error is kept rather than replaced with the
        // stream's.
        if (!stream->add(std::move(b)))
            return failed ? false : streamFailed();
        return true;
    }

    bool addRows(const uint8_t* data, std::size_t count, std::size_t stride)
    {
        if (failed)
            return false;
        if (finished)
            return fail("rows added after the image was finished");
        // count is checked alone first, so rows + count cannot wrap before it is compared.
        if (count > kMaxRows || rows + count > kMaxRows)
            return fail("the image height exceeds libpng's limit of 1,000,000 rows");
        for (std::size_t i = 0; i < count; ++i) {
            const uint8_t* row = data + i * stride;
            for (unsigned lane = 0; lane < passes.size(); ++lane) {
                Pass& pass = passes[lane];
                // Only the rows of this pass are gathered. For example, yStart 4 and yStep 8 take
                // rows 4, 12, 20 and so on.
                if (!pass.width || rows % pass.yStep != pass.yStart)
                    continue;
                // A full block is sent only once another row arrives, so the height is known for the last one.
                if (pass.count == pass.rowsPerBlock && !submit(lane))
                    return false;
                // Allocated again here because submit moves the full buffer into the block it
                // sends.
                if (pass.block.empty())
                    pass.block.resize(pass.rowsPerBlock * pass.rowBytes);
                gather(row, pass, bits, pass.block.data() + pass.count * pass.rowBytes);
                ++pass.count;
            }
            ++rows;
        }
        return true;
    }

    // Only for images that are not interlaced. A partly filled block is sent first so that the
    // blocks of lane 0 stay in row order; the entry then goes out as a block of its own.
    bool addCarried(const CarriedEntry& entry)
    {
        if (failed)
            return false;
        if (finished || passes.size() != 1)
            return fail("an entry cannot be taken over here");
        if (entry.height > kMaxRows || rows + entry.height > kMaxRows)
            return fail("the image height exceeds libpng's limit of 1,000,000 rows");
        Pass& pass = passes[0];
        if (pass.count && !submit(0))
            return false;
        RowBlock b;
        b.rowBytes = pass.rowBytes;
        b.count = 1;
        b.rows.assign(entry.first, entry.first + rowBytes);
        b.above = std::move(pass.above);
        b.aboveFrom = std::move(pass.aboveFrom);
        b.carried = entry.stream;
        // The whole entry's height is counted before the filter set is chosen, as for a block that
        // has all its rows.
        rows += entry.height;
        b.filters = libpngFilters(settings.header.colourType, settings.header.bitDepth, settings.header.width, rows);
        pass.above.clear(); // its last row is found only should the block after need it
        pass.aboveFrom = entry.stream;
        if (!stream->add(std::move(b)))
            return failed ? false : streamFailed();
        return true;
    }

    // Runs `step`; running out of memory fails the image.
    template <class F>
    bool guarded(F step)
    {
        // A bad_alloc from any step ends up as the image's error instead of escaping the public
        // methods.
        try {
            return step();
        } catch (const std::bad_alloc&) {
            return fail("out of memory");
        }
    }

    bool finish()
    {
        if (failed)
            return false;
        if (finished)
            return fail("the image was already finished");
        // Set before the empty-image check, so that calling finish again fails too instead of
        // finishing.
        finished = true;
        if (rows == 0)
            return fail("the image has no rows");
        // The last, partly filled block of each pass goes out in pass order; the stream's finish
        // then writes the lanes it held back.
        for (unsigned lane = 0; lane < passes.size(); ++lane)
            if (passes[lane].count && !submit(lane))
                return false;
        if (!stream->finish())
            return failed ? false : streamFailed();
        if (!idat.empty() && !writeChunk("IDAT", idat.data(), idat.size()))
            return false;
        if (!writeChunk("IEND", nullptr, 0))
            return false;
        if (std::fflush(file) != 0)
            return writeFailed();
        const off_t end = ftello(file);
        // The signature before the IHDR chunk is 8 bytes long, so this puts the file at the IHDR
        // chunk.
        if (end < 0 || fseeko(file, ihdrOffset + 8, SEEK_SET) != 0)
            return writeFailed();
        const std::vector<uint8_t> head = ihdr(uint32_t(rows));
        if (!writeChunk("IHDR", head.data(), head.size()))
            return false;
        // The file is left at its end, after IEND, for whatever is written next.
        if (fseeko(file, end, SEEK_SET) != 0 || std::fflush(file) != 0)
            return writeFailed();
        return true;
    }
};

PngStreamEncoder::PngStreamEncoder(std::FILE* file, const Settings& settings) : m_impl(std::make_unique<Impl>())
{
    m_impl->file = file;
    m_impl->settings = settings;
    try {
        // start can run out of memory while building the passes or the stream; the encoder then
        // stays failed.
        m_impl->start();
    } catch (const std::bad_alloc&) {
        m_impl->fail("out of memory");
    }
}

PngStreamEncoder::~PngStreamEncoder() = default;

bool PngStreamEncoder::addRows(const uint8_t* rows, std::size_t count, std::size_t stride)
{
    return m_impl->guarded([&] { return m_impl->addRows(rows, count, stride); });
}

bool PngStreamEncoder::addCarried(const CarriedEntry& entry)
{
    return m_impl->guarded([&] { return m_impl->addCarried(entry); });
}

bool PngStreamEncoder::finish()
{
    return m_impl->guarded([&] { return m_impl->finish(); });
}

bool PngStreamEncoder::restart(std::FILE* file)
{
    return m_impl->guarded([&] { return m_impl->restart(file); });
}

// The bytes of one unfiltered input row, which is also how much addCarried copies from an entry's
// first row.
std::size_t PngStreamEncoder::rowBytes() const { return m_impl->rowBytes; }

// The rows taken so far, including the whole height of each carried entry; finish writes this as
// the height.
uint64_t PngStreamEncoder::rowsWritten() const { return m_impl->rows; }

const std::string& PngStreamEncoder::error() const { return m_impl->error; }

Reason PngStreamEncoder::failure() const
{
    Reason why = withDetail(ReasonKind::CannotWriteImage, m_impl->error);
    // 0 unless the failure came from a write, seek or flush of the file.
    why.error = m_impl->systemError;
    return why;
}

} // namespace quorvel
