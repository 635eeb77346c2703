// The PngSuite conformance images, read from outside the project when present.
#include "tests/join/png_check.h"

#include <filesystem>
#include <map>

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Lists the suite's .png files whose names start with 'x' when broken is true, and all the other
// .png files when it is false. When pngSuiteDir() is empty, nothing is listed.
std::vector<std::string> suiteFiles(bool broken)
{
    std::vector<std::string> files;
    const std::string dir = pngSuiteDir();
    if (dir.empty())
        return files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // A directory entry's filename is never empty, so name[0] can be read. Files with any
        // other extension are left out of both lists.
        if (entry.path().extension() == ".png" && (name[0] == 'x') == broken)
            files.push_back(entry.path().string());
    }
    // directory_iterator gives no fixed order, so sorting keeps the join order and the traces the
    // same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// GTEST_SKIP returns from the test body, so every statement after this macro runs only when the
// suite is present.
#define SKIP_WITHOUT_PNGSUITE()                                                                         \
    if (pngSuiteDir().empty())                                                                          \
    GTEST_SKIP() << "PngSuite not found: set QUORVEL_PNGSUITE_DIR to the folder holding basn0g01.png"

TEST(PngSuite, EveryValidImageJoinedAloneComesBackUnchanged)
{
    SKIP_WITHOUT_PNGSUITE();
    TempDir dir;
    const auto files = suiteFiles(false);
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        const Image image = readPng(file);
        const auto result = joinPngs({file}, dir.file("out.png"));
        ASSERT_TRUE(result.written()) << result.message;
        EXPECT_TRUE(isJoinOf(dir.file("out.png"), image.header, image, {image}));
        // With no transformation at all, libpng must read the same rows back.
        const Image back = readPng(dir.file("out.png"));
        EXPECT_EQ(back.rows, image.rows);
    }
}

TEST(PngSuite, BrokenImagesAreLeftOutWithoutHarm)
{
    SKIP_WITHOUT_PNGSUITE();
    TempDir dir;
    const auto broken = suiteFiles(true);
    ASSERT_FALSE(broken.empty());
    const std::string good = pngSuiteDir() + "/basn2c08.png";
    const Image image = readPng(good);
    // Inputs alternate between the good image and a broken one, starting and ending with the good
    // one. With 2 broken files the list is good, x1, good, x2, good. So the even indexes are
    // exactly the good entries, and broken.size() + 1 copies of the good image are expected in the
    // output.
    std::vector<std::string> inputs{good};
    for (const auto& file : broken) {
        inputs.push_back(file);
        inputs.push_back(good);
    }
    const auto result = joinPngs(inputs, dir.file("out.png"));
    ASSERT_TRUE(result.written()) << result.message;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const bool isGood = k % 2 == 0;
        EXPECT_EQ(result.entries[k].placed, isGood) << inputs[k] << ": " << result.entries[k].reason;
        if (!isGood) {
            // Every entry left out must carry a reason.
            EXPECT_FALSE(result.entries[k].reason.empty()) << inputs[k];
        }
    }
    EXPECT_TRUE(isJoinOf(dir.file("out.png"), image.header, image, std::vector<Image>(broken.size() + 1, image)));
}

TEST(PngSuite, ImagesOfOneFormatStackInOrder)
{
    SKIP_WITHOUT_PNGSUITE();
    TempDir dir;
    std::map<std::pair<int, int>, std::vector<std::string>> groups;
    for (const auto& file : suiteFiles(false)) {
        const Image image = readPng(file);
        // Files are grouped by colour type and then depth. Map keys are ordered, so the groups are
        // joined in a fixed order, and each file falls into exactly one group.
        groups[{image.header.colourType, image.header.bitDepth}].push_back(file);
    }
    for (const auto& [format, files] : groups) {
        // An image that is alone in its format has nothing to stack under, so its group is
        // skipped.
        if (files.size() < 2)
            continue;
        SCOPED_TRACE("colour type " + std::to_string(format.first) + ", depth " + std::to_string(format.second));
        std::vector<Image> images;
        for (const auto& file : files)
            images.push_back(readPng(file));
        // Each group writes over the same out.png. The first file's header is the one the output
        // is checked against.
        const auto result = joinPngs(files, dir.file("out.png"));
        ASSERT_TRUE(result.written()) << result.message;
        EXPECT_EQ(result.entries.size(), files.size());
        EXPECT_TRUE(isJoinOf(dir.file("out.png"), images[0].header, images[0], images));
    }
}

// Under a header of each kind, every valid image shows its own picture, as
// far as the header's format can hold it.
TEST(PngSuite, EveryValidImageConvertsUnderEachKindOfHeader)
{
    SKIP_WITHOUT_PNGSUITE();
    TempDir dir;
    const auto files = suiteFiles(false);
    std::vector<Image> images;
    for (const auto& file : files)
        images.push_back(readPng(file));
    for (const char* name : {"basn0g01", "basn0g16", "basn2c08", "basn3p08", "basn6a16"}) {
        SCOPED_TRACE(name);
        const std::string header = pngSuiteDir() + "/" + name + ".png";
        const Image top = readPng(header);
        std::vector<std::string> inputs{header};
        // The header file is itself a valid image, so it is also in files. It is joined twice:
        // once on top and once in its sorted place.
        inputs.insert(inputs.end(), files.begin(), files.end());
        std::vector<Image> entries{top};
        entries.insert(entries.end(), images.begin(), images.end());
        const auto result = joinPngs(inputs, dir.file("out.png"));
        ASSERT_TRUE(result.written()) << result.message;
        for (std::size_t k = 0; k < inputs.size(); ++k)
            EXPECT_TRUE(result.entries[k].placed) << inputs[k] << ": " << result.entries[k].reason;
        EXPECT_TRUE(isJoinOf(dir.file("out.png"), top.header, top, entries));
    }
}

} // namespace
} // namespace quorvel::test
