/*
 * Runs pieces of a fault test in a forked child and collects the text they return over a pipe,
 * with a deadline, so a crash, hang or sanitizer stop becomes a report instead of ending the test
 * runner. Other helpers read memory use and open descriptor counts from /proc/self, and take and
 * compare recursive folder snapshots, so a test can check that a failing run left a folder as it
 * was. It also builds inputs: pseudo-random RGBA images, and a large all-zero interlaced PNG
 * written chunk by chunk with zlib. mountPrivateTmpfs must succeed on a folder before
 * remountReadOnly is called on that same folder.
 */
#include "tests/fault/fault_support.h"

#include <png.h>
#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>

namespace quorvel::fault {

namespace {

// Retries waitpid when a signal interrupts it; code is -1 unless the child exited normally, and
// signal is 0 unless a signal ended it.
void waitFor(pid_t pid, bool& exited, int& code, int& signal)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exited = WIFEXITED(status);
    code = exited ? WEXITSTATUS(status) : -1;
    signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

} // namespace

void writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    // Loops because write may take fewer bytes than asked; it stops without reporting on an error
    // or a zero-byte write.
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

ChildResult runInChild(const std::function<std::string()>& body, int timeoutSeconds)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // Flushes stdio first so output still buffered in the parent is not written a second time by
    // the child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    // In the child, any exception turns into report text, so the parent always receives a string.
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string report;
        try {
            report = body();
        } catch (const std::exception& e) {
            report = std::string("exception in the child: ") + e.what();
        } catch (...) {
            report = "unknown exception in the child";
        }
        writeAll(pipeFds[1], report.data(), report.size());
        ::close(pipeFds[1]);
        // No exit handlers: they belong to the parent (its temporary folders).
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ChildResult result;
    char buffer[4096];
    // The deadline is fixed once, and each poll waits only for the time still left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{pipeFds[0], POLLIN, 0};
        // Once the deadline has passed, poll is not called and the loop takes the timeout branch.
        const int polled = left.count() > 0 ? ::poll(&ready, 1, int(left.count())) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            ::kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // read returns 0 only when every write end is closed; the parent closed its own copy after
        // fork, so this means the child closed it or died.
        if (n <= 0)
            break;
        result.report.append(buffer, std::size_t(n));
    }
    ::close(pipeFds[0]);
    // The child is reaped only after the pipe is drained, so a child blocked on a full pipe cannot
    // stall the wait.
    waitFor(pid, result.exited, result.exitCode, result.signal);
    if (result.timedOut)
        result.report += "no answer within " + std::to_string(timeoutSeconds) + " s";
    // A sanitizer that stops the child exits with a status of its own.
    if (!result.exited || result.exitCode != 0)
        result.report += "; the child process ended early (status " + std::to_string(result.exitCode) +
                         ", signal " + std::to_string(result.signal) + ")";
    return result;
}

namespace {

// Finds the line "field:" in /proc/self/status and returns its kB value times 1024, e.g. "VmRSS:
// 1234 kB" gives 1263616. It returns 0 if the file cannot be opened or the field is absent.
uint64_t statusKilobytes(const char* field)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    unsigned long long kb = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            std::sscanf(line + length + 1, "%llu", &kb);
            break;
        }
    std::fclose(status);
    return uint64_t(kb) * 1024;
}

} // namespace

uint64_t residentBytes()
{
    // VmRSS is the current resident set size.
    return statusKilobytes("VmRSS");
}

uint64_t peakResidentBytes()
{
    // VmHWM is the highest resident set size reached by the process so far.
    return statusKilobytes("VmHWM");
}

std::string joinExecutable()
{
#ifdef QUORVEL_JOIN_EXE
    return QUORVEL_JOIN_EXE;
#else
    return "";
#endif
}

// Maps each path, relative to folder, to a description; a missing folder gives an empty snapshot,
// and an iterator error ends the walk early.
Snapshot snapshot(const std::string& folder)
{
    namespace fs = std::filesystem;
    Snapshot shot;
    std::error_code ec;
    if (!fs::exists(folder, ec))
        return shot;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (it->is_directory())
            shot[name] = "folder";
        else if (it->is_regular_file()) {
            const std::vector<uint8_t> bytes = test::readFile(it->path().string());
            struct stat st;
            // Permission bits only, written in decimal: mode 0644 is recorded as "420". The mode
            // is 0 if stat fails.
            const unsigned mode = ::stat(it->path().c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
            // The full contents are included, so any changed byte or chmod makes the entries
            // differ.
            shot[name] = "file mode " + std::to_string(mode) + ": " + std::string(bytes.begin(), bytes.end());
        } else
            shot[name] = "other";
    }
    return shot;
}

// Lists entries that were removed, changed or added; an empty result means the two snapshots
// match.
std::string compareSnapshots(const Snapshot& before, const Snapshot& after)
{
    std::string problems;
    for (const auto& [name, what] : before) {
        const auto it = after.find(name);
        if (it == after.end())
            problems += "'" + name + "' is gone; ";
        else if (it->second != what)
            problems += "'" + name + "' changed; ";
    }
    for (const auto& [name, what] : after)
        if (!before.count(name))
            problems += "'" + name + "' was left behind; ";
    return problems;
}

test::Image noiseImage(uint32_t width, uint32_t height, unsigned seed)
{
    test::Image image;
    image.header.width = width;
    image.header.height = height;
    image.header.bitDepth = 8;
    image.header.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t r = 0; r < height; ++r) {
        // Four bytes per pixel, one for each 8-bit RGBA channel.
        std::vector<uint8_t> row(std::size_t(width) * 4);
        for (auto& b : row) {
            // Each byte takes a new xorshift step and keeps the state's top byte, so the same seed
            // always gives the same image.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = uint8_t(x >> 24);
        }
        image.rows.push_back(std::move(row));
    }
    return image;
}

namespace {

// Big-endian, as PNG stores all its integers.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Writes one PNG chunk: length, type, data, then a CRC over type and data.
void writeChunk(std::FILE* file, const char* type, const uint8_t* data, std::size_t length)
{
    std::vector<uint8_t> head;
    put32(head, uint32_t(length));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // With no data, for example IEND, the CRC covers only the type.
    if (length > 0)
        crc = crc32(crc, data, uInt(length));
    std::vector<uint8_t> tail;
    put32(tail, uint32_t(crc));
    if (std::fwrite(head.data(), 1, head.size(), file) != head.size() ||
        (length > 0 && std::fwrite(data, 1, length, file) != length) ||
        std::fwrite(tail.data(), 1, tail.size(), file) != tail.size())
        throw std::runtime_error("cannot write the large PNG");
}

} // namespace

void writeLargeInterlacedPng(const std::string& path, uint32_t width, uint32_t height)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot create " + path);
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::fwrite(signature, 1, 8, file);
    std::vector<uint8_t> ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 1});
    writeChunk(file, "IHDR", ihdr.data(), ihdr.size());

    // Zero filter bytes and zero pixels alike: the raw data is all zeros.
    uint64_t rawBytes = 0;
    // Sums the raw size of each Adam7 pass: one filter byte plus 4 bytes per pixel on each row,
    // and empty passes add nothing. For a 1x1 image only pass 0 has pixels, giving 1*(1+4) = 5
    // bytes.
    for (int pass = 0; pass < 7; ++pass) {
        const uint64_t cols = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
        if (cols > 0 && rows > 0)
            rawBytes += rows * (1 + cols * 4);
    }
    z_stream z{};
    // Level 1 with the Z_RLE strategy compresses long runs of zeros quickly.
    if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // A single 1 MiB zero buffer is fed in again and again, so memory use stays fixed whatever the
    // image size.
    std::vector<uint8_t> zeros(1 << 20, 0), out(1 << 20);
    uint64_t left = rawBytes;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // Refills only after deflate has used up the previous input.
        if (z.avail_in == 0 && left > 0) {
            const std::size_t n = std::size_t(std::min<uint64_t>(left, zeros.size()));
            z.next_in = zeros.data();
            z.avail_in = uInt(n);
            left -= n;
        }
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // Asks for Z_FINISH once the last input has been handed over, then loops until deflate
        // reports Z_STREAM_END.
        status = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR only means that call could make no progress, so it is not treated as a
        // failure.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            throw std::runtime_error("deflate failed");
        const std::size_t produced = out.size() - z.avail_out;
        // Each batch of output becomes its own IDAT chunk; PNG decoders join consecutive IDAT
        // chunks.
        if (produced > 0)
            writeChunk(file, "IDAT", out.data(), produced);
    }
    deflateEnd(&z);
    writeChunk(file, "IEND", nullptr, 0);
    if (std::fclose(file) != 0)
        throw std::runtime_error("cannot write " + path);
}

// Counts the entries in /proc/self/fd other than "." and "..", less the one opendir holds; it
// returns 0 if the directory cannot be opened.
std::size_t openDescriptors()
{
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
        --count; // the one opendir itself holds
    }
    return count;
}

std::string mountPrivateTmpfs(const std::string& folder, std::size_t bytes)
{
    // Gives the calling process its own mount namespace; this needs mount privileges and returns a
    // message on failure.
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("cannot make a private mount namespace: ") + std::strerror(errno);
    // Makes every mount recursively private, so the tmpfs below is not propagated outside this
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    // The tmpfs is capped at the given size, so writes beyond it fail for lack of space.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return "cannot mount a tmpfs on " + folder + ": " + std::strerror(errno);
    return "";
}

std::string remountReadOnly(const std::string& folder)
{
    // Remounts the same tmpfs read-only in place; returns an empty string on success, a message
    // otherwise.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return "cannot remount " + folder + " read-only: " + std::strerror(errno);
    return "";
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace quorvel::fault
