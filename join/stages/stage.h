// Stages: the small steps an entry's rows take on their way to a writer, each
// a row transformation that knows nothing of files, chained in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvel {

// Where a stage puts the rows it gives: room for one row, then handed on.
class RowOutput {
public:
    virtual ~RowOutput() = default;
    virtual uint8_t* room() = 0; // where the next row goes, in the giver's output format
    virtual bool give() = 0;     // the row in room() is complete; false stops the entry
};

// Takes an entry's rows in order and gives rows of its output format: one for
// each, or fewer, more or later, as long as it gives them in order.
class RowStage {
public:
    virtual ~RowStage() = default;
    virtual std::size_t outputBytes() const = 0; // of each row it gives
    // One row of its input format in; false when `out` refused a row.
    virtual bool take(const uint8_t* row, RowOutput& out) = 0;
    // The entry's last row is in: gives what it held back.
    virtual bool end(RowOutput& out)
    {
        (void)out;
        return true;
    }
    // Whether the rows' format changes on the way.
    virtual bool converts() const { return false; }
};

// One entry's stages, the first taking its rows as decoded, the last giving
// to `end`. Each stage but the last gives into a row buffer of its own.
class StageChain {
public:
    explicit StageChain(RowOutput& end) : m_end(&end) {}
    StageChain(const StageChain&) = delete;
    StageChain& operator=(const StageChain&) = delete;

    void add(std::unique_ptr<RowStage> stage);
    // A stage that outlives the chain, for one that keeps rows from entry to entry.
    void add(RowStage& stage);
    bool take(const uint8_t* row) { return m_stages.front()->take(row, outputOf(0)); }
    // The entry's last row is in: each stage in turn gives what it held back.
    bool end();
    bool converts() const;

private:
    struct Link final : RowOutput {
        std::vector<uint8_t> row;
        RowStage* next = nullptr;
        RowOutput* after = nullptr;
        uint8_t* room() override { return row.data(); }
        bool give() override { return next->take(row.data(), *after); }
    };

    RowOutput& outputOf(std::size_t k) { return k < m_links.size() ? *m_links[k] : *m_end; }

    std::vector<RowStage*> m_stages;
    std::vector<std::unique_ptr<RowStage>> m_owned;
    std::vector<std::unique_ptr<Link>> m_links; // m_links[k]: between stage k and k + 1
    RowOutput* m_end;
};

} // namespace quorvel
