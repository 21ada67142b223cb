// Record and file locks. A table holds at most one lock at a time: the bytes
// of the current record (deletion mark included) or the whole file as it
// stands. The locks are the file layer's exclusive byte-range locks: a request
// fails at once when any byte of the range is locked through another handle,
// and while a lock is held other handles can neither read nor write the bytes.
#include "table/dbf.h"

int dbf::lockRecord() {
    if (!opened || lockLength != 0) return 0;
    const std::uint32_t p = tableFile->tell();
    if (p == INVALID_POSITION) return 0;
    const std::int64_t start = static_cast<std::int64_t>(p) - header.recordLength();
    if (start < header.headerLength()) return 0;  // no current record to lock
    lockOffset = static_cast<std::uint32_t>(start);
    lockLength = static_cast<std::uint32_t>(header.recordLength());
    int result = tableFile->lock(lockOffset, lockLength);
    if (!result) lockLength = 0;
    return result;
}

int dbf::lockFile() {
    if (!opened || lockLength != 0) return 0;
    const std::uint32_t size = tableFile->size();
    if (size == INVALID_POSITION) return 0;
    lockOffset = 0;
    lockLength = size;
    if (!tableFile->lock(0, size)) {
        lockLength = 0;
        return 0;
    }
    // The index in memory matches its file for as long as the lock is held.
    if (currentIndex != nullptr) loadIndexHeader(*currentIndex);
    fileLocked = 1;
    return 1;
}

int dbf::unlockFile() {
    if (!opened) return 0;
    int result = tableFile->unlock(lockOffset, lockLength);
    lockLength = 0;
    fileLocked = 0;
    return result;
}
