#include "cli/options.h"

#include <getopt.h>

#include <istream>

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION must come from the build"
#endif

namespace quorvel::cli {

namespace {

bool parseThreads(const std::string& text, unsigned& value)
{
    if (text.empty() || text.size() > 7)
        return false;
    unsigned long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + unsigned(c - '0');
    }
    if (n > kMaxThreads)
        return false;
    value = unsigned(n);
    return true;
}

// Options with no short form.
enum LongOnly { kVersion = 256, kRaw, kStrict };

const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'}, {"list", required_argument, nullptr, 'l'},
    {"threads", required_argument, nullptr, 'j'}, {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},       {"null", no_argument, nullptr, '0'},
    {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, kVersion},
    {"raw", no_argument, nullptr, kRaw},          {"strict", no_argument, nullptr, kStrict},
    {nullptr, 0, nullptr, 0},
};

// '-': inputs come back in place, so they keep their order among the lists;
// ':': a missing value is told apart from an unknown option.
const char kShortOptions[] = "-:o:l:j:qv0h";

const option* findLong(const std::string& name)
{
    for (const option* o = kLongOptions; o->name; ++o)
        if (name == o->name)
            return o;
    return nullptr;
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
        for (;;) {
            const int at = optind > 0 ? optind : 1; // the argument getopt looks at now
            int longIndex = -1;
            const int c = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, &longIndex);
            if (c == -1)
                break;
            const std::string arg = at < argc ? argv[at] : "";
            const bool isLong = arg.size() > 2 && arg.compare(0, 2, "--") == 0;
            const std::string spelled = isLong ? arg.substr(2, arg.find('=') - 2) : "";
            if (c == 1) {
                input(optarg);
            } else if (c == '?' || c == ':') {
                if (!isLong)
                    fail(c == ':' ? "option '-" + std::string(1, char(optopt)) + "' needs a value"
                                  : "unknown option '-" + std::string(1, char(optopt)) + "'");
                else if (!findLong(spelled))
                    fail("unknown option '--" + spelled + "'");
                else
                    fail("option '--" + spelled + (c == ':' ? "' needs a value" : "' takes no value"));
            } else if (longIndex >= 0 && spelled != kLongOptions[longIndex].name) {
                // getopt_long takes any unambiguous abbreviation; names stay whole here.
                fail("unknown option '--" + spelled + "'");
            } else {
                handle(c, longIndex >= 0 ? "--" + spelled : "-" + std::string(1, char(c)), optarg ? optarg : "");
            }
        }
        // Past "--" every argument is an input.
        for (int i = optind; i < argc; ++i)
            input(argv[i]);
        finish();
        return m_result;
    }

private:
    void fail(const std::string& message)
    {
        // The first error is the one worth reading; later ones often follow from it.
        if (m_result.error.empty())
            m_result.error = message;
    }

    void useStandardInput()
    {
        if (m_stdinUsed)
            fail("standard input can be read only once");
        m_stdinUsed = true;
    }

    void input(const std::string& path)
    {
        if (path == "-")
            useStandardInput();
        m_result.options.sources.push_back({InputSource::Kind::Path, path});
    }

    // `name` is how the user spelled the option, for messages.
    void handle(int key, const std::string& name, const std::string& value)
    {
        Options& o = m_result.options;
        switch (key) {
        case 'o':
            if (m_outputSeen)
                fail("the output is given more than once");
            else if (value.empty())
                fail("the output path is empty");
            m_outputSeen = true;
            o.output = value;
            break;
        case 'l':
            if (value == "-")
                useStandardInput();
            o.sources.push_back({InputSource::Kind::List, value});
            break;
        case 'j':
            if (!parseThreads(value, o.threads))
                fail("option '" + name + "' needs a whole number from 0 to " + std::to_string(kMaxThreads) +
                     ", not '" + value + "'");
            break;
        case 'q': o.verbosity = Verbosity::Quiet; break;
        case 'v': o.verbosity = Verbosity::Verbose; break;
        case '0': o.nulSeparated = true; break;
        case 'h': o.help = true; break;
        case kVersion: o.version = true; break;
        case kRaw: o.raw = true; break;
        case kStrict: o.strict = true; break;
        }
    }

    void finish()
    {
        Options& o = m_result.options;
        if (o.help || o.version) {
            // Asking for help or the version always works, whatever else is on the line.
            m_result.error.clear();
            return;
        }
        if (!m_result.error.empty())
            return;
        if (!m_outputSeen)
            fail("no output given (-o OUTPUT)");
        else if (o.sources.empty())
            fail("no input given");
    }

    const std::vector<std::string>& m_args;
    ParseResult m_result;
    bool m_outputSeen = false;
    bool m_stdinUsed = false;
};

} // namespace

ParseResult parseArguments(const std::vector<std::string>& args)
{
    return Parser(args).run();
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
    return std::string(usageLine()) + R"(
Stack PNG images one below the other into one PNG file.

The inputs are joined in the order given, the first on top, aligned on the
left edge, without gap or border. The output takes its width, bit depth,
colour type and interlacing from the first input (or, when that one has no
readable header, from the first input that can be read); an input of another
format is converted into it, so that it looks the same as far as that format
can hold it (rows cut when longer, padded with zeros when shorter). The same
path may be given more than once; INPUT '-' reads one image from standard
input. An input that cannot be read is left out, with
one line on standard error saying why, as soon as that is known.

The image is written to a temporary file and put in place only once it is
complete, so a failed join leaves an existing OUTPUT untouched. A symbolic
link at OUTPUT stays a link: the file it leads to gets the image. An existing
OUTPUT keeps its owner, group, permissions and other hard links; one that
may not be written is left alone. A FIFO, terminal or other device gets the
whole image written to it once it is complete.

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
      --raw            copy every pixel row byte for byte under the first
                       input's format, whatever format an input has (for
                       stacking data rather than pictures)
  -q, --quiet          do not report the inputs that were left out
  -v, --verbose        also report libpng's warnings and each input converted
                       into the output's format, and print a summary line
                       (entries placed, rows, output size, time) on standard
                       output (standard error when the image goes there)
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
     more than 1,000,000 rows, a list that cannot be read, or the output
     cannot be written; the reason is printed, and an existing OUTPUT is
     left as it was
  2  usage error: the command line is wrong, or OUTPUT '-' is a terminal;
     nothing was read or written

Examples:
  quorvel-join -o strip.png top.png middle.png bottom.png
  printf '%s\n' frames/*.png | quorvel-join -o film.png --list -
  find shots -name '*.png' -print0 | sort -z | quorvel-join -0 -l - -o all.png
  curl -s https://example.org/banner.png | quorvel-join -o - - body.png > page.png
  quorvel-join -v -o out.png -- -odd-name.png
)";
}

std::string versionText()
{
    return std::string("quorvel-join (Quorvel) ") + QUORVEL_VERSION + "\n" +
           "Copyright (C) 2026 The Quorvel developers\n"
           "License MIT: <https://opensource.org/licenses/MIT>\n";
}

} // namespace quorvel::cli
