// Helpers for the fault tests: child processes with resource limits, folder
// snapshots, and inputs that are large or many.
#pragma once

#include "join/join.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/process.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_UNDER_ASAN 1
#endif
#endif
#ifndef QUORVEL_UNDER_ASAN
#define QUORVEL_UNDER_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__)
#define QUORVEL_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVEL_UNDER_TSAN 1
#endif
#endif
#ifndef QUORVEL_UNDER_TSAN
#define QUORVEL_UNDER_TSAN 0
#endif

namespace quorvel::fault {

// A report that starts with this is a reason to skip, not a failure.
inline const std::string kSkip = "SKIP: ";

struct ChildResult {
    bool exited = false; // false: killed by a signal
    int exitCode = -1;
    int signal = 0;
    bool timedOut = false; // killed for taking longer than allowed
    std::string report;    // what the body returned
};

// Runs `body` in a forked child, so that limits, mounts and crashes stay
// there; a child that takes longer than `timeoutSeconds` is killed.
ChildResult runInChild(const std::function<std::string()>& body, int timeoutSeconds = 600);

// Writes all `size` bytes to `fd`, or stops at the first error (a reader gone).
void writeAll(int fd, const void* data, std::size_t size);

using ProgramResult = test::ProcessResult;

// Runs a program with nothing on its standard input; `beforeExec` runs in the
// child (to set limits) just before the program replaces it.
inline ProgramResult runProgram(const std::vector<std::string>& argv, const std::function<void()>& beforeExec = {})
{
    return test::runProcess(argv, {std::string(), beforeExec});
}

// The path of the built quorvel-join, or "" when this build has none.
std::string joinExecutable();

// Every entry below a folder with its type and, for files, its bytes.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string& folder);
// "" when equal, otherwise the entries added, removed or changed.
std::string compareSnapshots(const Snapshot& before, const Snapshot& after);

// An RGBA image of incompressible pixels: its PNG is about 4 * width * height bytes.
test::Image noiseImage(uint32_t width, uint32_t height, unsigned seed);

// An interlaced 8-bit RGBA PNG of zero pixels, written without holding its
// rows: decoding it needs width * height * 4 bytes at once.
void writeLargeInterlacedPng(const std::string& path, uint32_t width, uint32_t height);

// This process's resident memory now and at its peak, from /proc.
uint64_t residentBytes();
uint64_t peakResidentBytes();

// Open file descriptors of this process.
std::size_t openDescriptors();

// Makes `folder` a private tmpfs of `bytes` bytes for this process and its
// children; "" on success, otherwise why not. Call only in a child process.
std::string mountPrivateTmpfs(const std::string& folder, std::size_t bytes);
std::string remountReadOnly(const std::string& folder);

bool contains(const std::string& text, const std::string& part);

} // namespace quorvel::fault
