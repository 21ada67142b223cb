// A batch of record writes for one open table: new records to append,
// records to write back and memo texts to store, gathered in memory and
// written under one whole-file lock, each run of consecutive records in one
// write and every memo text in one write.
//
// A batch holds whole record images (recordLength() bytes each, the deletion
// mark first), in the table's code page, as `dbf::record()` shows them after
// fieldPut. `commit` writes them: first the write-backs, then the appends
// (the records behind the last counted record in one write, then the count
// and the date of the last update in one write, as appendBlank does). The
// table needs the whole-file lock or no lock at all: without one, `commit`
// takes it and lets it go again. A commit that fails leaves the table as it
// was; should a count that was raised fail to go back, the new records are
// whole and counted. Readers never count a record that is not whole.
//
// Memo texts go behind the memo file's next free block in one write, each
// on its own block boundary as memoPut lays it out; the next free block is
// raised once for all of them; then the records that name them are written
// back with the batch's write-backs (table/memo.cc, docs/memo-format.md). A
// text memoPut would refuse refuses the whole batch before anything is
// written. A failure before the records are written leaves every record
// naming its old text; the new texts' blocks may stay in the memo file,
// named by no record, as memoPut's do. A table of another program's dialect
// stores its texts one at a time through memoPut, after the batch's records.
//
// With an index attached the records go one at a time through appendBlank
// and writeRecord, which keep the indexes; the results are the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class dbf;
struct BatchAccess;

namespace tabulo {

class RecordBatch {
  public:
    explicit RecordBatch(dbf& forTable) : table(forTable) {}

    // A new record: the table's record buffer as it stands, or `image`.
    void append();
    void append(const char* image);
    // Record `record` written back as the record buffer stands (the current
    // record), or as `image`. A record given twice gets its last image.
    void update();
    void update(std::int32_t record, const char* image);
    // `text` (null: the empty text), as memoPut takes it, for memo field
    // `field` of record `record`, a record the table holds: the record is
    // written back with the field naming the text, over its last image of
    // the batch or, without one, over its bytes in the file at commit. A
    // field given twice gets its last text; the earlier is not written.
    void memo(std::int32_t record, int field, const char* text);

    std::size_t appends() const { return appendCount; }
    std::size_t updates() const { return updated.size(); }
    std::size_t memos() const { return texts.size(); }
    void clear();

    // Writes the batch: 1, or 0 with the reason in the table's failure().
    // Either way the batch is empty afterwards. After appends the last new
    // record is current (as after appendBlank); a written-back record that
    // is current shows its new bytes.
    int commit();

  private:
    friend struct ::BatchAccess;
    dbf& table;
    std::string appended;  // the new records' images, one behind the other
    std::size_t appendCount = 0;
    struct Update {
        std::int32_t record;
        std::string image;
    };
    std::vector<Update> updated;
    struct Text {
        std::int32_t record;
        int field;
        std::string text;
    };
    std::vector<Text> texts;
};

}  // namespace tabulo
