// The output file: where the joined image goes and how it gets there without
// ever leaving a half-written file. A regular file (reached through any chain
// of symbolic links) is replaced by renaming a temporary file written beside
// it; one with other hard links is rewritten in place from that temporary file
// once it is complete; a FIFO, terminal or other stream gets the image copied
// to it once complete from an unnamed temporary file. Also the registry that
// lets a signal handler remove the temporary file before the process dies.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quorvel {

class TempOutput {
public:
    TempOutput() = default;
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;
    ~TempOutput();

    // Prepares to write the file at `output`: checks that it may be written
    // and creates the temporary file. Empty string when fine.
    std::string create(const std::string& output);
    // The same for a descriptor that is already open (standard output);
    // `name` names it in messages.
    std::string createForDescriptor(int fd, const std::string& name);

    // Seekable: the encoder patches the header at the end.
    std::FILE* file() const { return m_file; }

    // Puts the complete image in place; `size` is its length in bytes.
    std::string commit(uint64_t* size);

private:
    enum class Kind {
        Replace, // a regular file, or none yet: renamed over, or rewritten in place when it has other links
        Rewrite, // a regular file that has no name to rename over (reached through /proc): rewritten in place
        Stream,  // anything else: the image is copied to it
    };

    std::string openNamedTemporary(unsigned mode, const std::string& prefix);
    std::string openUnnamedTemporary();
    std::string replace(uint64_t size);
    std::string rewriteInPlace(const std::string& path, uint64_t size);
    std::string copyToStream(uint64_t size);
    void removeTemporary();

    Kind m_kind = Kind::Replace;
    std::string m_output; // as given, for messages
    std::string m_target; // the file that gets the image: the end of the output's links
    std::string m_folder; // where m_target is
    std::string m_path;   // the named temporary file; empty once gone, or when unnamed
    int m_slot = -1;      // its place in the signal registry
    std::FILE* m_file = nullptr;
    int m_stream = -1;    // a stream output, once open
    bool m_ownsStream = false;
};

// Keeps stop signals away while a step must run to its end: blocked in this
// thread, and held back by the handler should another thread take one.
class SignalShield {
public:
    SignalShield();
    ~SignalShield();
    SignalShield(const SignalShield&) = delete;
    SignalShield& operator=(const SignalShield&) = delete;

private:
    sigset_t m_old;
};

// An output other than a TempOutput's is in place: a signal now says so.
void notePlaced() noexcept;

// What a handler of a signal that ends the process finds; async-signal-safe.
enum class SignalCleanup {
    Busy,           // an output is being put in place: return, the signal comes again once it is done
    NothingWritten, // every temporary output file of this process is removed
    Written,        // the same, but an output was already put in place
};
SignalCleanup cleanUpForSignal(int signo) noexcept;

} // namespace quorvel
