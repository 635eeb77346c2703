/*
 * Starts a child program with its standard streams on three pipes and drives those pipes from the
 * parent until both output pipes close. startProcess forks and execs, then closes the child's pipe
 * ends in the parent. finishProcess takes the RunningProcess that startProcess returned, polls
 * output and error while writing input without blocking, and then reaps the child. Each
 * RunningProcess should go to finishProcess once, because that call closes its descriptors and
 * waits for its pid. openTemporaryFiles reads a process's /proc fd links to find files held open
 * directly in a folder.
 */
#include "tests/support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quorvel::test {

RunningProcess startProcess(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    signal(SIGPIPE, SIG_IGN); // the child may exit before it reads all its input
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps every pipe end out of the exec'd program. The dup2 copies onto 0, 1 and 2 do
    // not carry the flag, so the child keeps only its standard streams.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // execv wants non-const char*, so the arguments are copied into strings owned here before the
    // fork.
    std::vector<std::string> strings(argv);
    std::vector<char*> args;
    for (auto& a : strings)
        args.push_back(a.data());
    args.push_back(nullptr);

    // Flushes stdio first, so output buffered in the parent is not written twice, once by each
    // process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Signals the runner ignores would stay ignored across exec, so the child gets their
        // default handling back.
        for (int signo : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
            signal(signo, SIG_DFL);
        if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
            (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0))
            _exit(126);
        if (options.beforeExec)
            options.beforeExec();
        execv(args[0], args.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A non-blocking input pipe lets finishProcess write only what the pipe takes. A child that
    // fills its output before it reads its input then cannot stall the parent.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    return {pid, in[1], out[0], err[0]};
}

ProcessResult finishProcess(RunningProcess process, const std::string& input)
{
    ProcessResult result;
    std::size_t written = 0;
    int inFd = process.in;
    // With no input to send, the child sees end of file at once.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    int outFd = process.out, errFd = process.err;
    while (outFd >= 0 || errFd >= 0) {
        // poll ignores entries with a negative fd, so closed streams drop out without rebuilding
        // the array.
        pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        for (int k = 0; k < 2; ++k) {
            int& fd = k == 0 ? outFd : errFd;
            if (fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (k == 0 ? result.out : result.err).append(buffer, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0)
                written += std::size_t(n);
            // EAGAIN means the pipe is full, so the write waits for POLLOUT again. Any other
            // failure, such as EPIPE from a child that has exited, stops feeding input.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    // Input still unwritten once both outputs have closed is dropped.
    if (inFd >= 0)
        close(inFd);
    int status = 0;
    while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    // A child killed by SIGKILL gives exited false, exitCode -1 and signal 9.
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

std::vector<std::string> openTemporaryFiles(pid_t pid, const std::string& folder)
{
    std::vector<std::string> out;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (dir == nullptr)
        return out;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string fd = fds + "/" + entry->d_name;
        char target[4096];
        const ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const std::string path(target, std::size_t(n));
        // Keeps entries directly under `folder` whose name starts with '.' or '#': for "/tmp/x",
        // "/tmp/x/.out.png.ab12" matches but "/tmp/x/out.png" does not. The /proc fd path is kept,
        // not the link target.
        if (path.size() > folder.size() + 1 && path.compare(0, folder.size() + 1, folder + "/") == 0 &&
            (path[folder.size() + 1] == '.' || path[folder.size() + 1] == '#'))
            out.push_back(fd);
    }
    ::closedir(dir);
    return out;
}

} // namespace quorvel::test
