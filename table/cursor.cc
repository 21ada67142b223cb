// The record cursor: one record in the record buffer, its number, and the
// end and beginning flags. Every move is a seek and a read of one record;
// nothing is cached beyond the current record. Between operations the file
// position stands directly behind the current record, at
// header length + currentRecNo * record length (at the header length when no
// record stands: before the first read, on an empty table).
//
// Positions are unsigned 32-bit from end to end, so tables of 2 to 4 GiB are
// reached like small ones: records are found by their absolute position,
// computed in 64 bits from the record number, never by narrowing a position
// to a signed distance.
//
// A record number stands only for bytes read from it. A move whose read gets
// no bytes (the record lies behind the end of the file, another handle holds
// it locked, the read fails) leaves the cursor where it was: the same record
// number, the same bytes in the buffer, the position behind that record. The
// flags tell why the move stopped: `atEof` (or `atBof`) for the end of the
// table, `stoppedByLock` for a record that another handle holds locked.
#include <algorithm>

#include "table/dbf.h"
#include "table/pages.h"
#include "util/settings.h"

namespace {

// About this many bytes of records are read at a call by a walk under the
// whole-file lock.
constexpr std::uint32_t WINDOW_BYTES = 1u << 16;

}  // namespace

void dbf::clearRecord() {
    std::fill(recordBuffer.begin(), recordBuffer.end(), '\0');
}

std::uint32_t dbf::recordPosition(std::int64_t recNo) const {
    std::int64_t p =
        static_cast<std::int64_t>(header.headerLength()) + recNo * header.recordLength();
    if (p < 0 || p >= static_cast<std::int64_t>(INVALID_POSITION)) return INVALID_POSITION;
    return static_cast<std::uint32_t>(p);
}

int dbf::readRecordAt(std::int64_t n, ReadStop& stop) {
    // An appended record that waits in memory goes to the file first.
    if (stagedRecord != 0 && !writeStaged()) {
        stop = ReadStop::error;
        return 0;
    }
    // A write-back of this handle's cut short is put back first, where it
    // can be: the read then shows the record as it was.
    settleTorn();
    const std::uint32_t p = tableFile->tell();
    const std::uint32_t at = n >= 1 ? recordPosition(n - 1) : INVALID_POSITION;
    const auto length = static_cast<std::uint32_t>(header.recordLength());
    // Under the whole-file lock no other handle writes a record: a walk
    // reads a window of records at a call and takes them from it until it
    // leaves the window, this handle writes, or the lock goes. Only counted
    // records are read ahead; anything the window cannot give (the end of
    // the file, a record cut short, an error) is left to the read of one
    // record below, which tells why.
    if (fileLocked && at != INVALID_POSITION && length > 0) {
        const std::int32_t count = header.recordCount();
        if (walkRecords > 0 && walkChanges == tableFile->changes() && n >= walkFirst &&
            n < walkFirst + walkRecords) {
            const auto from = walkWindow.begin() + static_cast<std::ptrdiff_t>((n - walkFirst) * length);
            std::copy_n(from, length, recordBuffer.begin());
            tableFile->seekTo(recordPosition(n));
            stop = ReadStop::none;
            return 1;
        }
        // Only a step to a neighbour reads ahead (a step back the window
        // that ends at the record): a record reached by its number alone is
        // read by itself.
        const std::int64_t per = std::max<std::uint32_t>(1, WINDOW_BYTES / length);
        const bool back = n == std::int64_t{currentRecNo} - 1;
        const std::int64_t first = back ? std::max<std::int64_t>(1, n - per + 1) : n;
        const std::int64_t last = std::min<std::int64_t>(first + per - 1, count);
        walkRecords = 0;
        if ((back || n == std::int64_t{currentRecNo} + 1) && n <= last) {
            const std::uint32_t start = recordPosition(first - 1);
            const auto want = static_cast<std::uint32_t>((last - first + 1) * length);
            walkWindow.resize(want);
            std::uint32_t got = 0;
            if (start != INVALID_POSITION && recordPosition(last) != INVALID_POSITION &&
                tableFile->seekTo(start) == start && tableFile->read(walkWindow.data(), want, &got) &&
                got / length > static_cast<std::uint32_t>(n - first)) {
                walkFirst = first;
                walkRecords = got / length;
                walkChanges = tableFile->changes();
                return readRecordAt(n, stop);
            }
        }
        // A record reached otherwise (a walk in an index's order, a record
        // read before) comes from the pieces of the file held under this
        // lock (table/pages.h).
        if (n <= count) {
            if (!recordPages) recordPages = std::make_unique<tabulo::RecordPages>();
            if (recordPages->read(*tableFile, at, length, readBuffer.data(), recordPosition(count))) {
                std::copy_n(readBuffer.begin(), length, recordBuffer.begin());
                tableFile->seekTo(recordPosition(n));
                stop = ReadStop::none;
                return 1;
            }
        }
    }
    std::uint32_t got = 0;
    bool tried = false;
    if (at != INVALID_POSITION && tableFile->seekTo(at) == at) {
        tried = true;
        if (!tableFile->read(readBuffer.data(), length, &got)) got = 0;
    }
    if (got > 0) {
        // A short read (a file cut inside its last record) leaves zero bytes
        // for what was missing, never the previous record's bytes.
        std::fill(readBuffer.begin() + got, readBuffer.end(), '\0');
        std::copy(readBuffer.begin(), readBuffer.end(), recordBuffer.begin());
        if (got < length) tableFile->seekTo(recordPosition(n));
        stop = ReadStop::none;
        return 1;
    }
    if (at == INVALID_POSITION || (tried && tableFile->atEnd()))
        stop = ReadStop::end;
    else if (platform::lastError() == platform::Error::lockViolation)
        stop = ReadStop::lock;
    else
        stop = ReadStop::error;
    if (p != INVALID_POSITION) tableFile->seekTo(p);
    return 0;
}

int dbf::readAt(std::int32_t n) {
    ReadStop stop = ReadStop::none;
    if (!readRecordAt(n, stop)) return 0;
    currentRecNo = n;
    return 1;
}

int dbf::moveTo(std::int64_t t, std::int32_t from) {
    ReadStop stop = ReadStop::none;
    if (t <= 1 || header.recordCount() <= 0) {
        if (from == 1) atBof = 1;
        const bool empty = recCount() <= 0;
        if (readRecordAt(1, stop)) {
            currentRecNo = 1;
            atEof = empty ? 1 : 0;
            return 1;
        }
        if (stop == ReadStop::end) {
            // The file holds no record: as on an empty table, record number
            // 1 with the end flag, zero bytes, the position at the header.
            clearRecord();
            currentRecNo = 1;
            atEof = 1;
            tableFile->seekTo(recordPosition(0));
            return 0;
        }
    } else if (t > header.recordCount()) {
        // Past the last record: the last record, with the end flag.
        const std::int32_t count = header.recordCount();
        atEof = 1;
        if (readRecordAt(count, stop)) {
            currentRecNo = count;
            return 1;
        }
        return 0;
    } else {
        if (readRecordAt(t, stop)) {
            atEof = 0;
            atBof = 0;
            currentRecNo = static_cast<std::int32_t>(t);
            return 1;
        }
        if (stop == ReadStop::end) atEof = 1;
    }
    if (stop == ReadStop::lock) stoppedByLock = 1;
    return 0;
}

int dbf::readRecord(int d) {
    if (!opened) return 0;
    stoppedByLock = 0;
    return moveTo(static_cast<std::int64_t>(currentRecNo) + d, currentRecNo);
}

bool dbf::hidden() {
    if (settingInt(SET_DELETED) != 0 && recordBuffer[0] == format::DELETED_MARK) return true;
    return filterHook(*this) == 0;
}

int dbf::settle(std::int64_t target, std::int32_t from) {
    stoppedByLock = 0;
    // A read that fails for any other reason than a lock (the end of the
    // file, a damaged file, a read error) ends the move as the end of the
    // table would; the cursor never loops on a record it cannot read.
    if (!moveTo(target, from)) {
        if (!stoppedByLock) atEof = 1;
        return 1;
    }
    while (!atEof && hidden()) {
        if (!readRecord(1)) {
            if (!stoppedByLock) atEof = 1;
            break;
        }
    }
    return 1;
}

int dbf::skip(int n) {
    if (!opened) return 1;
    if (currentIndex != nullptr) {
        // A waiting appended record goes in blank before the walk starts
        // from its entry (indexSkip).
        if (!writeStaged()) return 1;
        if (n != 0) {
            indexSkip(n);
        } else if (currentRecNo < 1 || currentRecNo > recCount() || !readAt(currentRecNo) ||
                   hidden()) {
            if (!indexMove(1, false)) atEof = 1;
        }
        return 1;
    }
    if (n == 0) return settle(currentRecNo, currentRecNo);
    stoppedByLock = 0;
    const int dir = n > 0 ? 1 : -1;
    const std::int32_t start = currentRecNo;
    for (long long i = 0, steps = n > 0 ? n : -static_cast<long long>(n); i < steps; ++i) {
        if (currentRecNo == 1 && dir == -1) {
            atBof = 1;
            return 1;
        }
        // The count is read again only where the walk reaches the count it
        // knows (records appended elsewhere become reachable there), and not
        // at all while this handle's whole-file lock holds it.
        if (dir == 1 && currentRecNo >= header.recordCount() &&
            currentRecNo == (countHeld ? header.recordCount() : recCount())) {
            atEof = 1;
            return 1;
        }
        bool moved = readRecord(dir) != 0;
        if (hidden() || !moved) {
            while (moved && !atBof && !atEof && hidden()) moved = readRecord(dir) != 0;
            // A record locked elsewhere stops the move without being the end.
            if (!moved && !stoppedByLock) (dir > 0 ? atEof : atBof) = 1;
            if (atBof || atEof || stoppedByLock) {
                const std::int32_t eofFlag = atEof, bofFlag = atBof, lockFlag = stoppedByLock;
                settle(start, start);
                atEof = eofFlag;
                atBof = bofFlag;
                stoppedByLock = lockFlag;
                return 1;
            }
        }
        if (atEof) return 1;
    }
    return 1;
}

int dbf::goTop() {
    if (!opened) return 1;
    if (currentIndex != nullptr) return indexEnd(1);
    return settle(0, 0);
}

int dbf::goBottom() {
    if (!opened) return 1;
    if (currentIndex != nullptr) return indexEnd(-1);
    const std::int32_t count = std::max<std::int32_t>(header.recordCount(), 0);
    return settle(count, count);
}

int dbf::goTo(std::int32_t n) {
    if (!opened) return 1;
    // In key order the record is read as it is, whatever the visibility
    // rules say, and its entry becomes the index's current entry, so that a
    // walk goes on from it.
    if (currentIndex != nullptr) {
        stoppedByLock = 0;
        ReadStop stop = ReadStop::end;
        if (n >= 1 && n <= recCount() && readRecordAt(n, stop)) {
            currentRecNo = n;
            indexPositionOn(n);
            atEof = 0;
            atBof = 0;
        } else if (stop == ReadStop::lock) {
            stoppedByLock = 1;
        } else {
            atEof = 1;
        }
        return 1;
    }
    const std::int64_t p = static_cast<std::int64_t>(header.headerLength()) +
                           static_cast<std::int64_t>(n) * header.recordLength();
    // Under the whole-file lock the size is known while only this handle
    // writes (as the appends take it): no question for it each call.
    std::uint32_t size = 0;
    if (fileLocked && countHeld)
        size = heldSize;
    else if (fileLocked && lockedChanges == tableFile->changes())
        size = lockLength;
    else
        size = tableFile->size();
    if (p > static_cast<std::int64_t>(size)) return goBottom();
    return settle(n, n);
}

std::int32_t dbf::recCount() {
    if (!opened) return 0;
    writeStaged();
    const std::uint32_t p = tableFile->tell();
    unsigned char bytes[4];
    std::uint32_t got = 0;
    if (tableFile->seek(4, FILE_BEGIN) == 4 && tableFile->read(bytes, 4, &got) && got == 4)
        header.setRecordCount(format::get32(bytes));
    if (p != INVALID_POSITION) tableFile->seekTo(p);
    return header.recordCount();
}

int dbf::setRecCount(std::int32_t n) {
    if (!opened) return 0;
    const std::int32_t remembered = currentRecNo;
    int result = 0;
    unsigned char bytes[4];
    format::put32(bytes, n);
    std::uint32_t written = 0;
    if (!writeStaged()) return 0;
    countHeld = false;
    if (fileLocked && tableFile->seek(4, FILE_BEGIN) == 4 && tableFile->write(bytes, 4, &written) &&
        written == 4) {
        header.setRecordCount(n);
        result = 1;
    }
    goTo(remembered);
    return result;
}

int dbf::isDeleted() const {
    return !recordBuffer.empty() && recordBuffer[0] == format::DELETED_MARK ? 1 : 0;
}

void dbf::setFilterHook(FilterHook fn) {
    if (fn != nullptr) filterHook = fn;
}
