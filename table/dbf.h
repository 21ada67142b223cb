// The table class `dbf`: one open table file in the dBase III layout (fixed
// length records behind a header that lists the fields), with its optional
// memo companion file. This header is the library's chief interface: header
// and field lookup, the record cursor, locks, field values and the sort.
//
// The file format is described in docs/table-format.md; its constants live in
// table/format.h.
//
// Results follow the library's conventions: 1 (non-zero) for success, 0 for
// failure, -1 for a failed search. Nothing here throws, prints or waits: a
// lock that another handle holds makes the request fail at once. A failing
// call leaves its reason in the object: `failure()` (table/failure.h,
// docs/errors.md).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tabulo/io/files.h>
#include <tabulo/list/list.h>
#include <tabulo/table/failure.h>
#include <tabulo/table/index/index.h>
#include <tabulo/table/dialect/layout.h>
#include <tabulo/table/format.h>
#include <tabulo/util/weights.h>

// Name, type letter, length and decimals of one field, as `fieldInfo` reports
// them. Each table object keeps one per field, which the next `fieldInfo` of
// that field on that object overwrites.
struct FieldInfo {
    char name[11];
    char type;
    std::int16_t length;
    std::uint8_t decimals;
};

// One field of a table to be created: name, type letter, length and
// decimals, followed by data of the application's own that the library
// neither reads nor writes.
struct FieldSpec {
    char name[11];                       // zero-terminated, at most 10 characters
    char type;                           // C, N, D, L or M
    std::uint16_t length;                // bytes in the record
    std::uint8_t decimals;               // N fields only
    unsigned char applicationData[96];   // the application's own
};

// The application's description of one index of a numbered table.
struct IndexDefinition {
    char directoryKey[16];    // registry name of the index file's directory
    char fileName[16];        // the file's name in that directory
    char keyExpression[128];  // field names joined by '+'; at most 63 characters
    std::int32_t blockSlots;  // block-table entries, at most 1024
};

// The application's description of a numbered table.
struct TableDefinition {
    char directoryKey[16];             // registry name of the table's directory
    char fileName[16];                 // the table file's name in it
    char name[16];                     // the table's name, kept as definitionName
    std::int32_t indexCount;           // entries of `indexes`
    const IndexDefinition* indexes;    // the table's indexes
    const FieldSpec* fields;           // for creation; ends with type 0
    const void* applicationData;       // the application's own; not read
    const std::int32_t* keyFields;     // physical sort order, ended by -1
};

// The application supplies its table definitions through a function that
// yields the definition of a table number, or null for a number it does not
// know. Until one is set (and after setting null) no number names a table,
// as in the command-line tool. `tableDefinition` asks the function set.
namespace tabulo {
using TableDefinitionHook = const TableDefinition* (*)(std::int32_t tableNumber);
void setTableDefinitionHook(TableDefinitionHook hook);
}  // namespace tabulo
const TableDefinition* tableDefinition(std::int32_t tableNumber);

// A file beside a table that refers to the table's records by their
// position, so that an in-place sort would leave it pointing at the wrong
// records.
namespace tabulo {
struct PositionalCompanion {
    std::string path;    // the companion's name as found
    const char* reason;  // what it is and why the order matters to it
};
}  // namespace tabulo

class dbf;
namespace writeback {
class Journal;
}
namespace tabulo {
class RecordPages;
}
// Judges the record in the table's record buffer: non-zero accepts it.
using FilterHook = int (*)(dbf& table);

class dbf {
  public:
    // Names the table file `path` and its memo file: the same path with its
    // last character replaced by 'T' in the case of the table's extension
    // ("t.dbf" gives "t.dbt", "T.DBF" "T.DBT"). Opens nothing; `open`
    // and `create` take a memo file that stands under another spelling of
    // that name (table/memoname.h).
    explicit dbf(const char* path);
    // A numbered table (table/index/numbered.cc): the path is the directory that
    // the registry holds under the definition's directory key, '/' unless
    // that directory is empty or ends in '/' or '\\', and the file name. A
    // number without a definition, or a path over 127 characters, gives an
    // object with an empty path that opens nothing.
    explicit dbf(std::int32_t number);
    ~dbf();
    dbf(const dbf&) = delete;
    dbf& operator=(const dbf&) = delete;

    // Opens the table for shared reading and writing and reads its header and
    // field descriptors. 1 on success (also when already open), 0 when the file
    // cannot be opened or is not a table this library can use safely; a refused
    // table is left byte-identical and no handle stays open.
    int open();
    // Closes both files and releases the buffers; harmless twice. 1, or 0
    // when an appended record that waited for its write-back could not be
    // written (the table then as before that append).
    // The object forgets its path: it does not open again (open gives 0);
    // a new object opens the table again.
    int close();

    // Field lookup. Field numbers count from 0.
    int fieldIndex(const char* name) const;
    FieldInfo* fieldInfo(int field) const;
    int fieldOffset(int field) const;
    char fieldType(int field) const;
    std::int16_t fieldCount() const { return numFields; }
    std::int16_t recordLength() const;
    const char* fileName() const { return tablePath.c_str(); }
    // Deletes the named file (not the table). 1/0.
    int deleteFile(const char* name);

    // The record cursor. Moves are seeks and reads of one record; the record
    // count is re-read from the file where it matters, so records that another
    // process appends become reachable. A move that cannot read the record it
    // goes to leaves the cursor where it was (record number, bytes and
    // position) and tells why: `eof` (or `bof`) for the end of the table,
    // `stoppedAtLock` for a record that another handle holds locked. Nothing
    // waits for a lock.
    int readRecord(int d);
    int skip(int n = 1);
    int goTop();
    int goBottom();
    int goTo(std::int32_t n);
    int eof() const { return atEof; }
    int bof() const { return atBof; }
    // 1 when the last move stopped at a record that another handle holds
    // locked (the end flag is then left as it was); 0 after any other move.
    int stoppedAtLock() const { return stoppedByLock; }
    std::int32_t recNo() const { return currentRecNo; }
    // The record count, re-read from the file header.
    std::int32_t recCount();
    // Writes a new record count into the header; needs the whole-file lock.
    int setRecCount(std::int32_t n);
    int isDeleted() const;
    void setFilterHook(FilterHook fn);

    // Locks: at most one at a time, the current record or the whole file.
    // A request fails at once when any byte is locked through another handle.
    int lockRecord();
    int lockFile();
    int unlockFile();

    // Field values. `fieldGet` returns the field's bytes in the object's
    // buffer that its next fieldGet overwrites, converted to the ANSI code
    // page when `oemConvert` is set. `fieldPut` stores a caller's text in the
    // field's stored form in the record buffer (not in the file), converted
    // to OEM when `oemConvert` is set; the caller's text is left as it was.
    char* fieldGet(int field);
    int fieldPut(int field, char* text);
    // The number formatting step of `fieldPut`: the number the text denotes,
    // right-aligned in the field's length and rounded from its decimal digits
    // to the field's decimals (docs/table.md). 1 with the stored form in
    // `out`; 0 with the empty text when the value does not fit the field.
    // `out` must hold FIELD_SCRATCH_SIZE bytes. A `text` longer than 25
    // characters is cut (after it was read).
    int numberToField(int field, char* text, char* out);
    static void dateDigits(const char* text, char* out);
    // The current record's field bytes as one text (converted in the record
    // buffer itself when `oemConvert` is set).
    char* recordText();
    // Takes a whole record image, deletion mark first; `text` must hold at
    // least recordLength() + 1 bytes.
    int setRecordImage(char* text);

    // Appending and writing back (table/append.cc). `appendBlank` needs the
    // whole-file lock; it re-reads the record count, adds a record of spaces
    // behind the last one and makes it current. `appendValues` appends a
    // record and stores up to eight texts into fields 0 to 7 (null or empty:
    // left blank) in the record buffer; the caller writes it with
    // `writeRecord`. `writeRecord` writes the record buffer over the current
    // record and needs the whole-file lock or the lock on exactly that
    // record. `deleteRecord` and `recallRecord` set and clear the deletion
    // mark and write the record. All 1/0; a failure leaves the file as it was.
    int appendBlank();
    int appendValues(const char* v0 = nullptr, const char* v1 = nullptr,
                     const char* v2 = nullptr, const char* v3 = nullptr,
                     const char* v4 = nullptr, const char* v5 = nullptr,
                     const char* v6 = nullptr, const char* v7 = nullptr);
    int writeRecord();
    int deleteRecord();
    int recallRecord();
    // Batches (table/batch.h): `appendRecords` appends `count` record images
    // of recordLength() bytes each (deletion mark first, in the table's code
    // page) in one write, then the count; `writeRecords` writes image i over
    // record numbers[i], each run of consecutive records in one write. Both
    // need the whole-file lock or no lock (then they take it for the call).
    // 1/0; a failure leaves the file as it was. After appends the last new
    // record is current.
    int appendRecords(const char* images, int count);
    int writeRecords(const std::int32_t* numbers, const char* images, int count);

    // Writes a new, empty table with these fields under this object's path,
    // and an empty memo file beside it when a field has type M
    // (table/create.cc). The object must not be open; open it afterwards.
    // 1 when both files are in place; 0 for specifications that would not
    // make a usable table (docs/table.md) or when a file cannot be written,
    // and then the files of that name are as they were.
    int create(const FieldSpec* specs, int count);

    // Memo texts (table/memo.cc, layout in docs/memo-format.md). `memoGet`
    // takes a memo field's text as fieldGet returns it and gives the memo
    // text in the table's memo buffer (valid until the next memoGet), empty
    // when there is none. `memoPut` stores `text` for field `field` of the
    // current record, always in new blocks, and writes the record: 1 on
    // success, 0 when refused (a text holding 0x1A included) or a write
    // failed, -1 when the memo file cannot be positioned. `hasMemo`: 1 when a
    // field has type M.
    char* memoGet(const char* fieldText);
    int memoPut(int field, const char* text);
    int hasMemo() const;

    // Index files (table/index/index.cc; layout and walk in docs/index-format.md).
    // `buildIndex` writes the index file that `index.header` describes
    // (indexPath, keyExpression, keySize, blockSlots) from every record of
    // the open table: 1, or 0 when the description is refused, the file
    // would reach 4 GiB, or it cannot be written; a
    // failed build leaves no file behind and an existing one as it was.
    // `attachIndex` opens an existing index file and takes the index over:
    // 1, or 0 (the index is dropped) when the file is missing, too short or
    // damaged. The first index attached becomes the current one, which
    // orders skip, goTop and goBottom and which seekKey searches.
    int buildIndex(IndexFile& index);
    int attachIndex(std::unique_ptr<IndexFile> index);
    // Null: record-number order. 0 when the index is not attached here.
    int setCurrentIndex(IndexFile* index);
    // Closes an attached index: 1, or 0 when it is not attached here. Closing
    // the current one returns the table to record-number order.
    int closeIndex(IndexFile* index);
    // The record number stored with `key` (given at the full key length) in
    // the current index, or -1; the cursor does not move, the found entry
    // becomes the index's current entry. Without a current index: goTop in
    // record-number order and the record number reached.
    int seekKey(const char* key);
    // The record number of the first entry (with `last` set, the last) of
    // the current index whose key begins with `prefix` in the index's key
    // order ("Kovács" finds "Kovács Éva"), or -1; as seekKey otherwise.
    int seekPrefix(const char* prefix, int last = 0);
    // Moves n visible records in key order (back for n < 0); at an end the
    // end flag is set and the cursor stays on the last record reached.
    void indexSkip(int n);
    IndexFile* currentIndexFile() const { return currentIndex; }
    List& indexList() { return indexes; }
    // Index blocks read from files so far, for measurements.
    std::uint64_t indexBlockReads() const { return blockReads; }

    // Numbered tables and searches (table/index/numbered.cc). `openWithIndexes`
    // creates the table from its definition when the file is missing, opens
    // it, builds each index file that is missing and attaches every index:
    // 1, or 0 when the table cannot be created or opened, the definition is
    // missing, or an index is refused, cannot be built or attached (then the
    // indexes attached by this call are closed again; the table stays open).
    int openWithIndexes();
    // Closes the table and its indexes. Always 1.
    int closeWithIndexes();
    // The sum of the lengths of the named fields ('+' or a blank between
    // names; names that are no field add 0).
    int indexKeyLength(const char* expression);
    void setKeyFields(const std::int32_t* fields) { keyFields = fields; }
    // Binary search by record number in a table kept physically sorted by
    // `keyFields`: the record number where the key was met, the cursor on the
    // first record of the run of equal keys; 0 when not found, when the table
    // has no key fields, or for a key of 256 characters or more. The keys
    // compare as the sort in the order SET_HUN_CMP names ordered them; with
    // `prefix` set a record's key need only begin with `key`.
    std::int32_t locate(const char* key, int prefix);
    // From the current record forward, the first whose field `name` holds
    // exactly `value`: 1 with the cursor on it, else 0 (at eof). Numeric
    // fields and unknown names give 0 without moving.
    int locateValue(const char* name, const char* value);
    const char* tableName() const { return definitionName; }
    std::int32_t number() const { return tableNumber; }

    // Sorts all records by `key` (field names joined by '+'). With a null
    // target the table file itself is rewritten behind its unchanged header;
    // otherwise `target` receives the header and the sorted records and the
    // table stays as it is. 1/0; a refused or failed sort leaves the table
    // file byte-identical.
    int sort(const char* key, const char* target = nullptr);
    // The files beside the table that refer to its records by position: the
    // production index (.mdx, when header byte 28 says it goes with the
    // table) and a shapefile's .shp and .shx, each extension in either case.
    // An in-place sort refuses the table while there are any, unless
    // `sortPastCompanions` is non-zero; the companions are then left as they
    // are.
    std::vector<tabulo::PositionalCompanion> positionalCompanions() const;
    std::int32_t sortPastCompanions = 0;
    // Called, when set, on the sorting thread as the sort goes: the phase in
    // words and how far it is, 0 to 100 (it may be called often; it must
    // not use this table).
    std::function<void(const char* phase, int percent)> sortProgress;
    // 1 when the last in-place sort failed with the table part-rewritten and
    // could not put the original records back either: its journal stays
    // beside the table, and the next `open` writes the sorted records.
    int sortLeftJournal() const { return rewriteUnfinished; }
    // 1 when the last sort was refused because a key held a character above
    // 127 in a code page that this library cannot weigh (codePageRefusal).
    int sortMetCodePage() const { return codePageStop; }

    // Export (table/copy/export.cc). Both walk the table with the cursor, so
    // records that SET_DELETED or the filter hook hide are left out; both
    // hold the whole-file lock while they read and leave the table on the
    // record that was current, with `oemConvert` as it was.
    // `exportText` writes one line per record: the record's bytes behind the
    // deletion mark as stored (no code-page conversion), then CR LF.
    // `exportHtml` writes an HTML page in ISO-8859-2 with a table of the
    // field names and the values of the records not marked deleted; every
    // inserted text (title, file name, names, values) is escaped.
    // The file is written under a new name beside `fileName` and replaces
    // any file of that name only when it is complete. 1 when it was written;
    // 0 when the table cannot be locked or the file cannot be written to the
    // end, and then a file of that name is left as it was.
    int exportText(const char* fileName);
    int exportHtml(const char* fileName, const char* title);

    // Copies (table/copy/copy.cc, table/appendfrom.cc; docs/copy.md).
    // `createStructureCopy` creates an empty table with this table's fields
    // under the table's file name with a number before its extension
    // ("cust.dbf" with 5 fields: "cust5.dbf", memo file "cust5.dbt"): the
    // field count, or the first number above it for which nothing stands
    // under that name nor its memo file name (when the table has memo
    // fields) in any letter case.
    // The name is written into `nameBuffer`, which holds `bufferSize` bytes;
    // 0 when it does not fit or `create` fails. `copyStructure` does the same
    // under the whole-file lock. `packCopy` also fills the copy with the
    // records not marked deleted, memo texts included, and leaves the table
    // on the record that was current; a copy that cannot be filled is
    // removed. 1/0.
    int createStructureCopy(char* nameBuffer, std::size_t bufferSize);
    int copyStructure(char* nameBuffer, std::size_t bufferSize);
    int packCopy(char* nameBuffer, std::size_t bufferSize);
    // Appends every record of the table `sourceName` (fields matched by
    // name, letter case aside) or, when that is not a table, every line of
    // the fixed-width text file. 1 when the source was read to its end and
    // every record added; 0 when this table or the source cannot be locked,
    // the source cannot be read, or an append fails, and then this table is
    // as it was. From a table the cursor stays on the last record added;
    // from a text file it returns to the record that was current.
    int appendFrom(const char* sourceName);

    // Why the last failing call of this object failed: a code, and a message
    // naming the file and the field and record where known. A successful
    // call may leave an older reason standing; another object's calls never
    // change it.
    using Failure = tabulo::Failure;
    const Failure& failure() const { return lastFailure; }

    // Read access to the state, for callers and tests.
    int isOpen() const { return opened; }
    int isFileLocked() const { return fileLocked; }
    std::uint32_t lockedOffset() const { return lockOffset; }
    std::uint32_t lockedLength() const { return lockLength; }
    std::int32_t headerLength() const;
    const char* record() const { return recordBuffer.data(); }
    const char* memoFileName() const { return memoPath.c_str(); }

    // Non-zero: texts are converted between the OEM code page of the file and
    // the ANSI code page of callers. Only a table in code page 852 is
    // converted: one marked as Windows-1250 holds the callers' code page
    // already, and one marked with another code page is read byte for byte.
    std::int32_t oemConvert = 1;
    // The table's code page mark (header byte 29; docs/table-format.md), and
    // why its text cannot be converted or weighed: null for a table in code
    // page 852 (marked so or unmarked) or Windows-1250. A table with any
    // other mark is read byte for byte; what would have to convert or weigh
    // one of its characters above 127 is refused (a sort in a weighted order
    // of such keys, an HTML export of such values, storing such a caller's
    // text while `oemConvert` is set, an append-from between such a table
    // and one in another code page). Plain ASCII goes through.
    unsigned char codePageMark() const { return header.codePageMark(); }
    const char* codePageRefusal() const;

  private:
    friend struct SortAccess;
    friend class tabulo::IndexUpkeep;
    friend struct EngineAccess;
    friend struct BatchAccess;

    // Record the running call's reason and return 0 (table/failure.cc):
    // `fail` for the table file, `failOn` for another; `failSystem` takes
    // the code from the file layer's error of the step that just failed
    // (`making`: the step made or renamed a file in the folder);
    // `failLocked` for a lock that another handle holds.
    int fail(tabulo::Code code, const std::string& what, int field = -1, std::int32_t record = 0);
    int failOn(const std::string& file, tabulo::Code code, const std::string& what, int field = -1,
               std::int32_t record = 0);
    int failSystem(const std::string& file, const std::string& what, bool making = false);
    int failLocked(tabulo::LockedPart part);
    // For a call whose steps run deep: the reason of a failed `result` (0
    // or below) is the file layer's error, unless a step recorded one since
    // the call cleared it. Returns `result`.
    int explained(int result, const std::string& file, const std::string& what,
                  bool making = false);
    // createFiles' work once the field specifications are accepted.
    int writeTable(const FieldSpec* specs, int count, bool withMemo, bool unfinished);
    int copyNameRefused(const std::string& name, std::size_t bufferSize);

    // Why a read of a record got no bytes.
    enum class ReadStop { none, end, lock, error };

    bool hidden();
    // The position behind record `recNo` (the header length for 0), or
    // INVALID_POSITION when it lies at 4 GiB - 1 or beyond.
    std::uint32_t recordPosition(std::int64_t recNo) const;
    void clearRecord();
    // Reads record n into the record buffer: 1 when it got bytes; 0 with the
    // buffer and the position as they were, and `stop` saying why.
    int readRecordAt(std::int64_t n, ReadStop& stop);
    // The raw move to record t by the rules of readRecord; `from` is the
    // record number the move counts from (re-reading record 1 sets atBof).
    int moveTo(std::int64_t t, std::int32_t from);
    // Moves to record `target` (as moveTo from `from`), then forward to a
    // visible record. Always 1.
    int settle(std::int64_t target, std::int32_t from);
    std::int16_t storedLength(int field) const;
    void releaseFiles();
    void restoreCursor();
    // With `known`, the memo file's header and size are those memoPut kept.
    int memoPutLocked(int field, std::string& bytes, bool known);
    // Whether `bytes` can be stored as the text of memo field `field`
    // (record `record`, named in the reason): 1; 0 with the reason, for a
    // field that is no memo field, a text longer than a memo text may be,
    // one holding the end byte 0x1A (where `endByteEnds`: the library's own
    // memo file) and one the code page refuses.
    int memoTextStorable(int field, const std::string& bytes, std::int32_t record, bool endByteEnds);
    // A batch's memo texts in the library's own memo file (table/memobatch.h).
    struct MemoBatch;
    // Whether writeRecord may write: the position stands behind the current
    // record and the whole-file lock or the lock on exactly it is held.
    bool recordWritable();
    // Takes a lock of lockRecord (`forRecord`) or lockFile, after finishing
    // a sort's journal that waits beside the table (table/lock.cc). 1/0.
    int takeLock(std::uint32_t offset, std::uint32_t length, bool forRecord);
    // `create`, with both new files marked unfinished when `unfinished` (a
    // packing copy fills them before they take their final names).
    int createFiles(const FieldSpec* specs, int count, bool unfinished);
    // Whether `fileName` reaches neither the table file, its memo file nor an
    // index file attached here, under whatever name (table/copy/export.cc):
    // the test of an export's target and of an append-from source.
    bool namesAnotherFile(const char* fileName) const;
    // Reads record n as the current record: 1; 0 leaves the cursor (number,
    // bytes, position) as it was.
    int readAt(std::int32_t n);
    void recordKey(const char* record, const std::vector<int>& fields, int keySize, bool converted,
                   char* out) const;
    static bool writeWhole(const char* path, const std::vector<unsigned char>& image);
    int loadIndexHeader(IndexFile& index);
    int buildImage(IndexHeader& h, const std::vector<int>& fields, std::vector<unsigned char>& image);
    int loadIndexBlock(IndexFile& index, std::int32_t n);
    int indexMove(int dir, bool fromOutside);
    int indexEnd(int dir);
    void indexPositionOn(std::int32_t n);
    int indexFresh(std::optional<tabulo::IndexLock>& held);
    bool indexHeldOnly(const std::function<void()>& run);
    int indexUsable(IndexFile& index);
    int indexSeek(const char* key, bool prefix, bool last);
    int indexSearch(IndexFile& index, const char* key, bool prefix, bool last);
    std::vector<int> keyFieldNumbers(const char* expression) const;
    // The stored widths of those fields (0 for a name that is no field).
    std::vector<int> keyFieldWidths(const char* expression) const;
    // Calls `take` with the number, key (as recordKey makes it) and deletion
    // mark of every record in physical order (table/index/index.cc): 1, or 0
    // when a read fails or `take` returns false.
    int eachRecordKey(const std::vector<int>& fields, int keySize, bool converted,
                      const std::function<bool(std::int32_t, const char*, bool)>& take);
    // Whether an index holds the keys of the table as it stands: 1, 0 with
    // the reason in `why`, -1 when it cannot be told.
    // `entriesToo`: a stamped file's entries are weighed as well.
    int indexAgrees(IndexFile& index, std::string& why, bool entriesToo = false);
    friend int tabulo::checkIndexesBeside(const char* tablePath, std::string& why);
    void closeIndexes();
    struct AppendMark;
    int markForAppend(AppendMark& mark);
    void takeBackAppend(const AppendMark& mark);
    int appendFromTable(dbf& source, AppendMark& mark);
    int appendFromText(const char* sourceName, AppendMark& mark);
    int addAppended(AppendMark& mark);
    int placeAppendedText(AppendMark& mark, int field, const std::string& text);
    int finishAppend(AppendMark& mark);
    int fillPackCopy(dbf& copy);
    // Memo texts read through a window of the memo file (table/copy/copy.cc).
    struct MemoWindow {
        std::vector<char> bytes;
        std::uint32_t start = 0;
        bool ends = false;  // the window reaches the end of the file
    };
    // The memo text that `fieldText` (a memo field's value) names, as
    // memoGet gives it, read through `window`: 1; 0 when the memo file
    // cannot be read or the field names a block it does not hold (at or
    // behind its end, at 2 GiB or beyond, or no memo file), where memoGet
    // would give the empty text.
    int readMemoText(const char* fieldText, std::string& text, MemoWindow& window);
    // Calls `visit` for every record the cursor would show, each standing as
    // the current record, under the whole-file lock (table/scan.cc). 1 when
    // every record was read and every visit returned 1; otherwise 0. The
    // cursor is left anywhere: the caller puts it back.
    int scanRecords(const std::function<int()>& visit);

    std::int32_t opened = 0;
    std::int32_t rewriteUnfinished = 0;
    // The dialect of the table's format (table/dialect/dialect.h), and its
    // memo file's block length. A table of another dialect than the
    // library's own is written as that dialect stores it (table/dialect/),
    // unless dialectWritable refuses the write (1/0).
    tabulo::dialect::Layout layout;
    std::uint32_t memoBlockLength = tabulo::format::MEMO_BLOCK;
    int dialectWritable(bool appending);
    int memoPutDialect(int field, const char* text);
    std::int32_t codePageStop = 0;
    // The code page mark that `create` writes; a copy takes its table's.
    unsigned char createMark = tabulo::format::MARK_852;
    std::unique_ptr<files> tableFile;
    std::unique_ptr<files> memoFile;
    TableHeader header;
    std::int16_t numFields = 0;
    std::int32_t currentRecNo = 0;
    unsigned char memoHeader[17] = {};
    // memoPut under the whole-file lock keeps block 0 of the memo file
    // locked from one text to the next until the lock goes, and with it the
    // memo file's header (memoHeader) and size (memoKeptSize) as its last
    // text left them: no other writer of the memo file gets past block 0's
    // lock meanwhile. The header and size are good while the memo file saw
    // no other write or cut through this handle (memoKeptChanges); the lock
    // is held until letMemoGo, which every other writer of the memo file
    // through this handle calls before it locks block 0 itself.
    bool memoKept = false;
    std::uint32_t memoKeptSize = 0;
    std::uint64_t memoKeptChanges = 0;
    void letMemoGo();
    std::vector<FieldDescriptor> descriptors;
    std::vector<char> recordBuffer;
    // Where a record is read before it replaces the current one.
    std::vector<char> readBuffer;
    std::vector<std::int32_t> fieldOffsets;
    std::vector<char> blankRecord;
    std::int32_t atEof = 1;
    std::int32_t atBof = 1;
    std::int32_t stoppedByLock = 0;
    std::int32_t fileLocked = 0;
    // The header's date and record count are the file's and stay so: this
    // handle read or wrote them under its whole-file lock, which keeps every
    // other handle from appending. Set by an append, dropped when the lock
    // is taken or let go and after any failure that may leave them unsure.
    bool countHeld = false;
    // The file's size as this handle's appends left it, while countHeld.
    std::uint32_t heldSize = 0;
    // An appended record that waits in memory (table/append.cc): its number
    // (0: none), where it goes, the file's size and the bytes it covers
    // there, and the date and count the file holds. It reaches the file
    // with its values at its writeRecord, or blank before anything else
    // reads or writes the table (writeStaged): 1; 0 when it could not be
    // written, the append taken back.
    std::int32_t stagedRecord = 0;
    std::uint32_t stagedSize = 0;
    std::string stagedCovered;
    unsigned char stagedFileBytes[7] = {};
    int writeStaged(bool withValues = false);
    // The table file's changes() when the whole-file lock was taken, whose
    // size lockLength then tells: while nothing was written since, it is the
    // size still.
    std::uint64_t lockedChanges = 0;
    // Counts the whole-file locks this handle took: the number of the one
    // held, while fileLocked. An index whose header and block table were
    // read or written under it (IndexFile::readUnderLock) is as its file
    // holds it until the lock goes: no other handle changes an index while
    // no other handle may write the table.
    std::uint64_t lockNumber = 0;
    // Records read ahead for a walk while this handle holds the whole-file
    // lock, which keeps every other handle from writing them: records
    // walkFirst to walkFirst + walkRecords - 1, good while the table
    // file saw no write or cut since (walkChanges) and the lock is held
    // (table/cursor.cc).
    std::vector<char> walkWindow;
    std::int64_t walkFirst = 0;
    std::int64_t walkRecords = 0;
    std::uint64_t walkChanges = 0;
    // Pieces of the table file held for records reached by their number
    // while this handle holds the whole-file lock (table/pages.h); made at
    // the first such read, let go with the lock.
    std::unique_ptr<tabulo::RecordPages> recordPages;
    std::uint32_t lockOffset = 0;
    std::uint32_t lockLength = 0;
    // The journal of this handle's write-backs (table/writeback.h), made at
    // the first; `settleTorn` puts back a write-back that was cut short and
    // left its journal, before this handle goes on: true when none waits.
    std::unique_ptr<writeback::Journal> writeBackJournal;
    writeback::Journal& writeJournal();
    bool settleTorn();
    void releaseTorn();
    std::string tablePath;
    std::string memoPath;
    std::vector<char> memoBuffer;
    // What fieldGet and fieldInfo return (one FieldInfo per field).
    std::vector<char> valueBuffer;
    mutable std::vector<FieldInfo> fieldInfos;
    mutable FieldInfo noFieldInfo{};
    FilterHook filterHook;
    char definitionName[16] = {};
    std::int32_t tableNumber = -1;
    const std::int32_t* keyFields = nullptr;
    List indexes;
    IndexFile* currentIndex = nullptr;
    std::vector<std::unique_ptr<IndexFile>> indexStore;
    std::uint64_t blockReads = 0;
    Failure lastFailure;
};

// The sort's comparators and key table. The comparators order two record
// images of `sortTable` by the fields of `sortKeyFields` (ended by -1); they
// are valid while a sort runs (or after `sortKeyFields` and `sortTable` were
// set by hand).
namespace tabulo {
inline constexpr int SORT_KEY_MAX_FIELDS = 63;
// The size of fieldGet's buffer and of numberToField's `out`.
inline constexpr std::size_t FIELD_VALUE_SIZE = 256;
inline constexpr std::size_t FIELD_SCRATCH_SIZE = 257;
}  // namespace tabulo
extern std::int32_t sortKeyFields[tabulo::SORT_KEY_MAX_FIELDS + 1];
extern dbf* sortTable;
int plainKeyCompare(const void* a, const void* b);

// Checks, without changing anything, whether the table file at `path` is
// consistent: the header against the file's length, the field descriptors
// against the record length, every record's deletion mark, the bytes behind
// the last record, every memo field's block number against the memo file
// (docs/table.md), and that no sort journal waits beside it. 1 when it is;
// 0 otherwise, with the first fault found described in `problem` when given.
namespace tabulo {
int checkTable(const char* path, std::string* problem = nullptr);
// The same, giving the reason of a 0 in `failure`: notFound, permission or
// isDirectory when the file cannot be read, damaged (with the check that
// failed in `detail`) otherwise.
int checkTable(const char* path, tabulo::Failure& failure);
}  // namespace tabulo
int weightedKeyCompare(const void* a, const void* b);

#ifdef TABULO_INTERNAL_NAMES
using tabulo::TableDefinitionHook;
using tabulo::setTableDefinitionHook;
using tabulo::PositionalCompanion;
using tabulo::SORT_KEY_MAX_FIELDS;
using tabulo::FIELD_VALUE_SIZE;
using tabulo::FIELD_SCRATCH_SIZE;
using tabulo::checkTable;
#endif
