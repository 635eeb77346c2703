/*
 * Turns the program's arguments into an Options value and the first usage error, and also parses
 * colours, reads path lists and gives the usage, help and version texts. parseArguments makes a
 * one-shot Parser. Its run feeds a copied argv to getopt_long and passes each option to handle:
 * --format and --depth are tried first, then the main switch, then handlePages. Each check that
 * reads more than one option waits until finish, after the whole line is seen, so the order of
 * options never matters. Every error goes through fail, which keeps only the first message, and
 * the Parser's flags record which options were given at all.
 */
#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <istream>
#include <iterator>
#include <utility>
#include <vector>

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION must come from the build"
#endif

namespace quorvel::cli {

namespace {


// Accepts only plain decimal digits, so a sign, a space, an empty text or hex is refused. Leading
// zeros are allowed: "007" gives 7. The seven-digit cap keeps n at most 9,999,999, so the loop
// cannot overflow before the range test. On failure `value` is not written, so a caller's starting
// 0 stays. For example, "12" with max 10 returns false.
bool parseWhole(const std::string& text, unsigned long max, unsigned long& value)
{
    if (text.empty() || text.size() > 7)
        return false;
    unsigned long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + unsigned(c - '0');
    }
    if (n > max)
        return false;
    value = n;
    return true;
}

// Gives the value 0 to 15 of one hex digit in either case, or -1 for anything else; parseColour
// checks every digit for -1 before it uses any of them.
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

// Lowers only ASCII letters and does not depend on the locale; any other byte passes through
// unchanged.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Options with no short form.
enum LongOnly {
    // Starts at 256 so that no value can equal a short option's character, getopt_long's 1 for an
    // input, or its '?' and ':' errors.
    kVersion = 256, kRaw, kStrict, kSize, kGap, kBackground, kAlign, kWidth, kHeight, kOverlap, kRecompress
};
// Pages.
enum PageOption { kPages = 300, kCut, kCutTolerance };

// Each entry's last field is what getopt_long returns for that option, since no flag pointer is
// given. The empty entry at the end is dropped by allLongOptions, which adds the format block
// after the others.
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'}, {"list", required_argument, nullptr, 'l'},
    {"threads", required_argument, nullptr, 'j'}, {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},       {"null", no_argument, nullptr, '0'},
    {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, kVersion},
    {"raw", no_argument, nullptr, kRaw},          {"strict", no_argument, nullptr, kStrict},
    {"across", no_argument, nullptr, 'x'},        {"size", required_argument, nullptr, kSize},
    {"gap", required_argument, nullptr, kGap},    {"background", required_argument, nullptr, kBackground},
    {"align", required_argument, nullptr, kAlign},
    {"pages", required_argument, nullptr, kPages}, {"cut", required_argument, nullptr, kCut},
    {"cut-tolerance", required_argument, nullptr, kCutTolerance},
    {"width", required_argument, nullptr, kWidth}, {"height", required_argument, nullptr, kHeight},
    {"overlap", no_argument, nullptr, kOverlap},   {"recompress", no_argument, nullptr, kRecompress},
    {nullptr, 0, nullptr, 0},
};

// The output's format: its own block of options, kept apart from the layout's.
enum FormatOption { kFormat = 320, kDepth };

// Has no empty end entry of its own: allLongOptions puts this block after kLongOptions and then
// adds the one end entry.
const option kFormatOptions[] = {
    {"format", required_argument, nullptr, kFormat}, {"depth", required_argument, nullptr, kDepth},
};

// Every long option, ending with getopt's empty entry.
const std::vector<option>& allLongOptions()
{
    // The vector is built once, on the first call, and later calls return the same vector. Its
    // data() is what getopt_long gets, so the order here is the order that longIndex counts in.
    static const std::vector<option> all = [] {
        // `end - 1` leaves out kLongOptions' empty entry, which would otherwise end the list
        // before the format options.
        std::vector<option> v(std::begin(kLongOptions), std::end(kLongOptions) - 1);
        v.insert(v.end(), std::begin(kFormatOptions), std::end(kFormatOptions));
        // getopt_long and findLong both stop at the first entry with no name, so this one has to
        // come last.
        v.push_back({nullptr, 0, nullptr, 0});
        return v;
    }();
    return all;
}

// '-': inputs come back in place, so they keep their order among the lists;
// ':': a missing value is told apart from an unknown option.
const char kShortOptions[] = "-:o:l:j:qv0hx";

// Needs an exact name, not getopt_long's unique abbreviation. run uses it to tell a known option
// that got a value it cannot take from a name that matches nothing.
const option* findLong(const std::string& name)
{
    for (const option* o = allLongOptions().data(); o->name; ++o)
        if (name == o->name)
            return o;
    return nullptr;
}

// Meant for a single run: run uses the member flags and m_result and never resets them. m_args is
// only a reference, so the vector given to the constructor must outlive the Parser.
class Parser {
public:
    explicit Parser(const std::vector<std::string>& args) : m_args(args) {}

    // Builds the parse result in three steps: the getopt loop, then the arguments left after "--",
    // then finish's checks between options.
    ParseResult run()
    {
        // getopt starts scanning at index 1, so a program name takes index 0 ahead of the real
        // arguments.
        std::vector<std::string> strings{"quorvel-join"};
        strings.insert(strings.end(), m_args.begin(), m_args.end());
        std::vector<char*> argv;
        // Each pointer points into `strings`, so `strings` must not change while getopt_long is
        // running.
        for (auto& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const int argc = int(strings.size());

        optind = 0; // starts getopt afresh
        opterr = 0; // the messages are ours
        for (;;) {
            // Read before the call, this is the index of the argument being parsed. After a long
            // option with a separate value, such as "--gap 8", optind has already moved past both
            // words.
            const int at = optind > 0 ? optind : 1; // the argument getopt looks at now
            int longIndex = -1;
            const int c = getopt_long(argc, argv.data(), kShortOptions, allLongOptions().data(), &longIndex);
            if (c == -1)
                break;
            // When `at` is past the last argument, arg is empty, so isLong is false and spelled is
            // empty.
            const std::string arg = at < argc ? argv[at] : "";
            // The size must be over 2, so a bare "--" does not count as a long option; getopt_long
            // returns -1 for it in any case.
            const bool isLong = arg.size() > 2 && arg.compare(0, 2, "--") == 0;
            // Keeps the text between the dashes and any '='. For "--gap=8" that is "gap". For
            // "--gap" find gives npos, and the huge count substr then gets takes the rest of the
            // text, "gap".
            const std::string spelled = isLong ? arg.substr(2, arg.find('=') - 2) : "";
            // The leading '-' in kShortOptions makes getopt_long return 1 for each argument that
            // is not an option, with the argument in optarg. A lone "-" comes here too.
            if (c == 1) {
                input(optarg);
            } else if (c == '?' || c == ':') {
                // Short options are named by optopt. A long name that is no full option name is
                // unknown: "--ver" matches both verbose and version, so it is ambiguous and
                // findLong("ver") fails. A known name gets '?' only when it was given a value it
                // takes none of, as in "--quiet=1".
                if (!isLong)
                    fail(c == ':' ? "option '-" + std::string(1, char(optopt)) + "' needs a value"
                                  : "unknown option '-" + std::string(1, char(optopt)) + "'");
                else if (!findLong(spelled))
                    fail("unknown option '--" + spelled + "'");
                else
                    fail("option '--" + spelled + (c == ':' ? "' needs a value" : "' takes no value"));
            } else if (longIndex >= 0 && spelled != allLongOptions()[std::size_t(longIndex)].name) {
                // getopt_long takes any unambiguous abbreviation; names stay whole here.
                fail("unknown option '--" + spelled + "'");
            } else {
                // `name` is the spelling used in messages. Since abbreviations were refused just
                // above, for a long option it is always the full name, with its dashes.
                handle(c, longIndex >= 0 ? "--" + spelled : "-" + std::string(1, char(c)), optarg ? optarg : "");
            }
        }
        // Past "--" every argument is an input.
        for (int i = optind; i < argc; ++i)
            input(argv[i]);
        // Runs last because the checks between options need the whole line. For example, "--pages
        // 9 -x" and "-x --pages 9" fail the same way.
        finish();
        return m_result;
    }

private:
    // Later messages are dropped, not appended, so m_result.error holds exactly one message or is
    // empty.
    void fail(const std::string& message)
    {
        // The first error is the one worth reading; later ones often follow from it.
        if (m_result.error.empty())
            m_result.error = message;
    }

    // Marks standard input as used even after the error, so a third use of it still reports the
    // same first message.
    void useStandardInput()
    {
        if (m_stdinUsed)
            fail("standard input can be read only once");
        m_stdinUsed = true;
    }

    // Keeps "-" as a Path entry named "-". Only standard input's single-use rule is applied here.
    void input(const std::string& path)
    {
        if (path == "-")
            useStandardInput();
        m_result.options.sources.push_back({InputSource::Kind::Path, path});
    }

    // --format and --depth; false for any other option.
    bool handleFormat(int key, const std::string& name, const std::string& value)
    {
        // A reference into m_result, so the changes below land straight in the result.
        FormatRequest& f = m_result.options.format;
        using Kind = FormatRequest::Kind;
        // Both the "grey" and "gray" spellings map to the same kind, but the error message lists
        // only the "grey" ones.
        static const std::pair<const char*, Kind> kinds[] = {
            {"first", Kind::First}, {"auto", Kind::Auto}, {"grey", Kind::Grey}, {"gray", Kind::Grey},
            {"grey-alpha", Kind::GreyAlpha}, {"gray-alpha", Kind::GreyAlpha}, {"rgb", Kind::Rgb},
            {"rgba", Kind::Rgba},
        };
        // After a bad name the kind is left as it was. The function still returns true, so handle
        // does not pass the key on to its switch.
        if (key == kFormat) {
            const auto* k = std::find_if(std::begin(kinds), std::end(kinds),
                                         [&](const auto& kind) { return value == kind.first; });
            if (k == std::end(kinds))
                fail("option '" + name + "' needs 'first', 'auto', 'grey', 'grey-alpha', 'rgb' or 'rgba', not '" +
                     value + "'");
            else
                f.kind = k->second;
            return true;
        }
        if (key == kDepth) {
            // Only the exact texts "8" and "16" reach stoi, so it cannot throw; "08" is refused.
            if (value == "8" || value == "16")
                f.depth = std::stoi(value);
            else
                fail("option '" + name + "' needs 8 or 16, not '" + value + "'");
            return true;
        }
        // Returning false sends handle on to its main switch and, if needed, to handlePages.
        return false;
    }

    // What --format and --depth ask must suit the rest of the line.
    void checkFormat()
    {
        // With --raw, only a request whose first() holds passes. A nonzero depth, which is read
        // here as "depth given", passes only when first() does not hold. The first branch wins
        // when both apply.
        const Options& o = m_result.options;
        if (o.raw && !o.format.first())
            fail("option '--format' other than 'first' cannot be used with '--raw', which keeps the first "
                 "input's format");
        else if (o.format.depth != 0 && o.format.first())
            fail("option '--depth' needs '--format' auto, grey, grey-alpha, rgb or rgba");
    }

    // `name` is how the user spelled the option, for messages.
    void handle(int key, const std::string& name, const std::string& value)
    {
        // Format keys are checked before the switch, whose default case would otherwise send them
        // to handlePages, where nothing handles them.
        if (handleFormat(key, name, value))
            return;
        Options& o = m_result.options;
        switch (key) {
        // An empty value gets here only from an argument such as "-o ''" or "--output=", because a
        // missing value is already caught as ':' by run.
        case 'o':
            if (m_outputSeen)
                fail("the output is given more than once");
            else if (value.empty())
                fail("the output path is empty");
            // The option is marked as seen even after an error, so finish does not add a second
            // error saying that no output was given.
            m_outputSeen = true;
            o.output = value;
            break;
        // "--list -" uses up standard input just as INPUT "-" does. The list's entry goes into the
        // same `sources` vector, so its paths take its place in the input order.
        case 'l':
            if (value == "-")
                useStandardInput();
            o.sources.push_back({InputSource::Kind::List, value});
            break;
        case 'j':
            // The if-initializer scopes n to this case. 0 is accepted; the help text explains it
            // as one thread per processor.
            if (unsigned long n = 0; parseWhole(value, kMaxThreads, n))
                o.threads = unsigned(n);
            else
                fail("option '" + name + "' needs a whole number from 0 to " + std::to_string(kMaxThreads) +
                     ", not '" + value + "'");
            break;
        // -q and -v set the same field, so whichever comes last on the line wins.
        case 'q': o.verbosity = Verbosity::Quiet; break;
        case 'v': o.verbosity = Verbosity::Verbose; break;
        case '0': o.nulSeparated = true; break;
        case 'h': o.help = true; break;
        case kVersion: o.version = true; break;
        case kRaw: o.raw = true; break;
        case kStrict: o.strict = true; break;
        case kRecompress: o.recompress = true; break;
        case 'x': o.layout.across = true; break;
        // Records only that --size was given, because the layout's default cannot be told apart
        // from an explicit 'first'. checkScale reads this flag.
        case kSize:
            m_sizeSeen = true;
            if (value == "first")
                o.layout.size = Layout::Size::First;
            else if (value == "max")
                o.layout.size = Layout::Size::Max;
            else
                fail("option '" + name + "' needs 'first' or 'max', not '" + value + "'");
            break;
        case kGap: {
            unsigned long gap = 0;
            // kMaxWidth is also the upper bound for a gap; the message names the range 0 to
            // kMaxWidth.
            if (!parseWhole(value, kMaxWidth, gap))
                fail("option '" + name + "' needs a whole number from 0 to " + std::to_string(kMaxWidth) +
                     ", not '" + value + "'");
            // After a failed parse, gap still holds 0 here. The error already recorded makes the
            // run fail, so that 0 is never used.
            o.layout.gap = uint32_t(gap);
            break;
        }
        case kBackground:
            // parseColour writes to background only on success, but hasBackground is set either
            // way; a bad colour has already been recorded as the error.
            if (!parseColour(value, o.layout.background))
                fail("option '" + name + "' needs a colour as #rgb, #rrggbb, #rrggbbaa, black, white or "
                                         "transparent, not '" + value + "'");
            o.layout.hasBackground = true;
            break;
        case kOverlap: o.overlap = true; break;
        case kAlign:
            // Like m_sizeSeen, records that --align was given at all, even as 'start', for
            // checkScale.
            m_alignSeen = true;
            if (value == "start")
                o.layout.align = Layout::Align::Start;
            else if (value == "centre" || value == "center")
                o.layout.align = Layout::Align::Centre;
            else if (value == "end")
                o.layout.align = Layout::Align::End;
            else
                fail("option '" + name + "' needs 'start', 'centre' or 'end', not '" + value + "'");
            break;
        case kWidth:
        case kHeight:
            // --width and --height share one parser; the key chooses which target it writes to.
            scaleTarget(key == kWidth ? o.width : o.height, name, value);
            break;
        // Every key not matched above ends up here; handlePages ignores any key it does not know.
        default: handlePages(key, name, value); break;
        }
    }

    // --width and --height: a number of pixels, or the narrowest or widest entry's.
    void scaleTarget(ScaleTarget& target, const std::string& name, const std::string& value)
    {
        unsigned long n = 0;
        // 'min' and 'max' carry 0 pixels, since their size is worked out later. A pixel count must
        // be from 1 to kMaxWidth, because parseWhole allows 0 and the extra test refuses it.
        if (value == "min")
            target = {ScaleTarget::Kind::Min, 0};
        else if (value == "max")
            target = {ScaleTarget::Kind::Max, 0};
        else if (parseWhole(value, kMaxWidth, n) && n > 0)
            target = {ScaleTarget::Kind::Pixels, uint32_t(n)};
        else
            fail("option '" + name + "' needs 'min', 'max' or a whole number from 1 to " +
                 std::to_string(kMaxWidth) + ", not '" + value + "'");
    }

    // A scaled join has every entry at one size across the direction of the
    // join: nothing is left to pad or align.
    void checkScale()
    {
        // `given` names whichever target is active for the messages, with --width taking
        // precedence. A direction mismatch is reported before any clash with --size or --align.
        // For example, "--height 600 -x --size max" gives "option '--height' leaves nothing to
        // pad".
        const Options& o = m_result.options;
        const char* given = o.width.active() ? "--width" : "--height";
        if (o.width.active() && o.layout.across)
            fail("option '--width' scales a join from top to bottom; with '--across' use '--height'");
        else if (o.height.active() && !o.layout.across)
            fail("option '--height' scales a join left to right: it needs '--across' (top to bottom, use '--width')");
        else if ((o.width.active() || o.height.active()) && m_sizeSeen)
            fail("option '" + std::string(given) + "' leaves nothing to pad: it does not go with '--size'");
        else if ((o.width.active() || o.height.active()) && m_alignSeen)
            fail("option '" + std::string(given) + "' leaves nothing to align: it does not go with '--align'");
    }

    // Called only from the default case of handle's switch, with whatever key reached it.
    void handlePages(int key, const std::string& name, const std::string& value)
    {
        Options& o = m_result.options;
        unsigned long n = 0;
        switch (key) {
        case kPages:
            // 0 is refused, so pageRows is 0 only when --pages was not given; finishPages depends
            // on that.
            if (!parseWhole(value, kMaxRows, n) || n == 0)
                fail("option '" + name + "' needs a whole number from 1 to " + std::to_string(kMaxRows) +
                     ", not '" + value + "'");
            o.pageRows = uint32_t(n);
            break;
        case kCut:
            // Any value other than these two fails, and cutExact is true only for "exact".
            if (value == "plain" || value == "exact")
                o.cutExact = value == "exact";
            else
                fail("option '" + name + "' needs 'plain' or 'exact', not '" + value + "'");
            // Holds the spelling of whichever of --cut and --cut-tolerance came last, so
            // finishPages names that one. It is set even when the value was bad.
            m_cutGiven = name;
            break;
        case kCutTolerance:
            // The range is fixed at 0 to 255, because the help text defines the tolerance at 8
            // bits for each channel.
            if (!parseWhole(value, 255, n))
                fail("option '" + name + "' needs a whole number from 0 to 255, not '" + value + "'");
            o.cutTolerance = unsigned(n);
            m_cutGiven = name;
            break;
        }
    }

    // Each test is an if/else branch, so at most one pages error comes from here. As fail keeps
    // only the first message, an error found earlier in finish still wins.
    void finishPages()
    {
        const Options& o = m_result.options;
        // --cut or --cut-tolerance without --pages is an error.
        if (o.pageRows == 0 && !m_cutGiven.empty())
            fail("option '" + m_cutGiven + "' needs --pages");
        else if (o.pageRows && o.layout.across)
            fail("--pages cannot be used with --across: pages are stacked rows");
        else if (o.pageRows && o.output == "-")
            fail("--pages cannot write to standard output: pages are files named after OUTPUT");
    }

    // Runs the checks in a fixed order, so the reported error does not depend on the order of
    // arguments. Any parse error stops the checks. After that, scale and format clashes stop them
    // too. Only then come the checks for a missing output, a missing input and page clashes.
    void finish()
    {
        Options& o = m_result.options;
        // Errors from getopt are cleared here too, so "--help --bogus" still shows the help.
        if (o.help || o.version) {
            // Asking for help or the version always works, whatever else is on the line.
            m_result.error.clear();
            return;
        }
        // A parse error is reported as it is, not hidden behind a check between options that it
        // may have caused.
        if (!m_result.error.empty())
            return;
        // Both checks run, but fail keeps only the first message, so a scale clash is reported
        // ahead of a format clash.
        checkScale();
        checkFormat();
        if (!m_result.error.empty())
            return;
        // A missing output is reported before a missing input.
        if (o.overlap && o.layout.across)
            fail("option '--overlap' stitches inputs stacked top to bottom: it does not go with '--across'");
        else if (!m_outputSeen)
            fail("no output given (-o OUTPUT)");
        else if (o.sources.empty())
            fail("no input given");
        // Runs even when a check above has failed; because fail keeps the first message, an
        // earlier error still wins.
        finishPages();
    }

    // Only a reference; the caller's vector must stay alive while run works.
    const std::vector<std::string>& m_args;
    ParseResult m_result;
    bool m_outputSeen = false;
    bool m_stdinUsed = false;
    std::string m_cutGiven; // --cut or --cut-tolerance as spelled, when given
    // These tell "given" apart from "left at default", which the Options fields alone cannot show.
    bool m_sizeSeen = false, m_alignSeen = false;
};

} // namespace

// Each call makes a new Parser, so no state carries over from one call to the next.
ParseResult parseArguments(const std::vector<std::string>& args)
{
    return Parser(args).run();
}

// Colour names ignore case through `lower`, and hex digits may be in either case. Each channel is
// 16 bits. On failure rgba is left untouched, because results are built in `out` and copied only
// at the end.
bool parseColour(const std::string& text, uint16_t rgba[4])
{
    const std::string name = lower(text);
    if (name == "black" || name == "white" || name == "transparent") {
        // white sets every colour channel to 0xFFFF, while black and transparent set them to 0.
        // Alpha is 0 only for transparent.
        const uint16_t v = name == "white" ? 0xFFFF : 0;
        rgba[0] = rgba[1] = rgba[2] = v;
        rgba[3] = name == "transparent" ? 0 : 0xFFFF;
        return true;
    }
    // The '#' check reads the original text: `lower` leaves '#' and hex digits unchanged, so the
    // case does not matter here.
    if (text.empty() || text[0] != '#')
        return false;
    const std::string hex = text.substr(1);
    if (hex.size() != 3 && hex.size() != 6 && hex.size() != 8)
        return false;
    for (char c : hex)
        if (hexDigit(c) < 0)
            return false;
    // Alpha starts fully opaque, so only the eight-digit form can change it.
    uint16_t out[4] = {0, 0, 0, 0xFFFF};
    if (hex.size() == 3) {
        // A single digit d becomes d times 0x1111, which repeats it four times: "f" gives 0xFFFF
        // and "8" gives 0x8888.
        for (int k = 0; k < 3; ++k)
            out[k] = uint16_t(hexDigit(hex[std::size_t(k)]) * 0x1111);
    } else {
        // This makes three pairs for six digits and four for eight, so alpha is written only in
        // the eight-digit case. Each byte b becomes b times 257, which repeats it twice: 0xFF
        // gives 0xFFFF and 0x80 gives 0x8080.
        for (std::size_t k = 0; k < hex.size() / 2; ++k)
            out[k] = uint16_t((hexDigit(hex[2 * k]) * 16 + hexDigit(hex[2 * k + 1])) * 257);
    }
    std::copy(out, out + 4, rgba);
    return true;
}

// Adds entries to `paths` without clearing it first. A final entry with no terminator is still
// read.
void readPathList(std::istream& in, bool nulSeparated, std::vector<std::string>& paths)
{
    std::string entry;
    // In NUL mode a name may contain newlines, and only the NUL byte ends an entry.
    while (std::getline(in, entry, nulSeparated ? '\0' : '\n')) {
        // Only one CR is removed, and only in line mode. For example, "a.png\r\n\nb.png" gives
        // a.png and then b.png, because the blank line is skipped below.
        if (!nulSeparated && !entry.empty() && entry.back() == '\r')
            entry.pop_back();
        if (!entry.empty())
            paths.push_back(entry);
    }
}

// A literal shared by helpText.
const char* usageLine()
{
    return "usage: quorvel-join [OPTION]... -o OUTPUT [INPUT]... [--list FILE]...";
}

// The raw string begins with a newline, so the description starts on the line below the usage
// line.
std::string helpText()
{
    return std::string(usageLine()) + R"(
Stack PNG images one below the other into one PNG file.

By default the inputs are joined in the order given, the first on top, on the
left edge, without gap or border. The output takes its width, bit depth,
colour type and interlacing from the first input (or, when that one has no
readable header, from the first input that can be read; --format chooses
another colour type and depth); an input of another format is converted into
it, so that it looks the same as far as that format can hold it (rows cut
when longer, padded with zeros when shorter). The same path may be given more
than once; INPUT '-' reads one image from standard input. An input that
cannot be read is left out, with one line on standard error saying why, as
soon as that is known.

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

Options:
  -o, --output OUTPUT  write the joined image to OUTPUT (required); OUTPUT
                       '-' is standard output, which must not be a terminal
  -l, --list FILE      read more input paths from FILE, one per line, at this
                       place in the input order; FILE '-' is standard input;
                       empty lines are skipped and a CR before the line end
                       is dropped; may be given more than once
  -0, --null           lists hold paths ended by NUL bytes instead of lines
                       (as written by find -print0)
      --strict         write nothing (status 1) when any input is left out
  -j, --threads N      use N threads (0, the default: one per processor)
      --recompress     deflate every row anew instead of keeping the blocks
                       of an input whose rows reach the output unchanged
                       (for inputs saved with poor compression)
      --raw            copy every pixel row byte for byte under the first
                       input's format, whatever format an input has (for
                       stacking data rather than pictures)
  -x, --across         join left to right instead of top to bottom: the
                       output takes its height from the first input, taller
                       inputs are cut at the bottom, and is as wide as all
                       placed inputs together
      --size POLICY    'first' (the default): the output is as wide (as tall
                       with --across) as the first input; 'max': as the
                       largest input
      --gap N          put N rows (columns with --across) of background
                       between neighbouring inputs (default 0)
      --background COLOUR
                       the colour of gaps and padding: #rgb, #rrggbb,
                       #rrggbbaa, black, white or transparent, converted into
                       the output's format (default: zero samples, black or
                       transparent, or a palette's first entry)
      --align WHERE    where a narrower (shorter with --across) input sits:
                       'start' (the default: left, or top), 'centre' (or
                       'center') or 'end' (right, or bottom)
      --overlap        stitch screenshots taken while scrolling (not with -x):
                       where an input goes on from the one joined before it,
                       the rows they share are written once, and so are the
                       bars at the same place at their top and bottom (the
                       first input's toolbar, the last one's status bar);
                       an input within the one before adds nothing. A pair
                       without an exact overlap is joined whole, after a
                       line on standard error; --gap stands only there
      --pages H        write the stacked image as pages of at most H rows
                       (1 to 1,000,000), top to bottom, each its own file:
                       OUTPUT with the page number before its '.png' (or at
                       its end), in three digits or as many as the page count
                       needs: ch.png gives ch-001.png, ch-002.png, ...; the
                       whole image may then be longer than 1,000,000 rows
      --cut plain|exact
                       'plain' (the default): a page ends on the lowest plain
                       row of its last quarter, or after H rows when none is,
                       and the last page is never shorter than a quarter;
                       'exact': every page but the last has exactly H rows
      --cut-tolerance T
                       a row is plain when no two neighbouring pixels differ
                       by more than T (0 to 255, default 25) in any channel
                       at 8 bits, alpha included
      --width N|min|max
                       scale every input of another width to N pixels wide,
                       or to the narrowest ('min') or widest ('max') input,
                       its height in proportion (Lanczos-3); an input already
                       that wide is left as it is. Not with --across, --size
                       or --align
      --height N|min|max
                       the same for heights, with --across only
      --format FORMAT  the output's colour type and depth: 'first' (the
                       default) takes the first input's; 'auto' the smallest
                       that holds every input exactly: grey when every input
                       is grey, else RGB, with alpha when any input has
                       transparency, 16 bits when any input has them, or the
                       inputs' palette when they all share one; 'grey',
                       'grey-alpha', 'rgb' or 'rgba' that colour type (other
                       inputs converted into it); not with --raw
      --depth 8|16     bits a sample for --format grey, grey-alpha, rgb or
                       rgba (default 8), or in place of the depth that
                       --format auto finds
  -q, --quiet          do not report the inputs that were left out
  -v, --verbose        also report libpng's warnings, each input converted
                       into the output's format and each one scaled, with
                       --overlap how each input was stitched, and print a
                       summary line (entries placed, rows, output size, time)
                       on standard output (standard error when the image goes
                       there)
  -h, --help           show this help and exit
      --version        show the version and exit
  --                   every later argument is an input path, even one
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
  2  usage error: the command line is wrong, or OUTPUT '-' is a terminal;
     nothing was read or written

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
)";
}

// The #error near the top ensures that QUORVEL_VERSION is defined. It is concatenated as a C
// string, so it has to expand to a string literal.
std::string versionText()
{
    return std::string("quorvel-join (Quorvel) ") + QUORVEL_VERSION + "\n" +
           "Copyright (C) 2026 The Quorvel developers\n"
           "License MIT: <https://opensource.org/licenses/MIT>\n";
}

} // namespace quorvel::cli
