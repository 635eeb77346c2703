// Scans an entry's image data for carrying over: its IDAT chunks gathered,
// inflated again block by block, checked whole, and split at the first block
// boundary far enough past the first row.
#include "join/carry/carried_stream.h"

#include "join/carry/last_row.h"
#include "join/carry/row_unfilter.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>
#include <sys/types.h>

namespace quorvel {

namespace {

// A copied block may reach back this far: none reaches the first row once
// the split lies this far past it.
constexpr uint64_t kWindow = 32768;
// The head held while looking for a split; an entry with none by then is
// deflated again.
constexpr std::size_t kMaxHead = std::size_t(4) << 20;

uint32_t getU32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The input's bytes from a file or from memory, read in order.
class Bytes {
public:
    Bytes(const std::string& path, const HeldInput& held, const DecodedEntry& decoded)
    {
        if (held) {
            m_data = held->data();
            m_size = held->size();
            return;
        }
        m_file = std::fopen(path.c_str(), "rb");
        struct stat now {};
        if (m_file && (::fstat(fileno(m_file), &now) != 0 || !decoded.stamp || !sameStamp(now, *decoded.stamp)))
            close();
        if (m_file)
            m_size = std::size_t(now.st_size);
    }
    ~Bytes() { close(); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    bool ok() const { return m_file || m_data; }
    // Whether `n` more bytes are there: a chunk's length is only a claim.
    bool has(std::size_t n) const { return m_size - m_at >= n; }
    std::size_t left() const { return m_size - m_at; }
    bool read(uint8_t* to, std::size_t n)
    {
        if (!has(n))
            return false;
        if (m_file && std::fread(to, 1, n, m_file) != n)
            return false;
        if (!m_file)
            std::memcpy(to, m_data + m_at, n);
        m_at += n;
        return true;
    }
    bool skip(std::size_t n)
    {
        if (!has(n) || (m_file && fseeko(m_file, off_t(n), SEEK_CUR) != 0))
            return false;
        m_at += n;
        return true;
    }

private:
    void close()
    {
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
    }
    std::FILE* m_file = nullptr;
    const uint8_t* m_data = nullptr;
    std::size_t m_size = 0, m_at = 0;
};

// The IDAT payloads in one piece, up to IEND; false when the chunks are out
// of order or damaged. Past the image data only ancillary chunks may stand,
// each CRC checked, as libpng reads them to the end without an error. More
// than `limit` bytes of image data cannot inflate to the rows: none is held.
bool gatherImageData(Bytes& in, uint64_t limit, std::vector<uint8_t>& z)
{
    uint8_t signature[8];
    if (!in.read(signature, 8))
        return false;
    // Once, so that it holds no more than the data when kept as the tail.
    z.reserve(std::size_t(std::min<uint64_t>(limit + 4, in.left())));
    bool seen = false, ended = false;
    for (;;) {
        uint8_t head[8];
        if (!in.read(head, 8))
            return false;
        const uint32_t length = getU32(head);
        if (length > 0x7FFFFFFFu || !in.has(std::size_t(length) + 4))
            return false;
        const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
        if (std::memcmp(head + 4, "IEND", 4) == 0)
            return seen && length == 0;
        if (!idat && !seen) { // libpng has read these already
            if (!in.skip(std::size_t(length) + 4))
                return false;
            continue;
        }
        if (!idat) {
            ended = true;
            std::vector<uint8_t> data(std::size_t(length) + 4);
            if ((head[4] & 0x20) == 0 || !in.read(data.data(), data.size()) ||
                libdeflate_crc32(libdeflate_crc32(0, head + 4, 4), data.data(), length) != getU32(&data[length]))
                return false;
            continue;
        }
        if (ended || z.size() + length > limit) // image data is one run of IDAT chunks
            return false;
        seen = true;
        const std::size_t at = z.size();
        z.resize(at + length + 4);
        if (!in.read(z.data() + at, length + 4))
            return false;
        const uint32_t crc = libdeflate_crc32(libdeflate_crc32(0, head + 4, 4), z.data() + at, length);
        if (crc != getU32(z.data() + at + length))
            return false;
        z.resize(at + length);
    }
}

// Inflates `z` block by block, checking every row's filter type and the
// count of bytes, and splits it at the first boundary at least `need` bytes
// in; unfilters the rows on the way, keeping the first and the last.
class Splitter {
public:
    // `rows`: where every row goes as unfiltered, when the caller holds them.
    Splitter(const std::vector<uint8_t>& z, uint64_t line, uint64_t total, std::size_t bpp, uint8_t* rows)
        : m_z(z), m_line(line), m_total(total), m_need(line + kWindow), m_bpp(bpp), m_filtered(line),
          m_first(line - 1), m_last(line - 1, bpp), m_rows(rows)
    {
    }

    bool run(CarriedStream& out)
    {
        z_stream s{};
        if (m_z.size() < 2 || (m_z[1] & 0x20) || inflateInit(&s) != Z_OK)
            return false;
        const bool ok = inflateAll(s, out);
        const bool whole = ok && s.avail_in == 0 && m_produced == m_total;
        inflateEnd(&s);
        return whole && m_split && m_end > m_splitBit && finish(out);
    }

private:
    bool inflateAll(z_stream& s, CarriedStream& out)
    {
        s.next_in = const_cast<uint8_t*>(m_z.data());
        s.avail_in = uInt(m_z.size());
        // Room for the longest head at once, never cleared: only what is
        // inflated into it is touched, and nothing is moved as it grows.
        const std::size_t most = std::size_t(std::min<uint64_t>(kMaxHead, m_total));
        m_head.reset(new uint8_t[most]);
        for (;;) {
            uint8_t* to = nullptr;
            std::size_t room = 0;
            if (!m_split) {
                if (m_produced == most)
                    return false;
                to = m_head.get() + m_produced;
                room = most - m_produced;
            } else {
                to = m_scratch;
                room = sizeof m_scratch;
            }
            s.next_out = to;
            s.avail_out = uInt(room);
            const int ret = inflate(&s, Z_BLOCK);
            if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR)
                return false;
            const std::size_t made = room - s.avail_out;
            if (!took(to, made, out))
                return false;
            if (ret == Z_STREAM_END)
                return true;
            if (ret == Z_BUF_ERROR && s.avail_in == 0)
                return false; // the data ends too soon
            if (s.data_type & 128)
                boundary(s, out);
        }
    }

    // Checks the filter type of every row begun in the bytes just inflated.
    bool took(const uint8_t* bytes, std::size_t made, CarriedStream& out)
    {
        if (m_produced + made > m_total)
            return false;
        uint64_t next = (m_produced + m_line - 1) / m_line * m_line;
        for (; next < m_produced + made; next += m_line)
            if (bytes[next - m_produced] > 4)
                return false;
        if (m_split && made)
            out.tailAdler = libdeflate_adler32(out.tailAdler, bytes, made);
        m_produced += made;
        unfilter(bytes, made, out);
        return true;
    }

    // Held rows are all unfiltered; otherwise the first, and the last with
    // the rows it depends on.
    void unfilter(const uint8_t* bytes, std::size_t made, CarriedStream& out)
    {
        const std::size_t line = std::size_t(m_line);
        while (made) {
            const uint8_t* filtered = bytes;
            const std::size_t take = std::min(made, line - m_fill);
            if (m_fill || take < line) {
                std::memcpy(m_filtered.data() + m_fill, bytes, take);
                filtered = m_filtered.data();
            }
            bytes += take;
            made -= take;
            m_fill += take;
            if (m_fill < line)
                continue;
            if (m_rows) {
                uint8_t* row = m_rows + m_y * (line - 1);
                unfilterRow(filtered[0], filtered + 1, m_y ? row - (line - 1) : nullptr, row, line - 1, m_bpp);
                if (m_y == 0)
                    out.first.assign(row, row + line - 1);
            } else {
                if (m_y == 0) {
                    unfilterRow(filtered[0], filtered + 1, nullptr, m_first.data(), line - 1, m_bpp);
                    out.first = m_first;
                }
                m_last.add(filtered[0], filtered + 1);
            }
            ++m_y;
            m_fill = 0;
        }
    }

    void boundary(const z_stream& s, CarriedStream& out)
    {
        const uint64_t bit = uint64_t(s.total_in) * 8 - unsigned(s.data_type & 7);
        if (s.data_type & 64) { // the last block has ended
            m_end = bit;
            return;
        }
        if (!m_split && m_produced >= m_need && m_produced < m_total) {
            m_split = true;
            m_splitBit = bit;
            out.head.assign(m_head.get(), m_head.get() + m_produced);
            m_head.reset();
        }
        if (m_split)
            m_starts.push_back(bit);
    }

    bool finish(CarriedStream& out)
    {
        out.blocks = std::move(m_starts);
        out.blocks.push_back(m_end);
        out.tailBytes = m_total - out.head.size();
        if (m_rows)
            out.last.assign(m_rows + (m_y - 1) * (m_line - 1), m_rows + m_y * (m_line - 1));
        else
            out.last = m_last.last();
        return true;
    }

    const std::vector<uint8_t>& m_z;
    const uint64_t m_line, m_total, m_need;
    uint64_t m_produced = 0;
    bool m_split = false;
    uint64_t m_splitBit = 0, m_end = 0;
    std::vector<uint64_t> m_starts;
    std::size_t m_bpp;
    std::vector<uint8_t> m_filtered; // the row being gathered, when it comes in pieces
    std::vector<uint8_t> m_first;
    LastRow m_last; // when the rows are not held
    uint8_t* m_rows;
    std::size_t m_fill = 0, m_y = 0;
    std::unique_ptr<uint8_t[]> m_head; // the head while it is inflated
    uint8_t m_scratch[1 << 16];
};

} // namespace

std::shared_ptr<const CarriedStream> carriedStream(const std::string& path, const HeldInput& held,
                                                   const DecodedEntry& decoded, uint8_t* rows)
{
    const Format& f = decoded.format;
    if (f.interlace != 0 || f.rowBytes == 0)
        return nullptr;
    Bytes in(path, held, decoded);
    std::vector<uint8_t> z;
    const uint64_t line = uint64_t(f.rowBytes) + 1;
    // Fixed codes take up to 9 bits a byte; stored blocks 5 bytes in 65,535.
    const uint64_t total = line * f.height;
    if (!in.ok() || !gatherImageData(in, total + total / 4 + 65536, z))
        return nullptr;
    auto out = std::make_shared<CarriedStream>();
    auto splitter = std::make_unique<Splitter>(z, line, total, std::max(1u, f.bitsPerPixel() / 8), rows);
    if (!splitter->run(*out))
        return nullptr;
    out->tail = std::move(z); // the blocks where they lie: no copy
    return out;
}

namespace {

// The entry's header read by libpng, as decodeEntry reads it (its warnings
// too), and its stream scanned. Without `hold` no rows are held: only
// checked, as an entry too large to hold is, and read again row by row should
// it not be carried after all. Anything short of a carried stream leaves it
// to libpng.
DecodedEntry decodeOnce(const std::string& path, const HeldInput& held, const PngHeader& planned,
                        uint32_t plannedPalette, bool hold)
{
    DecodedEntry d;
    { // closed before the scan opens the file again: one file a task
        Reader reader(&d.warnings);
        if (reader.open(path, held) || !readHeaderInto(reader, &d.format) ||
            reader.messages().outOfMemory || !sameHeader(d.format, planned) ||
            d.format.paletteDigest() != plannedPalette || d.format.rowBytes == 0 || d.format.interlace != 0)
            return {};
        d.stamp = reader.stamp();
    }
    // Whole rows, were they held: never taken for rows cut to another output.
    d.keptBytes = d.format.rowBytes;
    if (hold) {
        d.rows.reset(static_cast<uint8_t*>(std::malloc(std::size_t(d.format.height) * d.format.rowBytes)));
        if (!d.rows)
            return {};
    }
    d.carried = carriedStream(path, held, d, d.rows.get());
    if (!d.carried)
        return {};
    d.outcome = DecodedEntry::Outcome::Whole;
    return d;
}

} // namespace

DecodedEntry decodeCarried(const std::string& path, const HeldInput& held, const PngHeader& planned,
                           uint32_t plannedPalette, const PngHeader& output, bool keepRows, bool carry,
                           bool holdRows)
{
    // Whole rows whatever `output` is: which entries carry a stream must not
    // depend on the output guessed while decoding ahead.
    // Too small to be split past its first row: never carried, not scanned.
    const uint64_t line = uint64_t(rowBytesOf(planned)) + 1;
    if (carry && keepRows && planned.interlace == 0 && line * planned.height > line + kWindow) {
        try {
            DecodedEntry d = decodeOnce(path, held, planned, plannedPalette, holdRows);
            if (d.carried)
                return d;
        } catch (const std::bad_alloc&) {
            // decoded by libpng, as any other entry
        }
    }
    return decodeEntry(path, held, planned, plannedPalette, output, keepRows);
}

} // namespace quorvel
