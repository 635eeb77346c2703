// The rows of quorvel-join's options, and --help's options part made from them.
#include "cli/option_table.h"

#include "join/limits.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quorvel::cli {

namespace {

using O = JoinOption;
using State = ParseState;
using Value = const std::string&;

bool parseWhole(const std::string& text, unsigned long max, unsigned long& value)
{
    // An empty text fails, and so does any over 7 characters, which keeps n below 10,000,000, so n
    // * 10 cannot overflow.
    if (text.empty() || text.size() > 7)
        return false;
    unsigned long n = 0;
    for (char c : text) {
        // Only digits count: a sign, a space or a decimal point makes the text fail; "0042" with a
        // max of 100 gives 42.
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + unsigned(c - '0');
    }
    if (n > max)
        return false;
    value = n;
    return true;
}

// A whole number from `low` to `high` into `out`; what was wanted when it is not one.
template <typename T>
std::string whole(Value text, unsigned long low, unsigned long high, T& out)
{
    unsigned long n = 0;
    // The message names both bounds, whichever of them was broken.
    if (!parseWhole(text, high, n) || n < low)
        return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    // `high` must fit in T for this cast to keep the value.
    out = T(n);
    return {};
}

// One of `names` into `out`; `wanted` when the value is none of them.
template <typename T, std::size_t N>
std::string oneOf(Value text, const std::pair<const char*, T> (&names)[N], const char* wanted, T& out)
{
    // Names must match exactly, case included; aliases such as "center" are separate rows with the
    // same value.
    const auto* found = std::find_if(std::begin(names), std::end(names), [&](const auto& n) { return text == n.first; });
    if (found == std::end(names))
        return wanted;
    out = found->second;
    return {};
}

// --width and --height: a number of pixels, or the narrowest or widest entry's.
std::string scaleTarget(Value text, ScaleTarget& target)
{
    using Kind = ScaleTarget::Kind;
    uint32_t pixels = 0;
    // The words "min" and "max" are checked before any number.
    if (text == "min" || text == "max")
        target = {text == "min" ? Kind::Min : Kind::Max, 0};
    else if (whole(text, 1, kMaxWidth, pixels).empty())
        target = {Kind::Pixels, pixels};
    else
        return "'min', 'max' or " + whole(text, 1, kMaxWidth, pixels);
    return {};
}

std::string setFlag(bool& flag)
{
    flag = true;
    return {};
}

std::string setOutput(State& s, Value v)
{
    // Errors here go through s.fail rather than the returned text, which stays empty either way.
    if (s.outputSeen)
        s.fail("the output is given more than once");
    else if (v.empty())
        s.fail("the output path is empty");
    s.outputSeen = true;
    s.options.output = v;
    return {};
}

std::string addList(State& s, Value v)
{
    // A list read from standard input is also recorded on the parse state.
    if (v == "-")
        s.useStandardInput();
    s.options.sources.push_back({InputSource::Kind::List, v});
    return {};
}

const std::pair<const char*, SortKey> kSortKeys[] = {
    {"none", SortKey::None}, {"natural", SortKey::Natural}, {"name", SortKey::Name}, {"time", SortKey::Time}};
const std::pair<const char*, Layout::Size> kSizes[] = {{"first", Layout::Size::First}, {"max", Layout::Size::Max}};
const std::pair<const char*, Layout::Align> kAligns[] = {
    {"start", Layout::Align::Start}, {"centre", Layout::Align::Centre}, {"center", Layout::Align::Centre},
    {"end", Layout::Align::End}};
// --cut sets a bool: "exact" sets cutExact, and "plain" clears it.
const std::pair<const char*, bool> kCuts[] = {{"plain", false}, {"exact", true}};
const std::pair<const char*, FormatRequest::Kind> kFormats[] = {
    {"first", FormatRequest::Kind::First}, {"auto", FormatRequest::Kind::Auto}, {"grey", FormatRequest::Kind::Grey},
    {"gray", FormatRequest::Kind::Grey}, {"grey-alpha", FormatRequest::Kind::GreyAlpha},
    {"gray-alpha", FormatRequest::Kind::GreyAlpha}, {"rgb", FormatRequest::Kind::Rgb},
    {"rgba", FormatRequest::Kind::Rgba}};
// Depths are matched as text, so "08" or "16.0" is rejected.
const std::pair<const char*, int> kDepths[] = {{"8", 8}, {"16", 16}};

std::string setBackground(State& s, Value v)
{
    s.options.layout.hasBackground = true;
    // The flag is set before parsing, and the returned text says only what a colour may look like.
    return parseColour(v, s.options.layout.background)
               ? std::string()
               : "a colour as #rgb, #rrggbb, #rrggbbaa, black, white or transparent";
}

// The label of an entry in --help, from where it starts to where its text does.
constexpr std::size_t kLabelStart = 2, kTextStart = 23;

// The rows, in the order --help lists them.
const OptionRow kRows[] = {
    {"output", 'o', "OUTPUT",
     "write the joined image to OUTPUT (required); OUTPUT\n"
     "'-' is standard output, which must not be a terminal",
     {}, setOutput},
    {"list", 'l', "FILE",
     "read more input paths from FILE, one per line, at this\n"
     "place in the input order; FILE '-' is standard input;\n"
     "empty lines are skipped and a CR before the line end\n"
     "is dropped; may be given more than once",
     {}, addList},
    {"null", '0', nullptr,
     "lists hold paths ended by NUL bytes instead of lines\n"
     "(as written by find -print0)",
     {}, [](State& s, Value) { return setFlag(s.options.nulSeparated); }},
    {"recursive", 'r', nullptr,
     "a folder stands for its subfolders' images too, each\n"
     "where its name sorts, depth first; a link into a\n"
     "folder the walk is already inside is not followed",
     {}, [](State& s, Value) { return setFlag(s.options.recursive); }},
    {"sort", 0, "KEY",
     "order all inputs once folders are expanded: 'natural',\n"
     "'name' (byte order), 'time' (oldest first, then\n"
     "natural) or 'none' (the default: as given)",
     {}, [](State& s, Value v) {
         // Every handler returns an empty string when it succeeds, and otherwise a text saying
         // what value was wanted.
         return oneOf(v, kSortKeys, "'natural', 'name', 'time' or 'none'", s.options.sort);
     }},
    {"each", 0, nullptr,
     "one join for every folder given as an input, in order,\n"
     "each with all the other options; OUTPUT holds '{}',\n"
     "replaced by the folder's name; every input must be a\n"
     "folder and no two folders may share a name",
     {}, [](State& s, Value) { return setFlag(s.options.each); }},
    {"every", 0, "N",
     "cut the inputs into groups of N (1 to 1,000,000),\n"
     "each its own join; '{}' in OUTPUT is replaced by the\n"
     "group's number (001, 002, ..., more digits when the\n"
     "count needs them); with --each, groups within each\n"
     "folder, '{}' then the folder's name, '-' and the number",
     {}, [](State& s, Value v) { return whole(v, 1, kMaxRows, s.options.every); }},
    {"strict", 0, nullptr, "write nothing (status 1) when any input is left out",
     {}, [](State& s, Value) { return setFlag(s.options.strict); }},
    {"threads", 'j', "N", "use N threads (0, the default: one per processor)",
     {}, [](State& s, Value v) { return whole(v, 0, kMaxThreads, s.options.threads); }},
    {"recompress", 0, nullptr,
     "deflate every row anew instead of keeping the blocks\n"
     "of an input whose rows reach the output unchanged\n"
     "(for inputs saved with poor compression)",
     {}, [](State& s, Value) { return setFlag(s.options.recompress); }},
    {"raw", 0, nullptr,
     "copy every pixel row byte for byte under the first\n"
     "input's format, whatever format an input has (for\n"
     "stacking data rather than pictures); a JPEG or WebP\n"
     "input is converted, having no PNG bytes",
     O::Raw, [](State& s, Value) { return setFlag(s.options.raw); }},
    {"across", 'x', nullptr,
     "join left to right instead of top to bottom: the\n"
     "output takes its height from the first input, taller\n"
     "inputs are cut at the bottom, and is as wide as all\n"
     "placed inputs together",
     O::Across, [](State& s, Value) { return setFlag(s.options.layout.across); }},
    {"size", 0, "POLICY",
     "'first' (the default): the output is as wide (as tall\n"
     "with --across) as the first input; 'max': as the\n"
     "largest input",
     O::Size, [](State& s, Value v) { return oneOf(v, kSizes, "'first' or 'max'", s.options.layout.size); }},
    {"gap", 0, "N",
     "put N rows (columns with --across) of background\n"
     "between neighbouring inputs (default 0)",
     {}, [](State& s, Value v) { return whole(v, 0, kMaxWidth, s.options.layout.gap); }},
    {"background", 0, "COLOUR",
     "the colour of gaps and padding: #rgb, #rrggbb,\n"
     "#rrggbbaa, black, white or transparent, converted into\n"
     "the output's format (default: zero samples, black or\n"
     "transparent, or a palette's first entry)",
     {}, setBackground},
    {"align", 0, "WHERE",
     "where a narrower (shorter with --across) input sits:\n"
     "'start' (the default: left, or top), 'centre' (or\n"
     "'center') or 'end' (right, or bottom)",
     O::Align, [](State& s, Value v) {
         // The fifth field ties a row to a JoinOption so rowFor can find it; rows given {} are not
         // looked up that way.
         return oneOf(v, kAligns, "'start', 'centre' or 'end'", s.options.layout.align);
     }},
    {"overlap", 0, nullptr,
     "stitch screenshots taken while scrolling (not with -x):\n"
     "where an input goes on from the one joined before it,\n"
     "the rows they share are written once, and so are the\n"
     "bars at the same place at their top and bottom (the\n"
     "first input's toolbar, the last one's status bar);\n"
     "an input within the one before adds nothing. A pair\n"
     "without one exact overlap (none, or more than one) is\n"
     "joined whole, after a line on standard error; --gap\n"
     "stands only there",
     O::Overlap, [](State& s, Value) { return setFlag(s.options.overlap); }},
    {"pages", 0, "H",
     "write the stacked image as pages of at most H rows\n"
     "(1 to 1,000,000), top to bottom, each its own file:\n"
     "OUTPUT with the page number before its '.png' (or at\n"
     "its end), in three digits or as many as the page count\n"
     "needs: ch.png gives ch-001.png, ch-002.png, ...; the\n"
     "whole image may then be longer than 1,000,000 rows",
     O::Pages, [](State& s, Value v) { return whole(v, 1, kMaxRows, s.options.pageRows); }},
    {"cut", 0, "plain|exact",
     "'plain' (the default): a page ends on the lowest plain\n"
     "row of its last quarter, or after H rows when none is,\n"
     "and the last page is never shorter than a quarter;\n"
     "'exact': every page but the last has exactly H rows",
     O::Cut, [](State& s, Value v) { return oneOf(v, kCuts, "'plain' or 'exact'", s.options.cutExact); }},
    {"cut-tolerance", 0, "T",
     "a row is plain when no two neighbouring pixels differ\n"
     "by more than T (0 to 255, default 25) in any channel\n"
     "at 8 bits, alpha included",
     O::CutTolerance, [](State& s, Value v) { return whole(v, 0, 255, s.options.cutTolerance); }},
    {"width", 0, "N|min|max",
     "scale every input of another width to N pixels wide,\n"
     "or to the narrowest ('min') or widest ('max') input,\n"
     "its height in proportion (Lanczos-3); an input already\n"
     "that wide is left as it is. Not with --across, --size\n"
     "or --align",
     O::Width, [](State& s, Value v) { return scaleTarget(v, s.options.width); }},
    {"height", 0, "N|min|max", "the same for heights, with --across only",
     O::Height, [](State& s, Value v) { return scaleTarget(v, s.options.height); }},
    {"format", 0, "FORMAT",
     "the output's colour type and depth: 'first' (the\n"
     "default) takes the first input's; 'auto' the smallest\n"
     "that holds every input exactly: grey when every input\n"
     "is grey, else RGB, with alpha when any input has\n"
     "transparency, 16 bits when any input has them, or the\n"
     "inputs' palette when they all share one; 'grey',\n"
     "'grey-alpha', 'rgb' or 'rgba' that colour type (other\n"
     "inputs converted into it); not with --raw",
     O::Format, [](State& s, Value v) {
         // --format and --depth each fill part of options.format, which therefore does not depend
         // on the order the two are given.
         return oneOf(v, kFormats, "'first', 'auto', 'grey', 'grey-alpha', 'rgb' or 'rgba'",
                      s.options.format.kind);
     }},
    {"depth", 0, "8|16",
     "bits a sample for --format grey, grey-alpha, rgb or\n"
     "rgba (default 8), or in place of the depth that\n"
     "--format auto finds",
     O::Depth, [](State& s, Value v) { return oneOf(v, kDepths, "8 or 16", s.options.format.depth); }},
    {"quiet", 'q', nullptr, "do not report the inputs that were left out",
     {}, [](State& s, Value) {
         // Quiet and verbose set the same field, so whichever comes last on the command line wins.
         s.options.verbosity = Verbosity::Quiet;
         return std::string();
     }},
    {"verbose", 'v', nullptr,
     "also report libpng's warnings, each input converted\n"
     "into the output's format and each one scaled, with\n"
     "--overlap how each input was stitched, and print a\n"
     "summary line (entries placed, rows, output size, time)\n"
     "on standard output (standard error when the image goes\n"
     "there)",
     {}, [](State& s, Value) {
         s.options.verbosity = Verbosity::Verbose;
         return std::string();
     }},
    {"help", 'h', nullptr, "show this help and exit", {}, [](State& s, Value) { return setFlag(s.options.help); }},
    {"version", 0, nullptr, "show the version and exit",
     {}, [](State& s, Value) { return setFlag(s.options.version); }},
};

} // namespace

const std::vector<OptionRow>& optionTable()
{
    // Built once, on the first call, from kRows in the same order.
    static const std::vector<OptionRow> rows(std::begin(kRows), std::end(kRows));
    return rows;
}

const OptionRow* rowFor(JoinOption option)
{
    // Returns the first row with that rule, or nullptr when no row has it.
    for (const OptionRow& row : optionTable())
        if (row.rule == option)
            return &row;
    return nullptr;
}

std::string optionsHelp()
{
    std::string text;
    for (const OptionRow& row : optionTable()) {
        // "-o, --output OUTPUT" is 19 characters, and 2 + 19 + 2 = 23 is not over 23, so it is
        // padded with 23 - 2 - 19 = 2 spaces; the 21-character "    --cut-tolerance T" gives 25
        // and goes on a line of its own.
        std::string label = row.letter ? std::string("-") + row.letter + ", --" : "    --";
        label += row.name;
        if (row.value)
            label += std::string(" ") + row.value;
        text += std::string(kLabelStart, ' ') + label;
        // A label too long for its column stands on a line of its own.
        if (kLabelStart + label.size() + 2 > kTextStart)
            text += "\n" + std::string(kTextStart, ' ');
        else
            text += std::string(kTextStart - kLabelStart - label.size(), ' ');
        // Each newline in a help text starts a new line indented to column 23, where the text
        // column begins.
        for (const char* c = row.help; *c; ++c)
            text += *c == '\n' ? "\n" + std::string(kTextStart, ' ') : std::string(1, *c);
        text += "\n";
    }
    return text;
}

} // namespace quorvel::cli
