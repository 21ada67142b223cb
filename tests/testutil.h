// Shared test helpers: a scratch directory per test and a writer of table
// files in the on-disk layout, so tests build exactly the bytes they need.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/platform.h"
#include "table/dbf.h"
#include "tests/field_description.h"

namespace testutil {

// The tool, sorting the table at `path` by its field K in a process of its
// own, its output thrown away.
pid_t startSortTool(const std::string& path);
// Waits until the journal beside the table has `size` bytes (the tool is
// about to rewrite the table); false when the process ended before.
bool awaitWholeJournal(pid_t pid, const std::string& journal, std::uintmax_t size);
// The times of whole sorts of `original` written to `path`, in microseconds:
// the longest whole run and the longest part from the moment the journal is
// whole to the end. A run whose rewrite ended between two looks at the
// journal (a busy machine) is run again; a run that fails is a test failure.
struct SortRunTimes {
    double whole = 0, rewrite = 0;
};
SortRunTimes timeSortRuns(const std::string& path, const std::string& original,
                          const std::string& journal, std::uintmax_t size, int runs);

// An index file description for a build or an attach: the file's path, its
// key expression, key size and block slots.
std::unique_ptr<IndexFile> describeIndex(const std::string& path, const char* expression,
                                         int keySize, int slots);

// A fresh directory under the system's temp folder, removed with the object.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return dir; }
    std::string file(const std::string& name) const { return (dir / name).string(); }

  private:
    std::filesystem::path dir;
};

std::string readAll(const std::string& path);

// The records a table shows in its current order (an index's key order while
// one is current): walked forwards with their record numbers, and walked
// backwards from the bottom, put back in forward order.
struct Walks {
    std::vector<std::string> forwards, backwards;
    std::vector<std::int32_t> recNos;
};
Walks walkBothWays(dbf& table);
// Every record of the table at `path` in record-number order.
std::vector<std::string> recordsOf(const std::string& path);
// A path of exactly `length` characters inside `dir` that ends in `tail`,
// with the folders in front of `tail` created (each name at most 200
// characters long).
std::string pathOfLength(const ScratchDir& dir, std::size_t length, const std::string& tail);
// UTF-8 text as the bytes of a code page (a test failure for a character
// the code page lacks); `oem` and `ansi` for code pages 852 and 1250.
std::string inCodePage(const std::string& text, format::CodePage page);
std::string oem(const std::string& text);
std::string ansi(const std::string& text);
// The names of the files in the directory, sorted.
std::vector<std::string> filesIn(const ScratchDir& dir);
void writeAll(const std::string& path, const std::string& bytes);

struct Field {
    std::string name;
    char type;
    int length;
    int decimals = 0;
};

// The bytes of a table file: header, descriptors, terminator (0x0D, plus 0x00
// when `terminatorPair`), then the records (each given without or with its
// deletion mark as `withMarks` says) and `trailer` behind them. The record
// count in the header is records.size() unless `recordCount` is given.
struct TableImage {
    std::vector<Field> fields;
    std::vector<std::string> records;  // field bytes, padded/cut to the record
    std::vector<bool> deleted;         // optional, per record
    std::string trailer;
    bool terminatorPair = true;
    std::uint8_t version = 0x03;
    std::int64_t recordCount = -1;
    // The date of the last update, header bytes 1 to 3; empty: today's, as a
    // table written today has it, so that a write-back or an append leaves it
    // as it is.
    std::string lastUpdate;
    std::string bytes() const;
    int recordLength() const;
    int headerLength() const;
};

// Another process that opens the table at `path` and holds a lock on its
// current record (record 1) until this object ends. `held()` tells whether it
// got the lock.
class RecordLockInOtherProcess {
  public:
    explicit RecordLockInOtherProcess(const std::string& path);
    ~RecordLockInOtherProcess();
    RecordLockInOtherProcess(const RecordLockInOtherProcess&) = delete;
    RecordLockInOtherProcess& operator=(const RecordLockInOtherProcess&) = delete;
    bool held() const { return locked; }

  private:
    int child = -1;
    int releaseFd = -1;
    bool locked = false;
};

// Every file in a directory (not in its sub-folders) by name, with its bytes.
using FolderImage = std::map<std::string, std::string>;
FolderImage folderImage(const ScratchDir& dir);
// The names of the files that differ between two images, for messages.
std::string folderDifference(const FolderImage& a, const FolderImage& b);
// 1 when every table (*.dbf, any case) in the directory passes checkTable;
// otherwise 0 with the table and its problem in `problem`.
int tablesPass(const ScratchDir& dir, std::string* problem = nullptr);
// Whether the files of `after` become `expected` once the table `table`
// among them is opened, which finishes a journal that waits beside it
// (tried in a folder of its own).
bool openedBecomes(const FolderImage& after, const FolderImage& expected, const std::string& table);

// Every kind of call the platform layer can be made to fail.
inline constexpr platform::Op ALL_OPS[] = {
    platform::Op::open,     platform::Op::read,   platform::Op::write,
    platform::Op::seek,     platform::Op::lock,   platform::Op::sync,
    platform::Op::truncate, platform::Op::rename, platform::Op::remove};
const char* opName(platform::Op op);

// One run of an operation under a fault: the nth call of `op` fails, once or
// (`persistent`) from then on.
struct Fault {
    platform::Op op;
    int nth;
    bool persistent;
    std::string where() const;
};

// What `faultAtEveryCall` counted: per kind of call, how many calls the
// operation makes, and how many of the runs with a fault reported failure.
struct FaultFigures {
    std::map<platform::Op, int> calls, failed;
    int runs = 0;
};

// A fault at every call of an operation. `prepare` makes the files in `dir`
// afresh (and opens what the operation needs); `operation` runs it and
// returns its result (non-zero: success); `afterEach` (optional) checks more,
// such as the cursor, once the faults are disarmed; `finish` (optional)
// closes what `prepare` opened, before the files are judged.
//
// A run without a fault must succeed and leave tables that pass checkTable;
// its files are the "done" image. Then, for every kind of call in `ops`, for
// n = 1 up to the number of such calls the operation makes, the nth call
// fails once, and then from then on: a run that reports success must leave
// the directory exactly as the "done" image, a run that reports failure
// exactly as it was before (the same files, byte for byte, nothing left
// beside them).
struct FaultRun {
    std::function<void()> prepare;
    std::function<int()> operation;
    std::function<void(const Fault&, int result)> afterEach;
    std::function<void()> finish;
    // Optional: whether a run may leave `after` instead of `expected` (the
    // files before for a failure, the "done" image for a success), for the
    // few cases where putting the bytes back needs the very call that fails
    // for good. The test says why.
    std::function<bool(const Fault&, int result, const FolderImage& expected,
                       const FolderImage& after)>
        accepted;
    std::vector<platform::Op> ops{std::begin(ALL_OPS), std::end(ALL_OPS)};
};
FaultFigures faultAtEveryCall(const ScratchDir& dir, const FaultRun& run);

}  // namespace testutil
