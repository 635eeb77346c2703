// The block walker behind SyncFlushPatcher: reads a deflate stream's codes,
// skipping its matches, to find where its final block starts and ends.
#include "join/encode/sync_flush.h"

#include <cstddef>
#include <cstring>

namespace quorvel {

namespace {

// Walks the blocks of a deflate stream without producing its output: only the
// codes are decoded, and every match is skipped, so that it costs a fraction of
// inflating. Anything out of place fails the walk.
class BlockWalker {
public:
    // Finds the bit where the final block starts and the bit just after its end.
    bool walk(const uint8_t* data, std::size_t size, uint64_t* finalStart, uint64_t* end)
    {
        m_data = data;
        m_size = size;
        m_pos = 0;
        for (;;) {
            const uint64_t start = m_pos;
            const unsigned head = unsigned(take(3));
            bool ok = false;
            switch (head >> 1) {
            case 0: ok = stored(); break;
            case 1: ok = fixedTables() && codes(); break;
            case 2: ok = dynamicTables() && codes(); break;
            default: return false;
            }
            if (!ok || m_pos > uint64_t(m_size) * 8)
                return false;
            if (head & 1) {
                *finalStart = start;
                *end = m_pos;
                return true;
            }
        }
    }

private:
    static constexpr unsigned kMaxBits = 15;

    // A table indexed by the next `bits` bits of the stream: symbol << 4 | code length; 0 for no code.
    struct Table {
        std::vector<uint16_t> entries;
        unsigned bits = 0;
        uint64_t mask = 0;
    };

    const uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    uint64_t m_pos = 0; // in bits
    Table m_lit, m_dist, m_lengths;
    bool m_fixed = false; // m_lit and m_dist hold the fixed codes

    // The next 57 bits or more, zeros past the end (the walk then ends past it and fails).
    uint64_t peek() const
    {
        const std::size_t at = std::size_t(m_pos >> 3);
        uint64_t word = 0;
        if (at + 8 <= m_size) {
            std::memcpy(&word, m_data + at, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            word = __builtin_bswap64(word);
#endif
        } else {
            for (std::size_t k = 0; at + k < m_size && k < 8; ++k)
                word |= uint64_t(m_data[at + k]) << (8 * k);
        }
        return word >> (m_pos & 7);
    }

    uint64_t take(unsigned n)
    {
        const uint64_t v = peek() & ((uint64_t(1) << n) - 1);
        m_pos += n;
        return v;
    }

    static bool build(Table& table, const uint8_t* lengths, unsigned count)
    {
        unsigned perLength[kMaxBits + 1] = {};
        unsigned longest = 0;
        for (unsigned i = 0; i < count; ++i) {
            ++perLength[lengths[i]];
            longest = std::max<unsigned>(longest, lengths[i]);
        }
        perLength[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            left = left * 2 - int(perLength[len]);
            if (left < 0)
                return false; // more codes than the lengths allow
        }
        table.bits = std::max(1u, longest);
        table.mask = (uint64_t(1) << table.bits) - 1;
        table.entries.assign(std::size_t(1) << table.bits, 0);
        unsigned next[kMaxBits + 2] = {};
        for (unsigned len = 1; len <= kMaxBits; ++len)
            next[len + 1] = (next[len] + perLength[len]) << 1;
        for (unsigned symbol = 0; symbol < count; ++symbol) {
            const unsigned len = lengths[symbol];
            if (!len)
                continue;
            const unsigned code = next[len]++;
            // Codes go into the stream from their top bit; the table is indexed from the first bit read.
            unsigned reversed = 0;
            for (unsigned k = 0; k < len; ++k)
                reversed |= ((code >> k) & 1u) << (len - 1 - k);
            const uint16_t entry = uint16_t(symbol << 4 | len);
            for (std::size_t i = reversed; i < table.entries.size(); i += std::size_t(1) << len)
                table.entries[i] = entry;
        }
        return true;
    }

    // The symbol of the next code, or -1 for none.
    int decode(const Table& table)
    {
        const uint16_t entry = table.entries[std::size_t(peek() & table.mask)];
        if (!entry)
            return -1;
        m_pos += entry & 15u;
        return entry >> 4;
    }

    bool stored()
    {
        m_pos = (m_pos + 7) & ~uint64_t(7);
        const std::size_t at = std::size_t(m_pos >> 3);
        if (at + 4 > m_size)
            return false;
        const unsigned len = m_data[at] | unsigned(m_data[at + 1]) << 8;
        const unsigned nlen = m_data[at + 2] | unsigned(m_data[at + 3]) << 8;
        if ((len ^ 0xFFFFu) != nlen || at + 4 + len > m_size)
            return false;
        m_pos += uint64_t(4 + len) * 8;
        return true;
    }

    bool fixedTables()
    {
        if (m_fixed)
            return true;
        uint8_t lengths[288 + 32];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 320, 5);
        m_fixed = build(m_lit, lengths, 288) && build(m_dist, lengths + 288, 32);
        return m_fixed;
    }

    bool dynamicTables()
    {
        m_fixed = false;
        const unsigned litCount = unsigned(take(5)) + 257;
        const unsigned distCount = unsigned(take(5)) + 1;
        const unsigned lengthCount = unsigned(take(4)) + 4;
        if (litCount > 286 || distCount > 30)
            return false;
        static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        uint8_t lengthLengths[19] = {};
        for (unsigned i = 0; i < lengthCount; ++i)
            lengthLengths[kOrder[i]] = uint8_t(take(3));
        if (!build(m_lengths, lengthLengths, 19))
            return false;
        uint8_t lengths[286 + 30] = {};
        const unsigned total = litCount + distCount;
        for (unsigned i = 0; i < total;) {
            const int symbol = decode(m_lengths);
            if (symbol < 0)
                return false;
            if (symbol < 16) {
                lengths[i++] = uint8_t(symbol);
                continue;
            }
            unsigned repeat = 0;
            uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0)
                    return false;
                value = lengths[i - 1];
                repeat = 3 + unsigned(take(2));
            } else if (symbol == 17) {
                repeat = 3 + unsigned(take(3));
            } else {
                repeat = 11 + unsigned(take(7));
            }
            if (i + repeat > total)
                return false;
            std::fill(lengths + i, lengths + i + repeat, value);
            i += repeat;
        }
        if (m_pos > uint64_t(m_size) * 8 || lengths[256] == 0)
            return false;
        return build(m_lit, lengths, litCount) && build(m_dist, lengths + litCount, distCount);
    }

    // Several codes are decoded from one read of the stream: a code and its
    // extra bits take at most 20 bits for a length, 28 for a distance.
    bool codes()
    {
        static const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        const uint64_t limit = uint64_t(m_size) * 8;
        constexpr unsigned kWord = 56; // bits peek() always has
        const uint16_t* lit = m_lit.entries.data();
        const uint16_t* dist = m_dist.entries.data();
        auto skipDistance = [&](uint64_t word, unsigned& used) {
            const uint16_t code = dist[std::size_t((word >> used) & m_dist.mask)];
            const unsigned distance = code >> 4;
            used += (code & 15u) + (distance < 4 ? 0 : distance / 2 - 1);
            return code && distance <= 29;
        };
        bool distanceNext = false; // a length was read, its distance was not
        for (;;) {
            const uint64_t word = peek();
            unsigned used = 0;
            if (distanceNext && !skipDistance(word, used))
                return false;
            distanceNext = false;
            while (used + 20 <= kWord) {
                const uint16_t entry = lit[std::size_t((word >> used) & m_lit.mask)];
                if (!entry)
                    return false;
                used += entry & 15u;
                const unsigned symbol = entry >> 4;
                if (symbol < 256)
                    continue;
                if (symbol == 256) {
                    m_pos += used;
                    return m_pos <= limit;
                }
                if (symbol > 285)
                    return false;
                used += kLengthExtra[symbol - 257];
                if (used + 28 > kWord) {
                    distanceNext = true;
                    break;
                }
                if (!skipDistance(word, used))
                    return false;
            }
            m_pos += used;
            if (m_pos > limit)
                return false;
        }
    }
};

} // namespace

struct SyncFlushPatcher::Impl {
    BlockWalker walker;
};

SyncFlushPatcher::SyncFlushPatcher() : m_impl(std::make_unique<Impl>()) {}

SyncFlushPatcher::~SyncFlushPatcher() = default;

bool SyncFlushPatcher::patch(std::vector<uint8_t>& stream)
{
    uint64_t lastStart = 0;
    uint64_t end = 0;
    if (stream.empty() || !m_impl->walker.walk(stream.data(), stream.size(), &lastStart, &end))
        return false;
    stream.resize(std::size_t((end + 7) / 8));
    if (end % 8)
        stream.back() &= uint8_t((1u << (end % 8)) - 1);
    stream[std::size_t(lastStart / 8)] &= uint8_t(~(1u << (lastStart % 8)));
    // An empty stored block: three header bits, zeros to the byte boundary, then LEN 0 and NLEN.
    const unsigned used = unsigned(end % 8);
    if (used == 0 || used > 5)
        stream.push_back(0);
    static const uint8_t kEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};
    stream.insert(stream.end(), kEmpty, kEmpty + 4);
    return true;
}

} // namespace quorvel
