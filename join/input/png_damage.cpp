// Finds a damaged PNG's kind of damage: walks its chunks checking each CRC,
// inflates the image data checking its Adler-32 here, and looks at the filter
// byte that opens each row, in the order libpng meets them.
#include "join/input/png_damage.h"

#include <zlib.h>

#include <unistd.h>

#include <cstring>
#include <vector>

namespace quorvel {

namespace {

// Reads four bytes most significant first, the way PNG stores its integers; `p` must have four
// readable bytes.
uint32_t bigEndian(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads the input front to back through one offset. When `fd` is negative the bytes come from
// memory; otherwise they are read by pread at that offset, so the descriptor's own file position
// is left where it was.
class Source {
public:
    explicit Source(const PngBytes& bytes) : m_bytes(bytes) {}
    // Whether all `n` bytes were there.
    bool read(uint8_t* out, std::size_t n)
    {
        std::size_t got = 0;
        if (m_bytes.fd < 0) {
            // In memory, a short read copies what is left and stops. For example, with 3 bytes
            // left and 8 wanted, it copies 3 and returns false.
            got = m_at < m_bytes.size ? std::min(n, m_bytes.size - std::size_t(m_at)) : 0;
            std::memcpy(out, m_bytes.data + m_at, got);
        } else {
            while (got < n) {
                // pread may return fewer bytes than asked, so it loops. A return of 0 at end of
                // file, or -1, ends the loop with a short count.
                const ssize_t r = ::pread(m_bytes.fd, out + got, n - got, off_t(m_at + got));
                if (r <= 0)
                    break;
                got += std::size_t(r);
            }
        }
        // The offset moves by what was got even on a short read; findPngDamage stops at the first
        // false.
        m_at += got;
        return got == n;
    }

private:
    PngBytes m_bytes;
    uint64_t m_at = 0;
};

// The filter byte of each row, pass by pass for an interlaced image.
class FilterBytes {
public:
    // Takes the 13-byte IHDR payload: width, height, bit depth at byte 8, colour type at 9,
    // interlace method at 12.
    void start(const uint8_t* ihdr)
    {
        const uint32_t width = bigEndian(ihdr), height = bigEndian(ihdr + 4);
        // Samples per pixel, indexed by colour type: grey 1, RGB 3, palette 1, grey with alpha 2,
        // RGBA 4. The zeros give 0 bits, so `add` records no pass.
        const int channels[] = {1, 0, 3, 1, 2, 0, 4};
        const uint64_t bits = uint64_t(ihdr[8]) * (ihdr[9] < 7 ? channels[ihdr[9]] : 0);
        if (ihdr[12] == 0) {
            add(width, height, bits);
            return;
        }
        // Adam7's seven passes: the first column and row of each, and its steps across and down.
        static const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
        static const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
        // Each pass has ceil((size - start) / step) columns and rows. For example, width 5 in the
        // second pass (start 4, step 8) gives (5+8-1-4)/8 = 1 column, while width 4 gives 0.
        for (int p = 0; p < 7; ++p)
            add((uint64_t(width) + step[p][0] - 1 - start[p][0]) / step[p][0],
                (uint64_t(height) + step[p][1] - 1 - start[p][1]) / step[p][1], bits);
    }
    // False at a filter byte over 4; bytes past the last row are not looked at.
    bool take(const uint8_t* p, std::size_t n)
    {
        // Pieces arrive in any size, so `m_offset` remembers where in the current row the last
        // piece stopped. A filter byte is checked only where a row begins.
        while (n && m_pass < m_passes.size()) {
            const Pass& pass = m_passes[m_pass];
            if (m_offset == 0 && *p > 4)
                return false;
            // Advances to the end of this row or of the piece, whichever is nearer.
            const std::size_t step = std::size_t(std::min<uint64_t>(n, pass.rowBytes - m_offset));
            p += step, n -= step, m_offset += step;
            if (m_offset == pass.rowBytes) {
                m_offset = 0;
                // After a pass's last row the next pass begins. Once every pass is used up the
                // loop ends, and later bytes are ignored.
                if (++m_row == pass.rows)
                    m_row = 0, ++m_pass;
            }
        }
        return true;
    }

private:
    struct Pass {
        uint64_t rowBytes, rows;
    };
    // A row is one filter byte plus its bits rounded up to whole bytes. For example, width 3 at
    // 16-bit grey gives (48+7)/8+1 = 7. Empty passes add nothing.
    void add(uint64_t width, uint64_t height, uint64_t bits)
    {
        if (width && height && bits)
            m_passes.push_back({(width * bits + 7) / 8 + 1, height});
    }
    std::vector<Pass> m_passes;
    std::size_t m_pass = 0;
    uint64_t m_row = 0, m_offset = 0;
};

// The image data's zlib stream, fed as the IDAT chunks bring it: the two
// header bytes, the deflate data inflated raw, the Adler-32 of what it gave.
class ImageData {
public:
    // The negative window size makes zlib inflate raw deflate, so the two header bytes and the
    // Adler-32 trailer are checked here. If init fails, feed takes nothing.
    ImageData() { m_ready = inflateInit2(&m_z, -15) == Z_OK; }
    ~ImageData() { inflateEnd(&m_z); }
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;

    FilterBytes filters;

    // Moves through Header, Body and Trailer. The two wrapper phases gather bytes in `m_held`
    // across calls, since an IDAT boundary may split them.
    ReasonKind feed(const uint8_t* p, std::size_t n)
    {
        while (n && m_ready) {
            if (m_phase == Phase::Body) {
                if (ReasonKind k = inflateSome(p, n); k != ReasonKind::None)
                    return k;
                // inflateSome moved `p` and `n` past what it used. The loop goes on with the rest,
                // which after Z_STREAM_END is the trailer.
                continue;
            }
            // Two header bytes or four trailer bytes, less those already held from earlier pieces.
            const std::size_t want = (m_phase == Phase::Header ? 2 : 4) - m_held.size();
            const std::size_t take = std::min(want, n);
            m_held.insert(m_held.end(), p, p + take);
            p += take, n -= take;
            if (take < want)
                break;
            if (ReasonKind k = wrapperDone(); k != ReasonKind::None)
                return k;
        }
        return ReasonKind::None;
    }

private:
    enum class Phase { Header, Body, Trailer, Done };

    ReasonKind wrapperDone()
    {
        const uint8_t* h = m_held.data();
        if (m_phase == Phase::Header) {
            m_held.clear();
            m_phase = Phase::Body;
            // The header must name deflate (method 8), a window of at most 32 KiB, and set no
            // preset dictionary. CMF*256+FLG must also divide by 31: for 0x78 0x9c, 30876 =
            // 31*996.
            const bool fine = (h[0] & 0x0f) == 8 && (h[0] >> 4) <= 7 && (h[0] << 8 | h[1]) % 31 == 0 && !(h[1] & 0x20);
            return fine ? ReasonKind::None : ReasonKind::BadCompressedData;
        }
        // Clearing `m_ready` makes feed ignore any bytes after the trailer.
        m_phase = Phase::Done;
        m_ready = false;
        return bigEndian(h) == m_adler ? ReasonKind::None : ReasonKind::BadChecksum;
    }

    // Inflates from `p`, moving it past what zlib took.
    ReasonKind inflateSome(const uint8_t*& p, std::size_t& n)
    {
        // Output is not kept: each buffer feeds the Adler-32 and the filter-byte check, then is
        // dropped.
        uint8_t out[16384];
        m_z.next_in = const_cast<Bytef*>(p);
        m_z.avail_in = uInt(std::min<std::size_t>(n, 1u << 30));
        m_z.next_out = out;
        m_z.avail_out = sizeof out;
        const int status = inflate(&m_z, Z_NO_FLUSH);
        const std::size_t used = std::size_t(m_z.next_in - p), made = sizeof out - m_z.avail_out;
        p += used, n -= used;
        m_adler = uint32_t(adler32(m_adler, out, uInt(made)));
        if (!filters.take(out, made))
            return ReasonKind::BadFilter;
        // Z_BUF_ERROR with no output and no input left only means this piece ran out. Any other
        // status but Z_OK is bad data, except Z_MEM_ERROR, which is told as Damaged.
        if (status == Z_STREAM_END)
            m_phase = Phase::Trailer;
        else if (status != Z_OK && !(status == Z_BUF_ERROR && made == 0 && n == 0))
            return status == Z_MEM_ERROR ? ReasonKind::Damaged : ReasonKind::BadCompressedData;
        return ReasonKind::None;
    }

    z_stream m_z{};
    bool m_ready = false;
    Phase m_phase = Phase::Header;
    std::vector<uint8_t> m_held;
    uint32_t m_adler = 1;
};

} // namespace

ReasonKind findPngDamage(const PngBytes& bytes)
{
    Source in(bytes);
    uint8_t head[8];
    // The 8-byte signature is skipped without being checked; a file shorter than that is Damaged.
    if (!in.read(head, 8))
        return ReasonKind::Damaged;
    ImageData image;
    std::vector<uint8_t> data(65536);
    // Each chunk is a 4-byte length, a 4-byte type, its data, and a CRC over type and data.
    while (in.read(head, 8)) {
        const uint32_t length = bigEndian(head);
        // PNG limits a chunk's length to 2^31 - 1.
        if (length > 0x7fffffffu)
            return ReasonKind::Damaged;
        const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
        uLong crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
        for (uint32_t left = length; left;) {
            const std::size_t n = std::min<std::size_t>(left, data.size());
            if (!in.read(data.data(), n))
                return ReasonKind::Damaged;
            // A 13-byte IHDR fits in the first 64 KiB piece, so `start` sees its whole payload.
            if (std::memcmp(head + 4, "IHDR", 4) == 0 && length == 13)
                image.filters.start(data.data());
            crc = crc32(crc, data.data(), uInt(n));
            // Only IDAT data enters the zlib stream, and it is fed before its chunk's CRC is
            // compared. So bad data inside an IDAT is told before that chunk's CRC.
            if (ReasonKind k = idat ? image.feed(data.data(), n) : ReasonKind::None; k != ReasonKind::None)
                return k;
            left -= uint32_t(n);
        }
        uint8_t stored[4];
        if (!in.read(stored, 4))
            return ReasonKind::Damaged;
        if (bigEndian(stored) != uint32_t(crc))
            return ReasonKind::BadChecksum;
        if (std::memcmp(head + 4, "IEND", 4) == 0)
            break;
    }
    // Reaching IEND with every check passing, or running out of chunks, finds none of the kinds
    // looked for.
    return ReasonKind::Damaged;
}

} // namespace quorvel
