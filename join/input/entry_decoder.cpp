// Sends each entry to the decoder of its kind: PNG first, as most are, and
// any other file by its first bytes.
#include "join/input/entry_decoder.h"

#include "join/input/jpeg_decode.h"
#include "join/input/readable_format.h"
#include "join/input/webp_decode.h"

#include <cstdio>

namespace quorvel {

namespace {

InputFormat sniffInput(const std::string& path, const HeldInput& held)
{
    // A held input is sniffed in place from its first bytes, at most kSniffBytes of them.
    if (held)
        return sniffFormat(held->data(), std::min(held->size(), kSniffBytes));
    std::FILE* file = nullptr;
    struct stat st;
    // A file that cannot be opened sniffs as Unknown.
    if (openInputFile(path, &file, &st))
        return InputFormat::Unknown;
    unsigned char bytes[kSniffBytes];
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    return sniffFormat(bytes, got);
}

HeaderRead pngHeader(const std::string& path, const HeldInput& held, std::vector<std::string>* warnings)
{
    HeaderRead read;
    Reader reader(warnings);
    read.reason = reader.open(path, held);
    // Running out of memory is checked after opening and again after the header, since either step
    // can hit it.
    read.outOfMemory = reader.messages().outOfMemory;
    if (read.reason || read.outOfMemory)
        return read;
    read.format = readEntryHeader(reader);
    read.outOfMemory = reader.messages().outOfMemory;
    if (!read.format)
        read.reason = reader.failure();
    return read;
}

} // namespace

HeaderRead readAnyHeader(const std::string& path, const HeldInput& held, std::vector<std::string>* warnings)
{
    HeaderRead read = pngHeader(path, held, warnings);
    // Only a PNG read that finds no PNG leads to sniffing; any other PNG failure is returned as it
    // stands. A file that sniffs as PNG after all keeps the PNG reader's reason.
    if (read.reason.kind != ReasonKind::NotAnImage)
        return read;
    read.kind = sniffInput(path, held);
    if (read.kind == InputFormat::Jpeg) {
        JpegHeader jpeg = readJpegHeader(path, held);
        read.format = std::move(jpeg.format);
        // A JPEG is whole-only when its rows cannot be kept in order; a WebP always is.
        read.wholeOnly = !jpeg.keepsRows;
        read.reason = std::move(jpeg.reason);
        read.outOfMemory = jpeg.outOfMemory;
    } else if (read.kind == InputFormat::WebP) {
        WebPHeader webp = readWebPHeader(path, held);
        read.format = std::move(webp.format);
        read.wholeOnly = true;
        read.reason = std::move(webp.reason);
        read.outOfMemory = webp.outOfMemory;
    } else if (read.kind != InputFormat::Png) {
        read.reason = unreadableReason(read.kind);
    }
    return read;
}

DecodedEntry decodeAny(const std::string& path, const HeldInput& held, const EntryHeader& plan,
                       const PngHeader& output, bool keepRows)
{
    switch (plan.kind) {
    case InputFormat::Jpeg: return decodeJpeg(path, held, plan.header, output, keepRows);
    case InputFormat::WebP: return decodeWebP(path, held, plan.header, output, keepRows);
    // Every kind but JPEG and WebP goes to the PNG decoder, which also takes the palette digest.
    default: return decodeEntry(path, held, plan.header, plan.palette, output, keepRows);
    }
}

Reason openStream(const std::string& path, const HeldInput& held, const EntryHeader& plan,
                  const std::optional<struct stat>& checked, std::unique_ptr<EntryStream>* stream)
{
    // Only JPEG has its own row stream; every other kind is read again as PNG rows. The stream is
    // handed over even when opening it fails.
    if (plan.kind == InputFormat::Jpeg) {
        auto jpeg = std::make_unique<JpegRowStream>();
        Reason error = jpeg->open(path, held, plan.header, checked);
        *stream = std::move(jpeg);
        return error;
    }
    auto png = std::make_unique<RowStream>();
    Reason error = png->open(path, held, plan.header, plan.palette, checked);
    *stream = std::move(png);
    return error;
}

} // namespace quorvel
