// Command-line parsing for quorvel-join, kept apart from main so it can be
// tested without starting a process.
#pragma once

#include "join/join.h"
#include "join/limits.h"
#include "join/option_rules.h"
#include "join/option_types.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace quorvel::cli {

enum class Verbosity { Quiet, Normal, Verbose };

// How the inputs are ordered once folders are expanded; None keeps the order given.
enum class SortKey { None, Natural, Name, Time };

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

// The engine's options, each with its default written there, and what only
// the command line knows. The engine's `layout.scale` and `outputFd` are
// left to engineOptions, from `width`, `height` and `output`.
struct Options : JoinOptions {
    std::string output; // "-": standard output
    std::vector<InputSource> sources;
    Verbosity verbosity = Verbosity::Normal;
    bool nulSeparated = false; // lists hold NUL-terminated paths instead of lines
    // Every entry scaled to one width (height across), the other side in proportion.
    ScaleTarget width, height;
    // Folders and batches: a folder stands for its images, subfolders too when
    // recursive; with `each` every folder is a join of its own, with `every`
    // each group of that many inputs, and "{}" in the output names each join.
    bool recursive = false;
    SortKey sort = SortKey::None;
    bool each = false;
    uint32_t every = 0; // 0: no groups
    bool batch() const { return each || every > 0; }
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

// The engine's options for a join of this command line, without its callbacks;
// the output '-' is standard output's descriptor.
JoinOptions engineOptions(const Options& options);

// The usage error for a command line that breaks this rule between options.
std::string usageConflict(const OptionConflict& conflict);

// A colour as #rgb, #rrggbb, #rrggbbaa (any case) or black, white,
// transparent, into RGBA at 16 bits. False when it is none of these.
bool parseColour(const std::string& text, uint16_t rgba[4]);

// Appends the paths held in a list: one per line (a trailing CR is dropped),
// or NUL-terminated when `nulSeparated`; empty entries are skipped.
void readPathList(std::istream& in, bool nulSeparated, std::vector<std::string>& paths);

// The program's name, as every line it writes on standard error starts.
inline constexpr char kProgram[] = "quorvel-join";

const char* usageLine();
std::string helpText();
std::string versionText();

} // namespace quorvel::cli
