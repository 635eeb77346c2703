// Test fixtures in other formats than PNG: JPEGs written with libjpeg, WebPs
// with libwebp, and pictures of known colours to check them against.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel::test {

// 8-bit samples, `channels` a pixel (1 grey, 3 RGB, 4 RGBA), rows in order.
struct Picture {
    uint32_t width = 0, height = 0;
    int channels = 3;
    std::vector<uint8_t> samples;

    uint8_t* at(uint32_t x, uint32_t y) { return samples.data() + (std::size_t(y) * width + x) * channels; }
    const uint8_t* at(uint32_t x, uint32_t y) const
    {
        return samples.data() + (std::size_t(y) * width + x) * channels;
    }
};

// Blocks of `block` x `block` pixels, each of one colour of `colours` (taken
// in turn, row by row), `channels` samples a colour.
Picture blockPicture(uint32_t blocksAcross, uint32_t blocksDown, uint32_t block,
                     const std::vector<std::vector<uint8_t>>& colours);

// The picture turned a quarter clockwise, and mirrored left to right.
Picture turnedClockwise(const Picture& p);
Picture mirrored(const Picture& p);

struct JpegOptions {
    int quality = 100;
    bool subsampled = false;  // chroma at half size both ways (4:2:0); otherwise 4:4:4
    bool progressive = false;
    bool cmyk = false;        // the picture's RGB as Adobe's inverted CMYK, black ink included (samples up to 200)
    bool ycck = false;        // as cmyk, stored as YCCK
    unsigned restartRows = 0; // a restart marker every this many MCU rows
    int orientation = 0;      // an EXIF block with this Orientation; 0: none
    bool manyScans = false;   // grey only: a progressive script of 704 scans
};

// A grey picture gives a grey JPEG, an RGB one YCbCr (or CMYK).
std::vector<uint8_t> encodeJpeg(const Picture& picture, const JpegOptions& options = {});

// RGB or RGBA; lossless keeps every sample, even under transparent pixels.
std::vector<uint8_t> encodeWebP(const Picture& picture, bool lossless, int quality = 90);
// `frames` variations of the picture as an animation.
std::vector<uint8_t> encodeAnimatedWebP(const Picture& picture, int frames);

} // namespace quorvel::test
