// Copies an entry's compressed blocks into the output's stream bit for bit,
// shifted to the output's bit position, as a continuable run of blocks.
#include "join/carry/carried_stream.h"

#include <cstring>

namespace quorvel {

namespace {

// Bits appended to a byte vector, first bit lowest, as deflate packs them.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : m_out(out) {}

    void put(uint64_t bits, unsigned count) // count <= 32
    {
        m_acc |= (bits & ((uint64_t(1) << count) - 1)) << m_count;
        m_count += count;
        while (m_count >= 8) {
            m_out.push_back(uint8_t(m_acc));
            m_acc >>= 8;
            m_count -= 8;
        }
    }
    void align()
    {
        if (m_count)
            put(0, 8 - m_count);
    }
    void bytes(const uint8_t* data, std::size_t size) { m_out.insert(m_out.end(), data, data + size); }
    // Whole bytes at any bit position: each shifted past the bits pending.
    void shifted(const uint8_t* data, std::size_t size)
    {
        if (m_count == 0)
            return bytes(data, size);
        const std::size_t at = m_out.size();
        m_out.resize(at + size);
        uint8_t* to = m_out.data() + at;
        unsigned acc = unsigned(m_acc);
        for (std::size_t i = 0; i < size; ++i) {
            to[i] = uint8_t(acc | unsigned(data[i]) << m_count);
            acc = data[i] >> (8 - m_count);
        }
        m_acc = acc;
    }

private:
    std::vector<uint8_t>& m_out;
    uint64_t m_acc = 0;
    unsigned m_count = 0;
};

unsigned bitAt(const std::vector<uint8_t>& data, uint64_t bit)
{
    return (data[std::size_t(bit / 8)] >> (bit % 8)) & 1u;
}

// Bits [from, to) of `data`.
void copyBits(const std::vector<uint8_t>& data, uint64_t from, uint64_t to, BitWriter& w)
{
    while (from < to && from % 8)
        w.put(bitAt(data, from++), 1);
    const std::size_t whole = std::size_t((to - from) / 8);
    w.shifted(data.data() + from / 8, whole);
    from += uint64_t(whole) * 8;
    while (from < to)
        w.put(bitAt(data, from++), 1);
}

} // namespace

bool appendCarried(const CarriedStream& stream, std::vector<uint8_t>& out)
{
    const std::vector<uint8_t>& tail = stream.tail;
    const std::vector<uint64_t>& blocks = stream.blocks;
    if (blocks.size() < 2 || blocks.back() > uint64_t(tail.size()) * 8)
        return false;
    out.reserve(out.size() + std::size_t(stream.copiedBytes()) + 8);
    BitWriter w(out);
    for (std::size_t k = 0; k + 1 < blocks.size(); ++k) {
        const uint64_t start = blocks[k], end = blocks[k + 1];
        if (end < start + 3)
            return false;
        const unsigned type = bitAt(tail, start + 1) | bitAt(tail, start + 2) << 1;
        w.put(type << 1, 3); // never final here
        if (type != 0) {
            copyBits(tail, start + 3, end, w);
            continue;
        }
        // A stored block starts its bytes on a byte boundary, wherever it now lies.
        const uint64_t at = (start + 3 + 7) / 8;
        if (at + 4 > tail.size())
            return false;
        const std::size_t length = tail[at] | std::size_t(tail[at + 1]) << 8;
        if ((at + 4 + length) * 8 != end)
            return false;
        w.align();
        w.bytes(tail.data() + at, 4 + length);
    }
    // An empty stored block: the output's blocks go on from a byte boundary.
    w.put(0, 3);
    w.align();
    static const uint8_t kEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};
    w.bytes(kEmpty, 4);
    return true;
}

} // namespace quorvel
