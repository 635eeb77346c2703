// Tells an input's format from its first bytes.
#include "join/input/input_format.h"

#include <cstring>

namespace quorvel {
namespace {

bool startsWith(const unsigned char* bytes, std::size_t size, const char* magic, std::size_t length,
                std::size_t at = 0)
{
    return size >= at + length && std::memcmp(bytes + at, magic, length) == 0;
}

// ISO base media files (AVIF, HEIC) name their brand after "ftyp" at byte 4.
InputFormat isoBrand(const unsigned char* bytes, std::size_t size)
{
    if (!startsWith(bytes, size, "ftyp", 4, 4))
        return InputFormat::Unknown;
    if (startsWith(bytes, size, "avif", 4, 8) || startsWith(bytes, size, "avis", 4, 8))
        return InputFormat::Avif;
    static const char* const heic[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};
    for (const char* brand : heic)
        if (startsWith(bytes, size, brand, 4, 8))
            return InputFormat::Heic;
    return InputFormat::Unknown;
}

// "BM" alone starts too many text files: the info header's size must be one
// of those BMP has.
bool isBmp(const unsigned char* bytes, std::size_t size)
{
    if (!startsWith(bytes, size, "BM", 2) || size < 18)
        return false;
    unsigned info = bytes[14] | bytes[15] << 8 | bytes[16] << 16 | unsigned(bytes[17]) << 24;
    return info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124;
}

// Printable ASCII or UTF-8 with line breaks and tabs, and no NUL: a text file
// (a list of paths given as an image, say).
bool looksLikeText(const unsigned char* bytes, std::size_t size)
{
    if (size == 0)
        return false;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = bytes[i];
        if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f'))
            return false;
    }
    return true;
}

} // namespace

InputFormat sniffFormat(const unsigned char* bytes, std::size_t size)
{
    if (startsWith(bytes, size, "\x89PNG\r\n\x1a\n", 8))
        return InputFormat::Png;
    if (startsWith(bytes, size, "\xff\xd8\xff", 3))
        return InputFormat::Jpeg;
    if (startsWith(bytes, size, "RIFF", 4) && startsWith(bytes, size, "WEBP", 4, 8))
        return InputFormat::WebP;
    if (startsWith(bytes, size, "GIF87a", 6) || startsWith(bytes, size, "GIF89a", 6))
        return InputFormat::Gif;
    if (isBmp(bytes, size))
        return InputFormat::Bmp;
    if (startsWith(bytes, size, "II*\0", 4) || startsWith(bytes, size, "MM\0*", 4))
        return InputFormat::Tiff;
    if (startsWith(bytes, size, "%PDF-", 5))
        return InputFormat::Pdf;
    InputFormat iso = isoBrand(bytes, size);
    if (iso != InputFormat::Unknown)
        return iso;
    if (looksLikeText(bytes, size))
        return InputFormat::Text;
    return InputFormat::Unknown;
}

const char* formatName(InputFormat format)
{
    switch (format) {
    case InputFormat::Png: return "PNG";
    case InputFormat::Jpeg: return "JPEG";
    case InputFormat::WebP: return "WebP";
    case InputFormat::Gif: return "GIF";
    case InputFormat::Bmp: return "BMP";
    case InputFormat::Tiff: return "TIFF";
    case InputFormat::Avif: return "AVIF";
    case InputFormat::Heic: return "HEIC";
    case InputFormat::Pdf: return "PDF";
    case InputFormat::Text:
    case InputFormat::Unknown: return "";
    }
    return "";
}

} // namespace quorvel
