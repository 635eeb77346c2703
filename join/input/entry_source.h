// Entries as the join takes them: every header read first, then each entry's
// rows in its turn, decoded ahead on worker threads within a memory budget, or
// the reason it is left out.
#pragma once

#include "join/base/failure.h"
#include "join/base/task_pool.h"
#include "join/input/entry_stream.h"
#include "join/input/png_decode.h"
#include "join/plan/plan.h"
#include "join/stages/scale_ahead.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One entry's rows in order: those held, or, for an entry that was only
// checked, each read again from its input once opened.
class EntryRows {
public:
    EntryRows(DecodedEntry decoded, bool streamed);

    // The entry's format as decoded; its rows are of rowFormat().
    const Format& format() const { return m_decoded.format; }
    const Format& rowFormat() const { return m_decoded.scaled ? *m_decoded.scaled : m_decoded.format; }
    // Scaled as they were decoded, and whether that changed their format.
    bool scaledAhead() const { return bool(m_decoded.scaled); }
    bool scaleConverts() const { return m_decoded.scaleConverts; }
    bool streamed() const { return m_streamed; }
    // Opens a streamed entry again, as it was checked; none when fine, else
    // RowStream's reason.
    Reason open(const std::string& path, const HeldInput& held, const EntryHeader& header);
    // The next row as decoded; null when the input no longer reads as it did.
    const uint8_t* next();
    // The held rows, handed over whole when each is `rowBytes` long; null for
    // a streamed entry or rows of another length. Once handed over, next()
    // gives no more rows.
    std::shared_ptr<const uint8_t> handOver(std::size_t rowBytes);
    // Its own stream, when it was scanned for carrying and may be taken over.
    const std::shared_ptr<const CarriedStream>& carried() const { return m_decoded.carried; }
    // Every row held whole, one after the other; null when they are not.
    const uint8_t* held() const
    {
        return m_stream || m_decoded.keptBytes != m_decoded.format.rowBytes ? nullptr : m_decoded.rows.get();
    }

private:
    DecodedEntry m_decoded;
    bool m_streamed;
    std::unique_ptr<EntryStream> m_stream;
    std::vector<uint8_t> m_row;
    std::size_t m_y = 0;
};

// Records in `entries` why each entry is left out, and in `failure` why the
// join must stop, when it must.
class EntrySource {
public:
    EntrySource(const std::vector<std::string>& inputs, unsigned threads, std::vector<EntryResult>& entries,
                std::optional<Failure>& failure);
    // Stops the workers first: the tasks still running end before the rest goes.
    ~EntrySource() { stop(); }

    // Reads every header in order, stopping at a failure, and shows each one
    // that reads to `seen`. Entry 0's format, palette included, when its
    // header read.
    std::optional<Format> readHeaders(const std::function<void(const Format&)>& seen = {});
    const std::vector<EntryHeader>& headers() const { return m_headers; }

    // Entries whose header passes `wanted` are scanned for carrying as they
    // are decoded, their rows held too with `holdRows`; set before decoding starts.
    void carryWhere(std::function<bool(const PngHeader&)> wanted, bool holdRows)
    {
        m_carry = std::move(wanted);
        m_holdCarried = holdRows;
    }
    // Stacking: decodes ahead for `expected` until the output is known.
    void startDecoding(const PngHeader& expected);
    // Stacking: entries of another width are scaled to `side` as they are
    // decoded, once the output is known; set before decoding starts.
    void scaleTo(uint32_t side) { m_scaleSide = side; }
    void setOutput(const PngHeader& output) { m_output = output; }
    // Entry i decoded whole in its turn; none when it is left out or the join fails.
    std::optional<DecodedEntry> take(std::size_t i);
    // Its rows; none, and the join fails, when a streamed one no longer opens as it was.
    std::optional<EntryRows> rowsOf(std::size_t i, DecodedEntry decoded);
    // Entry i no longer reads as it did: the join fails.
    void changed(std::size_t i);

    // Across: every entry is checked in order, a few ahead; none when left out.
    void startChecks();
    std::optional<EntryRows> checked(std::size_t i);
    // Opens a streamed entry again; RowStream's reason when it does not.
    Reason reopen(std::size_t i, EntryRows& rows) const;

    void stop() { m_pool.reset(); }

private:
    struct Ahead {
        std::size_t index;
        uint64_t bytes; // what its rows will take, by its header
        std::future<DecodedEntry> decoded;
    };
    struct Checking {
        bool keep; // rows held, not streamed
        std::future<DecodedEntry> decoded;
    };
    struct StandardInput {
        HeldInput held;
        Reason error;
    };

    void readHeader(std::size_t i, std::optional<Format>& first, const std::function<void(const Format&)>& seen);
    bool whole(std::size_t i, DecodedEntry& decoded);
    void outOfMemory(std::size_t i);
    void startPool(unsigned perThread);
    PngHeader expected() const { return m_output ? *m_output : m_expected; }
    std::optional<ScaleAhead> scaleAhead() const;
    bool streamed(std::size_t k) const;
    uint64_t heldBytes(std::size_t k) const;
    void decodeAhead(std::size_t from);
    DecodedEntry decodeNow(std::size_t i);
    bool scanned(std::size_t k) const
    {
        return m_carry && m_headers[k].kind == InputFormat::Png && !streamed(k) && m_carry(m_headers[k].header);
    }
    Checking startCheck(std::size_t i);

    const std::vector<std::string>& m_inputs;
    const unsigned m_threads;
    std::vector<EntryResult>& m_entries;
    std::optional<Failure>& m_failure;
    std::vector<EntryHeader> m_headers;
    std::vector<HeldInput> m_held; // a stream's bytes
    std::optional<StandardInput> m_standardInput;
    std::optional<PngHeader> m_output; // once fixed
    PngHeader m_expected;              // until then

    std::optional<TaskPool> m_pool;
    unsigned m_ahead = 0;        // entries decoded (or checked) ahead at most
    std::size_t m_nextAhead = 0; // the next entry to consider for decoding ahead
    std::deque<Ahead> m_queue;   // in entry order
    uint64_t m_queuedBytes = 0;  // of the entries in m_queue
    uint64_t m_budget = 0;       // for m_queuedBytes, once known
    std::deque<Checking> m_checking;
    std::function<bool(const PngHeader&)> m_carry; // empty: none is carried
    uint32_t m_scaleSide = 0;    // 0: none is scaled as decoded
    bool m_holdCarried = false;                    // a carried entry's rows held as well
    std::size_t m_fileRoom = 0;  // files the checks may still keep open
};

} // namespace quorvel
