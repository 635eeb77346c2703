// Inputs that change while a join runs: after their headers were read and
// before they are decoded. The join either writes exactly the rows it placed
// or nothing, and the output place stays as it was when it writes nothing.
#include "tests/fault/fault_support.h"

#include <gtest/gtest.h>

#include <lodepng.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <functional>
#include <ostream>

namespace quorvel::fault {
namespace {

constexpr uint32_t kWidth = 6;
constexpr int kEntries = 6;
// The last one, far from the entry being decoded: even a join that reads
// ahead has not reached it when the first entry is done.
constexpr int kChanged = kEntries - 1;

test::Image entryImage(int k)
{
    return test::makeImage(kWidth, uint32_t(2 + k), 8, PNG_COLOR_TYPE_RGB_ALPHA, 0, unsigned(10 + k));
}

enum class Outcome {
    NothingWritten,  // the passes disagree: the join must end without writing
    EitherIsFine,    // the change is invisible to a count of rows; the output must still be right
};

struct InputChange {
    const char* name;
    // Applied to input kChanged once the first is handled.
    std::function<void(const std::string& path)> change;
    Outcome outcome;
};

void PrintTo(const InputChange& change, std::ostream* os)
{
    *os << change.name;
}

const InputChange kChanges[] = {
    {"Deleted", [](const std::string& p) { std::filesystem::remove(p); }, Outcome::NothingWritten},
    {"ReplacedByTallerImage",
     [](const std::string& p) {
         test::writePng(p, test::makeImage(kWidth, 40, 8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 99));
     },
     Outcome::NothingWritten},
    {"ReplacedByOtherFormat",
     [](const std::string& p) { test::writePng(p, test::makeImage(kWidth, 4, 16, PNG_COLOR_TYPE_GRAY, 0, 99)); },
     Outcome::NothingWritten},
    {"ReplacedByFolder",
     [](const std::string& p) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
     },
     Outcome::NothingWritten},
    {"ReplacedByNonPng",
     [](const std::string& p) { test::writeFile(p, {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'}); },
     Outcome::NothingWritten},
    {"SameHeaderOtherPixels",
     [](const std::string& p) {
         test::writePng(p, test::makeImage(kWidth, 2 + kChanged, 8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 99));
     },
     Outcome::EitherIsFine},
    {"CutInItsImageData",
     [](const std::string& p) {
         std::vector<uint8_t> bytes = test::readFile(p);
         bytes.resize(bytes.size() - 30);
         test::writeFile(p, bytes);
     },
     Outcome::EitherIsFine},
};

// The rows the output must hold: those of the placed entries as they are on
// disk now, each RGBA row of the common width.
std::string checkWrittenOutput(const JoinResult& result, const std::vector<std::string>& inputs,
                               const std::string& output)
{
    std::vector<uint8_t> expected;
    uint64_t rows = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!result.entries[i].placed)
            continue;
        const test::Image now = test::readPng(inputs[i]);
        for (const auto& row : now.rows)
            expected.insert(expected.end(), row.begin(), row.end());
        rows += now.rows.size();
    }
    if (result.rowsWritten != rows)
        return "rowsWritten " + std::to_string(result.rowsWritten) + " but the placed entries hold " +
               std::to_string(rows);
    std::vector<unsigned char> decoded;
    unsigned w = 0, h = 0;
    if (unsigned error = lodepng::decode(decoded, w, h, output, LCT_RGBA, 8); error != 0)
        return std::string("the output does not decode: ") + lodepng_error_text(error);
    if (w != kWidth || h != rows || decoded != expected)
        return "the output rows are not those of the placed entries";
    return "";
}

class InputFaults : public ::testing::TestWithParam<InputChange> {};

TEST_P(InputFaults, WriteOnlyWhatWasPlacedOrNothing)
{
    const InputChange& change = GetParam();
    test::TempDir inputsDir, outputDir;
    std::vector<std::string> inputs;
    for (int k = 0; k < kEntries; ++k) {
        inputs.push_back(inputsDir.file("entry" + std::to_string(k) + ".png"));
        test::writePng(inputs.back(), entryImage(k));
    }
    const std::string output = outputDir.file("joined.png");
    test::writeFile(output, {'o', 'l', 'd'});
    const Snapshot before = snapshot(outputDir.path());

    JoinOptions options;
    options.threads = 1; // one entry after another, so the change lands between header and decoding
    std::size_t calls = 0;
    options.progress = [&](std::size_t done, std::size_t total) {
        ASSERT_EQ(total, inputs.size());
        if (calls++ == 0) {
            ASSERT_EQ(done, 1u) << "the first progress call comes after the first entry";
            change.change(inputs[kChanged]);
        }
    };
    const JoinResult result = joinPngs(inputs, output, options);
    ASSERT_GE(calls, 1u) << "the join never reported progress, so nothing was changed";
    ASSERT_EQ(result.entries.size(), inputs.size());

    if (!result.written()) {
        EXPECT_EQ(compareSnapshots(before, snapshot(outputDir.path())), "");
        EXPECT_TRUE(contains(result.message, inputs[kChanged]))
            << "the message should name the changed input: " << result.message;
        EXPECT_NE(result.status, JoinStatus::Written);
        return;
    }
    EXPECT_NE(change.outcome, Outcome::NothingWritten)
        << "the rows counted before the change are not the rows that could be placed";
    for (int k = 0; k < kEntries; ++k) {
        if (k != kChanged) {
            EXPECT_TRUE(result.entries[k].placed) << "entry " << k << " was left out";
        }
    }
    EXPECT_EQ(checkWrittenOutput(result, inputs, output), "");
    EXPECT_EQ(outputDir.entries(), std::vector<std::string>{"joined.png"}) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(All, InputFaults, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// An input rewritten while the join runs, as an editor saves it: replaced by
// another image once the entry before it is done, and put back just before
// its turn. The entry decoded ahead meanwhile is stale; the join must still
// end, whatever the thread count, with the file as it is in its turn.
struct Rewrite {
    const char* name;
    unsigned threads;
    bool inPlace; // truncated and written again, or a new file renamed over it
    bool large = false; // the rewritten entry of more than 32 MiB of rows, read again row by row
};

void PrintTo(const Rewrite& r, std::ostream* os)
{
    *os << r.name;
}

class RewrittenWhileJoining : public ::testing::TestWithParam<Rewrite> {};

TEST_P(RewrittenWhileJoining, EndsWithTheFileAsItIsInItsTurn)
{
    const Rewrite& rewrite = GetParam();
    test::TempDir dir;
    std::vector<std::string> inputs;
    std::vector<test::Image> images;
    const uint32_t width = rewrite.large ? 3000 : kWidth;
    for (int k = 0; k < 4; ++k) {
        const uint32_t height = rewrite.large && k == 2 ? 3800 : 3;
        images.push_back(test::makeImage(width, height, 8, PNG_COLOR_TYPE_RGB, 0, unsigned(20 + k)));
        inputs.push_back(dir.file("entry" + std::to_string(k) + ".png"));
        test::writePng(inputs.back(), images.back());
    }
    const test::Image other = test::makeImage(kWidth, 7, 16, PNG_COLOR_TYPE_GRAY, 0, 99);
    auto put = [&](const test::Image& image) {
        if (rewrite.inPlace) {
            test::writePng(inputs[2], image);
        } else {
            test::writePng(dir.file("new.png"), image);
            std::filesystem::rename(dir.file("new.png"), inputs[2]);
        }
    };
    const std::string output = dir.file("joined.png");

    const ChildResult child = runInChild(
        [&]() -> std::string {
            JoinOptions options;
            options.threads = rewrite.threads;
            options.progress = [&](std::size_t done, std::size_t) {
                if (done == 1)
                    put(other);
                if (done == 2) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    put(images[2]);
                }
            };
            const JoinResult result = joinPngs(inputs, output, options);
            if (!result.written())
                return "nothing written: " + result.message;
            std::vector<uint8_t> expected;
            for (const auto& image : images)
                for (const auto& row : image.rows)
                    expected.insert(expected.end(), row.begin(), row.end());
            std::vector<unsigned char> decoded;
            unsigned w = 0, h = 0;
            if (lodepng::decode(decoded, w, h, output, LCT_RGB, 8) != 0 || decoded != expected)
                return "the output is not the four entries as they are in their turn";
            return "";
        },
        60);
    EXPECT_FALSE(child.timedOut) << "the join hung";
    EXPECT_EQ(child.report, "");
}

INSTANTIATE_TEST_SUITE_P(All, RewrittenWhileJoining,
                         ::testing::Values(Rewrite{"InPlaceOneThread", 1, true}, Rewrite{"InPlaceTwoThreads", 2, true},
                                           Rewrite{"InPlaceEightThreads", 8, true},
                                           Rewrite{"RenamedTwoThreads", 2, false},
                                           Rewrite{"RenamedEightThreads", 8, false},
                                           Rewrite{"LargeInPlaceOneThread", 1, true, true},
                                           Rewrite{"LargeRenamedTwoThreads", 2, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvel::fault
