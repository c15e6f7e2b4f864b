#pragma once
// A parser that breaks what its header promises is a finding: the harness says which promise
// and aborts, and libFuzzer keeps the input as a crash.

#include <cstdio>
#include <cstdlib>

#define FUZZ_EXPECT(condition)                                                               \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                    \
        }                                                                                    \
    } while (false)
