// The whole join through the parallel encoder and the decoding thread: entries
// arrive in order, left-out entries leave no trace, and the file is the same
// whatever the number of threads.
#include "join/join.h"
#include "tests/support/png_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorvel::JoinOptions;
using quorvel::JoinResult;
using quorvel::joinPngs;
using quorvel::test::Image;
using quorvel::test::makeImage;
using quorvel::test::readFile;
using quorvel::test::readPng;
using quorvel::test::TempDir;
using quorvel::test::writeFile;
using quorvel::test::writePng;

TEST(JoinThreads, SameFileForEveryThreadCountWithEntriesLeftOut)
{
    TempDir dir;
    struct Entry {
        std::string name;
        Image image;
        bool valid;
    };
    std::vector<Entry> entries;
    // Large enough that each entry spans several encoder blocks.
    for (unsigned k = 0; k < 7; ++k)
        entries.push_back({"e" + std::to_string(k) + ".png", makeImage(640, 150 + 37 * k, 8, 6, 0, k + 1), true});
    std::vector<std::string> inputs;
    for (const auto& e : entries) {
        inputs.push_back(dir.file(e.name));
        writePng(inputs.back(), e.image);
    }
    // Entry 2 cut inside its image data, entry 4 not a PNG: both left out.
    std::vector<uint8_t> cut = readFile(inputs[2]);
    cut.resize(cut.size() / 2);
    writeFile(inputs[2], cut);
    entries[2].valid = false;
    writeFile(inputs[4], {'n', 'o', 'p', 'e'});
    entries[4].valid = false;

    std::vector<std::vector<uint8_t>> expected;
    for (const auto& e : entries)
        if (e.valid)
            expected.insert(expected.end(), e.image.rows.begin(), e.image.rows.end());

    std::vector<uint8_t> first;
    for (unsigned threads : {1u, 2u, 8u, 0u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        JoinOptions options;
        options.threads = threads;
        std::vector<std::size_t> progress;
        options.progress = [&](std::size_t done, std::size_t all) {
            EXPECT_EQ(all, inputs.size());
            progress.push_back(done);
        };
        const std::string output = dir.file("out" + std::to_string(threads) + ".png");
        const JoinResult result = joinPngs(inputs, output, options);
        ASSERT_TRUE(result.written()) << result.message;
        EXPECT_EQ(result.rowsWritten, expected.size());
        EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7}));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(result.entries[i].placed, entries[i].valid) << "entry " << i;
            if (!entries[i].valid) {
                EXPECT_FALSE(result.entries[i].reason.empty()) << "entry " << i;
            }
        }
        EXPECT_TRUE(readPng(output).rows == expected) << "rows out of order or changed";
        const std::vector<uint8_t> bytes = readFile(output);
        if (first.empty())
            first = bytes;
        else
            EXPECT_TRUE(bytes == first) << "the bytes depend on the number of threads";
    }
}

// Entry 0 is no PNG, so the first header that reads (a narrow, damaged entry)
// is only a candidate for the format; the wider entry after it sets the
// format instead. Entries decoded ahead for the candidate's width must still
// come out whole.
TEST(JoinThreads, EntriesDecodedAheadForAFormatThatFailedComeOutWhole)
{
    TempDir dir;
    const std::vector<std::string> inputs{dir.file("text.png"), dir.file("narrow.png"), dir.file("wide1.png"),
                                          dir.file("wide2.png"), dir.file("wide3.png")};
    writeFile(inputs[0], {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'});
    writePng(inputs[1], makeImage(2, 30, 8, 2, 0, 1));
    std::vector<uint8_t> cut = readFile(inputs[1]);
    cut.resize(cut.size() - 20);
    writeFile(inputs[1], cut);
    std::vector<std::vector<uint8_t>> expected;
    for (std::size_t k = 2; k < inputs.size(); ++k) {
        const Image wide = makeImage(40, 5, 8, 2, 0, unsigned(k));
        writePng(inputs[k], wide);
        expected.insert(expected.end(), wide.rows.begin(), wide.rows.end());
    }
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        JoinOptions options;
        options.threads = threads;
        const std::string output = dir.file("out" + std::to_string(threads) + ".png");
        const JoinResult result = joinPngs(inputs, output, options);
        ASSERT_TRUE(result.written()) << result.message;
        EXPECT_FALSE(result.entries[1].placed);
        EXPECT_EQ(readPng(output).header.width, 40u);
        EXPECT_TRUE(readPng(output).rows == expected) << "rows cut to the candidate's width";
    }
}

} // namespace
