// The small table that the index fuzzer keeps beside the index bytes it is
// given, and the keys of its records; the seeds of its corpus are built over
// the same table. Header-only, for the fuzzer and the seed maker.
#pragma once

#include <cstdio>
#include <string>

namespace fuzztable {

inline constexpr int RECORDS = 70;
inline constexpr int KEY_WIDTH = 60;

// Record i (from 1): a key of 60 characters in an order unlike the record
// order, so a build splits a block of 62 entries.
inline std::string key(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "K%03d", (i * 37) % 101);
    std::string k = b;
    k.resize(KEY_WIDTH, ' ');
    return k;
}

inline std::string tableBytes() {
    const int recordLength = KEY_WIDTH + 1;
    std::string s(32, '\0');
    s[0] = 0x03;
    s[4] = static_cast<char>(RECORDS);
    s[8] = static_cast<char>(32 + 32 + 2);
    s[10] = static_cast<char>(recordLength);
    std::string d(32, '\0');
    d.replace(0, 4, "NAME");
    d[11] = 'C';
    d[12] = 1;
    d[16] = static_cast<char>(KEY_WIDTH);
    s += d;
    s += '\x0D';
    s += '\0';
    for (int i = 1; i <= RECORDS; ++i) s += (i % 11 == 0 ? '*' : ' ') + key(i);
    return s;
}

}  // namespace fuzztable
