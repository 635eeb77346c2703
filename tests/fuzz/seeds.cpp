/*
 * Builds the fuzz corpus in two parts: generated PNGs covering 15 colour type and bit depth pairs
 * in four shapes each, with eight damaged variants of the first one appended, and the PngSuite
 * files that fit the oracle's size limit. Generated images are written through one temporary file
 * and read back, so each seed holds exactly the bytes writePng produced.
 */
#include "tests/fuzz/seeds.h"

#include "tests/fuzz/join_check.h"
#include "tests/support/png_fixtures.h"

#include <algorithm>
#include <filesystem>

namespace quorvel::fuzz {

std::vector<Seed> makeSeeds()
{
    struct Format {
        int colourType;
        int bitDepth;
    };
    // Fifteen pairs times four shapes gives 60 generated seeds, each named from its numbers, e.g.
    // {0, 1} with {5, 3, 0} gives c0d1w5h3i0.png.
    static const Format formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                     {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    struct Shape {
        uint32_t width, height;
        int interlace;
    };
    // Narrower, wider and as wide as the 5-pixel images around the entry.
    static const Shape shapes[] = {{5, 3, 0}, {9, 2, 1}, {1, 4, 0}, {3, 9, 1}};

    // The same path is overwritten on every round, so it only ever holds the image just made.
    test::TempDir dir;
    const std::string path = dir.file("seed.png");
    std::vector<Seed> seeds;
    // Incremented once per image, so the 60 images get the distinct values 1 to 60.
    unsigned seed = 1;
    for (const Format& f : formats)
        for (const Shape& s : shapes) {
            // True only for the four palette formats in the two interlaced shapes, 8 seeds in all.
            const bool withTransparency = f.colourType == 3 && s.interlace == 1;
            test::writePng(path, test::makeImage(s.width, s.height, f.bitDepth, f.colourType, s.interlace,
                                                 seed++, withTransparency));
            seeds.push_back({"c" + std::to_string(f.colourType) + "d" + std::to_string(f.bitDepth) + "w" +
                                 std::to_string(s.width) + "h" + std::to_string(s.height) + "i" +
                                 std::to_string(s.interlace) + ".png",
                             test::readFile(path)});
        }

    // The first generated seed, c0d1w5h3i0.png, taken as a copy because pushing onto seeds below
    // may reallocate it and leave a reference dangling.
    const std::vector<uint8_t> valid = seeds.front().bytes;
    auto damaged = [&](const std::string& name, std::vector<uint8_t> bytes) {
        seeds.push_back({name, std::move(bytes)});
    };
    // The 8-byte signature plus IHDR's 4-byte length and 4-byte type reach byte 16, so 20 bytes
    // end inside the IHDR data.
    damaged("cut-in-header.png", {valid.begin(), valid.begin() + 20});
    damaged("cut-in-data.png", {valid.begin(), valid.begin() + valid.size() / 2});
    // IEND has no data, so its length, type and CRC are exactly the last 12 bytes.
    damaged("no-iend.png", {valid.begin(), valid.end() - 12});
    std::vector<uint8_t> crc = valid;
    // Signature 8, IHDR length and type 8, then 13 data bytes put index 29 on the first CRC byte.
    crc[8 + 8 + 13] ^= 0x01; // the IHDR CRC
    damaged("flipped-crc.png", crc);
    std::vector<uint8_t> trailing = valid;
    trailing.insert(trailing.end(), {'t', 'a', 'i', 'l'});
    damaged("bytes-after-iend.png", trailing);
    damaged("three-bytes.png", {valid.begin(), valid.begin() + 3});
    damaged("not-a-png.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    damaged("empty", {});
    return seeds;
}

std::vector<Seed> pngSuiteSeeds()
{
    std::vector<Seed> seeds;
    const std::string dir = test::pngSuiteDir();
    // An empty folder name yields no PngSuite seeds rather than an error.
    if (dir.empty())
        return seeds;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // The extension match is case-sensitive, and files over kMaxInputBytes (64 KiB) are left
        // out just as the oracle would refuse them.
        if (!entry.is_regular_file() || entry.path().extension() != ".png" ||
            entry.file_size() > kMaxInputBytes)
            continue;
        seeds.push_back({entry.path().filename().string(), test::readFile(entry.path().string())});
    }
    // directory_iterator gives no fixed order, so sorting by name makes the corpus the same on
    // every run.
    std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.name < b.name; });
    return seeds;
}

} // namespace quorvel::fuzz
