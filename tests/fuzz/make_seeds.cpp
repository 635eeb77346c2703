// Writes the fuzzer's starting corpus into the folder named on the command line.
#include "tests/fuzz/seeds.h"
#include "tests/support/png_fixtures.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    // Exactly one argument, the target folder; any other count is a usage error with status 2,
    // kept apart from status 1 for an exception while making or writing seeds.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    try {
        const std::string dir = argv[1];
        std::size_t count = 0;
        // Generated seeds are written first, then the PngSuite ones, and every file is counted.
        for (const auto& list : {quorvel::fuzz::makeSeeds(), quorvel::fuzz::pngSuiteSeeds()})
            for (const auto& seed : list) {
                quorvel::test::writeFile(dir + "/" + seed.name, seed.bytes);
                ++count;
            }
        std::printf("%zu seeds in %s\n", count, dir.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
