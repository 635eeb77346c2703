/*
 * Writes a non-interlaced PNG to an open, seekable FILE while its rows are still arriving. The
 * constructor writes the signature, an IHDR with height 0, and the PLTE and tRNS. addRows gathers
 * raw rows into fixed-size blocks. Each block is filtered and raw-deflated on its own, inline or
 * on worker threads, with a dictionary refiltered from the rows before it. The blocks are written
 * in the order they were submitted into 8192-byte IDAT chunks, and their Adler-32 values are
 * combined. finish sends the last block with Z_FINISH, writes the checksum and IEND, then seeks
 * back and rewrites IHDR with the real height. The first error is kept, and every later call
 * returns false.
 */
#include "join/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include <sys/types.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel {

namespace {

constexpr std::size_t kIdatPayload = 8192;   // libpng's default IDAT size
constexpr std::size_t kWindow = 32768;        // deflate's window
constexpr std::size_t kBlockTarget = 256 * 1024; // filtered bytes per block; fixes the bytes written
// addRows refuses any row that would take the height past this.
constexpr uint32_t kMaxRows = 1000000;        // libpng's default user limits
constexpr uint32_t kMaxWidth = 1000000;
// The number of worker threads is clamped to this range.
constexpr unsigned kMaxThreads = 64;
// Raw rows queued for the workers: enough that they keep busy while the caller
// decodes the next input, little enough to keep memory flat.
constexpr std::size_t kBacklogBytes = 4 * 1024 * 1024;

// One bit per PNG filter; bit k stands for filter type k, the value written as each row's first
// byte.
enum : unsigned {
    kNone = 1u << 0,
    kSub = 1u << 1,
    kUp = 1u << 2,
    kAvg = 1u << 3,
    kPaeth = 1u << 4,
    kAll = kNone | kSub | kUp | kAvg | kPaeth,
};

// PNG colour type codes: 0 grey, 2 RGB, 3 palette, 4 grey-alpha, 6 RGBA. 0 marks an invalid type.
int channelsOf(int colourType)
{
    switch (colourType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

// The bit depths the PNG standard allows for each colour type.
bool validDepth(int colourType, int depth)
{
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// PNG stores every integer big-endian.
void putU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// libpng's measure of a filtered row: bytes taken as signed, absolute values summed.
inline unsigned weight(uint8_t v) { return v < 128 ? v : 256u - v; }

inline uint8_t paeth(int a, int b, int c)
{
    int pa = b - c;
    int pb = a - c;
    int pc = pa + pb;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    // Ties go to a, then to b, as the PNG standard's predictor requires.
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// Sums are checked against the best so far only every so many bytes: the
// choice is the same as libpng's, which gives up on a filter once it loses.
constexpr std::size_t kStride = 512;

std::size_t sumNone(const uint8_t* row, std::size_t n)
{
    std::size_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += weight(row[i]);
    return sum;
}

std::size_t trySub(const uint8_t* row, std::size_t n, std::size_t bpp, uint8_t* out, std::size_t limit)
{
    std::size_t sum = 0;
    std::size_t i = 0;
    // The first bpp bytes have no left neighbour, which counts as zero, so they pass unchanged.
    for (; i < bpp && i < n; ++i) {
        out[i] = row[i];
        sum += weight(out[i]);
    }
    while (i < n) {
        const std::size_t end = std::min(n, i + kStride);
        for (; i < end; ++i) {
            out[i] = uint8_t(row[i] - row[i - bpp]);
            sum += weight(out[i]);
        }
        // Once the sum passes the best so far, the rest is skipped. The returned sum is then over
        // the limit, so consider rejects it and the half-written buffer is never used.
        if (sum > limit)
            break;
    }
    return sum;
}

std::size_t tryUp(const uint8_t* row, const uint8_t* prev, std::size_t n, uint8_t* out, std::size_t limit)
{
    std::size_t sum = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t end = std::min(n, i + kStride);
        for (; i < end; ++i) {
            out[i] = uint8_t(row[i] - prev[i]);
            sum += weight(out[i]);
        }
        if (sum > limit)
            break;
    }
    return sum;
}

std::size_t tryAvg(const uint8_t* row, const uint8_t* prev, std::size_t n, std::size_t bpp, uint8_t* out,
                   std::size_t limit)
{
    std::size_t sum = 0;
    std::size_t i = 0;
    // With no left neighbour, the average is just half the byte above.
    for (; i < bpp && i < n; ++i) {
        out[i] = uint8_t(row[i] - (prev[i] >> 1));
        sum += weight(out[i]);
    }
    while (i < n) {
        const std::size_t end = std::min(n, i + kStride);
        for (; i < end; ++i) {
            // The sum is taken as unsigned so it cannot overflow a byte, and the shift rounds down
            // as PNG requires.
            out[i] = uint8_t(row[i] - ((unsigned(row[i - bpp]) + prev[i]) >> 1));
            sum += weight(out[i]);
        }
        if (sum > limit)
            break;
    }
    return sum;
}

std::size_t tryPaeth(const uint8_t* row, const uint8_t* prev, std::size_t n, std::size_t bpp, uint8_t* out,
                     std::size_t limit)
{
    std::size_t sum = 0;
    std::size_t i = 0;
    for (; i < bpp && i < n; ++i) {
        // Left and upper-left are both zero here, so the Paeth predictor always yields the byte
        // above.
        out[i] = uint8_t(row[i] - prev[i]);
        sum += weight(out[i]);
    }
    while (i < n) {
        const std::size_t end = std::min(n, i + kStride);
        for (; i < end; ++i) {
            out[i] = uint8_t(row[i] - paeth(row[i - bpp], prev[i], prev[i - bpp]));
            sum += weight(out[i]);
        }
        if (sum > limit)
            break;
    }
    return sum;
}

// Per-thread working memory: the deflate stream and the filter buffers.
struct Compressor {
    z_stream zs{};
    bool ready = false;
    // The strategy is fixed at the first init; later calls return early and ignore their argument.
    int strategy = Z_DEFAULT_STRATEGY;
    std::vector<uint8_t> zeros;
    // Two scratch buffers, so that the best filter so far survives while the next candidate is
    // tried.
    std::vector<uint8_t> candidates[2];
    std::vector<uint8_t> padded[2]; // row and previous row with bpp zero bytes in front
    std::vector<uint8_t> tried[4];  // Sub, Up, Average, Paeth
    std::vector<uint8_t> dictionary;
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> deflated;

    ~Compressor()
    {
        if (ready)
            deflateEnd(&zs);
    }

    bool init(int strat, std::string& error)
    {
        if (ready)
            return true;
        strategy = strat;
        // Raw deflate: the zlib header and checksum are written once for the whole stream.
        if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
            error = "cannot start the compressor: out of memory";
            return false;
        }
        ready = true;
        return true;
    }

    void filterAll(const uint8_t* row, const uint8_t* prev, std::size_t n, std::size_t bpp, uint8_t* out);

    // Filters one row as libpng chooses by default; writes rowBytes + 1 bytes to `out`.
    void filterRow(const uint8_t* row, const uint8_t* prev, std::size_t n, std::size_t bpp, unsigned mask,
                   uint8_t* out)
    {
        // Without filtering, each row is type 0 followed by its raw bytes.
        if (mask == kNone) {
            out[0] = 0;
            std::memcpy(out + 1, row, n);
            return;
        }
        if (mask == kAll) {
            filterAll(row, prev, n, bpp, out);
            return;
        }
        // Each candidate is written into spare[next]. When it wins, next flips, so the following
        // candidate cannot overwrite the winner.
        uint8_t* spare[2] = {candidates[0].data(), candidates[1].data()};
        int next = 0;
        const uint8_t* best = row;
        uint8_t bestType = 0;
        // When None is not allowed, the first filter tried wins outright.
        std::size_t mins = SIZE_MAX - 256;
        if (mask & kNone)
            mins = sumNone(row, n);
        auto consider = [&](uint8_t type, std::size_t sum) {
            // A strict comparison, so on equal sums the filter tried earlier is kept, None first.
            if (sum < mins) {
                mins = sum;
                best = spare[next];
                bestType = type;
                next ^= 1;
            }
        };
        if (mask & kSub)
            consider(1, trySub(row, n, bpp, spare[next], mins));
        if (mask & kUp)
            consider(2, tryUp(row, prev, n, spare[next], mins));
        if (mask & kAvg)
            consider(3, tryAvg(row, prev, n, bpp, spare[next], mins));
        if (mask & kPaeth)
            consider(4, tryPaeth(row, prev, n, bpp, spare[next], mins));
        out[0] = bestType;
        std::memcpy(out + 1, best, n);
    }
};

#if defined(__SSE2__)
// A 16-bit absolute value: the larger of v and -v.
inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The Paeth predictor on eight 16-bit lanes, so that b - c and the other differences cannot wrap
// as bytes would.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c)
{
    __m128i pa = _mm_sub_epi16(b, c);
    __m128i pb = _mm_sub_epi16(a, c);
    __m128i pc = _mm_add_epi16(pa, pb);
    pa = abs16(pa);
    pb = abs16(pb);
    pc = abs16(pc);
    // Lanes where a loses (pa > pb or pa > pc); the remaining lanes keep a, which reproduces the
    // scalar tie order.
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    // Among b and c, c is chosen only when pb > pc.
    const __m128i useC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, b));
    return _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
}

// Weight of 16 bytes (min(v, -v) as unsigned is |signed v|), summed into two 64-bit lanes.
inline __m128i weigh(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

inline std::size_t lanes(__m128i v)
{
    // The two 64-bit partial sums that weigh produces are added together.
    return std::size_t(_mm_cvtsi128_si64(v)) + std::size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}
#endif

// All five filters in one pass over the row; the same choice as trying them one by one.
void Compressor::filterAll(const uint8_t* row, const uint8_t* prev, std::size_t n, std::size_t bpp, uint8_t* out)
{
    // With bpp zero bytes in front, the left and upper-left neighbours at the edge read as zero
    // without a special case.
    for (int k = 0; k < 2; ++k)
        padded[k].resize(n + bpp);
    for (auto& t : tried)
        t.resize(n);
    std::memset(padded[0].data(), 0, bpp);
    std::memset(padded[1].data(), 0, bpp);
    std::memcpy(padded[0].data() + bpp, row, n);
    std::memcpy(padded[1].data() + bpp, prev, n);
    // x is the byte, a the one to its left, b the one above, c above and left; zero beyond the edge.
    const uint8_t* x = padded[0].data() + bpp;
    const uint8_t* a = padded[0].data();
    const uint8_t* b = padded[1].data() + bpp;
    const uint8_t* c = padded[1].data();
    uint8_t* sub = tried[0].data();
    uint8_t* up = tried[1].data();
    uint8_t* avg = tried[2].data();
    uint8_t* pth = tried[3].data();
    // The sums in filter-type order: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth.
    std::size_t sums[5] = {0, 0, 0, 0, 0};
    std::size_t i = 0;
#if defined(__SSE2__)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i one = _mm_set1_epi8(1);
        __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero, s4 = zero;
        // Sixteen bytes at a time; the scalar loop below finishes whatever is left.
        for (; i + 16 <= n; i += 16) {
            const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
            const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            const __m128i C = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
            const __m128i vs = _mm_sub_epi8(X, A);
            const __m128i vu = _mm_sub_epi8(X, B);
            // _mm_avg_epu8 rounds up; PNG's average rounds down.
            const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(A, B), _mm_and_si128(_mm_xor_si128(A, B), one));
            const __m128i va = _mm_sub_epi8(X, mean);
            // The bytes are widened to 16 bits for Paeth, and the results (0 to 255) are packed
            // back without saturating.
            const __m128i lo = paeth16(_mm_unpacklo_epi8(A, zero), _mm_unpacklo_epi8(B, zero),
                                       _mm_unpacklo_epi8(C, zero));
            const __m128i hi = paeth16(_mm_unpackhi_epi8(A, zero), _mm_unpackhi_epi8(B, zero),
                                       _mm_unpackhi_epi8(C, zero));
            const __m128i vp = _mm_sub_epi8(X, _mm_packus_epi16(lo, hi));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sub + i), vs);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(up + i), vu);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(avg + i), va);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pth + i), vp);
            // Each sum builds up in 64-bit lanes, so long rows cannot overflow it.
            s0 = _mm_add_epi64(s0, weigh(X));
            s1 = _mm_add_epi64(s1, weigh(vs));
            s2 = _mm_add_epi64(s2, weigh(vu));
            s3 = _mm_add_epi64(s3, weigh(va));
            s4 = _mm_add_epi64(s4, weigh(vp));
        }
        sums[0] = lanes(s0);
        sums[1] = lanes(s1);
        sums[2] = lanes(s2);
        sums[3] = lanes(s3);
        sums[4] = lanes(s4);
    }
#endif
    for (; i < n; ++i) {
        sub[i] = uint8_t(x[i] - a[i]);
        up[i] = uint8_t(x[i] - b[i]);
        avg[i] = uint8_t(x[i] - ((unsigned(a[i]) + b[i]) >> 1));
        pth[i] = uint8_t(x[i] - paeth(a[i], b[i], c[i]));
        sums[0] += weight(x[i]);
        sums[1] += weight(sub[i]);
        sums[2] += weight(up[i]);
        sums[3] += weight(avg[i]);
        sums[4] += weight(pth[i]);
    }
    // The lowest sum wins, and on a tie the lower filter type is kept.
    int best = 0;
    for (int k = 1; k < 5; ++k)
        if (sums[k] < sums[best])
            best = k;
    out[0] = uint8_t(best);
    // Type 0 copies the row itself; any other type copies its filtered buffer.
    std::memcpy(out + 1, best ? tried[best - 1].data() : row, n);
}

// One block of rows on its way through a worker, together with its deflated result.
struct Job {
    uint64_t index = 0;
    bool last = false;
    unsigned mask = kAll;
    std::vector<uint8_t> context; // raw rows before the block, for the dictionary and the first row's filter
    std::size_t contextCount = 0;
    std::vector<uint8_t> rows; // raw rows of the block
    std::size_t rowCount = 0;

    std::vector<uint8_t> out; // deflated block
    // 1 is Adler-32's starting value.
    uint32_t adler = 1;       // of the filtered block
    std::size_t filteredSize = 0;
    std::string error;
    // Read and written only under the encoder's mutex.
    bool done = false;
};

} // namespace

struct PngStreamEncoder::Impl {
    std::FILE* file = nullptr;
    Settings settings;
    std::size_t rowBytes = 0;
    std::size_t bpp = 1;
    unsigned mask = kAll;
    int strategy = Z_FILTERED;
    std::size_t rowsPerBlock = 1;
    // The raw rows whose filtered lines cover at least deflate's window.
    std::size_t contextRows = 1; // raw rows whose filtered bytes cover the window
    // Where the signature starts, so that finish can find IHDR 8 bytes later.
    off_t ihdrOffset = 0;

    bool failed = false;
    bool finished = false;
    std::string error;
    uint64_t rows = 0;

    std::vector<uint8_t> block; // raw rows of the block being filled
    std::size_t blockCount = 0;
    // The latest raw rows before the current block: at most contextRows + 1 of them, or all rows
    // so far while the image is shorter than that.
    std::vector<uint8_t> context;
    std::size_t contextCount = 0;
    uint64_t nextIndex = 0;

    // IDAT payload waiting for a full chunk, or for finish.
    std::vector<uint8_t> idat;
    // The Adler-32 of every filtered byte so far, in block order.
    uint32_t adler = 1;

    unsigned threads = 1;
    std::size_t maxInFlight = 2;
    // Used only when the encoder runs on a single thread.
    Compressor inlineCompressor;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable workReady;
    std::condition_variable jobDone;
    std::deque<std::shared_ptr<Job>> queue;    // waiting for a worker
    std::deque<std::shared_ptr<Job>> inFlight; // submitted, in output order
    bool stopping = false;

    // Workers look at `stopping` before the queue, so jobs still queued at destruction are
    // dropped, and join waits only for the jobs already running.
    ~Impl()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        workReady.notify_all();
        for (auto& t : workers)
            t.join();
    }

    bool fail(const std::string& message)
    {
        // The first error's message is kept; later failures only return false.
        if (!failed) {
            failed = true;
            error = message;
        }
        return false;
    }

    bool writeFailed()
    {
        // errno is read first, before the string building below can change it.
        const int e = errno;
        return fail(std::string("cannot write the output file: ") +
                    (e ? std::strerror(e) : "write error"));
    }

    bool put(const void* data, std::size_t size)
    {
        // A zero size skips fwrite, so a chunk with no data, such as IEND, writes nothing here.
        if (size && std::fwrite(data, 1, size, file) != size)
            return writeFailed();
        return true;
    }

    bool writeChunk(const char* type, const uint8_t* data, std::size_t size)
    {
        uint8_t head[8];
        putU32(head, uint32_t(size));
        std::memcpy(head + 4, type, 4);
        // The CRC covers the chunk type and its data, not the length.
        uLong crc = crc32(0, head + 4, 4);
        if (size)
            crc = crc32_z(crc, data, size);
        uint8_t tail[4];
        putU32(tail, uint32_t(crc));
        return put(head, 8) && put(data, size) && put(tail, 4);
    }

    std::vector<uint8_t> ihdr(uint32_t height) const
    {
        // The height is a parameter: 0 at the start, the real row count in finish.
        std::vector<uint8_t> d(13);
        putU32(d.data(), settings.header.width);
        putU32(d.data() + 4, height);
        d[8] = uint8_t(settings.header.bitDepth);
        d[9] = uint8_t(settings.header.colourType);
        d[10] = 0; // deflate
        d[11] = 0; // adaptive filtering
        d[12] = 0; // not interlaced
        return d;
    }

    std::string checkSettings() const
    {
        const PngHeader& h = settings.header;
        if (h.width == 0)
            return "the image width is zero";
        if (h.width > kMaxWidth)
            return "the image width exceeds libpng's limit of 1,000,000 pixels";
        if (!channelsOf(h.colourType))
            return "invalid colour type " + std::to_string(h.colourType);
        if (!validDepth(h.colourType, h.bitDepth))
            return "invalid bit depth " + std::to_string(h.bitDepth) + " for colour type " +
                   std::to_string(h.colourType);
        const std::size_t plte = settings.palette.size();
        // PLTE holds whole RGB triples, at most 256 of them.
        if (plte % 3 != 0 || plte > 3 * 256)
            return "invalid palette length";
        if (h.colourType == 3) {
            if (plte == 0)
                return "a palette image needs a palette";
            // A palette may hold at most 2^depth entries; 4-bit indices allow 16.
            if (plte / 3 > (std::size_t(1) << h.bitDepth))
                return "the palette has more entries than the bit depth allows";
        } else if (plte && (h.colourType == 0 || h.colourType == 4)) {
            return "a greyscale image cannot carry a palette";
        }
        const std::size_t trns = settings.transparency.size();
        if (trns) {
            // tRNS is one byte per palette entry (at most the palette's length), 2 bytes for grey
            // and 6 for RGB; types with alpha must have none.
            const bool ok = (h.colourType == 3 && trns <= plte / 3) || (h.colourType == 0 && trns == 2) ||
                            (h.colourType == 2 && trns == 6);
            if (!ok)
                return "invalid transparency chunk for this colour type";
        }
        return {};
    }

    void start()
    {
        const PngHeader& h = settings.header;
        const std::string problem = checkSettings();
        if (!problem.empty()) {
            fail(problem);
            return;
        }
        // Bits per pixel: channels times depth, for example 4 × 8 = 32 for 8-bit RGBA.
        const std::size_t bits = std::size_t(channelsOf(h.colourType)) * std::size_t(h.bitDepth);
        // The row length rounds up to whole bytes: width 5 at 2 bits is 10 bits, so 2 bytes.
        rowBytes = (std::size_t(h.width) * bits + 7) / 8;
        // Below 8 bits a pixel is under a byte, and the filters still step by one byte.
        bpp = std::max<std::size_t>(1, bits / 8);
        // Palette images and grey below 8 bits use filter type 0 and the default strategy; the
        // rest try all five filters with Z_FILTERED.
        const bool filtered = h.colourType != 3 && h.bitDepth >= 8;
        mask = filtered ? kAll : kNone;
        // libpng drops the filters that look left when there is nothing to the left.
        if (h.width == 1)
            mask &= ~(kSub | kAvg | kPaeth);
        if (mask == 0)
            mask = kNone;
        strategy = filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
        // For example, with rowBytes 3000, 262144 / 3001 gives 87 rows per block, and a block
        // holds at least one row.
        rowsPerBlock = std::max<std::size_t>(1, kBlockTarget / (rowBytes + 1));
        // The lines needed to cover deflate's window, rounded up: with rowBytes 3000, (32768 +
        // 3000) / 3001 = 11, and 11 × 3001 ≥ 32768.
        contextRows = (kWindow + rowBytes) / (rowBytes + 1);

        // 0 asks for the hardware's concurrency; if that reports 0 as well, the clamp makes it 1.
        threads = settings.threads ? settings.threads : std::thread::hardware_concurrency();
        threads = std::clamp(threads, 1u, kMaxThreads);
        // At least two blocks per thread, or as many blocks as fit in the 4 MiB backlog. With 87 ×
        // 3000-byte blocks that is 16, which beats 8 for four threads.
        maxInFlight = std::max<std::size_t>(std::size_t(threads) * 2, kBacklogBytes / (rowsPerBlock * rowBytes));

        // The position is recorded before anything is written, since finish seeks back to it.
        ihdrOffset = ftello(file);
        if (ihdrOffset < 0) {
            writeFailed();
            return;
        }
        static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
        if (!put(signature, 8))
            return;
        // The height is not yet known, so IHDR says 0 until finish rewrites it.
        const std::vector<uint8_t> head = ihdr(0);
        if (!writeChunk("IHDR", head.data(), head.size()))
            return;
        if (!settings.palette.empty() && !writeChunk("PLTE", settings.palette.data(), settings.palette.size()))
            return;
        if (!settings.transparency.empty() &&
            !writeChunk("tRNS", settings.transparency.data(), settings.transparency.size()))
            return;
        idat.reserve(kIdatPayload);
        // zlib header: 32 KiB window, default compression level, no dictionary.
        idat.push_back(0x78);
        idat.push_back(0x9C);
        // The buffer that the next block's raw rows fill.
        block.resize(rowsPerBlock * rowBytes);
    }

    bool emit(const uint8_t* data, std::size_t size)
    {
        // Bytes pile up in idat, and every time it reaches 8192 it goes out as one IDAT chunk.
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

    // Static: it touches only the job and the compressor, so any thread may run it, and a block
    // comes out the same whichever thread does.
    static void process(Job& job, Compressor& c, std::size_t rowBytes, std::size_t bpp, int strategy,
                        std::size_t contextRows)
    {
        if (!c.init(strategy, job.error))
            return;
        const std::size_t n = rowBytes;
        const std::size_t line = n + 1;
        // A row of zeros stands for the row above the image's first row.
        c.zeros.assign(n, 0);
        c.candidates[0].resize(n);
        c.candidates[1].resize(n);

        // The dictionary is the filtered tail of what came before, filtered again here
        // from raw rows so that no block waits for another.
        const std::size_t filterCount = std::min(job.contextCount, contextRows);
        const std::size_t firstFiltered = job.contextCount - filterCount;
        c.dictionary.resize(filterCount * line);
        for (std::size_t r = 0; r < filterCount; ++r) {
            const std::size_t k = firstFiltered + r;
            // A row with nothing before it in the context is the image's first row, filtered
            // against zeros.
            const uint8_t* prev = k ? job.context.data() + (k - 1) * n : c.zeros.data();
            c.filterRow(job.context.data() + k * n, prev, n, bpp, job.mask, c.dictionary.data() + r * line);
        }

        c.filtered.resize(job.rowCount * line);
        for (std::size_t r = 0; r < job.rowCount; ++r) {
            // The block's first row is filtered against the last context row, or against zeros
            // when it is the image's first row.
            const uint8_t* prev = r ? job.rows.data() + (r - 1) * n
                                    : job.contextCount ? job.context.data() + (job.contextCount - 1) * n
                                                       : c.zeros.data();
            c.filterRow(job.rows.data() + r * n, prev, n, bpp, job.mask, c.filtered.data() + r * line);
        }
        job.filteredSize = c.filtered.size();
        // This block's own Adler-32; writeJob combines it, in block order, into the image's
        // running value.
        job.adler = uint32_t(adler32_z(1, c.filtered.data(), c.filtered.size()));

        z_stream& zs = c.zs;
        // Each block starts a fresh deflate state on the same compressor, so the compressor can be
        // reused.
        if (deflateReset(&zs) != Z_OK) {
            job.error = "the compressor failed";
            return;
        }
        if (!c.dictionary.empty()) {
            // Only the last 32 KiB matter, the most that deflate's back-references can reach.
            const std::size_t take = std::min(kWindow, c.dictionary.size());
            if (deflateSetDictionary(&zs, c.dictionary.data() + c.dictionary.size() - take, uInt(take)) != Z_OK) {
                job.error = "the compressor failed";
                return;
            }
        }
        // Starts at deflate's bound plus a little room, and doubles below whenever deflate fills
        // it.
        c.deflated.resize(deflateBound(&zs, uLong(c.filtered.size())) + 64);
        zs.next_in = c.filtered.data();
        zs.avail_in = uInt(c.filtered.size());
        // A sync flush ends the block on a byte boundary without marking it final, so the blocks
        // can be concatenated; only the last block finishes the stream.
        const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
        std::size_t produced = 0;
        for (;;) {
            zs.next_out = c.deflated.data() + produced;
            zs.avail_out = uInt(c.deflated.size() - produced);
            const int rc = deflate(&zs, flush);
            produced = c.deflated.size() - zs.avail_out;
            if (rc == Z_STREAM_END)
                break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                job.error = "the compressor failed";
                return;
            }
            // Once all the input is taken and output room is still left, the sync flush is
            // complete.
            if (flush == Z_SYNC_FLUSH && zs.avail_in == 0 && zs.avail_out > 0)
                break;
            if (zs.avail_out == 0)
                c.deflated.resize(c.deflated.size() * 2);
        }
        job.out.assign(c.deflated.begin(), c.deflated.begin() + std::ptrdiff_t(produced));
        // The raw rows are no longer needed while the block waits to be written.
        std::vector<uint8_t>().swap(job.rows);
        std::vector<uint8_t>().swap(job.context);
    }

    void workerLoop()
    {
        // Each worker has its own compressor, reused for every job it takes.
        Compressor compressor;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                workReady.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                job = queue.front();
                queue.pop_front();
            }
            // An exception becomes the job's error, so the worker stays alive and the failure
            // reaches the caller through writeJob.
            try {
                process(*job, compressor, rowBytes, bpp, strategy, contextRows);
            } catch (const std::bad_alloc&) {
                job->error = "out of memory";
            } catch (const std::exception& e) {
                job->error = std::string("the compressor failed: ") + e.what();
            }
            {
                // done is set under the mutex so that drain's wait predicate sees it.
                std::lock_guard<std::mutex> lock(mutex);
                job->done = true;
            }
            jobDone.notify_all();
        }
    }

    // Must run in block order: both the Adler combination and emit depend on it.
    bool writeJob(Job& job)
    {
        if (!job.error.empty())
            return fail(job.error);
        // Combines the block's checksum with the running one using its filtered length, without
        // reading the bytes again.
        adler = uint32_t(adler32_combine(adler, job.adler, z_off_t(job.filteredSize)));
        return emit(job.out.data(), job.out.size());
    }

    // Writes the finished blocks at the head of the line; with `all`, waits for every block.
    bool drain(bool all)
    {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (inFlight.empty())
                    return true;
                // Once the backlog reaches maxInFlight, the caller blocks until the head job is
                // done, which keeps memory bounded.
                const bool mustWait = all || inFlight.size() >= maxInFlight;
                if (mustWait)
                    jobDone.wait(lock, [&] { return inFlight.front()->done; });
                else if (!inFlight.front()->done)
                    return true;
                job = inFlight.front();
                inFlight.pop_front();
            }
            // Writing happens outside the lock, so workers can finish other jobs meanwhile.
            if (!writeJob(*job))
                return false;
        }
    }

    bool submit(bool last)
    {
        auto job = std::make_shared<Job>();
        job->index = nextIndex++;
        job->last = last;
        job->rowCount = blockCount;
        job->mask = mask;
        // A one-row image: libpng drops the filters that look up.
        if (job->index == 0 && last && blockCount == 1)
            job->mask = (mask & ~(kUp | kAvg | kPaeth)) ? (mask & ~(kUp | kAvg | kPaeth)) : kNone;

        if (!last) {
            // One row beyond the window is kept, to serve as the row above the first dictionary
            // row.
            const std::size_t keep = contextRows + 1;
            const std::size_t fromBlock = std::min(keep, blockCount);
            const std::size_t fromContext = std::min(keep - fromBlock, contextCount);
            // The next context takes the newest rows: what the block has, topped up from the old
            // context. With 87 rows in the block and keep 12, all 12 come from the block.
            std::vector<uint8_t> next((fromContext + fromBlock) * rowBytes);
            if (fromContext) // the context is empty (no storage at all) before the first block
                std::memcpy(next.data(), context.data() + (contextCount - fromContext) * rowBytes,
                            fromContext * rowBytes);
            std::memcpy(next.data() + fromContext * rowBytes, block.data() + (blockCount - fromBlock) * rowBytes,
                        fromBlock * rowBytes);
            // The job gets the rows that came before its own block.
            job->context = std::move(context);
            job->contextCount = contextCount;
            context = std::move(next);
            contextCount = fromContext + fromBlock;
        } else {
            // Nothing follows the last block, so no new context is built.
            job->context = std::move(context);
            job->contextCount = contextCount;
            contextCount = 0;
        }
        // Trims the block to the rows actually filled, since the last one may be partial.
        block.resize(blockCount * rowBytes);
        job->rows = std::move(block);
        blockCount = 0;
        // The old buffer has moved into the job, so a new one is sized for the next block.
        if (!last)
            block.resize(rowsPerBlock * rowBytes);

        // With one thread, the block is processed and written at once, in order.
        if (threads <= 1) {
            process(*job, inlineCompressor, rowBytes, bpp, strategy, contextRows);
            return writeJob(*job);
        }
        // Workers start with the first threaded block. A failure to start a thread throws
        // std::system_error, which the public methods turn into an error.
        if (workers.empty()) {
            for (unsigned i = 0; i < threads; ++i)
                workers.emplace_back([this] { workerLoop(); });
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The job goes both into the queue for a worker and into inFlight, which fixes its
            // place in the output order.
            queue.push_back(job);
            inFlight.push_back(job);
        }
        workReady.notify_one();
        // Writes whatever blocks are finished at the head, without waiting unless the backlog is
        // full.
        return drain(false);
    }

    bool addRows(const uint8_t* data, std::size_t count, std::size_t stride)
    {
        if (failed)
            return false;
        if (finished)
            return fail("rows added after the image was finished");
        // The height limit is checked before any row is copied, so a refused call adds no rows.
        if (count > kMaxRows || rows + count > kMaxRows)
            return fail("the image height exceeds libpng's limit of 1,000,000 rows");
        for (std::size_t i = 0; i < count; ++i) {
            // A full block is sent only once another row arrives, so the last block is always known as last.
            if (blockCount == rowsPerBlock && !submit(false))
                return false;
            // Only rowBytes bytes are copied from each input row, even when `stride` is longer.
            std::memcpy(block.data() + blockCount * rowBytes, data + i * stride, rowBytes);
            ++blockCount;
            ++rows;
        }
        return true;
    }

    bool finish()
    {
        if (failed)
            return false;
        if (finished)
            return fail("the image was already finished");
        // Set before the row check, so any second call to finish fails either way.
        finished = true;
        // With no rows, only the header chunks are in the file.
        if (rows == 0)
            return fail("the image has no rows");
        // The last block is submitted, then every block still in flight is waited for and written.
        if (!submit(true) || !drain(true))
            return false;
        // zlib's trailer: the Adler-32 of all filtered bytes, big-endian, after the deflate data.
        uint8_t check[4];
        putU32(check, adler);
        if (!emit(check, 4))
            return false;
        if (!idat.empty() && !writeChunk("IDAT", idat.data(), idat.size()))
            return false;
        if (!writeChunk("IEND", nullptr, 0))
            return false;
        // Flushed so that ftello reports the true end before the seek.
        if (std::fflush(file) != 0)
            return writeFailed();
        const off_t end = ftello(file);
        // IHDR starts right after the 8-byte signature, and the new chunk is the same size as the
        // old one, so it overwrites it exactly.
        if (end < 0 || fseeko(file, ihdrOffset + 8, SEEK_SET) != 0)
            return writeFailed();
        const std::vector<uint8_t> head = ihdr(uint32_t(rows));
        if (!writeChunk("IHDR", head.data(), head.size()))
            return false;
        // Returns to the end so that the file position is past IEND.
        if (fseeko(file, end, SEEK_SET) != 0 || std::fflush(file) != 0)
            return writeFailed();
        return true;
    }
};

PngStreamEncoder::PngStreamEncoder(std::FILE* file, const Settings& settings)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->file = file;
    m_impl->settings = settings;
    // A failure in start is kept as the error; addRows then returns false without writing.
    try {
        m_impl->start();
    } catch (const std::bad_alloc&) {
        m_impl->fail("out of memory");
    }
}

PngStreamEncoder::~PngStreamEncoder() = default;

bool PngStreamEncoder::addRows(const uint8_t* rows, std::size_t count, std::size_t stride)
{
    try {
        return m_impl->addRows(rows, count, stride);
    } catch (const std::bad_alloc&) {
        return m_impl->fail("out of memory");
    } catch (const std::system_error& e) {
        return m_impl->fail(std::string("cannot start a thread: ") + e.what());
    }
}

bool PngStreamEncoder::finish()
{
    try {
        return m_impl->finish();
    } catch (const std::bad_alloc&) {
        return m_impl->fail("out of memory");
    } catch (const std::system_error& e) {
        return m_impl->fail(std::string("cannot start a thread: ") + e.what());
    }
}

// 0 when the settings were rejected before the row length was computed.
std::size_t PngStreamEncoder::rowBytes() const { return m_impl->rowBytes; }

uint64_t PngStreamEncoder::rowsWritten() const { return m_impl->rows; }

const std::string& PngStreamEncoder::error() const { return m_impl->error; }

} // namespace quorvel
