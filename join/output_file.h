// The output file: written under a temporary name beside the output path and
// renamed over it once complete, removed otherwise.
#pragma once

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

    // Creates the temporary file beside `output`. Empty string when fine.
    std::string create(const std::string& output);

    std::FILE* file() const { return m_file; }
    const std::string& path() const { return m_path; }

    // Makes the file durable and puts it in place of `output`.
    std::string commit(const std::string& output, uint64_t* size);

private:
    std::FILE* m_file = nullptr;
    std::string m_path;
    std::string m_folder;
};

} // namespace quorvel
