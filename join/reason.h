// Why an entry is left out or a join fails, as a value with its detail: the
// command line puts it in English (englishText), the window in the user's
// language, neither by reading words. Free of libpng.
#pragma once

#include "join/input/input_format.h"

#include <string>

namespace quorvel {

enum class ReasonKind {
    None,
    // An entry left out.
    EndsEarly,        // the PNG's data ends too soon; detail: libpng's words
    Damaged,          // libpng refused the PNG's data, for none of the reasons below; detail: libpng's words
    BadChecksum,      // a chunk's CRC or the image data's Adler-32 is wrong; detail: libpng's words
    BadCompressedData,// the image data does not inflate; detail: libpng's words
    BadFilter,        // a row's filter byte is over 4; detail: libpng's words
    NotAnImage,       // no image format at all (text, or bytes of no known kind); format says which
    OtherFormat,      // an image of a format not read; format says which
    NotRegularFile,   // a device, a socket or such where a file was named
    CannotOpen,       // error: errno
    CannotRead,       // error: errno
    ChangedWhileRead, // the file changed between its reads
    OutOfMemory,
    JpegDamaged,      // detail: libjpeg's words
    JpegPrecision,    // number: bits a sample
    JpegTooManyScans, // number: the most scans read
    JpegComponents,   // number: colour components of a kind not read
    TooLargeToHold,   // a JPEG or WebP decoded whole; number: MiB
    TooLargeToDecode, // a JPEG libjpeg would need more memory for; number: MiB
    WebPEndsEarly,
    WebPDamaged,
    WebPUnsupported,
    WebPAnimated,
    TooTallScaled,    // more rows once scaled than the engine counts
    PastRowLimit,     // would take the output past libpng's rows
    NotReadStopped,   // never judged: the join stopped before it
    NotReadNoOutput,  // never judged: the output could not be created
    // A folder's listing: files not taken, and folders not read.
    HiddenFile,         // a name with a leading '.'
    NotAnImageInFolder, // a file of no image format read
    SubfolderSkipped,   // a subfolder, when not recursive
    LinkBack,           // a link back into a folder the walk is inside
    CannotReadFolder,   // error: errno
    NoImagesInFolder,
    // A join that wrote nothing.
    NoInputFiles,
    NoOutputPath,
    NoReadableInput,    // no header read
    NoDecodableInput,   // no entry decoded
    TooManyRows,        // more than libpng's rows
    TooManyRowsScaled,  // an entry past 2^31-1 rows once scaled
    TooWide,            // across: wider than libpng's pixels
    InputChanged,       // path: the input that changed
    OutOfMemoryReading, // path: the input memory ran out on
    OutOfMemoryJoining, // memory ran out outside any one input
    // The output, each with its path and errno; kept together for aboutOutput().
    CannotCreateTemporary,       // path: the folder it would be in
    CannotCreateTemporaryFolder, // path: the folder it would be in
    CannotWriteOutput,
    OutputNotRegular,            // detail: what is there instead ("a FIFO", ...)
    NoSuchPage,
    CannotSetPermissions,
    CannotReplaceOutput,
    OutputDamagedByRewrite,      // rewritten in place, and failed part way
    CannotWriteImage,            // no path; detail: the encoder's words, or none for errno's
    ImageWithoutRows,            // a paged image that got no row
    CannotCreateHeldRows,        // no path: rows held for pages in a temporary file
    CannotWriteHeldRows,
    CannotReadHeldRows,
    EntriesLeftOut,     // strict; number: how many
};

// Kinds in all, None included: EntriesLeftOut stays the last.
constexpr int kReasonKinds = int(ReasonKind::EntriesLeftOut) + 1;

struct Reason {
    ReasonKind kind = ReasonKind::None;
    std::string detail;                         // a library's words, or the writer's
    std::string path;                           // the input it concerns, when the message names it
    int error = 0;                              // errno
    InputFormat format = InputFormat::Unknown;  // NotAnImage, OtherFormat
    unsigned long number = 0;                   // a count or a size, as the kind says

    Reason() = default;
    Reason(ReasonKind k) : kind(k) {} // NOLINT: a bare kind reads as its reason
    explicit operator bool() const { return kind != ReasonKind::None; }
};

inline Reason withDetail(ReasonKind kind, std::string detail)
{
    Reason r(kind);
    r.detail = std::move(detail);
    return r;
}
inline Reason withErrno(ReasonKind kind, int error)
{
    Reason r(kind);
    r.error = error;
    return r;
}
inline Reason withPath(ReasonKind kind, std::string path)
{
    Reason r(kind);
    r.path = std::move(path);
    return r;
}
inline Reason withPathAndErrno(ReasonKind kind, std::string path, int error)
{
    Reason r(kind);
    r.path = std::move(path);
    r.error = error;
    return r;
}
inline Reason withNumber(ReasonKind kind, unsigned long number)
{
    Reason r(kind);
    r.number = number;
    return r;
}

// The English words quorvel-join prints, and the results carry, for a reason;
// "" for None.
std::string englishText(const Reason& reason);

// Whether the output is what the reason concerns: it could not be created,
// written or put in place.
inline bool aboutOutput(const Reason& reason)
{
    return reason.kind >= ReasonKind::CannotCreateTemporary && reason.kind <= ReasonKind::CannotReadHeldRows;
}

// Whether the entry was never judged, the join having stopped first.
inline bool notRead(const Reason& reason)
{
    return reason.kind == ReasonKind::NotReadStopped || reason.kind == ReasonKind::NotReadNoOutput;
}

} // namespace quorvel
