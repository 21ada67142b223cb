// Helpers the benchmark programs share: field descriptions, timing a phase
// and the seconds a peer program reports. (The benchmarks do not link the
// tests' helpers, which need the test framework.)
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "table/dbf.h"
#include "tests/field_description.h"

namespace bench {

using Clock = std::chrono::steady_clock;

using testutil::fieldSpec;

// The seconds `f` takes; a phase that fails (returns false) ends the program.
template <typename F>
double timed(F&& f) {
    const auto start = Clock::now();
    if (!f()) {
        std::fprintf(stderr, "a phase failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `command`, which prints the seconds it measured: those, or -1.
inline double reportedSeconds(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    double seconds = -1;
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    ::pclose(p);
    return seconds;
}

}  // namespace bench
