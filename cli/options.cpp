#include "cli/options.h"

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

class Parser {
public:
    explicit Parser(const std::vector<std::string>& args) : m_args(args) {}

    ParseResult run()
    {
        bool optionsEnded = false;
        for (m_index = 0; m_index < m_args.size(); ++m_index) {
            const std::string& arg = m_args[m_index];
            if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
                if (!optionsEnded && arg == "-")
                    fail("reading an image from standard input is not supported "
                         "(to read paths from it, use --list -)");
                else
                    m_result.options.sources.push_back({InputSource::Kind::Path, arg});
            } else if (arg == "--") {
                optionsEnded = true;
            } else if (arg[1] == '-') {
                longOption(arg);
            } else {
                shortOptions(arg);
            }
        }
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

    // The value of an option that takes one: attached (`inline`) or the next argument.
    bool takeValue(const std::string& name, const std::string* attached, std::string& value)
    {
        if (attached) {
            value = *attached;
            return true;
        }
        if (m_index + 1 >= m_args.size()) {
            fail("option '" + name + "' needs a value");
            return false;
        }
        value = m_args[++m_index];
        return true;
    }

    // Handles an option that takes a value; `name` is how the user spelled it.
    void valued(char key, const std::string& name, const std::string* attached)
    {
        std::string value;
        if (!takeValue(name, attached, value))
            return;
        Options& o = m_result.options;
        switch (key) {
        case 'o':
            if (m_outputSeen)
                fail("the output is given more than once");
            else if (value.empty())
                fail("the output path is empty");
            else if (value == "-")
                fail("writing the image to standard output is not supported");
            m_outputSeen = true;
            o.output = value;
            break;
        case 'l':
            if (value == "-") {
                if (m_stdinListed)
                    fail("standard input can be listed only once");
                m_stdinListed = true;
            }
            o.sources.push_back({InputSource::Kind::List, value});
            break;
        case 'j':
            if (!parseThreads(value, o.threads))
                fail("option '" + name + "' needs a whole number from 0 to " +
                     std::to_string(kMaxThreads) + ", not '" + value + "'");
            break;
        }
    }

    void flag(char key)
    {
        Options& o = m_result.options;
        switch (key) {
        case 'q': o.verbosity = Verbosity::Quiet; break;
        case 'v': o.verbosity = Verbosity::Verbose; break;
        case '0': o.nulSeparated = true; break;
        case 'h': o.help = true; break;
        case 'V': o.version = true; break;
        case 'R': o.raw = true; break;
        }
    }

    void longOption(const std::string& arg)
    {
        struct Long {
            const char* name;
            char key;
            bool valued;
        };
        static const Long table[] = {
            {"output", 'o', true}, {"list", 'l', true},   {"threads", 'j', true},
            {"quiet", 'q', false}, {"verbose", 'v', false}, {"null", '0', false},
            {"help", 'h', false},  {"version", 'V', false}, {"raw", 'R', false},
        };
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        for (const Long& option : table) {
            if (name != std::string("--") + option.name)
                continue;
            if (option.valued) {
                const std::string attached = eq == std::string::npos ? "" : arg.substr(eq + 1);
                valued(option.key, name, eq == std::string::npos ? nullptr : &attached);
            } else if (eq != std::string::npos) {
                fail("option '" + name + "' takes no value");
            } else {
                flag(option.key);
            }
            return;
        }
        fail("unknown option '" + name + "'");
    }

    void shortOptions(const std::string& arg)
    {
        // Flags may be bundled (-qv); a valued option takes the rest of the
        // bundle (-ofile.png) or the next argument.
        for (std::size_t i = 1; i < arg.size(); ++i) {
            const char c = arg[i];
            switch (c) {
            case 'o':
            case 'l':
            case 'j': {
                const std::string name = std::string("-") + c;
                if (i + 1 < arg.size()) {
                    const std::string attached = arg.substr(i + 1);
                    valued(c, name, &attached);
                } else {
                    valued(c, name, nullptr);
                }
                return;
            }
            case 'q':
            case 'v':
            case '0':
            case 'h':
                flag(c);
                break;
            default:
                fail(std::string("unknown option '-") + c + "'");
                return;
            }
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
    std::size_t m_index = 0;
    ParseResult m_result;
    bool m_outputSeen = false;
    bool m_stdinListed = false;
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
can hold it (rows cut when longer, padded with zeros when shorter). The same path may be given more than once. An input that cannot be
read is left out, with one line on standard error saying why. The output is
written to a temporary file beside it and renamed over OUTPUT only once it is
complete, so a failed join leaves an existing OUTPUT untouched.

Options:
  -o, --output OUTPUT  write the joined image to OUTPUT (required)
  -l, --list FILE      read more input paths from FILE, one per line, at this
                       place in the input order; FILE '-' is standard input
                       (once only); empty lines are skipped and a CR before
                       the line end is dropped; may be given more than once
  -0, --null           lists hold paths ended by NUL bytes instead of lines
                       (as written by find -print0)
  -j, --threads N      use N threads (0, the default: one per processor)
      --raw            copy every pixel row byte for byte under the first
                       input's format, whatever format an input has (for
                       stacking data rather than pictures)
  -q, --quiet          do not report the inputs that were left out
  -v, --verbose        also report libpng's warnings and each input converted
                       into the output's format, and print a summary line
                       (entries placed, rows, output size, time) on standard
                       output
  -h, --help           show this help and exit
      --version        show the version and exit
  --                   every later argument is an input path, even one
                       starting with '-'

Options may come before, between or after the inputs. A progress bar appears
on standard error when it is a terminal and the join takes longer than about
a second (not with --quiet). An interrupt (Ctrl-C, SIGTERM, SIGHUP) stops the
join after the input at hand and writes nothing; a second one ends the program
at once.

Exit status:
  0  the output was written (some inputs may have been left out)
  1  nothing was written: no usable input, more than 1,000,000 rows, a list
     that cannot be read, or the output cannot be written; the reason is
     printed, and an existing OUTPUT is left as it was
  2  usage error: the command line is wrong; nothing was read or written

Examples:
  quorvel-join -o strip.png top.png middle.png bottom.png
  printf '%s\n' frames/*.png | quorvel-join -o film.png --list -
  find shots -name '*.png' -print0 | sort -z | quorvel-join -0 -l - -o all.png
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
