// The seam to the operating system. Every system call of the library lives
// behind this header: opening and closing files, unbuffered reads and writes,
// 32-bit seeks and sizes, exclusive byte-range locks, deleting files, the
// first-file search, the clock, and the code-page tables (io/codepage.h).
// Nothing above this layer includes <fcntl.h> or calls ::open.
//
// The values and results follow the conventions the rest of the library was
// written against: 1 for success and 0 for failure, positions as unsigned
// 32-bit numbers with all bits set meaning failure, open values with the
// names GENERIC_READ, FILE_SHARE_READ, OPEN_ALWAYS and so on.
//
// Where Linux differs from what the library expects, the implementation
// (io/platform.cc) says why at the place it is handled; docs/platform.md
// gives the overview.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Access values.
inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
// Share values; 0 asks for an exclusive open.
inline constexpr std::uint32_t FILE_SHARE_READ = 0x00000001u;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 0x00000002u;
// Creation dispositions.
inline constexpr std::uint32_t CREATE_NEW = 1;
inline constexpr std::uint32_t CREATE_ALWAYS = 2;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
inline constexpr std::uint32_t OPEN_ALWAYS = 4;
inline constexpr std::uint32_t TRUNCATE_EXISTING = 5;
// Flags and attributes: accepted and recorded, without effect on Linux.
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x00000080u;
// Reported by getFileInformation (docs/platform.md): HIDDEN for a regular file
// whose name starts with '.', SYSTEM for devices, pipes and sockets.
inline constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x00000002u;
inline constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x00000004u;
// Reported by getFileInformationByName for a folder.
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x00000010u;
inline constexpr std::uint32_t FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
// With CREATE_NEW: the file is made with no name, in the folder `name` would
// stand in. It never appears in the folder, whatever becomes of the process,
// and is gone with its last handle. Fails (invalidArgument) with any other
// creation, and where the file system cannot make a file without a name
// (then as the system says).
inline constexpr std::uint32_t FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
// Seek methods.
inline constexpr std::uint32_t FILE_BEGIN = 0;
inline constexpr std::uint32_t FILE_CURRENT = 1;
inline constexpr std::uint32_t FILE_END = 2;
// File types reported by fileType.
inline constexpr std::uint32_t FILE_TYPE_UNKNOWN = 0;
inline constexpr std::uint32_t FILE_TYPE_DISK = 1;
inline constexpr std::uint32_t FILE_TYPE_CHAR = 2;
inline constexpr std::uint32_t FILE_TYPE_PIPE = 3;
// A failed seek or size query.
inline constexpr std::uint32_t INVALID_POSITION = 0xFFFFFFFFu;

namespace tabulo::platform {

// An open file: index into the platform's handle table, 0 for none.
using Handle = std::uint32_t;
inline constexpr Handle nullHandle = 0;

// What fileInformation reports about an open file.
struct FileInformation {
    std::uint32_t attributes;    // FILE_ATTRIBUTE_NORMAL for regular files
    std::int64_t modifiedTime;   // seconds since 1970-01-01 UTC
    std::uint32_t volumeSerial;  // the device number
    std::uint32_t sizeHigh;      // bits 32..63 of the size
    std::uint32_t sizeLow;       // bits 0..31 of the size
    std::uint32_t linkCount;
    std::uint64_t fileIndex;  // the inode number
};

// Opens `name` (a '\' in it stands for '/'). Returns nullHandle on failure:
// a missing file for OPEN_EXISTING, an existing one for CREATE_NEW, access
// denied, a directory, a name with the wildcard characters '*' or '?', a file
// of 4 GiB or more, or a sharing conflict (share 0 against any other open
// handle of the file, in any process, or any open against a handle opened
// with share 0).
Handle createFile(const char* name, std::uint32_t access, std::uint32_t share,
                  std::uint32_t creation, std::uint32_t flags);
// Closes the handle and releases its locks. 0 for an unknown handle.
int closeHandle(Handle h);
// Reads up to `count` bytes at the handle's position; `*done` receives the
// number read (short only at the end of the file). Fails (0, `*done` 0) when
// another handle holds a lock on any byte of the range.
int readFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* done);
// Writes `count` bytes at the handle's position. Fails (0) when another handle
// holds a lock on any byte of the range; `*done` tells how many were written.
int writeFile(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* done);
// writeFile for bytes that the file's own rules give to this handle alone
// while it holds a lock elsewhere in the file (a memo file's blocks behind
// its next free block, written under the lock on block 0, which every
// writer takes and no reader reads): no question for other handles' locks,
// one system call instead of two.
int writeClaimedBytes(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* done);
// Moves the position by `distance` from FILE_BEGIN, FILE_CURRENT or FILE_END.
// Returns the new position, or INVALID_POSITION when it would fall below 0 or
// reach 4 GiB, or for a bad handle or method; the position is then unchanged.
std::uint32_t setFilePointer(Handle h, std::int32_t distance, std::uint32_t method);
// The file's size, or INVALID_POSITION on failure.
std::uint32_t getFileSize(Handle h);
int getFileInformation(Handle h, FileInformation* info);
std::uint32_t getFileType(Handle h);
// What getFileInformation reports, for the file that `name` names (symbolic
// links followed), without opening it; a folder is reported with
// FILE_ATTRIBUTE_DIRECTORY, a regular file whose name starts with '.' with
// FILE_ATTRIBUTE_HIDDEN, any other non-regular file with
// FILE_ATTRIBUTE_SYSTEM. 1/0 (notFound when nothing is there).
int getFileInformationByName(const char* name, FileInformation* info);
// True when two information records are of one file: the same device and
// inode, whatever names it was reached by ("x.dbf", "./x.dbf", a link).
bool sameFile(const FileInformation& a, const FileInformation& b);
// Exclusive byte-range lock that fails at once when any byte of the range is
// locked through another handle, in this process or another, or through this
// handle itself. Locks belong to the handle.
int lockFile(Handle h, std::uint32_t offset, std::uint32_t length);
// Releases a range locked through this handle with exactly this offset and
// length; 0 when no such lock is held.
int unlockFile(Handle h, std::uint32_t offset, std::uint32_t length);
// From now on reads and writes through `h` ask no question about the locks
// of other handles: for a file whose locks never cover a byte that is read
// or written (an index file, whose one lock byte stands behind every byte it
// may hold), the question can only find nothing, and a transfer costs one
// system call instead of two. 1/0 (an unknown handle).
int skipLockQuestions(Handle h);
// Removes the named file. 1/0.
int deleteFile(const char* name);
// Renames `from` to `to`, replacing an existing `to` in one step: a reader
// sees either the old or the new file under `to`, never none. 1/0.
int moveFile(const char* from, const char* to);
// Renames `from` to `to` only while nothing stands under `to`, in one step:
// a file that another program puts there meanwhile is never replaced
// (Error::exists then). 1/0.
int moveFileNew(const char* from, const char* to);
// Gives the file open as `h`, made with FILE_FLAG_DELETE_ON_CLOSE and so
// without a name, the name `name` in its folder, only while nothing stands
// under it (Error::exists then): the file stays when its last handle is
// closed. It must be named in the folder it was made in. Counted as a
// rename for fault injection. 1/0.
int nameFile(Handle h, const char* name);
// Makes the file's data and size durable (fsync). 1/0.
int flushFileBuffers(Handle h);
// Starts writing the file's changed bytes in [offset, offset + length) to the
// disk without waiting for them (sync_file_range), so that a later
// flushFileBuffers has less to wait for. Only advice: 1/0, and a failure
// changes nothing.
int startWriteBack(Handle h, std::uint64_t offset, std::uint64_t length);
// Makes the directory entries of the folder that holds `name` durable, so
// that a file created, renamed or removed there survives a power cut. 1/0.
int flushDirectory(const char* name);
// The library's own unfinished files. A file that the library writes under
// a temporary name, and renames into place once it is whole, carries this
// mark (an extended attribute of the file) from the moment it is made, so
// that one left behind by a killed process can be told from a user's file
// that happens to have the same name. `markUnfinished` marks an open file:
// 1/0, and 0 also where the file system keeps no such attributes (the file
// is then never taken for a leftover). `clearUnfinished` removes the mark
// from the file under `name` once it has its final name: 1/0.
// `isUnfinished`: 1 when the file under `name` carries the mark.
int markUnfinished(Handle h);
int clearUnfinished(const char* name);
int isUnfinished(const char* name);
// 1 when a regular file (or a link to one) stands under `name`, whatever its
// name starts with; 0 otherwise. One stat, no directory search: cheap enough
// to be asked before every write of a table.
int regularFileAt(const char* name);
// Cuts or extends the file to the handle's position. 1/0.
int setEndOfFile(Handle h);
// Whether anything stands under `name`, taken literally (no wildcards): a
// file of any kind whatever its name (one starting with '.' included), a
// folder, a device, a FIFO, a socket, or a symbolic link, dangling or not.
// 1 when something does, 0 when nothing does (nor can: a folder on the way is
// missing or is a file), -1 when it cannot be told (lastError says why: a
// folder on the way that may not be searched, an empty name, wildcards).
// Every check that keeps a create or a rename from going over a file uses
// this, never findOrdinaryFile, which passes over hidden and system entries.
int nameInUse(const char* name);
// The first-file search: 1 when `pattern` (wildcards '*' and '?' allowed in
// its last component) matches an ordinary file: a regular file whose name does
// not start with '.' (hidden). Directories, devices, sockets and pipes are
// system entries and never count.
int findOrdinaryFile(const char* pattern);
// The spellings of `name` that stand in its folder: the entries whose names
// equal its last component, letters from position `caseFrom` of `name` on
// compared without regard to case (ASCII letters only; a position before the
// last component counts from its start). Entries of every kind count, hidden
// ones too. Each comes back as `name` with its last component as the entry
// spells it, in byte order, in `found`. 1; 0 when the folder cannot be read
// (lastError says why). A folder that is missing, or a file, holds nothing:
// 1 with nothing found.
int spellingsOf(const char* name, std::size_t caseFrom, std::vector<std::string>& found);

// A large working buffer: `size` bytes, uninitialised, in whole pages of its
// own. The kernel is asked to back it with huge pages, so that filling a
// buffer of many megabytes costs a few page faults instead of thousands.
// `data()` is null when the memory could not be had.
class LargeBuffer {
  public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t size);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    unsigned char* data() const { return bytes; }
    std::size_t size() const { return length; }

  private:
    unsigned char* bytes = nullptr;
    std::size_t length = 0;
};

// The machine's physical memory in bytes, 0 when it cannot be told.
std::uint64_t physicalMemory();
// How many processors the process may run on (at least 1).
unsigned processorCount();

// Runs `first` here and `second` on a thread of its own, and returns when
// both have ended. When no thread can be started, `second` runs here after
// `first`: the two must not depend on each other's order. The platform's
// file calls are not made from the second thread (the handle table is not
// shared between threads).
void runBoth(const std::function<void()>& first, const std::function<void()>& second);

// While an object of this class lives, the signals that ask a process to end
// (interrupt, quit, hang-up, terminate) and SIGPIPE are held back; they are
// delivered when it is destroyed. A program wraps a rewrite of a file in one,
// so that a Ctrl-C cannot stop it half-way.
class DeferInterrupts {
  public:
    DeferInterrupts();
    // The same, and `notice` runs (on a thread of its own) as soon as one of
    // the signals arrives, so that a program can say it finishes first; the
    // signal still ends the process when the object is destroyed.
    explicit DeferInterrupts(std::function<void()> notice);
    ~DeferInterrupts();
    DeferInterrupts(const DeferInterrupts&) = delete;
    DeferInterrupts& operator=(const DeferInterrupts&) = delete;

  private:
    unsigned char saved[128];  // the previous signal mask
    bool active = false;
    std::thread watcher;
    int taken = 0;  // the signal the watcher took, 0 for none
};

// The calendar date now: year (four digits), month 1-12, day 1-31.
struct CalendarDate {
    std::uint32_t year, month, day;
};
CalendarDate currentUtcDate();
CalendarDate currentLocalDate();

// Fault injection for tests: make the nth call (counted from 1 after arming)
// of an operation fail, once or from then on. Disarmed by default; `reset`
// disarms every operation.
enum class Op { open, read, write, seek, lock, sync, truncate, rename, remove, thread };
void failOperation(Op op, int nth, bool persistent = false);
void resetFaults();
// How many calls of an armed operation were made since it was armed, so that a
// test can fail each call of an operation in turn and know when it is done.
int faultCalls(Op op);
// A full or failing disk for tests: from now on only `bytes` more bytes are
// written; the write that crosses the budget writes what fits and fails
// (diskFull), and every write after it fails. With `growOnly` only bytes
// written past a file's end count, as a full disk refuses new space but not
// overwrites. A negative budget, or resetFaults, lifts the limit.
void limitWrites(std::int64_t bytes, bool growOnly = false);
// The bytes counted against the budget since limitWrites (all of a run's
// writes when it was given a budget it never reached).
std::int64_t writesCounted();

// A crash for tests that run an operation in a child process: the nth call
// of `op` (counted from 1 after arming, and told by faultCalls) ends the
// process with SIGKILL before it does anything, as a kill between two steps
// would. An nth that is never reached only counts the calls.
void killAtCall(Op op, int nth);

// Why the last failing call of this layer on the calling thread failed (what
// GetLastError stands for). Only failures set it; a success leaves it as it
// was.
enum class Error {
    none,
    notFound,          // no such file or directory
    exists,            // CREATE_NEW on an existing file
    accessDenied,      // permissions, or a read/write the handle's access forbids
    invalidName,       // wildcard characters, empty name, name too long
    isDirectory,       // the name is a directory
    tooLarge,          // a file or position of 4 GiB or more
    sharingViolation,  // share-mode conflict with another open handle
    lockViolation,     // a byte-range lock held elsewhere (or overlapping own)
    notLocked,         // unlock of a range this handle does not hold
    badHandle,         // unknown or null handle
    invalidArgument,   // bad creation value, seek method, negative position
    diskFull,
    readOnly,  // the file system is mounted read-only
    injected,  // a fault armed with failOperation
    ioError,   // any other system error
};
Error lastError();

}  // namespace tabulo::platform

#ifdef TABULO_INTERNAL_NAMES
// Inside the library, its tests and tools the short name is enough.
namespace platform = tabulo::platform;
#endif
