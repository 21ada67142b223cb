// The journal of a write-back: the old and new bytes of the records a
// write-back (a record written back, deleted or recalled, or a batch's runs
// of records) writes over, kept in a file of the handle's that has no name.
// It is written before the table is; when the table write is cut short and
// the old bytes cannot be put back (a disk that takes no byte more), the file
// gets the name of the table's journal, `<table>.journal`, and whoever comes
// next puts the old bytes back: this handle before its next lock, write or
// close, any handle at its next lock or open (table/sort/journal.h, which
// tells the two kinds of journal apart by their marks). docs/journal.md
// draws the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/files.h"
#include "table/sort/journal.h"

namespace writeback {

// A run of whole records: where it starts in the table file, the bytes the
// file holds there and the bytes written over them (both of one length).
struct Piece {
    std::uint32_t at;
    const char* old;
    const char* now;
    std::uint32_t length;
};

// No record count says that the write-back went through.
inline constexpr std::uint32_t NO_COUNT = 0xFFFFFFFFu;

// One handle's write-back journal.
class Journal {
  public:
    explicit Journal(std::string tablePath);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Before the table is written: the journal of `pieces` (sorted by
    // position, none overlapping) and of the header's date bytes (`oldDate`
    // as the file holds them, `newDate` as the write-back leaves them),
    // for a table of `headerLength` and `recordLength`, written in one
    // write. False when that write failed: the table must not be written.
    // Where no file without a name can be made (a file system without
    // them, a folder that may not be written) nothing is written and the
    // write-back goes on without a journal.
    // A write-back whose last step writes a new record count (a batch with
    // appends) gives it as `doneCount`: a table found with that count went
    // through, and its journal is dropped, not finished.
    bool prepare(std::uint32_t headerLength, std::uint32_t recordLength,
                 const std::vector<Piece>& pieces, const unsigned char* oldDate,
                 const unsigned char* newDate, std::uint32_t doneCount = NO_COUNT);
    // The table write was cut short and its old bytes could not go back:
    // the prepared journal takes the journal's name beside the table and is
    // made durable. False when it could not be (no journal was prepared, or
    // one waits there already): the records stay as the write left them.
    bool leave();
    // For a write-back of several writes (a batch of several runs), which a
    // kill could cut between two: the prepared journal takes its name
    // before the first write, without a sync (a kill loses nothing the
    // kernel was given), so that a kill leaves it for the next lock or open.
    // `drop` removes it once every write is done, or every byte went back.
    // False when it could not be named: the writes go on without it.
    bool hold();
    // True when no journal of this handle's waits under its name any more.
    bool drop();
    // Whether a journal this handle left may wait beside the table.
    bool left() const { return named; }
    // Puts the old bytes and date of the journal this handle left back into
    // `table`, makes them durable and removes the journal; only while the
    // handle has held its lock since the write (no other handle can have
    // finished it). True when no journal of this handle's waits any more.
    bool settle(files& table);
    // Lets go of a journal this handle left, which then waits for the next
    // lock or open of any handle: for when this handle's lock goes, as only
    // a handle that has held its lock since the write can put the bytes back
    // from memory.
    void forget();

  private:
    bool openFile();
    std::string tablePath;
    std::string journalName;
    std::unique_ptr<files> file;
    bool unavailable = false;  // no file without a name can be made here
    bool prepared = false;     // the file holds the journal of the last write-back
    bool named = false;        // ... and has the journal's name
    std::vector<unsigned char> bytes;
    std::uint64_t fileLength = 0;  // the file's length: the longest journal written into it
};

// Whether the first 8 bytes of a journal are a write-back journal's mark.
bool isWriteBackJournal(const unsigned char* mark);

// Finishes the write-back journal open as `j` (its mark checked by the
// caller) into `table`, whose whole-file lock the caller holds: when it is
// complete and fits the table as it lies (its name, header and record
// lengths; pieces inside the counted records, every byte holding the old or
// the new byte), the old bytes and date are written back and made durable
// (finished); a journal that does not fit is left for the caller to remove
// (discarded), the table untouched; failed when a read or write failed.
journal::Recovery finish(files& j, files& table, const std::string& tablePath);

}  // namespace writeback
