/*
 * Builds test pictures of known colours and encodes them as JPEG through libjpeg or as still or
 * animated WebP through libwebp, returning the encoded bytes. blockPicture lays out solid colour
 * blocks. turnedClockwise and mirrored rearrange pixels the way an EXIF orientation asks, so a
 * decoded fixture can be compared sample by sample. encodeJpeg turns a JpegOptions into libjpeg
 * compress settings in the order the library needs, using helpers for the EXIF marker, the ink
 * samples and a long scan script. Both WebP encoders hand samples to libwebp through importInto.
 */
#include "tests/support/image_fixtures.h"

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace quorvel::test {

// The channel count comes from the first colour and each colour is copied whole, so every colour
// should have that many samples. An empty list throws from at().
Picture blockPicture(uint32_t blocksAcross, uint32_t blocksDown, uint32_t block,
                     const std::vector<std::vector<uint8_t>>& colours)
{
    Picture p;
    p.width = blocksAcross * block;
    p.height = blocksDown * block;
    p.channels = int(colours.at(0).size());
    p.samples.resize(std::size_t(p.width) * p.height * p.channels);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            // Blocks are numbered row by row and the colours repeat. With 3 blocks across and
            // 4-pixel blocks, pixel (9, 5) lies in block row 1, column 2, which is block 5, so it
            // takes colour 5 modulo the count.
            const auto& colour = colours[((y / block) * blocksAcross + x / block) % colours.size()];
            std::copy(colour.begin(), colour.end(), p.at(x, y));
        }
    return p;
}

Picture turnedClockwise(const Picture& p)
{
    Picture t{p.height, p.width, p.channels, std::vector<uint8_t>(p.samples.size())};
    // Width and height swap, and pixel (x, y) lands at (height-1-y, x). In a 4x2 picture the
    // top-left pixel goes to (1, 0), the top-right corner of the 2x4 result.
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            std::copy(p.at(x, y), p.at(x, y) + p.channels, t.at(p.height - 1 - y, x));
    return t;
}

Picture mirrored(const Picture& p)
{
    // Starting from a copy gives the result the same size and channels; every pixel is then
    // overwritten from its left-right partner.
    Picture m = p;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            std::copy(p.at(x, y), p.at(x, y) + p.channels, m.at(p.width - 1 - x, y));
    return m;
}

namespace {

// An EXIF block, big-endian, holding only the Orientation tag.
std::vector<uint8_t> exifBlock(int orientation)
{
    return {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
            0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, uint8_t(orientation), 0, 0, 0, 0, 0, 0};
}

// Each pixel's light as Adobe stores ink, inverted, with black ink stored as
// 200: light = stored * 200 / 255, so the colours need the black ink to come back.
std::vector<uint8_t> adobeInks(const Picture& p)
{
    // Samples are read three to a pixel, so the picture is expected to be RGB, and each output
    // pixel holds four inks.
    std::vector<uint8_t> inks(std::size_t(p.width) * p.height * 4);
    for (std::size_t i = 0; i < std::size_t(p.width) * p.height; ++i) {
        for (int c = 0; c < 3; ++c) {
            const unsigned light = p.samples[i * 3 + c];
            if (light > 200)
                throw std::runtime_error("CMYK fixtures take samples up to 200");
            // This rounds to the nearest value: light 100 gives (25500 + 100) / 200 = 128, and
            // light 200 gives 255.
            inks[i * 4 + c] = uint8_t((light * 255 + 100) / 200);
        }
        inks[i * 4 + 3] = 200;
    }
    return inks;
}

// 11 scans for DC and for each of the 63 AC coefficients on its own: every
// bit from 10 down to 0 its own scan.
std::vector<jpeg_scan_info> manyScans()
{
    std::vector<jpeg_scan_info> scans;
    // For coefficient k, the first scan sends the bits from 10 down (Ah 0, Al 10). Each later scan
    // refines one bit (Ah al+1, Al al), always on component 0 alone.
    for (int k = 0; k < 64; ++k)
        for (int al = 10; al >= 0; --al)
            scans.push_back({1, {0, 0, 0, 0}, k, k, al == 10 ? 0 : al + 1, al});
    return scans;
}

} // namespace

std::vector<uint8_t> encodeJpeg(const Picture& picture, const JpegOptions& options)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer behind out and holds the final pointer and size after
    // jpeg_finish_compress. The buffer is released with free() once it has been copied.
    jpeg_mem_dest(&info, &out, &size);
    const bool inks = options.cmyk || options.ycck;
    const std::vector<uint8_t> samples = inks ? adobeInks(picture) : picture.samples;
    info.image_width = picture.width;
    info.image_height = picture.height;
    info.input_components = inks ? 4 : picture.channels;
    // in_color_space has to be set before jpeg_set_defaults, which derives the stored colour space
    // and component settings from it.
    info.in_color_space = inks ? JCS_CMYK : picture.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    // This has to come after the defaults, because YCCK replaces the stored colour space they
    // chose while reading the same ink samples.
    if (options.ycck)
        jpeg_set_colorspace(&info, JCS_YCCK);
    jpeg_set_quality(&info, options.quality, TRUE);
    // Every component is first set to 1x1 to turn off the default chroma subsampling. With
    // subsampled, the first component goes to 2x2, which leaves the others at half size both ways.
    for (int c = 0; c < info.num_components; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (options.subsampled)
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 2;
    if (options.progressive)
        jpeg_simple_progression(&info);
    const std::vector<jpeg_scan_info> scans = manyScans();
    // A script set here replaces the one jpeg_simple_progression made. scans stays alive until the
    // compression below has finished reading it.
    if (options.manyScans) {
        info.scan_info = scans.data();
        info.num_scans = int(scans.size());
    }
    info.restart_in_rows = int(options.restartRows);
    jpeg_start_compress(&info, TRUE);
    // libjpeg accepts markers only between jpeg_start_compress and the first scanline.
    if (options.orientation) {
        const std::vector<uint8_t> exif = exifBlock(options.orientation);
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
    }
    const std::size_t stride = std::size_t(picture.width) * info.input_components;
    while (info.next_scanline < info.image_height) {
        // libjpeg takes a non-const row pointer but only reads through it.
        JSAMPROW row = const_cast<uint8_t*>(samples.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

namespace {

void importInto(WebPPicture* pic, const Picture& picture)
{
    pic->width = int(picture.width);
    pic->height = int(picture.height);
    pic->use_argb = 1;
    const int stride = int(picture.width) * picture.channels;
    const bool ok = picture.channels == 4 ? WebPPictureImportRGBA(pic, picture.samples.data(), stride)
                                          : WebPPictureImportRGB(pic, picture.samples.data(), stride);
    if (!ok)
        throw std::runtime_error("WebPPictureImport failed");
}

} // namespace

std::vector<uint8_t> encodeWebP(const Picture& picture, bool lossless, int quality)
{
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = lossless;
    // exact keeps the RGB values under fully transparent pixels instead of letting the encoder
    // change them.
    config.exact = 1;
    config.quality = float(quality);
    WebPPicture pic;
    WebPPictureInit(&pic);
    importInto(&pic, picture);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // WebPMemoryWrite appends each encoded chunk to the writer passed through custom_ptr.
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    const bool ok = WebPEncode(&config, &pic);
    WebPPictureFree(&pic);
    std::vector<uint8_t> bytes(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    // The check comes after the picture and the writer are freed, so a failure leaks neither.
    if (!ok)
        throw std::runtime_error("WebPEncode failed");
    return bytes;
}

std::vector<uint8_t> encodeAnimatedWebP(const Picture& picture, int frames)
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(int(picture.width), int(picture.height), &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    for (int i = 0; i < frames; ++i) {
        // Frames that differ, or the encoder makes one still image of them.
        Picture frame = picture;
        // Every sample, alpha included, is shifted by 40 per frame and wraps modulo 256: for
        // example 230 in frame 1 becomes 14.
        for (uint8_t& s : frame.samples)
            s = uint8_t(s + 40 * i);
        WebPPicture pic;
        WebPPictureInit(&pic);
        importInto(&pic, frame);
        // Frame i starts at i * 100 ms.
        WebPAnimEncoderAdd(encoder, &pic, i * 100, &config);
        WebPPictureFree(&pic);
    }
    // The closing call with no picture sets the last frame's end time, so every frame lasts 100
    // ms.
    WebPAnimEncoderAdd(encoder, nullptr, frames * 100, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    std::vector<uint8_t> bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    // An empty result is treated as the sign that assembly failed.
    if (bytes.empty())
        throw std::runtime_error("WebPAnimEncoderAssemble failed");
    return bytes;
}

} // namespace quorvel::test
