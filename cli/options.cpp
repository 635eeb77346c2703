#include "cli/options.h"

#include "cli/option_table.h"

#include <getopt.h>

#include <istream>
#include <vector>

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION must come from the build"
#endif

namespace quorvel::cli {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// An option without a short name comes back from getopt as this plus its row.
constexpr int kRowKey = 256;

// getopt's tables, made from the option rows.
struct GetoptTables {
    std::vector<option> longOptions; // ending with getopt's empty entry
    std::string shortOptions;
};

const GetoptTables& getoptTables()
{
    static const GetoptTables tables = [] {
        GetoptTables t;
        // '-': inputs come back in place, so they keep their order among the
        // lists; ':': a missing value is told apart from an unknown option.
        t.shortOptions = "-:";
        const std::vector<OptionRow>& rows = optionTable();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const OptionRow& row = rows[i];
            const int argument = row.value ? required_argument : no_argument;
            t.longOptions.push_back({row.name, argument, nullptr, row.letter ? row.letter : kRowKey + int(i)});
            if (row.letter)
                t.shortOptions += std::string(1, row.letter) + (row.value ? ":" : "");
        }
        t.longOptions.push_back({nullptr, 0, nullptr, 0});
        return t;
    }();
    return tables;
}

const OptionRow* rowOfKey(int key)
{
    const std::vector<OptionRow>& rows = optionTable();
    if (key >= kRowKey && std::size_t(key - kRowKey) < rows.size())
        return &rows[std::size_t(key - kRowKey)];
    for (const OptionRow& row : rows)
        if (row.letter && row.letter == key)
            return &row;
    return nullptr;
}

bool knownLong(const std::string& name)
{
    for (const OptionRow& row : optionTable())
        if (name == row.name)
            return true;
    return false;
}

std::string spelled(JoinOption option)
{
    const OptionRow* row = rowFor(option);
    return row ? std::string("--") + row->name : "-o -";
}

// The usage error for a broken rule between options: the sentence written
// for it, or one made of the two names for a rule that has none.
std::string conflictText(const OptionConflict& c)
{
    using O = JoinOption;
    const std::string option = spelled(c.option), other = spelled(c.other);
    if (c.option == O::Width && c.other == O::Across)
        return "option '--width' scales a join from top to bottom; with '--across' use '--height'";
    if (c.option == O::Height && c.other == O::Across)
        return "option '--height' scales a join left to right: it needs '--across' (top to bottom, use '--width')";
    if (c.option == O::Size && (c.other == O::Width || c.other == O::Height))
        return "option '" + other + "' leaves nothing to pad: it does not go with '--size'";
    if (c.option == O::Align && (c.other == O::Width || c.other == O::Height))
        return "option '" + other + "' leaves nothing to align: it does not go with '--align'";
    if (c.option == O::Format && c.other == O::Raw)
        return "option '--format' other than 'first' cannot be used with '--raw', which keeps the first input's format";
    if (c.option == O::Depth && c.other == O::Format)
        return "option '--depth' needs '--format' auto, grey, grey-alpha, rgb or rgba";
    if (c.option == O::Overlap && c.other == O::Across)
        return "option '--overlap' stitches inputs stacked top to bottom: it does not go with '--across'";
    if (c.option == O::Pages && c.other == O::Across)
        return "--pages cannot be used with --across: pages are stacked rows";
    if (c.option == O::Pages && c.other == O::StandardOutput)
        return "--pages cannot write to standard output: pages are files named after OUTPUT";
    if (c.kind == OptionConflict::Kind::Needs)
        return "option '" + option + "' needs " + other;
    return "option '" + option + "' does not go with '" + other + "'";
}

class Parser {
public:
    explicit Parser(const std::vector<std::string>& args) : m_args(args) {}

    ParseResult run()
    {
        std::vector<std::string> strings{"quorvel-join"};
        strings.insert(strings.end(), m_args.begin(), m_args.end());
        std::vector<char*> argv;
        for (auto& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const int argc = int(strings.size());

        optind = 0; // starts getopt afresh
        opterr = 0; // the messages are ours
        const GetoptTables& tables = getoptTables();
        for (;;) {
            const int at = optind > 0 ? optind : 1; // the argument getopt looks at now
            int longIndex = -1;
            const int c = getopt_long(argc, argv.data(), tables.shortOptions.c_str(), tables.longOptions.data(),
                                      &longIndex);
            if (c == -1)
                break;
            const std::string arg = at < argc ? argv[at] : "";
            const bool isLong = arg.size() > 2 && arg.compare(0, 2, "--") == 0;
            const std::string name = isLong ? arg.substr(2, arg.find('=') - 2) : "";
            if (c == 1)
                input(optarg);
            else if (c == '?' || c == ':')
                refuse(c, isLong, name);
            else if (longIndex >= 0 && name != tables.longOptions[std::size_t(longIndex)].name)
                // getopt_long takes any unambiguous abbreviation; names stay whole here.
                m_state.fail("unknown option '--" + name + "'");
            else
                apply(*rowOfKey(c), longIndex >= 0 ? "--" + name : "-" + std::string(1, char(c)),
                      optarg ? optarg : "");
        }
        // Past "--" every argument is an input.
        for (int i = optind; i < argc; ++i)
            input(argv[i]);
        finish();
        return {m_state.options, m_state.error};
    }

private:
    void input(const std::string& path)
    {
        if (path == "-")
            m_state.useStandardInput();
        m_state.options.sources.push_back({InputSource::Kind::Path, path});
    }

    // An option getopt does not know, or one with a value missing or too many.
    void refuse(int c, bool isLong, const std::string& name)
    {
        if (!isLong)
            m_state.fail(c == ':' ? "option '-" + std::string(1, char(optopt)) + "' needs a value"
                                  : "unknown option '-" + std::string(1, char(optopt)) + "'");
        else if (!knownLong(name))
            m_state.fail("unknown option '--" + name + "'");
        else
            m_state.fail("option '--" + name + (c == ':' ? "' needs a value" : "' takes no value"));
    }

    // `name` is how the user spelled the option, for messages.
    void apply(const OptionRow& row, const std::string& name, const std::string& value)
    {
        const std::string wanted = row.apply(m_state, value);
        if (!wanted.empty())
            m_state.fail("option '" + name + "' needs " + wanted + ", not '" + value + "'");
        if (row.rule)
            m_state.named.add(*row.rule);
    }

    // A batch names each join by "{}" in the output; a single join has no use for it.
    void checkBatch()
    {
        const Options& o = m_state.options;
        const bool marked = o.output.find("{}") != std::string::npos;
        const char* given = o.each ? "--each" : "--every";
        if (o.batch() && !marked)
            m_state.fail(std::string("option '") + given + "' makes several joins: the output name needs '{}' "
                         "where each join's name goes (-o 'out/{}.png')");
        else if (!o.batch() && marked)
            m_state.fail("'{}' in the output name stands for each join's name: it needs '--each' or '--every'");
    }

    void finish()
    {
        const Options& o = m_state.options;
        if (o.help || o.version) {
            // Asking for help or the version always works, whatever else is on the line.
            m_state.error.clear();
            return;
        }
        if (!m_state.error.empty())
            return;
        const std::vector<OptionConflict> conflicts = optionConflicts(engineOptions(o), m_state.named);
        if (!conflicts.empty())
            m_state.fail(conflictText(conflicts.front()));
        else if (!m_state.outputSeen)
            m_state.fail("no output given (-o OUTPUT)");
        else if (o.sources.empty())
            m_state.fail("no input given");
        else
            checkBatch();
    }

    const std::vector<std::string>& m_args;
    ParseState m_state;
};

// What --help says before and after the options.
const char kHelpIntro[] = R"(
Stack PNG, JPEG and WebP images one below the other into one PNG file.

By default the inputs are joined in the order given, the first on top, on the
left edge, without gap or border. The output takes its width, bit depth,
colour type and interlacing from the first input (or, when that one has no
readable header, from the first input that can be read; --format chooses
another colour type and depth); an input of another format is converted into
it, so that it looks the same as far as that format can hold it (rows cut
when longer, padded with zeros when shorter). The same path may be given more
than once; INPUT '-' reads one image from standard input. Inputs are told
by their content, not their names: a JPEG is read as 8-bit grey or RGB,
turned upright by its EXIF orientation, a WebP as 8-bit RGB or RGBA. An
input that cannot be read (another format, an animated WebP, damage) is left
out, with one line on standard error saying why, as soon as that is known.

A folder given as an input (or named in a list) stands for the images in it,
PNG, JPEG or WebP by their content, in natural order: runs of digits compared
as numbers (page2 before page10), then without letter case, then byte for
byte, whatever the locale. Hidden files and files that are not images are
skipped (each named with -v); subfolders only with -r.

The image is written to a temporary file and put in place only once it is
complete, so a failed join leaves an existing OUTPUT untouched. A symbolic
link at OUTPUT stays a link: the file it leads to gets the image. An existing
OUTPUT keeps its owner, group, permissions and other hard links; one that
may not be written is left alone. A FIFO, terminal or other device gets the
whole image written to it once it is complete.

With --pages, every page goes to a temporary file beside OUTPUT, and all of
them are put in place together once the last is complete: a failed or
interrupted join changes no file. Pages left from an earlier run that made
more pages are not touched; each is named on standard error.

)";
const char kHelpEnd[] = R"(  --                   every later argument is an input path, even one
                       starting with '-'

Standard input can be read once: by one INPUT '-' or by one '--list -'.
Options may come before, between or after the inputs. A progress bar appears
on standard error when it is a terminal and the join takes longer than about
a second (not with --quiet). An interrupt (Ctrl-C, SIGTERM, SIGHUP) ends the
join at once, removes its temporary file and writes nothing; only the last
step, writing a complete image over an existing file's other links or to a
stream, finishes first.

Exit status:
  0  the output was written (some inputs may have been left out)
  1  nothing was written: no usable input, an input left out with --strict,
     more than 1,000,000 rows without --pages (or pixels across), a list
     that cannot be read, or the output cannot be written; the reason is
     printed, and an existing OUTPUT (or its pages) is left as it was
  2  usage error: the command line is wrong, OUTPUT '-' is a terminal, or
     with --each an input is not a folder or two folders share a name;
     nothing was written
With --each or --every, each join is all or nothing on its own, a failed one
does not stop the others, and a line at the end names every join that failed
or left inputs out; the status is 0 when every join was written whole, 1
otherwise, 2 for a usage error.

Examples:
  quorvel-join -o strip.png top.png middle.png bottom.png
  printf '%s\n' frames/*.png | quorvel-join -o film.png --list -
  find shots -name '*.png' -print0 | sort -z | quorvel-join -0 -l - -o all.png
  curl -s https://example.org/banner.png | quorvel-join -o - - body.png > page.png
  quorvel-join -v -o out.png -- -odd-name.png
  quorvel-join -x -o row.png left.png middle.png right.png
  quorvel-join -x --size max --align centre --gap 8 --background white \
      -o sheet.png a.png b.png c.png
  quorvel-join --width 1080 --gap 16 -o chapter.png page-*.png
  quorvel-join --size max --align end --background '#00000000' -o col.png *.png
  quorvel-join --overlap -o page.png scroll-*.png
  quorvel-join --pages 5000 -o chapter.png page*.png
  quorvel-join --format auto -o icons.png icon-16.png icon-512.png
  quorvel-join --sort natural -o chapter.png scans/
  quorvel-join --each --width 800 --pages 5000 -o 'out/{}.png' raws/*/
  quorvel-join --every 10 -o 'strip-{}.png' shots/
)";

} // namespace

ParseResult parseArguments(const std::vector<std::string>& args)
{
    return Parser(args).run();
}

JoinOptions engineOptions(const Options& options)
{
    JoinOptions join = options; // the engine's part as the command line set it
    join.layout.scale = options.layout.across ? options.height : options.width;
    if (options.output == "-")
        join.outputFd = 1;
    return join;
}

std::string usageConflict(const OptionConflict& conflict)
{
    return conflictText(conflict);
}

bool parseColour(const std::string& text, uint16_t rgba[4])
{
    const std::string name = lower(text);
    if (name == "black" || name == "white" || name == "transparent") {
        const uint16_t v = name == "white" ? 0xFFFF : 0;
        rgba[0] = rgba[1] = rgba[2] = v;
        rgba[3] = name == "transparent" ? 0 : 0xFFFF;
        return true;
    }
    if (text.empty() || text[0] != '#')
        return false;
    const std::string hex = text.substr(1);
    if (hex.size() != 3 && hex.size() != 6 && hex.size() != 8)
        return false;
    for (char c : hex)
        if (hexDigit(c) < 0)
            return false;
    uint16_t out[4] = {0, 0, 0, 0xFFFF};
    if (hex.size() == 3) {
        for (int k = 0; k < 3; ++k)
            out[k] = uint16_t(hexDigit(hex[std::size_t(k)]) * 0x1111);
    } else {
        for (std::size_t k = 0; k < hex.size() / 2; ++k)
            out[k] = uint16_t((hexDigit(hex[2 * k]) * 16 + hexDigit(hex[2 * k + 1])) * 257);
    }
    std::copy(out, out + 4, rgba);
    return true;
}

void readPathList(std::istream& in, bool nulSeparated, std::vector<std::string>& paths)
{
    std::string entry;
    while (std::getline(in, entry, nulSeparated ? '\0' : '\n')) {
        if (!nulSeparated && !entry.empty() && entry.back() == '\r')
            entry.pop_back();
        if (!entry.empty())
            paths.push_back(entry);
    }
}

const char* usageLine()
{
    return "usage: quorvel-join [OPTION]... -o OUTPUT [INPUT]... [--list FILE]...";
}

std::string helpText()
{
    return std::string(usageLine()) + kHelpIntro + "Options:\n" + optionsHelp() + kHelpEnd;
}

std::string versionText()
{
    return std::string("quorvel-join (Quorvel) ") + QUORVEL_VERSION + "\n" +
           "Copyright (C) 2026 The Quorvel developers\n"
           "License MIT: <https://opensource.org/licenses/MIT>\n";
}

} // namespace quorvel::cli
