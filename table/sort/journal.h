// The sort's journal: the sorted record area of a table, kept in a file beside
// the table (its name with ".journal" added) while the table is rewritten in
// place, so that a rewrite cut short by a crash, a kill or a lasting write
// error is finished by the next `open`. docs/journal.md draws the file and
// gives the protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/files.h"

namespace journal {

// The journal's name for the table at `tablePath`.
std::string nameFor(const std::string& tablePath);

// What every journal (the sort's, a write-back's: table/writeback.h) ends
// with: this mark, the CRC-32 of every byte before it and four zero bytes.
inline constexpr char END_MARK[8] = {'C', 'O', 'M', 'P', 'L', 'E', 'T', 'E'};
inline constexpr std::size_t TRAILER_SIZE = 16;
// The longest table name a journal records.
inline constexpr std::size_t NAME_MAX_LENGTH = 4096;
// The table's name as a journal records it: the last component of its path.
std::string lastComponent(const std::string& path);

// What `recover` did.
enum class Recovery {
    none,       // no journal beside the table
    discarded,  // an incomplete journal, or one made for another table, was removed
    finished,   // a complete journal was written into the table and removed
    failed,     // a journal lies there that could not be finished now (the table is
                // locked elsewhere, or a read or write failed): do not use the table
};

// Whether a journal lies beside the table at `tablePath`: one look at its
// name (a stat), cheap enough for every lock that leads to a write.
bool waiting(const std::string& tablePath);

// For a path that replaces the table at `tablePath` without opening it (a
// create over it): finishes or drops a journal that waits beside the table,
// so that a replacement that fails leaves the table whole. True when no
// journal is left to finish; false when it could not be settled now (the
// table is locked elsewhere, a read or write failed): the journal stays for
// the next try, and the table must not be replaced.
bool settleBefore(const std::string& tablePath);

// Looks for the journal of the table open as `table` (read and write) and
// finishes or discards it, under the table's whole-file lock. The table's
// position is left at 0.
Recovery recover(files& table, const std::string& tablePath);

// The checksums of the 512-byte sectors of a table file that a record area
// touches, taken over the area's bytes as they come, in pieces of any size.
class SectorSums {
  public:
    // The area starts at `offset` in the table file.
    explicit SectorSums(std::uint64_t offset) : position(offset) {}
    void add(const unsigned char* data, std::size_t length);
    // The checksums, the last (partly filled) sector's included.
    std::vector<std::uint32_t> finish();

  private:
    std::uint64_t position;
    std::uint32_t sum = 0;
    bool open = false;  // bytes of the current sector were added
    std::vector<std::uint32_t> sums;
};

// For a file written from front to back, and then flushed: every 16 MiB
// written, the disk is asked to start writing them, so that the flush finds
// little left to wait for.
class WriteBehind {
  public:
    // The writing starts at `position` of `file`.
    WriteBehind(files& written, std::uint64_t position)
        : file(written), started(position), at(position) {}
    void wrote(std::size_t length);

  private:
    files& file;
    std::uint64_t started;  // the disk was asked for the bytes before this
    std::uint64_t at;
};

// Writes a journal for the in-place rewrite of a table's record area.
class Writer {
  public:
    explicit Writer(const std::string& tablePath);
    // Removes the journal unless it was sealed and kept.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Creates the journal and writes its head: the table's size and
    // modification time, the `headLength` header bytes, the name, and a
    // checksum of every 512-byte sector of the original record area `area`.
    bool begin(files& table, const unsigned char* head, std::size_t headLength,
               const unsigned char* area, std::size_t areaLength);
    // The same with the sector checksums taken beforehand (SectorSums).
    bool begin(files& table, const unsigned char* head, std::size_t headLength,
               const std::vector<std::uint32_t>& sectorSums, std::size_t areaLength);
    // The next bytes of the sorted record area.
    bool append(const unsigned char* data, std::size_t length);
    // Ends the journal with its checksum and makes it durable (the file and
    // its folder entry). Only a sealed journal is ever finished by `recover`.
    bool seal();
    // Writes the sealed journal's record area into `table` at the table's
    // position (the record area's start), without a flush. 1/0.
    bool writeInto(files& table);
    // Removes the journal once the table holds what it says. 1/0.
    bool remove();
    // Leaves a sealed journal for the next `open` to finish.
    void keep() { kept = true; }

  private:
    std::string name;
    std::string tableName;
    files file;
    std::uint32_t sum = 0;
    std::uint64_t written = 0;
    std::uint64_t expectedEnd = 0;
    std::uint64_t areaStart = 0;  // where the record area starts in the journal
    std::unique_ptr<WriteBehind> behind;
    bool created = false;
    bool kept = false;
};

}  // namespace journal
