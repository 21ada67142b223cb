// Record and file locks. A table holds at most one lock at a time: the bytes
// of the current record (deletion mark included) or the whole file as it
// stands. The locks are the file layer's exclusive byte-range locks: a request
// fails at once when any byte of the range is locked through another handle,
// and while a lock is held other handles can neither read nor write the bytes.
//
// Every write of the table needs one of these locks, so taking one is where
// a sort's journal that waits beside the table is finished (docs/journal.md):
// a handle opened before the sort died would otherwise write into the
// half-rewritten table, and the journal would no longer fit it.
#include "table/dbf.h"
#include "table/pages.h"
#include "table/sort/journal.h"

namespace {

// The bytes the whole-file lock holds: every byte a table can have, so that
// the records appended under it lie inside it too, and reading and writing
// them asks the system nothing about other handles' locks. (`lockedLength()`
// still tells the file's length when the lock was taken.)
constexpr std::uint32_t WHOLE_FILE = INVALID_POSITION;

}  // namespace

// Takes the lock on [offset, offset + length) once no journal waits. The look
// for the journal comes after the lock is held: a sort holds the whole-file
// lock from before its journal exists until it is removed, so a journal seen
// then belongs to a sort that ended without finishing, and none can appear
// while the lock is held.
int dbf::takeLock(std::uint32_t offset, std::uint32_t length, bool forRecord) {
    walkRecords = 0;
    const auto refused = [&] {
        if (platform::lastError() == platform::Error::lockViolation)
            return failLocked(forRecord ? tabulo::LockedPart::record : tabulo::LockedPart::file);
        return failSystem(tablePath, forRecord ? "the record cannot be locked"
                                               : "the table cannot be locked");
    };
    if (!tableFile->lock(offset, length)) return refused();
    if (!journal::waiting(tablePath)) return 1;
    // The rewrite is finished under the whole-file lock, which this handle's
    // own lock would overlap: it lets go of it, finishes, and locks again.
    tableFile->unlock(offset, length);
    const std::uint32_t position = tableFile->tell();
    const journal::Recovery done = journal::recover(*tableFile, tablePath);
    if (position != INVALID_POSITION) tableFile->seekTo(position);
    if (done == journal::Recovery::failed)
        return failSystem(tablePath, "the sort's journal beside it cannot be finished");
    if (!tableFile->lock(offset, length)) return refused();
    if (journal::waiting(tablePath)) {
        tableFile->unlock(offset, length);
        return fail(tabulo::Code::journalLeft, "a sort's journal waits beside the table");
    }
    // The sort leaves the header as it was, but the current record number
    // may now hold another record: the buffer is read again, so that a write
    // through it cannot put the record it showed there a second time. A
    // record lock is the step before writing that record back: when the
    // record there is not the one the buffer held (or the caller had already
    // changed the buffer), it is refused, so that the caller sees the record
    // as it now stands and decides again, and no change is dropped behind a
    // lock that succeeded.
    if (done == journal::Recovery::finished && currentRecNo >= 1) {
        const std::vector<char> shown = recordBuffer;
        const bool read = readAt(currentRecNo) != 0;
        if (!read) restoreCursor();
        if (!read || (forRecord && recordBuffer != shown)) {
            tableFile->unlock(offset, length);
            return fail(tabulo::Code::ioError,
                        read ? "a finished sort moved another record to this place: read it again"
                             : "the record cannot be read again after the sort was finished",
                        -1, currentRecNo);
        }
    }
    return 1;
}

int dbf::lockRecord() {
    if (!opened) return fail(tabulo::Code::notOpen, "the table is not open");
    if (lockLength != 0)
        return fail(tabulo::Code::badArgument, "this object already holds a lock: unlock it first");
    const std::uint32_t p = tableFile->tell();
    if (p == INVALID_POSITION) return failSystem(tablePath, "the position cannot be read");
    const std::int64_t start = static_cast<std::int64_t>(p) - header.recordLength();
    if (start < header.headerLength())
        return fail(tabulo::Code::badArgument, "no current record to lock");
    lockOffset = static_cast<std::uint32_t>(start);
    lockLength = static_cast<std::uint32_t>(header.recordLength());
    int result = takeLock(lockOffset, lockLength, true);
    if (!result) lockLength = 0;
    return result;
}

int dbf::lockFile() {
    if (!opened) return fail(tabulo::Code::notOpen, "the table is not open");
    if (lockLength != 0)
        return fail(tabulo::Code::badArgument, "this object already holds a lock: unlock it first");
    lockOffset = 0;
    if (!takeLock(0, WHOLE_FILE, false)) return 0;
    // The size is read under the lock, so it stays the file's until this
    // handle writes: the first append under the lock needs not ask again.
    const std::uint32_t size = tableFile->size();
    if (size == INVALID_POSITION) {
        const int why = failSystem(tablePath, "the size cannot be read");
        tableFile->unlock(0, WHOLE_FILE);
        return why;
    }
    lockLength = size;
    lockedChanges = tableFile->changes();
    // The index in memory matches its file for as long as the lock is held.
    ++lockNumber;
    if (currentIndex != nullptr && loadIndexHeader(*currentIndex)) currentIndex->readUnderLock = lockNumber;
    fileLocked = 1;
    // Others may have appended before the lock: the first append under it
    // reads the count again.
    countHeld = false;
    return 1;
}

int dbf::unlockFile() {
    if (!opened) return 0;
    // An appended record that waits in memory is written before others may
    // read the table.
    const int written = writeStaged();
    // A write-back cut short goes back while this handle still holds the
    // lock; one that cannot waits in its journal for the next lock or open
    // of any handle.
    const bool settled = settleTorn();
    if (!settled) releaseTorn();
    int result = tableFile->unlock(lockOffset, fileLocked ? WHOLE_FILE : lockLength) && written &&
                 settled;
    walkRecords = 0;
    if (recordPages) recordPages->release();
    letMemoGo();
    lockLength = 0;
    fileLocked = 0;
    countHeld = false;
    return result;
}
