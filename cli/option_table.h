// Every option of quorvel-join, declared once: its names, its value, its
// lines of --help, the engine's name for it in the rules between options,
// and how it is applied. The getopt table and the options part of --help
// are made from these rows; a new option is a new row.
#pragma once

#include "cli/options.h"
#include "join/option_rules.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvel::cli {

// What a command line has set so far, and its first error.
struct ParseState {
    Options options;
    NamedOptions named; // the engine's options given, for the rules between options
    bool outputSeen = false;
    bool stdinUsed = false;
    std::string error;

    void fail(const std::string& message)
    {
        // The first error is the one worth reading; later ones often follow from it.
        if (error.empty())
            error = message;
    }
    void useStandardInput()
    {
        if (stdinUsed)
            fail("standard input can be read only once");
        stdinUsed = true;
    }
};

struct OptionRow {
    const char* name;   // the long name, without its dashes
    char letter;        // the short name; 0 for none
    const char* value;  // what --help calls its value; nullptr when it takes none
    const char* help;   // its text in --help, one line for each line there
    std::optional<JoinOption> rule;
    // Sets the option from its value (empty when it takes none). Returns what
    // the value should have been, for "option '--x' needs ..., not '...'"; empty
    // when it was fine or the row reported the problem itself.
    std::string (*apply)(ParseState& state, const std::string& value);
};

// In the order --help lists them.
const std::vector<OptionRow>& optionTable();

// The row the rules' `option` is set by; nullptr for one that is no option of
// its own (standard output is the output '-').
const OptionRow* rowFor(JoinOption option);

// The options part of --help, one entry for each row.
std::string optionsHelp();

} // namespace quorvel::cli
