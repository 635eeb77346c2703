// The English words for each reason: the command line's, which scripts read,
// so they stay as they have always been.
#include "join/reason.h"

#include <cstring>

namespace quorvel {

namespace {

std::string otherFormat(InputFormat format)
{
    const std::string name = formatName(format);
    const bool vowel = !name.empty() && std::strchr("AEIO", name[0]);
    return (vowel ? "an " : "a ") + name + " image: not a format Quorvel reads";
}

// An errno of 0 reads as "unknown error" rather than the C library's text for 0.
std::string systemWords(int error)
{
    return error ? std::strerror(error) : "unknown error";
}

// Reasons an entry is left out for.
std::string entryText(const Reason& r)
{
    // Entry kinds only; every other kind gives "", and outputText falls back here, so a kind is
    // looked up through englishText, then outputText, then this.
    switch (r.kind) {
    case ReasonKind::EndsEarly:
    case ReasonKind::Damaged:
    case ReasonKind::BadChecksum:
    case ReasonKind::BadCompressedData:
    // The five PNG kinds show libpng's own words when detail holds them, else the bare "libpng
    // error".
    case ReasonKind::BadFilter: return r.detail.empty() ? "libpng error" : r.detail;
    case ReasonKind::JpegDamaged: return r.detail.empty() ? "libjpeg error" : r.detail;
    // The format field is not consulted here, so every NotAnImage reads alike whatever format it
    // holds.
    case ReasonKind::NotAnImage: return "not a PNG file";
    case ReasonKind::OtherFormat: return otherFormat(r.format);
    case ReasonKind::NotRegularFile: return "not a regular file";
    case ReasonKind::CannotOpen: return "cannot open: " + systemWords(r.error);
    case ReasonKind::CannotRead: return "cannot read: " + systemWords(r.error);
    case ReasonKind::ChangedWhileRead: return "file changed while joining";
    case ReasonKind::OutOfMemory: return "out of memory";
    // number is the bits a sample: 12 gives "a 12-bit JPEG: only 8-bit samples are read".
    case ReasonKind::JpegPrecision: return "a " + std::to_string(r.number) + "-bit JPEG: only 8-bit samples are read";
    case ReasonKind::JpegTooManyScans: return "a progressive JPEG of more than " + std::to_string(r.number) + " scans";
    case ReasonKind::JpegComponents: return "a JPEG of " + std::to_string(r.number) + " colour components: not read";
    // number is in MiB: 512 gives "too large to hold within 512 MiB".
    case ReasonKind::TooLargeToHold: return "too large to hold within " + std::to_string(r.number) + " MiB";
    case ReasonKind::TooLargeToDecode: return "too large to decode within " + std::to_string(r.number) + " MiB";
    case ReasonKind::WebPEndsEarly: return "WebP data ends too soon";
    case ReasonKind::WebPDamaged: return "damaged WebP data";
    case ReasonKind::WebPUnsupported: return "a WebP feature libwebp does not read";
    case ReasonKind::WebPAnimated: return "an animated WebP: only still images are read";
    case ReasonKind::TooTallScaled: return "too tall once scaled";
    // The figure is literal text, not read from any limit, so the words stay as they are if a
    // limit changes.
    case ReasonKind::PastRowLimit: return "more than 1000000 rows in all";
    case ReasonKind::NotReadStopped: return "not read: the join stopped before it";
    case ReasonKind::NotReadNoOutput: return "not read: the output could not be created";
    case ReasonKind::HiddenFile: return "hidden";
    case ReasonKind::NotAnImageInFolder: return "not a PNG, JPEG or WebP image";
    case ReasonKind::SubfolderSkipped: return "a folder";
    case ReasonKind::LinkBack: return "a link back into a folder it is in";
    case ReasonKind::CannotReadFolder: return "cannot read folder: " + systemWords(r.error);
    case ReasonKind::NoImagesInFolder: return "no images in it";
    // Kinds listed in neither this switch nor the two above come out as "".
    default: return {};
    }
}

// Reasons the output failed for.
std::string outputText(const Reason& r)
{
    // Worked out once before the switch, though only the errno kinds below use it.
    const std::string system = systemWords(r.error);
    switch (r.kind) {
    case ReasonKind::CannotCreateTemporary: return "cannot create a temporary file in " + r.path + ": " + system;
    case ReasonKind::CannotCreateTemporaryFolder: return "cannot create a temporary folder in " + r.path + ": " + system;
    case ReasonKind::CannotWriteOutput: return "cannot write " + r.path + ": " + system;
    // detail names what stands at the path: "a FIFO" ends the text in "Not a regular file (a
    // FIFO)".
    case ReasonKind::OutputNotRegular: return "cannot write " + r.path + ": Not a regular file (" + r.detail + ")";
    case ReasonKind::NoSuchPage: return "cannot write " + r.path + ": no such page";
    case ReasonKind::CannotSetPermissions: return "cannot set the permissions of " + r.path + ": " + system;
    case ReasonKind::CannotReplaceOutput: return "cannot replace " + r.path + ": " + system;
    case ReasonKind::OutputDamagedByRewrite:
        return "cannot write " + r.path + ": " + system + " (it was being rewritten and may be damaged)";
    // The encoder's words win when present; errno's words stand in only when detail is empty.
    case ReasonKind::CannotWriteImage: return "cannot write the image: " + (r.detail.empty() ? system : r.detail);
    case ReasonKind::ImageWithoutRows: return "the image has no rows";
    case ReasonKind::CannotCreateHeldRows: return "cannot create a temporary file for held rows: " + system;
    case ReasonKind::CannotWriteHeldRows: return "cannot write held rows to a temporary file: " + system;
    case ReasonKind::CannotReadHeldRows: return "cannot read held rows back: " + system;
    // Entry kinds, and any kind not matched at all, go on to entryText.
    default: return entryText(r);
    }
}

} // namespace

// Kinds about the whole join are answered here, output kinds in outputText, entry kinds in
// entryText.
std::string englishText(const Reason& r)
{
    switch (r.kind) {
    case ReasonKind::None: return {};
    case ReasonKind::NoInputFiles: return "no input files";
    case ReasonKind::NoOutputPath: return "no output path";
    case ReasonKind::NoReadableInput: return "no input could be read as an image";
    case ReasonKind::NoDecodableInput: return "no input could be decoded";
    case ReasonKind::TooManyRows: return "the joined image would have more than 1000000 rows, libpng's limit";
    case ReasonKind::TooManyRowsScaled: return "an input would have more than 2147483647 rows once scaled";
    case ReasonKind::TooWide: return "the joined image would be more than 1000000 pixels wide, libpng's limit";
    case ReasonKind::InputChanged: return r.path + " changed while joining";
    case ReasonKind::OutOfMemoryReading: return "out of memory while reading " + r.path;
    case ReasonKind::OutOfMemoryJoining: return "out of memory";
    case ReasonKind::EntriesLeftOut:
        // Singular only for exactly 1: 1 gives "1 input was left out", 0 or 3 give "inputs were".
        return std::to_string(r.number) + (r.number == 1 ? " input was" : " inputs were") + " left out";
    default: return outputText(r);
    }
}

} // namespace quorvel
