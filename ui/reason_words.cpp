// The window's words for each reason, chosen by its kind and filled from its
// detail, never found by reading the English text.
#include "ui/reason_words.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <cerrno>

namespace quorvel {

namespace {

wxString otherFormat(InputFormat format)
{
    const wxString name = formatName(format);
    // English needs the article to match the name's sound; other languages their own forms.
    return wxString::Format(!name.empty() && wxString("AEIO").Find(name[0]) != wxNOT_FOUND
                                ? _("an %s image, a format Quorvel does not read")
                                : _("a %s image, a format Quorvel does not read"),
                            name);
}

// A text file gets its own phrase. Every other format counts as not an image file.
wxString notAnImage(InputFormat format)
{
    return format == InputFormat::Text ? _("a text file, not an image") : _("not an image file");
}

// Reasons an entry is left out for.
wxString entryPhrase(const Reason& r)
{
    // number fills the %lu of the kinds that show a bit count, scan count, component count or
    // memory limit.
    const unsigned long n = r.number;
    switch (r.kind) {
    case ReasonKind::EndsEarly: return _("the file ends too soon: it is incomplete");
    case ReasonKind::Damaged: return _("the file is damaged");
    case ReasonKind::BadChecksum: return _("the file is damaged: a checksum does not match its data");
    case ReasonKind::BadCompressedData: return _("the file is damaged: its compressed image data cannot be unpacked");
    case ReasonKind::BadFilter: return _("the file is damaged: a row of the image names a filter that does not exist");
    case ReasonKind::NotAnImage: return notAnImage(r.format);
    case ReasonKind::OtherFormat: return otherFormat(r.format);
    case ReasonKind::NotRegularFile: return _("not a regular file");
    case ReasonKind::CannotOpen: return _("the file cannot be opened");
    case ReasonKind::CannotRead: return _("the file cannot be read");
    case ReasonKind::ChangedWhileRead: return _("the file changed while it was being joined");
    case ReasonKind::OutOfMemory: return _("there was not enough memory to read it");
    case ReasonKind::JpegDamaged: return _("the JPEG image is damaged");
    case ReasonKind::JpegPrecision: return wxString::Format(_("a JPEG of %lu bits a sample: only 8-bit JPEGs are read"), n);
    case ReasonKind::JpegTooManyScans: return wxString::Format(_("a progressive JPEG of more than %lu scans"), n);
    case ReasonKind::JpegComponents:
        return wxString::Format(_("a JPEG of %lu colour components, which Quorvel does not read"), n);
    case ReasonKind::TooLargeToHold: return wxString::Format(_("too large to hold in %lu MiB of memory"), n);
    case ReasonKind::TooLargeToDecode: return wxString::Format(_("too large to decode in %lu MiB of memory"), n);
    case ReasonKind::WebPEndsEarly: return _("the WebP image ends too soon: it is incomplete");
    case ReasonKind::WebPDamaged: return _("the WebP image is damaged");
    case ReasonKind::WebPUnsupported: return _("the WebP image uses a feature that cannot be read");
    case ReasonKind::WebPAnimated: return _("an animated WebP: only still images are read");
    case ReasonKind::TooTallScaled: return _("too tall once scaled");
    case ReasonKind::PastRowLimit: return _("it would take the image past 1,000,000 rows");
    case ReasonKind::NotReadStopped: return _("not read: the join stopped before it");
    case ReasonKind::NotReadNoOutput: return _("not read: the output file could not be created");
    case ReasonKind::HiddenFile: return _("a hidden file");
    case ReasonKind::NotAnImageInFolder: return _("not a PNG, JPEG or WebP image");
    case ReasonKind::SubfolderSkipped: return _("a subfolder");
    case ReasonKind::LinkBack: return _("a link back into a folder it lies in");
    case ReasonKind::CannotReadFolder: return _("the folder cannot be read");
    case ReasonKind::NoImagesInFolder: return _("the folder holds no images");
    // Kinds not listed here give an empty phrase.
    default: return {};
    }
}

// Why the output failed: what the system said first, as that tells the user
// what to change (room, rights, the path), and what was being done otherwise.
wxString outputPhrase(const Reason& r)
{
    // A damaged rewrite is reported as such whatever errno says.
    if (r.kind == ReasonKind::OutputDamagedByRewrite)
        return _("the output file could not be rewritten and may be damaged");
    // errno is checked before the kind. For example, CannotReplaceOutput with EACCES reads as a
    // missing permission, not as a failed replacement.
    switch (r.error) {
    case ENOSPC:
    case EDQUOT: return _("there is no space left on the disk for the output file");
    case EROFS: return _("the output would go on a read-only disk");
    case EISDIR: return _("the output path names a folder, not a file");
    case EACCES:
    case EPERM: return _("there is no permission to write the output file there");
    case ENOENT:
    case ENOTDIR: return _("the output file's folder does not exist");
    default: break;
    }
    switch (r.kind) {
    case ReasonKind::CannotCreateTemporary:
    case ReasonKind::CannotCreateTemporaryFolder: return _("the output file cannot be created");
    case ReasonKind::OutputNotRegular: return _("the output is not a regular file");
    case ReasonKind::CannotSetPermissions: return _("the output file's permissions could not be set");
    case ReasonKind::CannotReplaceOutput: return _("the existing output file could not be replaced");
    default: return _("the output file could not be written");
    }
}

// The path concerned and the system's words for errno (or the writer's words).
wxString outputDetail(const Reason& r)
{
    // A nonzero error gives the system's text; otherwise the writer's own detail is used. If only
    // one of path and words is present, that one is returned alone. Both empty give an empty
    // string, so reasonInWords adds no parentheses.
    const wxString words = r.error ? wxSysErrorMsgStr(unsigned(r.error)) : wxString::FromUTF8(r.detail);
    if (r.path.empty() || words.empty())
        return r.path.empty() ? words : wxString::FromUTF8(r.path);
    return wxString::FromUTF8(r.path) + ": " + words;
}

// Reasons about the join as a whole are handled here. All other kinds are split by aboutOutput
// between output and per-entry phrases.
wxString phrase(const Reason& r)
{
    const wxString path = wxString::FromUTF8(r.path);
    switch (r.kind) {
    case ReasonKind::None: return _("left out");
    case ReasonKind::NoInputFiles: return _("no images in the list");
    case ReasonKind::NoOutputPath: return _("no output file chosen");
    case ReasonKind::NoReadableInput: return _("none of the files could be read as an image");
    case ReasonKind::NoDecodableInput: return _("none of the images could be decoded");
    case ReasonKind::TooManyRows: return _("the joined image would have more than 1,000,000 rows, the PNG library's limit");
    case ReasonKind::TooManyRowsScaled: return _("an image would have more than 2,147,483,647 rows once scaled");
    case ReasonKind::TooWide: return _("the joined image would be more than 1,000,000 pixels wide, the PNG library's limit");
    case ReasonKind::InputChanged: return wxString::Format(_("%s changed while it was being joined"), path);
    case ReasonKind::OutOfMemoryReading: return wxString::Format(_("memory ran out while reading %s"), path);
    case ReasonKind::OutOfMemoryJoining: return _("memory ran out");
    case ReasonKind::EntriesLeftOut:
        // wxPLURAL picks the singular or plural form by r.number, which also fills %lu.
        return wxString::Format(wxPLURAL("%lu image was left out, so nothing is written",
                                         "%lu images were left out, so nothing is written", r.number),
                                r.number);
    default: return aboutOutput(r) ? outputPhrase(r) : entryPhrase(r);
    }
}

// A library's or the system's own words, for whoever looks further.
wxString detail(const Reason& r)
{
    switch (r.kind) {
    case ReasonKind::EndsEarly:
    case ReasonKind::Damaged:
    case ReasonKind::BadChecksum:
    case ReasonKind::BadCompressedData:
    // These kinds always give a non-empty detail because of the library prefix, even when r.detail
    // is empty.
    case ReasonKind::BadFilter: return "libpng: " + wxString::FromUTF8(r.detail);
    case ReasonKind::JpegDamaged: return "libjpeg: " + wxString::FromUTF8(r.detail);
    case ReasonKind::CannotOpen:
    case ReasonKind::CannotRead:
    // Without an errno these file and folder reasons carry no detail.
    case ReasonKind::CannotReadFolder: return r.error ? wxSysErrorMsgStr(unsigned(r.error)) : wxString();
    default: return aboutOutput(r) ? outputDetail(r) : wxString();
    }
}

} // namespace

wxString reasonInWords(const Reason& reason)
{
    const wxString words = phrase(reason);
    const wxString more = detail(reason);
    // For example, BadChecksum with detail "crc" gives "the file is damaged: a checksum does not
    // match its data (libpng: crc)".
    return more.empty() ? words : words + " (" + more + ")";
}

} // namespace quorvel
