// Decodes a WebP entry whole into rows of an 8-bit RGB or RGBA PNG format.
#include "join/input/webp_decode.h"

#include "join/limits.h"

#include <webp/decode.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace quorvel {

namespace {

// What the header needs: the RIFF header, a VP8X chunk and the first bytes
// of the image chunk, unless large metadata comes first.
constexpr std::size_t kHeaderBytes = 4096;

// The input's bytes, its first `limit` at most; a file's stamp as opened.
struct Bytes {
    // Holds the bytes read from a file; for a held input it stays empty and `data` points into the
    // held vector instead.
    std::vector<uint8_t> own;
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    // True only when `data` covers the whole input, so that running short of data means the input
    // itself ends early.
    bool whole = false;
    std::optional<struct stat> stamp;
};

// A held input is used as it lies, without copying. A file is refused past kMaxWholeBytes even
// when only `limit` bytes are wanted, so a header read already turns away an input too large to
// decode.
Reason readBytes(const std::string& path, const HeldInput& held, std::size_t limit, Bytes* bytes)
{
    if (held) {
        bytes->data = held->data();
        bytes->size = held->size();
        bytes->whole = true;
        return {};
    }
    std::FILE* file = nullptr;
    struct stat st;
    if (Reason error = openInputFile(path, &file, &st))
        return error;
    bytes->stamp = st;
    const uint64_t size = uint64_t(st.st_size);
    if (size > kMaxWholeBytes) {
        std::fclose(file);
        // The limit is given in mebibytes: shifting right by 20 divides by 1,048,576.
        return withNumber(ReasonKind::TooLargeToHold, kMaxWholeBytes >> 20);
    }
    bytes->own.resize(std::size_t(std::min<uint64_t>(size, limit)));
    const std::size_t got = std::fread(bytes->own.data(), 1, bytes->own.size(), file);
    const bool failed = std::ferror(file);
    // Saved before fclose, which may set errno itself.
    const int error = errno;
    std::fclose(file);
    if (failed)
        return withErrno(ReasonKind::CannotRead, error);
    bytes->own.resize(got);
    bytes->data = bytes->own.data();
    bytes->size = got;
    // A file that read shorter than its stat size is not whole, so the header read below may still
    // retry it.
    bytes->whole = got == size;
    return {};
}

Reason statusReason(VP8StatusCode status)
{
    // Only three libwebp codes have their own reason; every other failing code counts as damage.
    switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA: return ReasonKind::WebPEndsEarly;
    case VP8_STATUS_UNSUPPORTED_FEATURE: return ReasonKind::WebPUnsupported;
    case VP8_STATUS_OUT_OF_MEMORY: return ReasonKind::OutOfMemory;
    default: return ReasonKind::WebPDamaged;
    }
}

// The features of a WebP and the format they give, or why it is left out.
Reason formatOf(const Bytes& bytes, Format* format)
{
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data, bytes.size, &features);
    if (status != VP8_STATUS_OK)
        return statusReason(status);
    if (features.has_animation)
        return ReasonKind::WebPAnimated;
    format->width = uint32_t(features.width);
    format->height = uint32_t(features.height);
    format->bitDepth = 8;
    // PNG colour type 6 is RGBA and 2 is RGB; both are 8 bits a sample, matching the MODE_RGBA or
    // MODE_RGB output asked of libwebp.
    format->colourType = features.has_alpha ? 6 : 2;
    format->interlace = 0;
    format->rowBytes = rowBytesOf(*format);
    return {};
}

} // namespace

WebPHeader readWebPHeader(const std::string& path, const HeldInput& held)
{
    WebPHeader header;
    try {
        Bytes bytes;
        header.reason = readBytes(path, held, kHeaderBytes, &bytes);
        if (header.reason)
            return header;
        Format format;
        header.reason = formatOf(bytes, &format);
        // The first 4096 bytes usually suffice. When libwebp wants more and more exists, the whole
        // input is read once and the features asked again. A held input is always whole, so it is
        // never read twice.
        if (header.reason.kind == ReasonKind::WebPEndsEarly && !bytes.whole) {
            bytes = Bytes{};
            header.reason = readBytes(path, held, SIZE_MAX, &bytes);
            if (!header.reason)
                header.reason = formatOf(bytes, &format);
        }
        if (!header.reason)
            header.format = format;
    } catch (const std::bad_alloc&) {
        header.reason = ReasonKind::OutOfMemory;
    }
    // Set from the final reason, whichever read produced it.
    header.outOfMemory = header.reason.kind == ReasonKind::OutOfMemory;
    return header;
}

DecodedEntry decodeWebP(const std::string& path, const HeldInput& held, const PngHeader& planned,
                        const PngHeader& output, bool keepRows)
{
    using Outcome = DecodedEntry::Outcome;
    return decodeOrRunOut([&] {
        DecodedEntry d;
        Bytes bytes;
        const Reason read = readBytes(path, held, SIZE_MAX, &bytes);
        d.stamp = bytes.stamp;
        // A read failure, unreadable features or a header unlike the planned one all mean the
        // input is not what was planned from, so the entry is reported as changed rather than
        // damaged.
        if (read || formatOf(bytes, &d.format) || !sameHeader(d.format, planned)) {
            d.outcome = Outcome::Changed;
            return d;
        }
        const Format& f = d.format;
        // Multiplied at 64 bits so that a huge height times rowBytes cannot wrap past the check.
        if (uint64_t(f.height) * f.rowBytes > kMaxWholeBytes) {
            d.reason = withNumber(ReasonKind::TooLargeToHold, kMaxWholeBytes >> 20);
            return d;
        }
        std::unique_ptr<uint8_t, FreeDeleter> pixels(static_cast<uint8_t*>(std::malloc(f.height * f.rowBytes)));
        if (!pixels) {
            d.outcome = Outcome::OutOfMemory;
            return d;
        }
        WebPDecoderConfig config;
        WebPInitDecoderConfig(&config);
        config.output.colorspace = f.colourType == 6 ? MODE_RGBA : MODE_RGB;
        // libwebp writes straight into `pixels`, at rowBytes a row.
        config.output.is_external_memory = 1;
        config.output.u.RGBA = {pixels.get(), int(f.rowBytes), f.height * f.rowBytes};
        const VP8StatusCode status = WebPDecode(bytes.data, bytes.size, &config);
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK) {
            if (status == VP8_STATUS_OUT_OF_MEMORY)
                d.outcome = Outcome::OutOfMemory;
            else
                d.reason = statusReason(status);
            return d;
        }
        if (keepRows) {
            // Each row cut to what the output reads, in place.
            d.keptBytes = keptRowBytes(f, output);
            // Rows are packed to keptBytes each, in order. A row's source (y * rowBytes) lies at
            // or past its target (y * keptBytes), so no row is overwritten before it moves. With
            // rowBytes 300 and keptBytes 120, row 1 moves from 300 to 120. Row 0 is already in
            // place.
            for (uint32_t y = 1; y < f.height && d.keptBytes < f.rowBytes; ++y)
                std::memmove(pixels.get() + y * d.keptBytes, pixels.get() + y * f.rowBytes, d.keptBytes);
            // Without keepRows the buffer is freed here, once decoding has proved the entry whole.
            d.rows = std::move(pixels);
        }
        d.outcome = Outcome::Whole;
        return d;
    });
}

} // namespace quorvel
