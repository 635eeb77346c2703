// Walks a deflate stream's blocks without producing its output: only the
// codes are decoded, and every match is skipped once its length is counted,
// so that it costs a fraction of inflating.
#include "join/encode/deflate_walk.h"

#include <algorithm>
#include <cstring>

namespace quorvel {

namespace {

constexpr unsigned kMaxBits = 15;

// The first `len` bits of `code` in the order the stream gives them.
unsigned reversed(unsigned code, unsigned len)
{
    unsigned r = 0;
    for (unsigned k = 0; k < len; ++k)
        r |= ((code >> k) & 1u) << (len - 1 - k);
    return r;
}

// Calls f(symbol, len, first bits as read) for each symbol with a code.
template <class F>
void eachCode(const uint8_t* lengths, unsigned count, F f)
{
    unsigned perLength[kMaxBits + 1] = {};
    for (unsigned i = 0; i < count; ++i)
        ++perLength[lengths[i]];
    perLength[0] = 0;
    unsigned next[kMaxBits + 2] = {};
    for (unsigned len = 1; len <= kMaxBits; ++len)
        next[len + 1] = (next[len] + perLength[len]) << 1;
    for (unsigned symbol = 0; symbol < count; ++symbol)
        if (const unsigned len = lengths[symbol])
            f(symbol, len, reversed(next[len]++, len));
}

// A code's symbols in the order of their codes, for decoding a bit at a time.
struct Canonical {
    uint16_t perLength[kMaxBits + 1] = {};
    uint16_t symbols[288] = {};

    // False for lengths zlib refuses as a code: more codes than they allow,
    // or fewer, but for a code with one symbol of one bit (and for the code
    // of the code lengths, never fewer).
    bool build(const uint8_t* lengths, unsigned count, bool lengthCode = false)
    {
        std::fill(std::begin(perLength), std::end(perLength), 0);
        unsigned longest = 0;
        for (unsigned i = 0; i < count; ++i) {
            ++perLength[lengths[i]];
            longest = std::max<unsigned>(longest, lengths[i]);
        }
        perLength[0] = 0;
        int left = 1;
        uint16_t at[kMaxBits + 2] = {};
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            left = left * 2 - int(perLength[len]);
            if (left < 0)
                return false;
            at[len + 1] = uint16_t(at[len] + perLength[len]);
        }
        for (unsigned symbol = 0; symbol < count; ++symbol)
            if (lengths[symbol])
                symbols[at[lengths[symbol]]++] = uint16_t(symbol);
        return left == 0 || longest == 0 || (!lengthCode && longest == 1);
    }
};

constexpr unsigned kLitBits = 11, kDistBits = 10;
// A literal/length table entry: the code's bits (0-4), the extra bits after
// it (5-7), whether a distance follows (8), whether it is taken the slow way
// (9: the end of the block, a code too long or none), and the bytes it
// stands for (16-31): a count of literals, or a length before its extra bits.
constexpr uint32_t kDistanceNext = 1u << 8, kSpecial = 1u << 9;

const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23,  27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};

unsigned distanceExtra(unsigned symbol)
{
    return symbol < 4 ? 0 : symbol / 2 - 1;
}

} // namespace

struct DeflateWalker::Impl {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    uint64_t pos = 0;   // in bits
    uint64_t bytes = 0; // inflated so far
    Canonical lengthCodes, litCodes, distCodes;
    uint32_t litFast[1u << kLitBits] = {};
    uint8_t distFast[1u << kDistBits] = {}; // the bits a distance takes with its extra bits; 0: decode slowly
    bool fixed = false;                     // the tables hold the fixed codes

    bool walk(DeflateLayout& layout)
    {
        pos = 0;
        bytes = 0;
        layout.blocks.clear();
        for (;;) {
            layout.blocks.push_back({pos, bytes});
            const unsigned head = unsigned(take(3));
            bool ok = false;
            switch (head >> 1) {
            case 0: ok = stored(); break;
            case 1: ok = fixedTables() && codes(); break;
            case 2: ok = dynamicTables() && codes(); break;
            default: return false;
            }
            if (!ok || pos > uint64_t(size) * 8)
                return false;
            if (head & 1) {
                layout.end = pos;
                layout.bytes = bytes;
                return true;
            }
        }
    }

    // The next 57 bits or more, zeros past the end (the walk then ends past it and fails).
    uint64_t peek() const
    {
        const std::size_t at = std::size_t(pos >> 3);
        uint64_t word = 0;
        if (at + 8 <= size) {
            std::memcpy(&word, data + at, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            word = __builtin_bswap64(word);
#endif
        } else {
            for (std::size_t k = 0; at + k < size && k < 8; ++k)
                word |= uint64_t(data[at + k]) << (8 * k);
        }
        return word >> (pos & 7);
    }

    uint64_t take(unsigned n)
    {
        const uint64_t v = peek() & ((uint64_t(1) << n) - 1);
        pos += n;
        return v;
    }

    // The symbol of the next code, or -1 for none, read a bit at a time:
    // for the code lengths, and codes too long for the fast tables.
    int decodeSlowly(const Canonical& code)
    {
        int value = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            value |= int(take(1));
            const int count = code.perLength[len];
            if (value - count < first)
                return code.symbols[index + (value - first)];
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
        return -1;
    }

    bool stored()
    {
        pos = (pos + 7) & ~uint64_t(7);
        const std::size_t at = std::size_t(pos >> 3);
        if (at + 4 > size)
            return false;
        const unsigned len = data[at] | unsigned(data[at + 1]) << 8;
        const unsigned nlen = data[at + 2] | unsigned(data[at + 3]) << 8;
        if ((len ^ 0xFFFFu) != nlen || at + 4 + len > size)
            return false;
        pos += uint64_t(4 + len) * 8;
        bytes += len;
        return true;
    }

    bool fixedTables()
    {
        if (fixed)
            return true;
        uint8_t fixedLengths[288 + 32];
        std::fill(fixedLengths, fixedLengths + 144, 8);
        std::fill(fixedLengths + 144, fixedLengths + 256, 9);
        std::fill(fixedLengths + 256, fixedLengths + 280, 7);
        std::fill(fixedLengths + 280, fixedLengths + 288, 8);
        std::fill(fixedLengths + 288, fixedLengths + 320, 5);
        // The fixed codes are complete as deflate defines them.
        fixed = buildCodes(fixedLengths, 288, fixedLengths + 288, 32);
        return fixed;
    }

    bool dynamicTables()
    {
        fixed = false;
        const unsigned litCount = unsigned(take(5)) + 257;
        const unsigned distCount = unsigned(take(5)) + 1;
        const unsigned lengthCount = unsigned(take(4)) + 4;
        if (litCount > 286 || distCount > 30)
            return false;
        static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        uint8_t lengthLengths[19] = {};
        for (unsigned i = 0; i < lengthCount; ++i)
            lengthLengths[kOrder[i]] = uint8_t(take(3));
        if (!lengthCodes.build(lengthLengths, 19, true))
            return false;
        uint8_t codeLengths[286 + 30] = {};
        const unsigned total = litCount + distCount;
        for (unsigned i = 0; i < total;) {
            const int symbol = decodeSlowly(lengthCodes);
            if (symbol < 0)
                return false;
            if (symbol < 16) {
                codeLengths[i++] = uint8_t(symbol);
                continue;
            }
            unsigned repeat = 0;
            uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0)
                    return false;
                value = codeLengths[i - 1];
                repeat = 3 + unsigned(take(2));
            } else if (symbol == 17) {
                repeat = 3 + unsigned(take(3));
            } else {
                repeat = 11 + unsigned(take(7));
            }
            if (i + repeat > total)
                return false;
            std::fill(codeLengths + i, codeLengths + i + repeat, value);
            i += repeat;
        }
        if (pos > uint64_t(size) * 8 || codeLengths[256] == 0)
            return false;
        return buildCodes(codeLengths, litCount, codeLengths + litCount, distCount);
    }

    bool buildCodes(const uint8_t* litLengths, unsigned litCount, const uint8_t* distLengths, unsigned distCount)
    {
        if (!litCodes.build(litLengths, litCount) || !distCodes.build(distLengths, distCount))
            return false;
        std::fill(std::begin(litFast), std::end(litFast), kSpecial);
        eachCode(litLengths, litCount, [&](unsigned symbol, unsigned len, unsigned first) {
            // The end of the block, and symbols past 285, go the slow way, which stops or fails there.
            if (len > kLitBits || symbol == 256 || symbol > 285)
                return;
            const uint32_t entry = symbol < 256 ? len | 1u << 16
                                                : len | uint32_t(kLengthExtra[symbol - 257]) << 5 | kDistanceNext |
                                                      uint32_t(kLengthBase[symbol - 257]) << 16;
            for (unsigned i = first; i < (1u << kLitBits); i += 1u << len)
                litFast[i] = entry;
        });
        // A literal and the literals or length whose codes follow it within
        // the table's bits are taken in one step: the entry for the bits after
        // the literal is final already, its index being smaller.
        for (unsigned i = 1; i < (1u << kLitBits); ++i) {
            const uint32_t entry = litFast[i];
            const unsigned len = entry & 31u;
            if ((entry & (kSpecial | kDistanceNext)) || len >= kLitBits)
                continue;
            const uint32_t next = litFast[i >> len];
            if (!(next & kSpecial) && len + (next & 31u) <= kLitBits)
                litFast[i] = (len + (next & 31u)) | (next & (0xFFu << 5)) | ((entry >> 16) + (next >> 16)) << 16;
        }
        std::fill(std::begin(distFast), std::end(distFast), uint8_t(0));
        eachCode(distLengths, distCount, [&](unsigned symbol, unsigned len, unsigned first) {
            if (len > kDistBits || symbol > 29)
                return;
            for (unsigned i = first; i < (1u << kDistBits); i += 1u << len)
                distFast[i] = uint8_t(len + distanceExtra(symbol));
        });
        return true;
    }

    // One literal, length or end of block taken the slow way: 1 for more, 0 for the end, -1 for a fault.
    int slowStep()
    {
        const int symbol = decodeSlowly(litCodes);
        if (symbol < 0 || symbol > 285)
            return -1;
        if (symbol < 256) {
            ++bytes;
            return 1;
        }
        if (symbol == 256)
            return 0;
        bytes += kLengthBase[symbol - 257] + take(kLengthExtra[symbol - 257]);
        const int distance = decodeSlowly(distCodes);
        if (distance < 0 || distance > 29)
            return -1;
        pos += distanceExtra(unsigned(distance));
        return 1;
    }

    // The codes of one block up to its end. The bits wait in a register, as
    // in a fast inflater: each step's table look-up is the only load it
    // waits for.
    bool codes()
    {
        const uint64_t limit = uint64_t(size) * 8;
        const uint8_t* const end = data + size;
        const uint8_t* in = nullptr;
        uint64_t bits = 0, over = 0; // bytes taken past the end, as zeros
        unsigned left = 0;
        auto refill = [&] {
            if (end - in >= 8) {
                uint64_t word = 0;
                std::memcpy(&word, in, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
                word = __builtin_bswap64(word);
#endif
                // Whole bytes up to 56 bits or more; the bits past them are
                // the next bytes', taken again alike by the next refill.
                bits |= word << left;
                in += (63 - left) >> 3;
                left |= 56;
                return;
            }
            for (; left <= 56; left += 8) {
                if (in < end)
                    bits |= uint64_t(*in++) << left;
                else
                    ++over;
            }
        };
        auto consume = [&](unsigned n) {
            bits >>= n;
            left -= n;
        };
        auto restart = [&] {
            in = data + (pos >> 3);
            bits = over = 0;
            left = 0;
            refill();
            consume(unsigned(pos & 7));
        };
        auto where = [&] { return (uint64_t(in - data) + over) * 8 - left; };
        // Counted here and kept on every way out: a member would be stored and
        // loaded again at every step.
        uint64_t made = 0;
        struct Keep {
            uint64_t& to;
            const uint64_t& made;
            ~Keep() { to += made; }
        } keep{bytes, made};
        if (pos > limit)
            return false;
        restart();
        for (;;) {
            if (left < 40) {
                refill();
                if (over > 8)
                    return false; // far past the end: no end of block came
            }
            const uint32_t entry = litFast[bits & ((1u << kLitBits) - 1)];
            // A literal and a length are taken alike, without a branch to
            // mispredict: a literal's distance is looked up and dropped.
            // At most 11 + 5 + 10 + 13 bits, within the 40 at hand.
            const unsigned used = entry & 31u, extra = entry >> 5 & 7u;
            const uint64_t rest = bits >> used;
            const unsigned distance = distFast[(rest >> extra) & ((1u << kDistBits) - 1)];
            const bool distanceNext = entry & kDistanceNext;
            if (!(entry & kSpecial) && (distance || !distanceNext)) {
                made += (entry >> 16) + (rest & ((1u << extra) - 1));
                consume(used + extra + (distanceNext ? distance : 0));
                continue;
            }
            pos = where();
            const int step = slowStep();
            if (step <= 0 || pos > limit)
                return step == 0 && pos <= limit;
            restart();
        }
    }
};

DeflateWalker::DeflateWalker() : m_impl(std::make_unique<Impl>()) {}

DeflateWalker::~DeflateWalker() = default;

bool DeflateWalker::walk(const uint8_t* data, std::size_t size, DeflateLayout& layout)
{
    m_impl->data = data;
    m_impl->size = size;
    return m_impl->walk(layout);
}

} // namespace quorvel
