// The fuzzer's property, run on every input it once broke and on its seeds.
#include "tests/fuzz/join_check.h"
#include "tests/fuzz/seeds.h"
#include "tests/support/png_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using quorvel::fuzz::checkJoinProperty;
using quorvel::fuzz::Seed;

// Each input gets its own EXPECT_EQ, so one broken input does not stop the rest being checked, and
// each failure names the input.
void expectPropertyHolds(const std::vector<Seed>& inputs)
{
    for (const Seed& s : inputs)
        EXPECT_EQ(checkJoinProperty(s.bytes.data(), s.bytes.size()), "") << "input: " << s.name;
}

TEST(FuzzProperty, HoldsForEveryRegressionInput)
{
    std::vector<Seed> inputs;
    // Every regular file in the regression folder except the README becomes one input, named by
    // its file name.
    for (const auto& entry : std::filesystem::directory_iterator(QUORVEL_FUZZ_REGRESSIONS_DIR))
        if (entry.is_regular_file() && entry.path().filename() != "README")
            inputs.push_back({entry.path().filename().string(), quorvel::test::readFile(entry.path().string())});
    // Directory iteration has no set order, so sorting by name keeps the order of failures the
    // same from run to run.
    std::sort(inputs.begin(), inputs.end(), [](const Seed& a, const Seed& b) { return a.name < b.name; });
    if (inputs.empty())
        GTEST_SKIP() << "no regression inputs in " << QUORVEL_FUZZ_REGRESSIONS_DIR;
    expectPropertyHolds(inputs);
}

TEST(FuzzProperty, HoldsForEverySeed)
{
    expectPropertyHolds(quorvel::fuzz::makeSeeds());
}

// Skips rather than fails when no PngSuite folder is found.
TEST(FuzzProperty, HoldsForEveryPngSuiteImage)
{
    if (quorvel::test::pngSuiteDir().empty())
        GTEST_SKIP() << "PngSuite images not found; set QUORVEL_PNGSUITE_DIR to run this test";
    expectPropertyHolds(quorvel::fuzz::pngSuiteSeeds());
}

} // namespace
