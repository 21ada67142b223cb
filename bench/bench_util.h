// Helpers the benchmark programs share: timing a phase and the seconds a
// peer program reports. (Field descriptions: testutil::fieldSpec.)
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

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
