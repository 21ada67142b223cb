// Pieces of the table file held in memory while this handle holds the
// whole-file lock, which keeps every other handle from writing the table:
// a record reached by its number alone (a walk in an index's order, a
// `goTo` to a record read before) is copied from the piece that holds it,
// and a piece not held is read whole (4 KiB, one read). So a walk in any
// order reads each piece of the table once while the pieces fit (64 MiB;
// past that a piece takes the place of the one 64 MiB before or after it).
//
// The pieces stand for the file while it saw no write or cut but this
// handle's writes of records the pieces took (`took`); any other write lets
// them go, and so does the lock going (`release`).
#pragma once

#include <cstdint>
#include <vector>

#include "io/files.h"

namespace tabulo {

class RecordPages {
  public:
    static constexpr std::uint32_t PIECE = 4096;
    static constexpr std::uint32_t MOST_PIECES = 16384;

    // Copies the length bytes at `at` of `file`, whose records end at
    // `end`, to `out`, from the pieces held, reading those that are not:
    // true, or false when the file does not give them all (its end, a
    // failed read); the caller then reads the bytes itself, which tells why.
    // The file's position is left anywhere.
    bool read(files& file, std::uint32_t at, std::uint32_t length, char* out, std::uint64_t end);
    // The pieces held stand for `file` as it stands now (its changes()).
    bool current(const files& file) const { return valid && changes == file.changes(); }
    // This handle wrote the length bytes at `at`, and nothing else, since
    // `current` was last true: the pieces take the bytes and stand for the
    // file as it stands now.
    void took(const files& file, std::uint32_t at, const char* bytes, std::uint32_t length);
    // The lock went: no piece stands for the file. A small table's pieces
    // keep their memory for the next lock; past 1 MiB it is given back.
    void release();

  private:
    struct Slot {
        std::uint32_t piece = 0;
        std::uint32_t size = 0;         // bytes the file gave
        std::uint64_t generation = 0;   // the slot holds a piece of this one
        std::vector<char> bytes;
    };
    Slot* held(std::uint32_t piece);
    std::vector<Slot> slots;  // a power of two of them; piece i at i mod their number
    std::uint64_t generation = 1;
    bool valid = false;
    std::uint64_t changes = 0;
};

}  // namespace tabulo
