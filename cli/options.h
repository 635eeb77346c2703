// Command-line parsing for quorvel-join, kept apart from main so it can be
// tested without starting a process.
#pragma once

#include "join/format_request.h"
#include "join/join.h"
#include "join/limits.h"
#include "join/scale_filter.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace quorvel::cli {

enum class Verbosity { Quiet, Normal, Verbose };

// One input argument, kept in command-line order so that paths given directly
// and paths read from lists interleave as written.
struct InputSource {
    enum class Kind { Path, List };
    Kind kind = Kind::Path;
    std::string value; // the input path or the list file; "-" is standard input for either
    bool operator==(const InputSource& other) const
    {
        return kind == other.kind && value == other.value;
    }
};

struct Options {
    std::string output; // "-": standard output
    std::vector<InputSource> sources;
    Verbosity verbosity = Verbosity::Normal;
    unsigned threads = 0;     // 0: the engine follows the hardware
    bool nulSeparated = false; // lists hold NUL-terminated paths instead of lines
    bool raw = false;          // rows byte for byte under the first entry's format
    bool strict = false;       // write nothing when an input is left out
    bool recompress = false;   // every row deflated anew, no input's blocks kept
    Layout layout;             // across, size, gap, background, alignment
    // Stitch screenshots taken while scrolling: what two neighbours share is written once.
    bool overlap = false;
    // Pages: the strip written as files of at most pageRows rows (0: one file).
    uint32_t pageRows = 0;
    bool cutExact = false;      // every page but the last exactly pageRows rows
    unsigned cutTolerance = 25; // how far neighbouring pixels of a plain row may differ
    // Every entry scaled to one width (height across), the other side in proportion.
    ScaleTarget width, height;
    FormatRequest format;      // the output's format: the first input's unless asked otherwise
    bool help = false;
    bool version = false;
};

struct ParseResult {
    Options options;
    std::string error; // non-empty: a usage error, to be reported with the usage line
    bool ok() const { return error.empty(); }
};

// `args` are the arguments without the program name.
ParseResult parseArguments(const std::vector<std::string>& args);

// A colour as #rgb, #rrggbb, #rrggbbaa (any case) or black, white,
// transparent, into RGBA at 16 bits. False when it is none of these.
bool parseColour(const std::string& text, uint16_t rgba[4]);

// Appends the paths held in a list: one per line (a trailing CR is dropped),
// or NUL-terminated when `nulSeparated`; empty entries are skipped.
void readPathList(std::istream& in, bool nulSeparated, std::vector<std::string>& paths);

const char* usageLine();
std::string helpText();
std::string versionText();

} // namespace quorvel::cli
