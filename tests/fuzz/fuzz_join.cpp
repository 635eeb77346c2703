// libFuzzer entry: the fuzzer's bytes as a file between two valid images.
#include "tests/fuzz/join_check.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string problem = quorvel::fuzz::checkMiddleEntry(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "join property broken: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
