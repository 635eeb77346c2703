// The PNG join engine: stacks PNG files one below the other into one PNG.
// Free of wxWidgets so that the window, the command line and the tests share it.
#pragma once

#include "join/limits.h"
#include "join/option_types.h"
#include "join/reason.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
};

// Samples per pixel of a PNG colour type; 0 for a colour type PNG does not have.
constexpr int channelsOf(int colourType)
{
    switch (colourType) {
    case 0: return 1; // grey
    case 2: return 3; // RGB
    case 3: return 1; // palette
    case 4: return 2; // grey and alpha
    case 6: return 4; // RGBA
    default: return 0;
    }
}

constexpr unsigned bitsPerPixel(const PngHeader& header)
{
    return unsigned(channelsOf(header.colourType) * header.bitDepth);
}

// Bytes of one stored row, without the filter byte.
constexpr std::size_t rowBytesOf(const PngHeader& header)
{
    return std::size_t((uint64_t(header.width) * bitsPerPixel(header) + 7) / 8);
}

struct EntryResult {
    std::string path;
    bool placed = false;
    uint32_t rows = 0;                 // rows placed in the output
    // Why it was left out, e.g. libpng's message, "cannot open: <system error>",
    // "not a PNG file", "file changed while joining", "out of memory", or,
    // for an entry the join never judged, "not read: " and why (it stopped
    // before it, the output could not be created).
    std::string reason;
    Reason why;                        // the same as a value: englishText(why) == reason
    std::vector<std::string> warnings; // libpng's warnings for this entry
    PngHeader format;                  // the entry's own header, once it was read
    bool converted = false;            // placed converted into the output's format
    bool carried = false;              // placed with its own compressed stream (JoinOptions::recompress)
    // With JoinOptions::overlap: how the entry met the last one joined before
    // it. Its `rows` are final only once the next entry is decided.
    struct Stitch {
        enum class Kind {
            None,         // the first joined, or left out
            Stitched,     // goes on from that one without the rows they share
            JoinedWhole,  // no overlap with it found, or another width
            Ambiguous,    // more than one overlap with it fits: joined whole
            AddedNothing, // lies within it: placed, but no row of it written
        };
        Kind kind = Kind::None;
        std::size_t previous = 0;        // that entry's index
        uint32_t shared = 0;             // content rows the two share
        uint32_t header = 0, footer = 0; // bars equal at the same place at the top and bottom
    } stitch;
    // Placed scaled from its own size (in `format`) to this one.
    bool scaled = false;
    uint32_t scaledWidth = 0, scaledHeight = 0;
};

enum class JoinStatus {
    Written,         // the output file was written
    NoInput,         // no input path, or an empty output path
    NoUsableEntry,   // no entry could be decoded
    TooManyRows,     // the output would exceed libpng's limit of 1,000,000 rows
    ReadFailed,      // inputs changed between reading and decoding, or memory ran out
    WriteFailed,     // the output could not be created or written
    EntriesLeftOut,  // strict: an entry was left out, so nothing was written
    TooWide,         // across: the output would be wider than libpng's limit of 1,000,000 pixels
};

// How a page of a paged join ends.
enum class PageCut {
    Plain,     // on a plain row
    LeastBusy, // no plain row in its last quarter: after the least busy row there
    Hard,      // after a fixed number of rows, or half way when the last two pages share
    Last,      // at the image's end
};

struct PageResult {
    std::string path;
    uint64_t rows = 0;
    PageCut cut = PageCut::Last;
    uint64_t bytes = 0;
};

struct JoinResult {
    JoinStatus status = JoinStatus::NoInput;
    std::string message;        // why nothing was written (empty when written)
    Reason why;                 // the same as a value: englishText(why) == message
    PngHeader header;           // the output header (height = rows written)
    uint64_t rowsWritten = 0;
    uint64_t bytesWritten = 0;  // size of the output file
    std::vector<EntryResult> entries; // one per input, in input order
    // A paged join, once written: its pages in order, and the pages of an
    // earlier run of the same output that it did not replace.
    std::vector<PageResult> pages;
    std::vector<std::string> leftFromEarlier;
    // Entries taken over with their own compressed streams, and the
    // compressed bytes copied from them.
    std::size_t entriesCarried = 0;
    uint64_t bytesCarried = 0;
    bool written() const { return status == JoinStatus::Written; }
};

// An entry's reason, as value and words.
inline void setReason(EntryResult& entry, Reason why)
{
    entry.reason = englishText(why);
    entry.why = std::move(why);
}

inline void setReason(JoinResult& result, Reason why)
{
    result.message = englishText(why);
    result.why = std::move(why);
}

// Where the entries go in the output. The default is the plain stack: one
// below the other, the output as wide as the header entry, narrower entries
// on the left, padding of zero bits.
struct Layout {
    enum class Size { First, Max };
    enum class Align { Start, Centre, End };
    // Left to right instead of top to bottom: the output is as tall as the
    // header entry (or the tallest placed one with Size::Max), taller entries
    // cut at the bottom, and as wide as the placed entries and gaps together.
    bool across = false;
    // The output's width (or height across) from the header entry, or from
    // the largest entry: when stacking, the largest whose header read; across,
    // the largest placed.
    Size size = Size::First;
    uint32_t gap = 0; // rows (columns across) of background between neighbouring placed entries
    // Padding and gaps: RGBA at 16 bits, converted into the output's format as
    // an entry's pixel would be; without it, zero bits as the plain stack pads.
    bool hasBackground = false;
    uint16_t background[4] = {0, 0, 0, 0};
    // Where a narrower (shorter, across) entry sits; a larger one is cut at its end.
    Align align = Align::Start;
    // Every entry of another width (height across) scaled to this one, its
    // other side in proportion; the output is as wide (tall) as that. Size
    // and align then have nothing to do.
    ScaleTarget scale;

    bool plain() const { return !across && size == Size::First && gap == 0 && !hasBackground && align == Align::Start; }
};

struct JoinOptions {
    unsigned threads = 0; // 0: follow the hardware; 1: everything on the calling thread
    // Called from the joining thread after each entry is handled: (entries done, entries in all).
    // It may throw to cancel the join: the exception leaves joinPngs after the
    // temporary file is removed and every thread is stopped.
    std::function<void(std::size_t, std::size_t)> progress;
    // Called from the joining thread as soon as entry `index` is placed or left
    // out, before `progress`; the same exceptions as `progress` cancel the join.
    // Across, it comes once the entry is checked, before its `rows` and
    // `converted` are known (they are in the result).
    std::function<void(std::size_t index, const EntryResult& entry)> entryDone;
    // Called from the joining thread each time a batch of rows (about 1 MiB)
    // has gone to the output: the rows written so far, gap rows included. It
    // comes many times within a large entry, so a caller that cancels by
    // throwing from it (the same exceptions as `progress`) need not wait for
    // the entry's end; an entry of more than 32 MiB is still checked whole first.
    std::function<void(uint64_t rows)> rowsWritten;
    // Rows travel byte for byte under the header entry's format, whatever
    // format an entry has: for stacking data planes rather than pictures.
    // Otherwise an entry of another format is converted into the output's.
    bool raw = false;
    // Every row deflated anew, none of an entry's own stream taken over (for
    // inputs saved with poor compression). Otherwise, stacking into one file,
    // an entry whose rows reach the output byte for byte keeps its blocks.
    bool recompress = false;
    // Nothing is written when any entry is left out (JoinStatus::EntriesLeftOut).
    bool strict = false;
    // 0 or more: the image goes to this open descriptor (standard output) as a
    // stream, and `output` only names it in messages.
    int outputFd = -1;
    Layout layout;
    // Stacking screenshots taken while scrolling: each entry is matched
    // against the last one joined; where it goes on from it, the rows they
    // share and their bars are written once (see overlap_match.h). Gaps stand
    // only between entries joined whole. Not across.
    bool overlap = false;
    // Stacking only, not to a descriptor: the image as pages of at most this
    // many rows, each its own file named after `output` (page_names.h), put in
    // place all together; 0: one file. The image may then pass libpng's row
    // limit, each page staying within it.
    uint32_t pageRows = 0;
    bool cutExact = false;      // every page but the last exactly pageRows long
    unsigned cutTolerance = kDefaultCutTolerance; // a plain row's largest step between neighbouring pixels
    // The output's colour type and depth: entry 0's, as always, or chosen
    // from every header that reads, before the first row, whether or not its
    // entry is then left out (format_choice.h). Not with `raw`, which keeps
    // the header entry's.
    FormatRequest format;
};

// Joins the inputs in order and puts the image at `output` only once it is
// complete (see output_file.h for links, hard links and streams). On any
// failure nothing at `output` changes and no temporary file is left behind.
// Every header is read first, then every input is decoded once, in order, and
// its rows handed to the writer only once it decoded completely; one whose
// rows would take more than 32 MiB (not interlaced) is decoded once to check
// it, keeping no rows, and again row by row as its rows are written. The output
// takes its format from entry 0 when its header reads, else from the first
// entry that decodes completely. An input that can be read only once (a pipe,
// a FIFO, or "-" for standard input) is read whole while the headers are read.
// Across, every entry is decoded once to check it before the width is fixed,
// keeping no rows, and then again row by row as the rows are written; an
// interlaced one, or one past the open-file limit, is held from its check.
JoinResult joinPngs(const std::vector<std::string>& inputs, const std::string& output,
                    const JoinOptions& options = {});

} // namespace quorvel
