// The page sink: the strip written as pages of at most a given number of rows,
// each its own PNG file, cut where the picture is plain; every page goes to a
// temporary file beside the output and all are put in place once the last is done.
// An entry taken over with its own stream keeps it when it ends up wholly
// inside one page; one a cut falls in is written as rows.
#pragma once

#include "join/carry/carried_stream.h"
#include "join/encode/png_encoder.h"
#include "join/files/temp_folder.h"
#include "join/sinks/page_cuts.h"
#include "join/sinks/page_names.h"
#include "join/sinks/row_queue.h"
#include "join/sinks/row_sink.h"
#include "join/stages/plain_row.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct PageOptions {
    uint32_t rows = 0;  // at most this many a page, 1 or more
    bool exact = false; // every page but the last exactly `rows` long
    unsigned tolerance = kDefaultCutTolerance;
};

class PageSink final : public RowSink {
public:
    PageSink(std::string output, const PageOptions& options, unsigned threads);
    ~PageSink() override;
    PageSink(const PageSink&) = delete;
    PageSink& operator=(const PageSink&) = delete;

    // A path ending in '/', a folder, device, FIFO or socket refused.
    Reason check() const override;
    Reason open() override;        // the temporary folder
    uint64_t maxRows() const override;  // none: each page stays within libpng's limit
    void start(const Format& format) override;
    // After a failure nothing more is written.
    Reason add(const uint8_t* rows, std::size_t count) override;
    // Its rows are judged and held as add() holds them, until the cuts tell
    // whether it lies inside one page.
    bool carries() const override { return true; }
    bool carriesRows() const override { return true; }
    Reason carry(const CarriedEntry& entry) override;
    // Ends the last page and puts every page in place; on failure none is.
    Reason finish() override;
    uint64_t bytesWritten() const override;
    void report(JoinResult& result) const override;

    // The pages in order; their paths once finish() succeeded.
    const std::vector<PageResult>& pages() const { return m_pages; }
    // Pages of an earlier run of this output that this one did not replace.
    const std::vector<std::string>& leftFromEarlier() const { return m_left; }

private:
    struct Waiting {
        uint64_t start; // its first row in the strip
        CarriedEntry entry;
    };

    Reason take(const uint8_t* rows, std::size_t count);
    void judge(const uint8_t* rows, std::size_t count);
    Reason apply(const PageCuts::Step& step, const uint8_t* batch, std::size_t& next);
    Reason writeRows(uint64_t rows, const uint8_t* batch, std::size_t& next);
    Reason carryFirst(std::size_t& next);
    Reason openPage();
    Reason write(const uint8_t* rows, std::size_t count);
    Reason endPage(PageCut cut);
    Reason fail(Reason error);

    std::string m_output;
    PageOptions m_options;
    unsigned m_threads;
    PageNames m_names;
    PageCuts m_cuts;
    TempFolder m_folder;
    Format m_format;
    std::optional<PlainRows> m_plain;
    std::optional<RowQueue> m_held; // rows not yet written: their page, or their entry's, is not yet known
    uint64_t m_added = 0;           // rows of the strip so far
    uint64_t m_next = 0;            // the first row not yet written
    uint64_t m_owed = 0;            // rows given to the page being written, not yet written
    std::deque<Waiting> m_waiting;  // carried entries from m_next on, in order
    std::vector<std::size_t> m_carried; // the entries taken over
    uint64_t m_carriedBytes = 0;
    std::FILE* m_file = nullptr; // the page being written
    std::unique_ptr<PngStreamEncoder> m_encoder;
    std::vector<PageResult> m_pages;
    std::vector<std::string> m_left; // once finished
    Reason m_error;
};

} // namespace quorvel
