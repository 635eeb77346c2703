// Writes a strip as pages of at most a given number of rows, each its own PNG
// file, cut where the picture is plain: every page is written to a temporary
// file beside the output and all are put in place only once the last is done.
#pragma once

#include "join/page_cuts.h"
#include "join/page_names.h"
#include "join/plain_row.h"
#include "join/png_encoder.h"
#include "join/png_reader.h"
#include "join/temp_folder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

struct PageOptions {
    uint32_t rows = 0; // at most this many a page, 1 or more
    bool exact = false; // every page but the last exactly `rows` long
    unsigned tolerance = kDefaultCutTolerance;
};

struct PageWritten {
    std::string path; // known once every page is in place
    uint64_t rows = 0;
    PageCut cut = PageCut::Last;
    uint64_t bytes = 0;
};

class PageSink {
public:
    PageSink(const std::string& output, const Format& format, const PageOptions& options, unsigned threads);
    ~PageSink();
    PageSink(const PageSink&) = delete;
    PageSink& operator=(const PageSink&) = delete;

    // Creates the temporary folder. Empty string when fine.
    std::string open();
    // The strip's next `count` rows of the format's row length, one after the
    // other. Empty string when fine; after a failure nothing more is written.
    std::string add(const uint8_t* rows, std::size_t count);
    // Ends the last page and puts every page in place; on failure nothing is.
    std::string finish();

    // The pages, in order; their paths once finish() succeeded.
    const std::vector<PageWritten>& pages() const { return m_pages; }
    uint64_t bytesWritten() const;
    // Pages of an earlier run of this output that this one did not replace.
    std::vector<std::string> leftFromEarlier() const;

private:
    // Rows held while a page's end is open; the oldest first, contiguous.
    class Held {
    public:
        explicit Held(std::size_t rowBytes) : m_rowBytes(rowBytes) {}
        void push(const uint8_t* rows, std::size_t count);
        const uint8_t* front() const { return m_data.data() + m_head * m_rowBytes; }
        void pop(std::size_t count) { m_head += count, m_count -= count; }
        std::size_t count() const { return m_count; }

    private:
        std::size_t m_rowBytes;
        std::vector<uint8_t> m_data;
        std::size_t m_head = 0, m_count = 0;
    };

    std::string apply(const PageCuts::Step& step, const uint8_t* batch, std::size_t& next);
    std::string write(const uint8_t* rows, std::size_t count);
    std::string endPage(PageCut cut);
    std::string fail(std::string error);

    std::string m_output;
    Format m_format;
    PageOptions m_options;
    unsigned m_threads;
    PageNames m_names;
    PlainRows m_plain;
    PageCuts m_cuts;
    Held m_held;
    TempFolder m_folder;
    std::FILE* m_file = nullptr; // the page being written
    std::unique_ptr<PngStreamEncoder> m_encoder;
    std::vector<PageWritten> m_pages;
    std::string m_error;
    bool m_done = false;
};

} // namespace quorvel
