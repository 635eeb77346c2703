// Runs a program as a child process, without a shell, and collects what it prints.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvel::test {

struct ProcessResult {
    bool exited = false; // false: ended by a signal
    int exitCode = -1;
    int signal = 0;
    std::string out, err;
    int status() const { return exited ? exitCode : 128 + signal; } // as a shell reports it
};

struct ProcessOptions {
    std::string cwd;                 // empty: the test's own
    std::function<void()> beforeExec; // runs in the child (to set limits) just before exec
};

struct RunningProcess {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

// Starts argv[0] with `argv`, with default signal handling whatever the test
// runner ignores; its standard input, output and error are pipes.
RunningProcess startProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
// Feeds `input` on its standard input, collects its output and waits for it.
ProcessResult finishProcess(RunningProcess process, const std::string& input = "");

inline ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {},
                                const std::string& input = "")
{
    return finishProcess(startProcess(argv, options), input);
}

// The output temporary files process `pid` holds open in `folder`, named
// (".NAME.XXXXXX") or not yet (O_TMPFILE, which the kernel shows as "#INODE"),
// each as a /proc path that stat and open reach.
std::vector<std::string> openTemporaryFiles(pid_t pid, const std::string& folder);

} // namespace quorvel::test
