// JPEG and WebP entries: told by their bytes, decoded to the colours they
// were made of, turned upright, and left out with their reasons when damaged.
#include "tests/join/png_check.h"
#include "tests/support/image_fixtures.h"

#include <cstdlib>

namespace quorvel::test {
namespace {

// Colours of up to 200 a sample, so that CMYK fixtures can hold them too.
const std::vector<std::vector<uint8_t>> kColours = {
    {200, 30, 40}, {20, 180, 60}, {10, 40, 190}, {190, 190, 20},
    {120, 120, 120}, {0, 0, 0}, {200, 200, 200}, {60, 10, 150},
};

// The output as 8-bit samples, as lodepng decodes it.
Picture outputPicture(const std::string& path)
{
    // The expectation on bit depth does not stop the function, so a 16-bit output is still
    // flattened and fails later in the comparisons. The decoded rows are appended one after
    // another, so samples ends up row-major: height rows of width times channels samples each.
    const Image image = decodeWithLodepng(path);
    EXPECT_EQ(image.header.bitDepth, 8);
    Picture p;
    p.width = image.header.width;
    p.height = image.header.height;
    p.channels = channelsOf(image.header.colourType);
    for (const auto& row : image.rows)
        p.samples.insert(p.samples.end(), row.begin(), row.end());
    return p;
}

// `want` stands in `got` from row `top` on, every sample within `tolerance`;
// with `block`, only the pixels at least `margin` from the edges of blocks of
// that size, where smooth chroma upsampling blends neighbouring colours.
::testing::AssertionResult shows(const Picture& got, const Picture& want, int tolerance, uint32_t top = 0,
                                 uint32_t block = 0, uint32_t margin = 0)
{
    // With block 0 every coordinate counts. With block 16 and margin 2, only at % 16 in 2..13
    // counts, so columns and rows 0, 1, 14 and 15 of each block are skipped. The same test is
    // applied to both x and y.
    const auto inside = [&](uint32_t at) { return !block || (at % block >= margin && at % block < block - margin); };
    // Channels and width must match exactly, but the height only needs room for want below row
    // top. For example, a 16x8 want at top 3 needs an output at least 11 rows high.
    if (got.channels != want.channels || got.width != want.width || got.height < top + want.height)
        return ::testing::AssertionFailure() << "output " << got.width << "x" << got.height << "x" << got.channels
                                             << " cannot hold " << want.width << "x" << want.height << "x"
                                             << want.channels;
    // The inside test sits in the channel loop's condition, so a pixel near a block edge skips all
    // of its channels. The first sample off by more than tolerance ends the check and reports its
    // place.
    for (uint32_t y = 0; y < want.height; ++y)
        for (uint32_t x = 0; x < want.width; ++x)
            for (int c = 0; c < want.channels && inside(x) && inside(y); ++c) {
                // The output is read at row top + y, so want is compared against a band of the
                // output that starts at row top.
                const int a = got.at(x, top + y)[c], b = want.at(x, y)[c];
                if (std::abs(a - b) > tolerance)
                    return ::testing::AssertionFailure() << "pixel " << x << "," << y << " channel " << c << ": "
                                                         << a << " instead of " << b;
            }
    // Also reached when the margin leaves no pixel to compare.
    return ::testing::AssertionSuccess();
}

// The input must have three samples a pixel, and only the first of each triple is kept. For
// example, {200, 30, 40} becomes 200.
Picture greyed(const Picture& p)
{
    Picture g{p.width, p.height, 1, {}};
    for (std::size_t i = 0; i < p.samples.size(); i += 3)
        g.samples.push_back(p.samples[i]);
    return g;
}

// The grey flag makes the test encode a single-channel picture and expect PNG colour type 0
// instead of 2.
struct JpegCase {
    const char* name;
    JpegOptions options;
    bool grey = false;
};

TEST(JpegInput, KindsOfJpegShowTheirColours)
{
    // 16-pixel blocks: whole MCUs even with chroma at half size.
    const Picture colours = blockPicture(4, 2, 16, kColours);
    // The progressive and restart-marker cases also subsample chroma, so those decoders meet
    // half-size chroma as well.
    JpegOptions subsampled, progressive, cmyk, ycck, restarts;
    subsampled.subsampled = true;
    progressive.progressive = true;
    progressive.subsampled = true;
    cmyk.cmyk = true;
    ycck.ycck = true;
    restarts.restartRows = 1;
    restarts.subsampled = true;
    const JpegCase cases[] = {
        {"grey", {}, true}, {"4:4:4", {}}, {"4:2:0", subsampled}, {"progressive", progressive},
        {"CMYK", cmyk},     {"YCCK", ycck}, {"restart markers", restarts},
    };
    for (const JpegCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Every case except grey encodes the same RGB picture, including CMYK and YCCK, whose
        // output must still come back as these colours.
        const Picture want = c.grey ? greyed(colours) : colours;
        writeFile(dir.file("in.jpg"), encodeJpeg(want, c.options));
        const JoinResult result = joinPngs({dir.file("in.jpg")}, dir.file("out.png"));
        ASSERT_TRUE(result.written()) << result.message << " / " << result.entries[0].reason;
        // A CMYK or YCCK source must still come out as colour type 2.
        EXPECT_EQ(result.header.colourType, c.grey ? 0 : 2);
        // Tolerance 2 allows for JPEG loss, and a margin of 2 inside the 16-pixel blocks keeps
        // blended block edges out of the check.
        EXPECT_TRUE(shows(outputPicture(dir.file("out.png")), want, 2, 0, 16, 2));
    }
}

// The stored picture of each orientation: what a camera held that way wrote.
Picture storedFor(const Picture& upright, int orientation)
{
    // Three clockwise turns give 90, 180 and 270 degrees. The stored picture is the inverse of the
    // turn the reader applies: orientation 6 stores ccw, so turning it clockwise restores upright,
    // and 8 is the other way round.
    const Picture cw = turnedClockwise(upright);
    const Picture half = turnedClockwise(cw);
    const Picture ccw = turnedClockwise(half);
    switch (orientation) {
    case 2: return mirrored(upright);
    case 3: return half;
    case 4: return mirrored(half);
    case 5: return mirrored(cw);
    case 6: return ccw;
    case 7: return mirrored(ccw);
    case 8: return cw;
    // Orientation 1, and any value outside 2..8, stores the picture as it is.
    default: return upright;
    }
}

TEST(JpegInput, EveryExifOrientationGivesTheUprightPicture)
{
    // 3 x 2 blocks of distinct colours: no turn or mirror maps it onto itself.
    const Picture upright = blockPicture(3, 2, 8, kColours);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        TempDir dir;
        JpegOptions options;
        options.orientation = orientation;
        // Each stored picture carries its own orientation tag, and every output must match the
        // same upright picture.
        writeFile(dir.file("in.jpg"), encodeJpeg(storedFor(upright, orientation), options));
        const JoinResult result = joinPngs({dir.file("in.jpg")}, dir.file("out.png"));
        ASSERT_TRUE(result.written()) << result.entries[0].reason;
        EXPECT_TRUE(shows(outputPicture(dir.file("out.png")), upright, 2));
    }
}

// Across, an entry is checked first and read again row by row in its turn:
// a mirrored JPEG is mirrored row by row, a turned one held whole.
TEST(JpegInput, AcrossReadsJpegsAgainInTheirOrientation)
{
    const Picture upright = blockPicture(3, 2, 8, kColours);
    TempDir dir;
    std::vector<std::string> inputs;
    // Orientation 1 is plain, 2 is mirrored only and 6 is turned, giving one entry of each kind in
    // one across join.
    for (int orientation : {1, 2, 6}) {
        JpegOptions options;
        options.orientation = orientation;
        inputs.push_back(dir.file("o" + std::to_string(orientation) + ".jpg"));
        writeFile(inputs.back(), encodeJpeg(storedFor(upright, orientation), options));
    }
    JoinOptions options;
    options.layout.across = true;
    const JoinResult result = joinPngs(inputs, dir.file("out.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    const Picture out = outputPicture(dir.file("out.png"));
    // The three 24x16 pictures sit side by side. The orientation-6 entry is stored 16x24, so this
    // width holds only if it is turned back before placing.
    ASSERT_EQ(out.width, 3 * upright.width);
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(inputs[k]);
        // Cuts entry k out of the output: for each row it copies upright.width pixels starting at
        // column k * width. For example, k = 2 with width 24 copies columns 48..71.
        Picture column{upright.width, upright.height, 3, {}};
        for (uint32_t y = 0; y < upright.height; ++y)
            column.samples.insert(column.samples.end(), out.at(k * upright.width, y),
                                  out.at(k * upright.width, y) + upright.width * 3);
        EXPECT_TRUE(shows(column, upright, 2));
    }
}

// More than 32 MiB of rows: checked whole first, then read again row by row,
// each row mirrored on the way.
TEST(JpegInput, LargeMirroredJpegIsReadRowByRow)
{
    // 8x6 blocks of 512 give 4096x3072 pixels. At 3 bytes each that is 36 MiB of rows, above the
    // 32 MiB the test's comment names.
    const Picture upright = blockPicture(8, 6, 512, kColours);
    JpegOptions options;
    options.orientation = 2;
    options.quality = 90;
    TempDir dir;
    writeFile(dir.file("large.jpg"), encodeJpeg(mirrored(upright), options));
    const JoinResult result = joinPngs({dir.file("large.jpg")}, dir.file("out.png"));
    ASSERT_TRUE(result.written()) << result.entries[0].reason;
    const Picture out = outputPicture(dir.file("out.png"));
    ASSERT_EQ(out.width, upright.width);
    ASSERT_EQ(out.height, upright.height);
    // Only block centres are sampled, 256 pixels from every colour edge, so quality-90 blending
    // cannot reach them. That is 48 points, with every sample within 2.
    for (uint32_t y = 256; y < upright.height; y += 512)
        for (uint32_t x = 256; x < upright.width; x += 512)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(out.at(x, y)[c], upright.at(x, y)[c], 2) << x << "," << y;
}

TEST(JpegInput, TurnedEntryNarrowedToTheOutputKeepsItsLeftSide)
{
    // This 24x16 picture is stored turned for orientation 6, so it is 16 wide and 24 high on disk.
    const Picture upright = blockPicture(3, 2, 8, kColours);
    TempDir dir;
    // The first entry is 16 pixels wide, and shows below requires the output to be exactly 16
    // wide.
    writePng(dir.file("narrow.png"), makeImage(16, 4, 8, 2));
    JpegOptions options;
    options.orientation = 6;
    writeFile(dir.file("in.jpg"), encodeJpeg(storedFor(upright, 6), options));
    // The output can hold only 16 columns of the upright 24-column picture, so the check below
    // expects the left 16.
    const JoinResult result = joinPngs({dir.file("narrow.png"), dir.file("in.jpg")}, dir.file("out.png"));
    ASSERT_TRUE(result.written()) << result.entries[1].reason;
    Picture left{16, upright.height, 3, {}};
    for (uint32_t y = 0; y < upright.height; ++y)
        left.samples.insert(left.samples.end(), upright.at(0, y), upright.at(16, y));
    // Checked from row 4 on, below the 4 rows of the PNG entry.
    EXPECT_TRUE(shows(outputPicture(dir.file("out.png")), left, 2, 4));
}

TEST(WebPInput, LosslessExactLossyCloseAlphaKept)
{
    const Picture rgb = blockPicture(4, 2, 16, kColours);
    // Alpha values of 255, 0 and 77 include a fully transparent colour, and the tolerance of 0
    // below expects its colour samples kept exactly too.
    Picture rgba = blockPicture(4, 2, 16, {{200, 30, 40, 255}, {20, 180, 60, 0}, {10, 40, 190, 77}});
    TempDir dir;
    writeFile(dir.file("lossless.webp"), encodeWebP(rgb, true));
    writeFile(dir.file("lossy.webp"), encodeWebP(rgb, false, 95));
    writeFile(dir.file("alpha.webp"), encodeWebP(rgba, true));
    struct Case {
        const char* name;
        Picture want;
        int colourType, tolerance;
    };
    // Lossless must be exact, and lossy is allowed 6 per sample. Alpha must give colour type 6
    // rather than 2.
    const Case cases[] = {{"lossless", rgb, 2, 0}, {"lossy", rgb, 2, 6}, {"alpha", rgba, 6, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file(std::string(c.name) + ".webp");
        const JoinResult result = joinPngs({in}, dir.file("out.png"));
        ASSERT_TRUE(result.written()) << result.entries[0].reason;
        EXPECT_EQ(result.header.colourType, c.colourType);
        // A margin of 3 inside the 16-pixel blocks leaves out edges where lossy chroma blends
        // neighbouring blocks.
        EXPECT_TRUE(shows(outputPicture(dir.file("out.png")), c.want, c.tolerance, 0, 16, 3));
    }
}

TEST(ImageInputs, ToldByTheirBytesNotTheirNames)
{
    // Each name claims the other entry's format: photo.png holds a JPEG and page.jpg holds a WebP.
    const Picture rgb = blockPicture(2, 2, 8, kColours);
    TempDir dir;
    writeFile(dir.file("photo.png"), encodeJpeg(rgb));
    writeFile(dir.file("page.jpg"), encodeWebP(rgb, true));
    const JoinResult result = joinPngs({dir.file("photo.png"), dir.file("page.jpg")}, dir.file("out.png"));
    ASSERT_TRUE(result.written()) << result.message;
    for (const EntryResult& entry : result.entries)
        EXPECT_TRUE(entry.placed) << entry.path << ": " << entry.reason;
    const Picture out = outputPicture(dir.file("out.png"));
    // The JPEG entry comes first and is allowed 2 per sample of loss.
    EXPECT_TRUE(shows(out, rgb, 2, 0));
    // The lossless WebP entry must be exact, starting right under the JPEG's rows.
    EXPECT_TRUE(shows(out, rgb, 0, rgb.height));
}

// Takes the bytes by value, so each case damages its own copy. Because at() is used, an offset
// past the end throws out_of_range instead of writing.
std::vector<uint8_t> withByte(std::vector<uint8_t> bytes, std::size_t at, uint8_t value)
{
    bytes.at(at) = value;
    return bytes;
}

// The offset of the byte after the first marker `code` (its length field).
std::size_t afterMarker(const std::vector<uint8_t>& jpeg, uint8_t code)
{
    // Starts at 2 to pass the SOI marker. It returns the first FF code pair found, and throws if
    // there is none.
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == code)
            return i + 2;
    throw std::runtime_error("no such marker");
}

// A lossless WebP header claiming 16383 x 16383 pixels with alpha: a GiB decoded.
std::vector<uint8_t> hugeWebP()
{
    // The VP8L header packs width - 1 and height - 1 in 14 bits each, then 1 alpha bit. 16382
    // gives 16383 pixels a side, about 1.07e9 bytes as RGBA, over the 512 MiB limit in the reason.
    const uint32_t bits = 16382u | 16382u << 14 | 1u << 28;
    std::vector<uint8_t> payload{0x2f, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    payload.resize(16, 0);
    // The RIFF size is "WEBP" (4) plus the chunk header (8) plus the payload (16), which is 28.
    // The chunk size is 16. Both fit in the low byte of their little-endian fields.
    std::vector<uint8_t> file{'R', 'I', 'F', 'F', uint8_t(12 + payload.size()), 0, 0, 0, 'W', 'E', 'B', 'P',
                              'V', 'P', '8', 'L', uint8_t(payload.size()), 0, 0, 0};
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

TEST(ImageInputs, DamagedAndForeignFilesAreLeftOutWithTheirReasons)
{
    const Picture rgb = blockPicture(8, 8, 8, kColours);
    const std::vector<uint8_t> jpeg = encodeJpeg(rgb, JpegOptions{90});
    const std::vector<uint8_t> webp = encodeWebP(rgb, false);
    // 12 bytes past the SOS length field lies inside the scan's data. The corrupt case then writes
    // FF C4 at 40 and 41 further on, a marker where coded data should be.
    const std::size_t data = afterMarker(jpeg, 0xda) + 12; // inside the entropy-coded data
    JpegOptions many;
    many.manyScans = true;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"truncated JPEG", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)),
         "Premature end of JPEG file"},
        {"corrupt JPEG", withByte(withByte(jpeg, data + 40, 0xff), data + 41, 0xc4), "Corrupt JPEG data"},
        {"12-bit JPEG", withByte(jpeg, afterMarker(jpeg, 0xc0) + 2, 12), "a 12-bit JPEG: only 8-bit samples are read"},
        {"scan bomb", encodeJpeg(greyed(rgb), many), "a progressive JPEG of more than 500 scans"},
        {"animated WebP", encodeAnimatedWebP(blockPicture(2, 1, 8, kColours), 3),
         "an animated WebP: only still images are read"},
        {"truncated WebP", std::vector<uint8_t>(webp.begin(), webp.begin() + long(webp.size() / 2)),
         "WebP data ends too soon"},
        {"huge WebP", hugeWebP(), "too large to hold within 512 MiB"},
        {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}, "a GIF image: not a format Quorvel reads"},
        {"TIFF", {'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0}, "a TIFF image: not a format Quorvel reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The good 64x5 PNG comes first. The output must equal a join of it alone, so the rejected
        // entry adds no rows.
        const Image good = makeImage(64, 5, 8, 2);
        writePng(dir.file("good.png"), good);
        writeFile(dir.file("bad.png"), c.bytes);
        const JoinResult result = joinPngs({dir.file("good.png"), dir.file("bad.png")}, dir.file("out.png"));
        ASSERT_TRUE(result.written()) << result.message;
        EXPECT_FALSE(result.entries[1].placed);
        // Reasons are matched as substrings, so wording around the quoted part may vary.
        EXPECT_NE(result.entries[1].reason.find(c.reason), std::string::npos) << result.entries[1].reason;
        EXPECT_TRUE(isJoinOf(dir.file("out.png"), good.header, good, {good}));
    }
}

// Bytes between the last scan and the end marker, as some sites leave them:
// libjpeg warns, but every pixel was decoded before it.
TEST(ImageInputs, BytesBeforeTheEndMarkerAreNoDamage)
{
    const Picture rgb = blockPicture(8, 8, 8, kColours);
    std::vector<uint8_t> padded = encodeJpeg(rgb, JpegOptions{90});
    const std::vector<uint8_t> clean = padded;
    // The three bytes go just before the final two bytes, the EOI marker, after all scan data.
    padded.insert(padded.end() - 2, {0x00, 0x12, 0x00});
    TempDir dir;
    writeFile(dir.file("clean.jpg"), clean);
    writeFile(dir.file("padded.jpg"), padded);
    const JoinResult result = joinPngs({dir.file("padded.jpg")}, dir.file("padded.png"));
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_TRUE(result.entries[0].placed) << result.entries[0].reason;
    ASSERT_TRUE(joinPngs({dir.file("clean.jpg")}, dir.file("clean.png")).written());
    // Both outputs must be byte-identical, which shows the padding changed no pixel.
    EXPECT_EQ(readFile(dir.file("padded.png")), readFile(dir.file("clean.png")));
}

TEST(ImageInputs, MixedEntriesUnderFormatAuto)
{
    const Picture rgb = blockPicture(2, 1, 8, kColours);
    const Picture rgba = blockPicture(2, 1, 8, {{10, 20, 30, 40}, {50, 60, 70, 80}});
    Image grey = makeImage(16, 3, 8, 0);
    TempDir dir;
    writePng(dir.file("grey.png"), grey);
    writeFile(dir.file("photo.jpg"), encodeJpeg(rgb));
    writeFile(dir.file("shot.webp"), encodeWebP(rgba, true));
    JoinOptions options;
    options.format = FormatRequest{FormatRequest::Kind::Auto, 0};
    const JoinResult result =
        joinPngs({dir.file("grey.png"), dir.file("photo.jpg"), dir.file("shot.webp")}, dir.file("out.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    // Under Auto, the WebP entry's alpha makes the whole output 8-bit RGBA, colour type 6.
    EXPECT_EQ(result.header.colourType, 6);
    EXPECT_EQ(result.header.bitDepth, 8);
    const Picture out = outputPicture(dir.file("out.png"));
    // A grey level L is expected as L, L, L, 255, and exactly.
    Picture greyShown{16, 3, 4, {}};
    for (const auto& row : grey.rows)
        for (uint8_t level : row)
            greyShown.samples.insert(greyShown.samples.end(), {level, level, level, 255});
    // JPEG pixels gain an opaque alpha of 255. They are checked from row 3, under the grey rows,
    // with a tolerance of 2.
    Picture rgbShown{rgb.width, rgb.height, 4, {}};
    for (std::size_t i = 0; i < rgb.samples.size(); i += 3)
        rgbShown.samples.insert(rgbShown.samples.end(), {rgb.samples[i], rgb.samples[i + 1], rgb.samples[i + 2], 255});
    EXPECT_TRUE(shows(out, greyShown, 0, 0));
    EXPECT_TRUE(shows(out, rgbShown, 2, 3));
    // The lossless RGBA entry follows the JPEG's rows and must be exact, alpha included.
    EXPECT_TRUE(shows(out, rgba, 0, 3 + rgb.height));
}

TEST(ImageInputs, RawConvertsAJpegInsteadOfCopyingItsBytes)
{
    const Picture rgb = blockPicture(2, 1, 8, kColours);
    TempDir dir;
    // A 16-bit RGB entry keeps the raw output at 16 bits, so the JPEG below it must be converted,
    // not copied.
    writePng(dir.file("deep.png"), makeImage(16, 2, 16, 2));
    writeFile(dir.file("photo.jpg"), encodeJpeg(rgb));
    JoinOptions options;
    options.raw = true;
    const JoinResult result = joinPngs({dir.file("deep.png"), dir.file("photo.jpg")}, dir.file("out.png"), options);
    ASSERT_TRUE(result.written()) << result.message;
    EXPECT_TRUE(result.entries[1].converted);
    const std::vector<uint16_t> shown = decodeRgba16(dir.file("out.png"));
    for (uint32_t y = 0; y < rgb.height; ++y)
        for (uint32_t x = 0; x < rgb.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // The JPEG rows start after the PNG's 2 rows, at 16 pixels and 4 samples a pixel.
                // Multiplying by 257 maps 8-bit onto 16-bit, so 200 becomes 51400 and 255 becomes
                // 65535.
                const int got = shown[((2 + y) * 16 + x) * 4 + c], want = rgb.at(x, y)[c] * 257;
                // 2 * 257 is the same 2-step tolerance as the 8-bit checks.
                ASSERT_LE(std::abs(got - want), 2 * 257) << x << "," << y;
            }
}

} // namespace
} // namespace quorvel::test
