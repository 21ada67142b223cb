// What the fuzzers share: the small table that the index fuzzer keeps beside
// the index bytes it is given, and the keys of its records (the seeds of its
// corpus are built over the same table); a scratch folder of the process's
// own; whole-file reads and writes. Header-only, for the fuzzers and the seed
// maker.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "table/dbf.h"

namespace fuzztable {

// A folder of this process's own under `base` (/tmp unless given), named
// for the fuzzer, for the files an iteration writes. The process removes it,
// with anything left in it, when it ends normally; an iteration removes its
// own files.
inline std::string scratchFolder(const char* fuzzer, const char* base = "/tmp") {
    static std::string folder;
    if (folder.empty()) {
        folder = std::string(base) + "/tabulo-fuzz-" + fuzzer + "-" + std::to_string(::getpid());
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        std::atexit([] {
            std::error_code e;
            std::filesystem::remove_all(folder, e);
        });
    }
    return folder;
}

// /dev/shm where it can be written, else /tmp: a memory-backed folder for
// targets whose operations sync their files, where syncs cost nothing.
inline const char* memoryBase() {
    return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

inline bool writeFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

inline bool writeFile(const std::string& path, const std::string& bytes) {
    return writeFile(path, bytes.data(), bytes.size());
}

// The description of one field, for dbf::create.
inline FieldSpec fieldSpec(const char* name, char type, std::uint16_t length,
                           std::uint8_t decimals = 0) {
    FieldSpec s{};
    std::snprintf(s.name, sizeof s.name, "%s", name);
    s.type = type;
    s.length = length;
    s.decimals = decimals;
    return s;
}

// The whole file, or the empty text when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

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
