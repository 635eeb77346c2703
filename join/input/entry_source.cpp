// Entries from their files: headers, decoding ahead within a budget, checks
// across, rows read again, and why an entry is left out.
#include "join/input/entry_source.h"

#include "join/carry/carried_stream.h"
#include "join/input/entry_decoder.h"
#include "join/limits.h"
#include "join/stages/scale_stage.h"

#include <dirent.h>
#include <png.h>
#include <sys/resource.h>

#include <algorithm>

namespace quorvel {

namespace {

// An entry whose rows take more is not held: it is checked whole, keeping no
// rows, and read again row by row in its turn. Decoding twice costs less than
// holding photos of hundreds of megabytes, and memory stays flat.
constexpr uint64_t kStreamedBytes = uint64_t(32) << 20;

// Files that may still be opened, leaving room for the output and a few more.
std::size_t openFileRoom()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    const uint64_t allowed = limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : uint64_t(limit.rlim_cur);
    uint64_t open = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (::readdir(fds))
            ++open;
        ::closedir(fds);
    }
    constexpr uint64_t kSpare = 16;
    if (allowed <= open + kSpare)
        return 0;
    return std::size_t(std::min<uint64_t>(allowed - open - kSpare, SIZE_MAX));
}

} // namespace

EntryRows::EntryRows(DecodedEntry decoded, bool streamed) : m_decoded(std::move(decoded)), m_streamed(streamed) {}

Reason EntryRows::open(const std::string& path, const HeldInput& held, const EntryHeader& header)
{
    m_row.resize(m_decoded.format.rowBytes);
    return openStream(path, held, header, m_decoded.stamp, &m_stream);
}

std::shared_ptr<const uint8_t> EntryRows::handOver(std::size_t rowBytes)
{
    if (m_stream || !m_decoded.rows || m_decoded.keptBytes != rowBytes)
        return nullptr;
    m_y = m_decoded.format.height;
    return std::shared_ptr<const uint8_t>(m_decoded.rows.release(), FreeDeleter{});
}

const uint8_t* EntryRows::next()
{
    if (!m_stream)
        return m_decoded.rows.get() + m_y++ * m_decoded.keptBytes;
    return m_stream->next(m_row.data()) ? m_row.data() : nullptr;
}

EntrySource::EntrySource(const std::vector<std::string>& inputs, unsigned threads, std::vector<EntryResult>& entries,
                         std::optional<Failure>& failure)
    : m_inputs(inputs), m_threads(threads), m_entries(entries), m_failure(failure)
{
}

std::optional<Format> EntrySource::readHeaders(const std::function<void(const Format&)>& seen)
{
    m_headers.resize(m_inputs.size());
    m_held.resize(m_inputs.size());
    std::optional<Format> first;
    for (std::size_t i = 0; i < m_inputs.size() && !m_failure; ++i)
        readHeader(i, first, seen);
    return first;
}

void EntrySource::readHeader(std::size_t i, std::optional<Format>& first,
                             const std::function<void(const Format&)>& seen)
{
    EntryHeader& plan = m_headers[i];
    EntryResult& entry = m_entries[i];
    const std::string& path = m_inputs[i];
    if (isStream(path)) {
        // Standard input is read once, however often "-" is listed.
        if (path == "-" && m_standardInput) {
            m_held[i] = m_standardInput->held;
            setReason(entry, m_standardInput->error);
        } else {
            setReason(entry, readWhole(path, &m_held[i]));
            if (path == "-")
                m_standardInput = StandardInput{m_held[i], entry.why};
        }
        if (entry.why)
            return;
    }
    HeaderRead read = readAnyHeader(path, m_held[i], &entry.warnings);
    if (read.outOfMemory)
        return outOfMemory(i);
    setReason(entry, std::move(read.reason));
    if (!read.format)
        return;
    std::optional<Format>& format = read.format;
    // Decoding reads the header again and repeats its warnings.
    entry.warnings.clear();
    plan.ok = true;
    plan.header = *format;
    entry.format = plan.header;
    plan.palette = format->paletteDigest();
    plan.kind = read.kind;
    plan.wholeOnly = read.wholeOnly;
    if (seen)
        seen(*format);
    if (i == 0)
        first = std::move(*format);
}

void EntrySource::outOfMemory(std::size_t i)
{
    setReason(m_entries[i], ReasonKind::OutOfMemory);
    m_failure = Failure{JoinStatus::ReadFailed, withPath(ReasonKind::OutOfMemoryReading, m_inputs[i])};
}

void EntrySource::changed(std::size_t i)
{
    setReason(m_entries[i], ReasonKind::ChangedWhileRead);
    m_failure = Failure{JoinStatus::ReadFailed, withPath(ReasonKind::InputChanged, m_inputs[i])};
}

// Takes entry i's warnings and tells whether it decoded whole; if not,
// records why it was left out, or why the join fails.
bool EntrySource::whole(std::size_t i, DecodedEntry& decoded)
{
    using Outcome = DecodedEntry::Outcome;
    EntryResult& entry = m_entries[i];
    entry.warnings = std::move(decoded.warnings);
    switch (decoded.outcome) {
    case Outcome::OutOfMemory:
        outOfMemory(i);
        return false;
    case Outcome::Changed:
        changed(i);
        return false;
    case Outcome::LeftOut:
        setReason(entry, std::move(decoded.reason));
        return false;
    case Outcome::Whole:
        break;
    }
    return true;
}

void EntrySource::startPool(unsigned perThread)
{
    // Pages hold a carried entry's rows as well: more entries ahead would
    // only hold more memory there.
    const bool carrying = m_carry && !m_holdCarried;
    if (const unsigned workers = decodeThreads(m_threads, carrying); workers > 0) {
        m_pool.emplace(workers);
        m_ahead = perThread * m_pool->threads();
        if (m_ahead == 0)
            m_pool.reset();
    }
}

void EntrySource::startDecoding(const PngHeader& expected)
{
    m_expected = expected;
    // Entries are decoded ahead on worker threads while the encoder takes
    // the rows of the one before. Entries carried into one file hold only
    // their compressed bytes once scanned, and some scan much longer than
    // others (a photo against a page of text): more of them ahead keep every
    // thread busy behind a slow one.
    bool scanning = false;
    for (std::size_t k = 0; k < m_inputs.size() && !scanning; ++k)
        scanning = m_headers[k].ok && scanned(k);
    startPool(scanning && !m_holdCarried ? 4 : 1);
}

// Whether entry k is read row by row in its turn rather than held. An
// interlaced one cannot be: its last pass completes its first row; nor can a
// WebP, or a JPEG its orientation turns.
bool EntrySource::streamed(std::size_t k) const
{
    const PngHeader& header = m_headers[k].header;
    return header.interlace == PNG_INTERLACE_NONE && !m_headers[k].wholeOnly &&
           uint64_t(header.height) * rowBytesOf(header) > kStreamedBytes;
}

// What the rows of entry k take once decoded, by its header: scaled as
// decoded, the larger of its rows before and after.
uint64_t EntrySource::heldBytes(std::size_t k) const
{
    if (streamed(k))
        return 0;
    const uint64_t decoded = uint64_t(m_headers[k].header.height) * keptRowBytes(m_headers[k].header, expected());
    const std::optional<ScaleAhead> scale = scaleAhead();
    return scale ? std::max(decoded, scaledBytes(m_headers[k].header, *scale)) : decoded;
}

// Scaling as decoding needs the depth of the scaled rows, which the output
// fixes: an entry decoded before it is known is scaled by its route.
std::optional<ScaleAhead> EntrySource::scaleAhead() const
{
    if (m_scaleSide == 0 || !m_output)
        return std::nullopt;
    return ScaleAhead{m_scaleSide, scaledDepth(*m_output)};
}

// Keeps the futures of the next entries after `from` filled: at most m_ahead
// entries, and beyond the first no more bytes than the largest entry takes (or
// a few screenfuls), so that memory stays near twice the largest entry
// whatever the number of threads.
void EntrySource::decodeAhead(std::size_t from)
{
    if (!m_pool)
        return;
    if (m_budget == 0) {
        m_budget = kAheadBytes;
        for (std::size_t k = 0; k < m_inputs.size(); ++k)
            if (m_headers[k].ok)
                m_budget = std::max(m_budget, heldBytes(k));
    }
    m_nextAhead = std::max(m_nextAhead, from);
    while (m_queue.size() < m_ahead && m_nextAhead < m_inputs.size()) {
        const std::size_t k = m_nextAhead;
        const EntryHeader& plan = m_headers[k];
        if (!plan.ok) {
            ++m_nextAhead;
            continue;
        }
        const uint64_t bytes = heldBytes(k);
        if (!m_queue.empty() && m_queuedBytes + bytes > m_budget)
            break;
        ++m_nextAhead;
        // The task holds copies: it shares nothing with the source.
        m_queue.push_back({k, bytes, m_pool->run([path = m_inputs[k], held = m_held[k], plan, output = expected(),
                                                  keep = !streamed(k), carry = scanned(k), scale = scaleAhead(),
                                                  hold = m_holdCarried] {
                               DecodedEntry d = carry ? decodeCarried(path, held, plan.header, plan.palette, output,
                                                                      keep, true, hold)
                                                      : decodeAny(path, held, plan, output, keep);
                               if (scale)
                                   scaleHeld(d, *scale);
                               return d;
                           })});
        m_queuedBytes += bytes;
    }
}

DecodedEntry EntrySource::decodeNow(std::size_t i)
{
    const EntryHeader& plan = m_headers[i];
    // With no format yet, this entry sets it if it decodes.
    const PngHeader output = m_output ? *m_output : plan.header;
    if (scanned(i))
        return decodeCarried(m_inputs[i], m_held[i], plan.header, plan.palette, output, !streamed(i), true,
                             m_holdCarried);
    DecodedEntry decoded = decodeAny(m_inputs[i], m_held[i], plan, output, !streamed(i));
    if (const std::optional<ScaleAhead> scale = scaleAhead())
        scaleHeld(decoded, *scale);
    return decoded;
}

std::optional<DecodedEntry> EntrySource::take(std::size_t i)
{
    decodeAhead(i);
    DecodedEntry decoded;
    if (m_queue.empty() || m_queue.front().index != i) {
        decoded = decodeNow(i);
    } else {
        decoded = m_queue.front().decoded.get();
        m_queuedBytes -= m_queue.front().bytes;
        m_queue.pop_front();
        decodeAhead(i + 1);
        // Decoded ahead: the file may have changed since (a progress callback
        // can change it), or the output turned out other than expected. Then
        // it is decoded again now, in its turn.
        const bool changed = decoded.stamp && !unchanged(m_inputs[i], *decoded.stamp);
        const PngHeader output = m_output ? *m_output : PngHeader(decoded.format);
        const bool cut = decoded.outcome == DecodedEntry::Outcome::Whole && !streamed(i) && !decoded.scaled &&
                         decoded.keptBytes < keptRowBytes(decoded.format, output);
        if (changed || cut)
            decoded = decodeNow(i);
    }
    if (!whole(i, decoded))
        return std::nullopt;
    return decoded;
}

std::optional<EntryRows> EntrySource::rowsOf(std::size_t i, DecodedEntry decoded)
{
    const bool streamed = !decoded.rows;
    std::optional<EntryRows> rows(std::in_place, std::move(decoded), streamed);
    if (!streamed)
        return rows;
    if (const Reason error = rows->open(m_inputs[i], m_held[i], m_headers[i])) {
        if (error.kind == ReasonKind::OutOfMemory)
            outOfMemory(i);
        else
            changed(i);
        return std::nullopt;
    }
    return rows;
}

void EntrySource::startChecks()
{
    m_fileRoom = openFileRoom();
    // The checks run ahead on worker threads, a few entries at a time.
    startPool(2);
}

// The first pass across for entry i: held when interlaced or when no file may
// be opened for it, otherwise only checked.
EntrySource::Checking EntrySource::startCheck(std::size_t i)
{
    const EntryHeader& plan = m_headers[i];
    const bool needsFile = !m_held[i];
    const bool keep =
        plan.header.interlace != PNG_INTERLACE_NONE || plan.wholeOnly || (needsFile && m_fileRoom == 0);
    if (!keep && needsFile)
        --m_fileRoom;
    // Kept at its own width: every pixel of it shows.
    auto task = [path = m_inputs[i], held = m_held[i], plan, keep] {
        return decodeAny(path, held, plan, plan.header, keep);
    };
    if (m_pool)
        return {keep, m_pool->run(std::move(task))};
    std::promise<DecodedEntry> now;
    now.set_value(task());
    return {keep, now.get_future()};
}

std::optional<EntryRows> EntrySource::checked(std::size_t i)
{
    for (; m_nextAhead < m_inputs.size() && (m_nextAhead <= i || m_checking.size() < m_ahead); ++m_nextAhead)
        if (m_headers[m_nextAhead].ok)
            m_checking.push_back(startCheck(m_nextAhead));
    if (!m_headers[i].ok)
        return std::nullopt;
    Checking c = std::move(m_checking.front());
    m_checking.pop_front();
    DecodedEntry decoded = c.decoded.get();
    if (!whole(i, decoded))
        return std::nullopt;
    return std::optional<EntryRows>(std::in_place, std::move(decoded), !c.keep);
}

Reason EntrySource::reopen(std::size_t i, EntryRows& rows) const
{
    return rows.open(m_inputs[i], m_held[i], m_headers[i]);
}

} // namespace quorvel
