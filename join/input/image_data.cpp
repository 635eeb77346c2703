// Gathers an entry's image data from its chunks, each CRC checked.
#include "join/input/image_data.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

namespace quorvel {

namespace {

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

bool gatherFrom(Bytes& in, uint64_t limit, std::vector<uint8_t>& z, bool& bytesAfter)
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
        if (std::memcmp(head + 4, "IEND", 4) == 0) {
            uint8_t crc[4];
            // libpng refuses an IEND whose CRC is wrong, as any critical chunk's.
            if (!seen || length != 0 || !in.read(crc, 4) || getU32(crc) != libdeflate_crc32(0, head + 4, 4))
                return false;
            bytesAfter = in.left() > 0;
            return true;
        }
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

} // namespace

bool gatherImageData(const std::string& path, const HeldInput& held, const DecodedEntry& decoded,
                     uint64_t limit, std::vector<uint8_t>& z, bool& bytesAfter)
{
    Bytes in(path, held, decoded);
    return in.ok() && gatherFrom(in, limit, z, bytesAfter);
}

} // namespace quorvel
