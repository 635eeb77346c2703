// Every reason with the window's words for it in English and German: the
// plain phrase, and the technical detail the window puts after it.
#pragma once

#include "join/reason.h"
#include "ui/reason_words.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

namespace guitest {

// One row of the table: a Reason and the words the window must show for it.
struct ReasonCase {
    // Built directly from a kind, or through withDetail, withErrno, withNumber, withPath or
    // withPathAndErrno. What each of these sets shows only through the expected words.
    quorvel::Reason reason;
    // UTF-8 text; it is compared through wxString::FromUTF8, so the German umlauts and ß match.
    const char* english;
    const char* german;
    // After the phrase in brackets, the same in both; null: none. Empty or
    // ending in ": ", the system's words for errno follow.
    const char* detail;
};

// Builds a fresh vector on every call. expectReasonWords counts the distinct kinds in it against
// kReasonKinds, so any new kind needs a row here before the check passes.
inline std::vector<ReasonCase> reasonCases()
{
    using quorvel::InputFormat;
    using K = quorvel::ReasonKind;
    using namespace quorvel;
    // A Reason whose `format` chooses among phrasings for one kind: NotAnImage gives "a text file"
    // for Text and "not an image file" for Unknown.
    auto format = [](K kind, InputFormat f) {
        Reason r(kind);
        r.format = f;
        return r;
    };
    // Sets both a detail and a path. The expected bracket "/x/p: a FIFO" shows the path first,
    // then the detail.
    Reason notRegular = withDetail(K::OutputNotRegular, "a FIFO");
    notRegular.path = "/x/p";
    // Some kinds appear more than once to cover variants: CannotCreateTemporary with EACCES and
    // ENOENT, CannotWriteOutput with ENOSPC and EISDIR, and EntriesLeftOut with 1 and 3 for the
    // singular and plural sentences. Repeated rows do not change the count of kinds.
    return {
        {K::None, "left out", "ausgelassen", nullptr},
        {withDetail(K::EndsEarly, "Read Error"), "the file ends too soon: it is incomplete",
         "die Datei endet zu früh, sie ist unvollständig", "libpng: Read Error"},
        {withDetail(K::Damaged, "IDAT: invalid distance too far back"), "the file is damaged",
         "die Datei ist beschädigt", "libpng: IDAT: invalid distance too far back"},
        {withDetail(K::BadChecksum, "IDAT: CRC error"), "the file is damaged: a checksum does not match its data",
         "die Datei ist beschädigt: eine Prüfsumme passt nicht zu ihren Daten", "libpng: IDAT: CRC error"},
        {withDetail(K::BadCompressedData, "IDAT: invalid block type"),
         "the file is damaged: its compressed image data cannot be unpacked",
         "die Datei ist beschädigt: ihre komprimierten Bilddaten lassen sich nicht entpacken",
         "libpng: IDAT: invalid block type"},
        {withDetail(K::BadFilter, "bad adaptive filter value"),
         "the file is damaged: a row of the image names a filter that does not exist",
         "die Datei ist beschädigt: eine Bildzeile nennt einen Filter, den es nicht gibt",
         "libpng: bad adaptive filter value"},
        {format(K::NotAnImage, InputFormat::Text), "a text file, not an image", "eine Textdatei, kein Bild", nullptr},
        {format(K::NotAnImage, InputFormat::Unknown), "not an image file", "keine Bilddatei", nullptr},
        {format(K::OtherFormat, InputFormat::Gif), "a GIF image, a format Quorvel does not read",
         "ein GIF-Bild, ein Format, das Quorvel nicht liest", nullptr},
        {format(K::OtherFormat, InputFormat::Avif), "an AVIF image, a format Quorvel does not read",
         "ein AVIF-Bild, ein Format, das Quorvel nicht liest", nullptr},
        {K::NotRegularFile, "not a regular file", "keine gewöhnliche Datei", nullptr},
        {withErrno(K::CannotOpen, ENOENT), "the file cannot be opened", "die Datei lässt sich nicht öffnen", ""},
        {withErrno(K::CannotRead, EIO), "the file cannot be read", "die Datei lässt sich nicht lesen", ""},
        {K::ChangedWhileRead, "the file changed while it was being joined",
         "die Datei wurde während des Zusammenfügens geändert", nullptr},
        {K::OutOfMemory, "there was not enough memory to read it", "zum Lesen reichte der Arbeitsspeicher nicht",
         nullptr},
        {withDetail(K::JpegDamaged, "Premature end of JPEG file"), "the JPEG image is damaged",
         "das JPEG-Bild ist beschädigt", "libjpeg: Premature end of JPEG file"},
        {withNumber(K::JpegPrecision, 12), "a JPEG of 12 bits a sample: only 8-bit JPEGs are read",
         "ein JPEG mit 12 Bit je Farbwert: gelesen werden nur JPEGs mit 8 Bit", nullptr},
        {withNumber(K::JpegTooManyScans, 500), "a progressive JPEG of more than 500 scans",
         "ein progressives JPEG mit mehr als 500 Durchläufen", nullptr},
        {withNumber(K::JpegComponents, 2), "a JPEG of 2 colour components, which Quorvel does not read",
         "ein JPEG mit 2 Farbkomponenten, das Quorvel nicht liest", nullptr},
        {withNumber(K::TooLargeToHold, 512), "too large to hold in 512 MiB of memory",
         "zu groß für 512 MiB Arbeitsspeicher", nullptr},
        {withNumber(K::TooLargeToDecode, 512), "too large to decode in 512 MiB of memory",
         "zu groß, um es in 512 MiB Arbeitsspeicher zu dekodieren", nullptr},
        {K::WebPEndsEarly, "the WebP image ends too soon: it is incomplete",
         "das WebP-Bild endet zu früh, es ist unvollständig", nullptr},
        {K::WebPDamaged, "the WebP image is damaged", "das WebP-Bild ist beschädigt", nullptr},
        {K::WebPUnsupported, "the WebP image uses a feature that cannot be read",
         "das WebP-Bild nutzt eine Funktion, die sich nicht lesen lässt", nullptr},
        {K::WebPAnimated, "an animated WebP: only still images are read",
         "ein animiertes WebP: gelesen werden nur Standbilder", nullptr},
        {K::TooTallScaled, "too tall once scaled", "nach dem Skalieren zu hoch", nullptr},
        {K::PastRowLimit, "it would take the image past 1,000,000 rows",
         "mit ihm hätte das Bild mehr als 1.000.000 Zeilen", nullptr},
        {K::NotReadStopped, "not read: the join stopped before it",
         "nicht gelesen: das Zusammenfügen brach vorher ab", nullptr},
        {K::NotReadNoOutput, "not read: the output file could not be created",
         "nicht gelesen: die Ausgabedatei ließ sich nicht anlegen", nullptr},
        {K::HiddenFile, "a hidden file", "eine versteckte Datei", nullptr},
        {K::NotAnImageInFolder, "not a PNG, JPEG or WebP image", "kein PNG-, JPEG- oder WebP-Bild", nullptr},
        {K::SubfolderSkipped, "a subfolder", "ein Unterordner", nullptr},
        {K::LinkBack, "a link back into a folder it lies in", "ein Verweis zurück in einen Ordner, in dem er liegt",
         nullptr},
        {withErrno(K::CannotReadFolder, ENOTDIR), "the folder cannot be read", "der Ordner lässt sich nicht lesen", ""},
        {K::NoImagesInFolder, "the folder holds no images", "der Ordner enthält keine Bilder", nullptr},
        {K::NoInputFiles, "no images in the list", "keine Bilder in der Liste", nullptr},
        {K::NoOutputPath, "no output file chosen", "keine Ausgabedatei gewählt", nullptr},
        {K::NoReadableInput, "none of the files could be read as an image", "keine der Dateien ließ sich als Bild lesen", nullptr},
        {K::NoDecodableInput, "none of the images could be decoded", "keines der Bilder ließ sich dekodieren",
         nullptr},
        {K::TooManyRows, "the joined image would have more than 1,000,000 rows, the PNG library's limit",
         "das zusammengefügte Bild hätte mehr als 1.000.000 Zeilen, die Grenze der PNG-Bibliothek", nullptr},
        {K::TooManyRowsScaled, "an image would have more than 2,147,483,647 rows once scaled",
         "ein Bild hätte nach dem Skalieren mehr als 2.147.483.647 Zeilen", nullptr},
        {K::TooWide, "the joined image would be more than 1,000,000 pixels wide, the PNG library's limit",
         "das zusammengefügte Bild wäre breiter als 1.000.000 Pixel, die Grenze der PNG-Bibliothek", nullptr},
        {withPath(K::InputChanged, "/tmp/a.png"), "/tmp/a.png changed while it was being joined",
         "/tmp/a.png wurde während des Zusammenfügens geändert", nullptr},
        {withPath(K::OutOfMemoryReading, "/tmp/a.png"), "memory ran out while reading /tmp/a.png",
         "beim Lesen von /tmp/a.png reichte der Arbeitsspeicher nicht", nullptr},
        {K::OutOfMemoryJoining, "memory ran out", "der Arbeitsspeicher reichte nicht", nullptr},
        // The output: the system's reason chooses the sentence where it tells the user what to change.
        {withPathAndErrno(K::CannotCreateTemporary, "/x", EACCES), "there is no permission to write the output file there",
         "dort fehlt die Berechtigung, die Ausgabedatei zu schreiben", "/x: "},
        {withPathAndErrno(K::CannotCreateTemporary, "/nowhere", ENOENT), "the output file's folder does not exist",
         "der Ordner der Ausgabedatei existiert nicht", "/nowhere: "},
        {withPathAndErrno(K::CannotCreateTemporaryFolder, "/x", EMFILE), "the output file cannot be created",
         "die Ausgabedatei lässt sich nicht anlegen", "/x: "},
        {withPathAndErrno(K::CannotWriteOutput, "/x/a.png", ENOSPC), "there is no space left on the disk for the output file",
         "auf dem Datenträger ist kein Platz mehr für die Ausgabedatei", "/x/a.png: "},
        {withPathAndErrno(K::CannotWriteOutput, "/x", EISDIR), "the output path names a folder, not a file",
         "der Ausgabepfad nennt einen Ordner, keine Datei", "/x: "},
        {notRegular, "the output is not a regular file", "die Ausgabe ist keine gewöhnliche Datei", "/x/p: a FIFO"},
        {withPath(K::NoSuchPage, "/x/a-3.png"), "the output file could not be written",
         "die Ausgabedatei ließ sich nicht schreiben", "/x/a-3.png"},
        {withPathAndErrno(K::CannotSetPermissions, "/x/a.png", EIO), "the output file's permissions could not be set",
         "die Zugriffsrechte der Ausgabedatei ließen sich nicht setzen", "/x/a.png: "},
        {withPathAndErrno(K::CannotReplaceOutput, "/x/a.png", EBUSY), "the existing output file could not be replaced",
         "die vorhandene Ausgabedatei ließ sich nicht ersetzen", "/x/a.png: "},
        {withPathAndErrno(K::OutputDamagedByRewrite, "/x/a.png", ENOSPC),
         "the output file could not be rewritten and may be damaged",
         "die Ausgabedatei ließ sich nicht neu schreiben und ist womöglich beschädigt", "/x/a.png: "},
        {withErrno(K::CannotWriteImage, EROFS), "the output would go on a read-only disk",
         "die Ausgabe läge auf einem schreibgeschützten Datenträger", ""},
        {withDetail(K::CannotWriteImage, "the compressor failed"), "the output file could not be written",
         "die Ausgabedatei ließ sich nicht schreiben", "the compressor failed"},
        {K::ImageWithoutRows, "the output file could not be written", "die Ausgabedatei ließ sich nicht schreiben",
         nullptr},
        {withErrno(K::CannotCreateHeldRows, EMFILE), "the output file could not be written",
         "die Ausgabedatei ließ sich nicht schreiben", ""},
        {withErrno(K::CannotWriteHeldRows, ENOSPC), "there is no space left on the disk for the output file",
         "auf dem Datenträger ist kein Platz mehr für die Ausgabedatei", ""},
        {withErrno(K::CannotReadHeldRows, EIO), "the output file could not be written",
         "die Ausgabedatei ließ sich nicht schreiben", ""},
        {withNumber(K::EntriesLeftOut, 1), "1 image was left out, so nothing is written",
         "1 Bild wurde ausgelassen, darum wird nichts geschrieben", nullptr},
        {withNumber(K::EntriesLeftOut, 3), "3 images were left out, so nothing is written",
         "3 Bilder wurden ausgelassen, darum wird nichts geschrieben", nullptr},
    };
}

// Each reason in the window's words, in the language the window speaks now;
// and no kind without its row.
inline void expectReasonWords(bool german)
{
    // A set, so a kind that has several rows counts once.
    std::set<int> kinds;
    for (const ReasonCase& c : reasonCases()) {
        kinds.insert(int(c.reason.kind));
        // The caller must have switched the window's language to match `german` before the call,
        // since reasonInWords answers in the current language.
        wxString expected = wxString::FromUTF8(german ? c.german : c.english);
        // With a null detail the phrase stands alone, without brackets.
        if (c.detail) {
            wxString detail = wxString::FromUTF8(c.detail);
            // For example, CannotCreateTemporary with "/x" and EACCES has the detail "/x: ", so
            // the expected text is the phrase, then " (/x: ", the system's message for EACCES and
            // ")". An empty detail puts only the system's message in the brackets.
            if (detail.empty() || detail.EndsWith(": "))
                detail += wxSysErrorMsgStr(unsigned(c.reason.error));
            expected += " (" + detail + ")";
        }
        // When the words differ, the row's English phrase is printed to show which row failed.
        EXPECT_EQ(quorvel::reasonInWords(c.reason), expected) << c.english;
    }
    // Every kind must have at least one row: with fewer distinct kinds than kReasonKinds, this
    // check fails.
    EXPECT_EQ(kinds.size(), std::size_t(quorvel::kReasonKinds));
}

} // namespace guitest
