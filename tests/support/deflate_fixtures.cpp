// Deflating test data with zlib.
#include "tests/support/deflate_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace quorvel::test {

std::vector<uint8_t> zlibDeflated(const std::vector<uint8_t>& data, int windowBits, int level, int strategy,
                                  int memLevel)
{
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, memLevel, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::vector<uint8_t> out(deflateBound(&zs, uLong(data.size())) + 16);
    zs.next_in = const_cast<uint8_t*>(data.data());
    zs.avail_in = uInt(data.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    const int ret = deflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    if (ret != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

namespace {

// Bits as deflate packs them, first bit lowest.
class Bits {
public:
    void put(unsigned value, unsigned n) // a number's bits, lowest first
    {
        for (unsigned k = 0; k < n; ++k)
            bit((value >> k) & 1u);
    }
    void code(unsigned code, unsigned len) // a Huffman code's bits, highest first
    {
        for (unsigned k = len; k-- > 0;)
            bit((code >> k) & 1u);
    }
    std::vector<uint8_t> bytes() const { return m_out; }

private:
    void bit(unsigned b)
    {
        if (m_count % 8 == 0)
            m_out.push_back(0);
        m_out.back() |= uint8_t(b << (m_count % 8));
        ++m_count;
    }
    std::vector<uint8_t> m_out;
    unsigned m_count = 0;
};

} // namespace

std::vector<uint8_t> dynamicBlock(unsigned symbol, bool complete, unsigned moreLit, unsigned moreDist)
{
    Bits b;
    b.put(1, 1);        // final
    b.put(2, 2);        // dynamic
    b.put(moreLit, 5);  // 257 literal/length codes and more
    b.put(moreDist, 5); // 1 distance code and more
    b.put(14, 4);       // 18 code length codes, up to the one for length 1
    static const unsigned kOrder[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (const unsigned s : kOrder) // lengths 0, 1, 2 and runs of zeros (18) get two bits each
        b.put(s == 0 || s == 1 || s == 2 || s == 18 ? 2 : 0, 3);
    // Their codes: 0 -> 00, 1 -> 01, 2 -> 10, 18 -> 11.
    auto zeros = [&](unsigned n) {
        for (; n >= 11; n -= std::min(n, 138u)) {
            b.code(3, 2);
            b.put(std::min(n, 138u) - 11, 7);
        }
        for (; n > 0; --n)
            b.code(0, 2);
    };
    const unsigned coded = complete ? 3 : 2;
    zeros(symbol);
    for (unsigned k = 0; k < coded; ++k)
        b.code(2, 2);
    zeros(256 - symbol - coded);
    b.code(2, 2);     // the end of the block
    zeros(moreLit);
    b.code(1, 2);     // distance code 0: one bit
    zeros(moreDist);
    b.code(0, 2);     // `symbol`: the first code of two bits
    b.code(0, 2);     // and again
    b.code(coded, 2); // the end of the block: the code after the symbols'
    return b.bytes();
}

std::vector<uint8_t> textLike(std::size_t size, uint32_t seed)
{
    static const char kWords[] = "rows width height block filter deflate window stream ";
    std::vector<uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = (seed >> 28) == 0 ? uint8_t(seed >> 8) : uint8_t(kWords[(i + (seed >> 29)) % (sizeof kWords - 1)]);
    }
    return out;
}

} // namespace quorvel::test
