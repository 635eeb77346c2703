// The page sink: the strip written as pages of at most a given number of rows,
// each its own PNG file, cut where the picture is plain; every page goes to a
// temporary file beside the output and all are put in place once the last is done.
#pragma once

#include "join/encode/png_encoder.h"
#include "join/files/temp_folder.h"
#include "join/sinks/page_cuts.h"
#include "join/sinks/page_names.h"
#include "join/sinks/row_queue.h"
#include "join/sinks/row_sink.h"
#include "join/stages/plain_row.h"

#include <cstddef>
#include <cstdint>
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
    // Ends the last page and puts every page in place; on failure none is.
    Reason finish() override;
    uint64_t bytesWritten() const override;
    void report(JoinResult& result) const override;

    // The pages in order; their paths once finish() succeeded.
    const std::vector<PageResult>& pages() const { return m_pages; }
    // Pages of an earlier run of this output that this one did not replace.
    const std::vector<std::string>& leftFromEarlier() const { return m_left; }

private:
    Reason apply(const PageCuts::Step& step, const uint8_t* batch, std::size_t& next);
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
    std::optional<RowQueue> m_held; // rows whose page is not yet known
    std::FILE* m_file = nullptr; // the page being written
    std::unique_ptr<PngStreamEncoder> m_encoder;
    std::vector<PageResult> m_pages;
    std::vector<std::string> m_left; // once finished
    Reason m_error;
};

} // namespace quorvel
