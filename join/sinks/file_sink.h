// The file sink: the encoder writing one PNG into a temporary file, put in
// place at the output path (or copied to a stream) once complete.
#pragma once

#include "join/encode/png_encoder.h"
#include "join/files/output_file.h"
#include "join/sinks/row_sink.h"

#include <optional>
#include <string>

namespace quorvel {

class FileSink final : public RowSink {
public:
    // `fd` 0 or more: the image goes to that open descriptor, `output` only
    // naming it in messages.
    FileSink(std::string output, int fd, unsigned threads);

    Reason check() const override; // a folder is refused before any input is read
    Reason open() override;
    uint64_t maxRows() const override; // libpng's limit, so that libpng reads the output back
    void start(const Format& format) override;
    Reason add(const uint8_t* rows, std::size_t count) override;
    bool carries() const override { return true; }
    Reason carry(const CarriedEntry& entry) override;
    Reason finish() override;
    uint64_t bytesWritten() const override { return m_size; }

private:
    std::string m_output;
    int m_fd;
    unsigned m_threads;
    // Declared after the file it writes to, so that it goes first.
    TempOutput m_temp;
    std::optional<PngStreamEncoder> m_encoder;
    std::size_t m_rowBytes = 0;
    uint64_t m_size = 0;
};

} // namespace quorvel
