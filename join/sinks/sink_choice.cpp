// Where the rows end up, chosen from the join's options.
#include "join/sinks/sink_choice.h"

#include "join/sinks/file_sink.h"
#include "join/sinks/page_sink.h"
#include "join/sinks/progress_sink.h"

namespace quorvel {

std::unique_ptr<RowSink> makeSink(const std::string& output, const JoinOptions& options)
{
    std::unique_ptr<RowSink> sink;
    // Pages are used only when pageRows is positive, the layout is not across and outputFd is
    // negative; every other case writes one file, to outputFd when one is given.
    if (options.pageRows > 0 && !options.layout.across && options.outputFd < 0)
        sink = std::make_unique<PageSink>(output, PageOptions{options.pageRows, options.cutExact, options.cutTolerance},
                                          options.threads);
    else
        sink = std::make_unique<FileSink>(output, options.outputFd, options.threads);
    // With rowsWritten unset the chosen sink is returned as it is; otherwise a ProgressSink takes
    // ownership of it and wraps it.
    if (!options.rowsWritten)
        return sink;
    return std::make_unique<ProgressSink>(std::move(sink), options.rowsWritten);
}

} // namespace quorvel
