// The attached indexes' part in one write of records: what keeps every index
// of a table holding the keys of the table as it stands (docs/index-format.md,
// "Upkeep").
//
// A writer tells the changes before it writes the table (`change`,
// `appended`, `rebuildAll`), which edits the indexes in memory and refuses a
// key that an index has no room for; `begin` marks the indexes in their files
// as being changed; the writer writes the table and, when that succeeded,
// calls `commit`, which writes the indexes and takes the marks away. An
// upkeep that ends without `commit` takes the marks away and changes nothing
// else: the table is as it was, and so are the indexes. A kill between `begin`
// and the end of `commit` leaves a mark, and the next attach builds the index
// anew. Each index is held under its lock from the first change to the end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class dbf;

class IndexFile;

namespace tabulo {
class IndexUpkeep {
  public:
    explicit IndexUpkeep(dbf& table);
    ~IndexUpkeep();
    IndexUpkeep(const IndexUpkeep&) = delete;
    IndexUpkeep& operator=(const IndexUpkeep&) = delete;

    // Record `recNo` goes from the image `before` (null: it is appended) to
    // `after` (deletion mark first). 1; 0 when an index cannot take the key
    // (no room in its block table; its file cannot be locked or read), the
    // reason left in the table.
    int change(std::int32_t recNo, const char* before, const char* after);
    // Records first .. first + count - 1, already written behind the count,
    // are appended: their keys are read from the table file. 1/0 as change.
    int appended(std::int32_t first, std::int32_t count);
    // Every attached index is built anew from the table once it is written
    // (the records change their places). 1/0.
    int rebuildAll();
    // Marks the indexes that change as being changed: 1; 0 (nothing marked)
    // when a mark cannot be written.
    int begin();
    // The table was written: the indexes are written and their marks taken
    // away. An index whose writes fail keeps its mark and is not used.
    void commit();
    // The table was left neither old nor new (a sort left its journal): the
    // marks stay, and the indexes are built anew when next attached.
    void keepMarks();

  private:
    struct Work;
    // The work on `index`, begun (the index locked, its header read again)
    // when first needed; null when the index is not kept up (stale) or, with
    // `failed` set, when it cannot be locked or read.
    Work* workFor(IndexFile* index, bool& failed);
    void giveBack(Work& w, bool written);
    dbf& table;
    std::vector<std::unique_ptr<Work>> work;
    bool begun = false;
    bool ended = false;
};

}  // namespace tabulo
