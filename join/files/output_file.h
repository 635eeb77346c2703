// The output file: where the joined image goes and how it gets there without
// ever leaving a half-written file.
#pragma once

#include "join/files/signal_registry.h"
#include "join/reason.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace quorvel {

// A regular file (reached through any chain of symbolic links) is replaced by
// renaming a temporary file written beside it (unnamed while it is written,
// where the file system allows, so that even a killed process leaves nothing;
// named only just before the rename); one with other hard links is
// rewritten in place from that temporary file once it is complete; a FIFO,
// terminal or other stream gets the image copied to it once complete from an
// unnamed temporary file. signal_registry.h lets a signal handler remove the
// temporary file before the process dies.
class TempOutput {
public:
    TempOutput() = default;
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;
    ~TempOutput();

    // Prepares to write the file at `output`: checks that it may be written
    // and creates the temporary file. None when fine.
    Reason create(const std::string& output);
    // The same for a descriptor that is already open (standard output);
    // `name` names it in messages.
    Reason createForDescriptor(int fd, const std::string& name);

    // Seekable: the encoder patches the header at the end.
    std::FILE* file() const { return m_file; }

    // Puts the complete image in place; `size` is its length in bytes.
    Reason commit(uint64_t* size);

private:
    enum class Kind {
        Replace, // a regular file, or none yet: renamed over, or rewritten in place when it has other links
        Rewrite, // a regular file that has no name to rename over (reached through /proc): rewritten in place
        Stream,  // anything else: the image is copied to it
    };

    Reason openTemporaryBeside(unsigned mode);
    Reason openNamedTemporary(unsigned mode);
    Reason nameUnnamed(int fd);
    std::string temporaryName() const;
    Reason openUnnamedTemporary();
    Reason replace(uint64_t size);
    Reason rewriteInPlace(const std::string& path, uint64_t size);
    Reason copyToStream(uint64_t size);
    void removeTemporary();

    Kind m_kind = Kind::Replace;
    std::string m_output; // as given, for messages
    std::string m_target; // the file that gets the image: the end of the output's links
    std::string m_folder; // where m_target is
    std::string m_path;   // the named temporary file; empty once gone, or while unnamed
    std::string m_prefix; // a temporary file's name beside m_target, before its random tail
    int m_slot = -1;      // its place in the signal registry
    std::FILE* m_file = nullptr;
    int m_stream = -1;    // a stream output, once open
    bool m_ownsStream = false;
};

} // namespace quorvel
