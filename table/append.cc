// Appending records, writing the record buffer back, and the deletion mark.
// These are the only writers of record bytes besides the sort. Every write is
// guarded by a lock: appending needs the whole-file lock, writing back the
// whole-file lock or the lock on exactly the current record.
#include <algorithm>
#include <string>
#include <vector>

#include "table/append_steps.h"
#include "table/dbf.h"
#include "table/dialect/counter.h"
#include "table/index/upkeep.h"
#include "table/pages.h"
#include "table/writeback.h"

namespace {

// Deleted records carry this byte in every position behind the mark.
constexpr char DELETED_FILL = static_cast<char>(0xFE);
constexpr int APPEND_VALUES = 8;

}  // namespace

// Puts the file position back behind the current record (at the header
// length when there is none), where the cursor expects it.
void dbf::restoreCursor() {
    tableFile->seekTo(recordPosition(currentRecNo));
}

int dbf::appendBlank() {
    if (!opened) return fail(tabulo::Code::notOpen, "the table is not open");
    if (!dialectWritable(true)) return 0;
    if (!fileLocked) return fail(tabulo::Code::noLock, "appending needs the whole-file lock (lockFile)");
    // An appended record still in memory goes to the file first, blank.
    if (!writeStaged()) return 0;
    const std::int32_t kept = header.recordCount();
    // The reason is taken first: from the step that failed, or the one given.
    auto undo = [&](int) {
        header.setRecordCount(kept);
        countHeld = false;
        restoreCursor();
        return 0;
    };
    auto failed = [&] { return undo(failSystem(tablePath, "the record cannot be appended")); };
    // The date of the last update and the count, as the file holds them:
    // another process may have appended since the count was last read. Once
    // read under this lock they are known until it is let go: no one else
    // appends meanwhile.
    unsigned char bytes[appendsteps::DATE_AND_COUNT];
    std::uint32_t done = 0;
    if (countHeld) {
        std::copy_n(header.bytes.begin() + appendsteps::DATE_AT, appendsteps::DATE_AND_COUNT, bytes);
    } else if (tableFile->seekTo(appendsteps::DATE_AT) != appendsteps::DATE_AT ||
               !tableFile->read(bytes, appendsteps::DATE_AND_COUNT, &done) ||
               done != appendsteps::DATE_AND_COUNT) {
        return failed();
    }
    const std::int32_t count = format::get32(bytes + 3);
    const std::uint32_t at = recordPosition(count);
    if (count < 0 || count == INT32_MAX || at == INVALID_POSITION ||
        recordPosition(static_cast<std::int64_t>(count) + 1) == INVALID_POSITION)
        return undo(fail(count < 0 ? tabulo::Code::damaged : tabulo::Code::tooLarge,
                         count < 0 ? "damaged: the record count is negative"
                                   : "a record more would take the table to 4 GiB"));
    // The blank record goes directly behind the last counted record. Bytes
    // there are no record (an end-of-file byte, an append that a kill cut
    // short); they are kept, so that a failure can put the file's end back
    // as it was. A count that claims records the file does not hold is
    // refused: a record written behind them would leave counted records of
    // zero bytes.
    const auto length = static_cast<std::uint32_t>(header.recordLength());
    // (The size read when the lock was taken is still the file's while this
    // handle wrote nothing since.)
    const std::uint32_t size = countHeld ? heldSize
                               : lockedChanges == tableFile->changes() ? lockLength
                                                                       : tableFile->size();
    if (size == INVALID_POSITION) return failed();
    if (size < at)
        return undo(fail(tabulo::Code::damaged,
                         "damaged: the file is shorter than the record count needs"));
    std::string covered(std::min(length, size - at), '\0');
    if (!covered.empty() &&
        (tableFile->seekTo(at) != at ||
         !tableFile->read(covered.data(), static_cast<std::uint32_t>(covered.size()), &done) ||
         done != covered.size()))
        return failed();
    // An autoincrement field shows its counter's next value at once; the
    // value and the moved counter reach the file with the record, in the
    // one write of the count (writeStaged, table/dialect/counter.h).
    dialect::CountedAppend counted(layout, descriptors, fieldOffsets);
    std::string numbered;
    if (counted.counters()) {
        if (!counted.readCounters(*tableFile)) return failed();
        numbered.assign(blankRecord.data(), length);
        const std::string why = counted.number(numbered.data(), length, 1);
        if (!why.empty())
            return undo(fail(tabulo::Code::notWritable, dialect::describe(layout) + ": " + why));
    }
    // The new record is current, counted in memory, blank: it waits there
    // for its values (writeRecord writes it once, then the count) or for
    // anything else that touches the file, which writes it blank first. No
    // other handle reads or writes the table while the whole-file lock is
    // held, and a kill before then leaves the table as before the append.
    // The date of the last update becomes today with the count.
    unsigned char stamped[appendsteps::DATE_AND_COUNT];
    appendsteps::stampCount(count + 1, stamped);
    // The current record as it was, for a write below that fails.
    const std::int32_t priorRecNo = currentRecNo, priorEof = atEof, priorBof = atBof;
    std::copy(recordBuffer.begin(), recordBuffer.end(), readBuffer.begin());
    stagedRecord = count + 1;
    stagedSize = size;
    stagedCovered = std::move(covered);
    std::copy_n(bytes, appendsteps::DATE_AND_COUNT, stagedFileBytes);
    std::copy_n(stamped, appendsteps::DATE_AND_COUNT, header.bytes.begin() + appendsteps::DATE_AT);
    countHeld = true;
    heldSize = at + length;
    currentRecNo = count + 1;
    atEof = 0;
    atBof = 0;
    std::copy_n(counted.counters() ? numbered.data() : blankRecord.data(), length, recordBuffer.begin());
    recordBuffer[length] = '\0';
    walkRecords = 0;
    restoreCursor();
    // The attached indexes take the record's key when it reaches the file,
    // with its values at its write-back: one change of each index, not one
    // for the blank record and one for its values. A record the visibility
    // rules hide is passed by skip(0), which needs it in the file now.
    if (hidden()) {
        if (!writeStaged()) {
            currentRecNo = priorRecNo;
            atEof = priorEof;
            atBof = priorBof;
            std::copy(readBuffer.begin(), readBuffer.end(), recordBuffer.begin());
            restoreCursor();
            return 0;
        }
        skip(0);
    }
    return 1;
}

// Writes the appended record that waits in memory: its bytes (the record
// buffer with `withValues`, else the blank record), then the count that
// claims it with the date of the last update, in the one write of the
// count. A failure takes the append back: the file's end and count as they
// were, no current record.
int dbf::writeStaged(bool withValues) {
    if (stagedRecord == 0) return 1;
    const std::int32_t number = stagedRecord;
    stagedRecord = 0;
    const auto length = static_cast<std::uint32_t>(header.recordLength());
    const std::uint32_t at = recordPosition(number - 1);
    const char* image = withValues ? recordBuffer.data() : blankRecord.data();
    unsigned char stamped[appendsteps::DATE_AND_COUNT];
    std::copy_n(header.bytes.begin() + appendsteps::DATE_AT, appendsteps::DATE_AND_COUNT, stamped);
    // The attached indexes take the record's key with the count: each index
    // is marked from before the record's write to after the count's
    // (table/index/upkeep.h).
    tabulo::IndexUpkeep upkeep(*this);
    auto undo = [&](int why) {
        header.setRecordCount(number - 1);
        std::copy_n(stagedFileBytes, appendsteps::DATE_AND_COUNT,
                    header.bytes.begin() + appendsteps::DATE_AT);
        countHeld = false;
        walkRecords = 0;
        if (currentRecNo == number) {
            currentRecNo = 0;
            atEof = 1;
        }
        restoreCursor();
        return why;
    };
    // An autoincrement field takes its counter's next value, whatever the
    // image holds there, and the counter moves in the one write of the
    // count.
    dialect::CountedAppend counted(layout, descriptors, fieldOffsets);
    std::string numbered;
    if (counted.counters()) {
        numbered.assign(image, length);
        if (!counted.readCounters(*tableFile))
            return undo(failSystem(tablePath, "the record cannot be appended"));
        const std::string why = counted.number(numbered.data(), length, 1);
        if (!why.empty())
            return undo(fail(tabulo::Code::notWritable, dialect::describe(layout) + ": " + why));
        image = numbered.data();
        if (withValues) std::copy_n(image, length, recordBuffer.begin());
    }
    if (!upkeep.change(number, nullptr, image) || !upkeep.begin()) return undo(0);
    // The record first, then the count: no reader ever counts a record that
    // is not whole. A failure puts the file's end back (should the covered
    // bytes not go back, the file ends behind the last counted record).
    if (!appendsteps::writeAt(*tableFile, at, image, length)) {
        const int why = failSystem(tablePath, "the record cannot be appended");
        appendsteps::putBack(*tableFile, at, stagedCovered, stagedSize);
        return undo(why);
    }
    bool countKept = true;
    if (!counted.write(*tableFile, stagedFileBytes, stamped, countKept)) {
        // A count that could not be put back may claim the new record,
        // which is whole: it stays.
        const int why = failSystem(tablePath, "the record count cannot be written");
        if (countKept) appendsteps::putBack(*tableFile, at, stagedCovered, stagedSize);
        return undo(why);
    }
    // Bytes behind the new record belong to no record: they go.
    const std::uint32_t end = at + length;
    const bool cut = stagedSize > end && tableFile->seekTo(end) == end && tableFile->setEnd();
    heldSize = stagedSize > end && !cut ? stagedSize : end;
    stagedCovered.clear();
    // The window holds the record's bytes now: its write-back need not read
    // them.
    walkWindow.assign(image, image + length);
    walkFirst = number;
    walkRecords = 1;
    walkChanges = tableFile->changes();
    upkeep.commit();
    restoreCursor();
    return 1;
}

int dbf::appendValues(const char* v0, const char* v1, const char* v2, const char* v3,
                      const char* v4, const char* v5, const char* v6, const char* v7) {
    if (!opened) return fail(tabulo::Code::notOpen, "the table is not open");
    if (!fileLocked) return fail(tabulo::Code::noLock, "appending needs the whole-file lock (lockFile)");
    const char* values[APPEND_VALUES] = {v0, v1, v2, v3, v4, v5, v6, v7};
    // Each value is stored from a copy: storing converts the text to the
    // file's code page in place, and the caller's texts stay as they were.
    auto store = [&]() {
        int ok = 1;
        for (int k = 0; k < APPEND_VALUES && k < numFields; ++k) {
            if (values[k] == nullptr || values[k][0] == '\0') continue;
            std::string copy(values[k]);
            if (!fieldPut(k, copy.data())) ok = 0;
        }
        return ok;
    };
    // A value that a field refuses refuses the append: the values are
    // stored once, into a blank record in the buffer, before anything is
    // written; the current record's buffer is then put back, and the record
    // made becomes the new record's buffer.
    const auto length = static_cast<std::size_t>(header.recordLength());
    const std::vector<char> current = recordBuffer;
    std::copy_n(blankRecord.begin(), length, recordBuffer.begin());
    const int fits = store();
    const std::vector<char> made = recordBuffer;
    std::copy(current.begin(), current.end(), recordBuffer.begin());
    if (!fits) return 0;
    if (!appendBlank()) return 0;
    // A blank record the visibility rules hide leaves another record
    // current, whose buffer takes the values as they are stored.
    if (std::equal(blankRecord.begin(), blankRecord.begin() + static_cast<std::ptrdiff_t>(length),
                   recordBuffer.begin()))
        std::copy_n(made.begin(), length, recordBuffer.begin());
    else
        store();
    return 1;
}

bool dbf::recordWritable() {
    if (!opened) return fail(tabulo::Code::notOpen, "the table is not open");
    if (!settleTorn()) return false;
    if (!dialectWritable(false)) return false;
    const std::uint32_t p = tableFile->tell();
    const std::int32_t length = header.recordLength();
    if (p == INVALID_POSITION) return failSystem(tablePath, "the position cannot be read");
    const std::int64_t start = static_cast<std::int64_t>(p) - length;
    if (!fileLocked && !(lockLength == static_cast<std::uint32_t>(length) &&
                         std::int64_t{lockOffset} == start))
        return fail(tabulo::Code::noLock,
                    "writing a record needs the whole-file lock or the lock on that record", -1,
                    currentRecNo);
    // No record behind the position.
    if (start < header.headerLength()) return fail(tabulo::Code::badArgument, "no current record");
    // The position must stand behind the current record, as every move and
    // append leaves it. A seek that failed for good can leave it elsewhere;
    // the buffer is then not written over another record.
    if (currentRecNo >= 1 && p == recordPosition(currentRecNo)) return true;
    return fail(tabulo::Code::ioError, "the file position left the current record", -1,
                currentRecNo);
}

writeback::Journal& dbf::writeJournal() {
    if (!writeBackJournal) writeBackJournal = std::make_unique<writeback::Journal>(tablePath);
    return *writeBackJournal;
}

bool dbf::settleTorn() {
    if (!writeBackJournal || !writeBackJournal->left()) return true;
    const std::uint32_t position = tableFile->tell();
    const bool settled = writeBackJournal->settle(*tableFile);
    if (position != INVALID_POSITION) tableFile->seekTo(position);
    if (settled) return true;
    return failSystem(tablePath, "a write-back cut short cannot be put back yet: its journal waits beside the table");
}

void dbf::releaseTorn() {
    if (writeBackJournal) writeBackJournal->forget();
}

int dbf::writeRecord() {
    // An appended record that waits in memory is written once, with its
    // values, and then counted (it waits only under the whole-file lock, at
    // the place the count gives).
    if (opened && stagedRecord != 0 && stagedRecord == currentRecNo) return writeStaged(true);
    if (!recordWritable() || !writeStaged()) return 0;
    const auto length = static_cast<std::uint32_t>(header.recordLength());
    const std::uint32_t p = recordPosition(currentRecNo);
    const std::uint32_t start = p - length;
    // A walk's window of records read ahead stays good through the write
    // when it takes the record's new bytes.
    const bool windowKept = walkRecords > 0 && walkChanges == tableFile->changes();
    const bool pagesKept = fileLocked && recordPages && recordPages->current(*tableFile);
    // The date of the last update becomes today. The header this handle
    // read already says today on every write-back but the first of a day,
    // which alone reads and writes the date: one write a day, not one a
    // record.
    unsigned char date[3], fileDate[3];
    appendsteps::today(date);
    std::copy_n(date, 3, fileDate);
    const bool dated = !std::equal(date, date + 3, header.bytes.begin() + appendsteps::DATE_AT);
    std::uint32_t got = 0, done = 0;
    if (dated && (tableFile->seekTo(appendsteps::DATE_AT) != appendsteps::DATE_AT ||
                  !tableFile->read(fileDate, 3, &got) || got != 3)) {
        tableFile->seekTo(p);
        return failSystem(tablePath, "the record cannot be written");
    }
    // The record's bytes as the file holds them, so that a write cut short
    // can be put back: the record is then as it was, never part old and
    // part new.
    // (A window read ahead under this lock, or the pieces of the file held
    // under it, hold them already.)
    got = 0;
    const bool inWindow = windowKept && currentRecNo >= walkFirst &&
                          currentRecNo < walkFirst + walkRecords;
    const bool inPages = !inWindow && pagesKept && recordPages->read(*tableFile, start, length, readBuffer.data(), p);
    if (inWindow) {
        std::copy_n(walkWindow.begin() + static_cast<std::ptrdiff_t>((currentRecNo - walkFirst) * length),
                    length, readBuffer.begin());
        got = length;
    }
    if (inPages) got = length;
    int result = tableFile->seekTo(start) == start &&
                 (inWindow || inPages || tableFile->read(readBuffer.data(), length, &got));
    // The attached indexes follow the record's key (table/index/upkeep.h).
    tabulo::IndexUpkeep upkeep(*this);
    bool refused = result && got == length &&
                   !upkeep.change(currentRecNo, readBuffer.data(), recordBuffer.data());
    if (refused) result = 0;
    // The old and new bytes go to this handle's journal before anything is
    // written: should a write be cut short where not even the old bytes can
    // go back, the journal puts them back (table/writeback.h).
    const bool journaled = result && got == length;
    if (journaled)
        result = writeJournal().prepare(static_cast<std::uint32_t>(header.headerLength()), length,
                                        {{start, readBuffer.data(), recordBuffer.data(), length}},
                                        fileDate, date);
    bool dateKept = true;  // the file holds its old date (or the new one, written)
    bool dateWritten = false;
    if (result && dated) {
        dateWritten = appendsteps::writeSpan(*tableFile, appendsteps::DATE_AT, fileDate, date, 3, dateKept);
        result = dateWritten;
    }
    if (result && !upkeep.begin()) refused = true, result = 0;
    if (result)
        result = tableFile->seekTo(start) == start &&
                 tableFile->write(recordBuffer.data(), length, &done) && done == length;
    if (!result && !refused) failSystem(tablePath, "the record cannot be written");
    if (result) upkeep.commit();
    const bool recordKept =
        result || done == 0 || appendsteps::writeAt(*tableFile, start, readBuffer.data(), std::min(done, got));
    if (!result && dateWritten) {
        bool ignored = true;
        dateKept = appendsteps::writeSpan(*tableFile, appendsteps::DATE_AT, date, fileDate, 3, ignored) == 1;
    }
    if (result && dated) std::copy_n(date, 3, header.bytes.begin() + appendsteps::DATE_AT);
    if (!(recordKept && dateKept) && journaled) writeJournal().leave();
    // Behind the record again, whatever became of the write.
    if (!result) tableFile->seekTo(p);
    if (result && windowKept) {
        if (inWindow)
            std::copy_n(recordBuffer.begin(), length,
                        walkWindow.begin() + static_cast<std::ptrdiff_t>((currentRecNo - walkFirst) * length));
        walkChanges = tableFile->changes();
    }
    // So do the pieces of the file held under the lock, when the record is
    // all this write changed (the date of the last update stood already).
    if (result && pagesKept && !dated) recordPages->took(*tableFile, start, recordBuffer.data(), length);
    return result;
}

int dbf::deleteRecord() {
    if (!opened) return fail(tabulo::Code::notOpen, "the table is not open");
    if (recordBuffer[0] == format::DELETED_MARK)
        return fail(tabulo::Code::badArgument, "the record is already deleted", -1, currentRecNo);
    const auto length = static_cast<std::size_t>(header.recordLength());
    const std::vector<char> before = recordBuffer;
    // Other programs' dialects keep a deleted record's values: only the
    // mark changes.
    if (layout.kind == dialect::Kind::dbase3) std::fill_n(recordBuffer.begin(), length, DELETED_FILL);
    recordBuffer[0] = format::DELETED_MARK;
    if (currentRecNo == 0) return fail(tabulo::Code::badArgument, "no current record");
    // A mark that could not be written is not kept: the buffer goes back to
    // the record as the file holds it.
    if (!writeRecord()) {
        recordBuffer = before;
        return 0;
    }
    return 1;
}

int dbf::recallRecord() {
    if (!opened) return fail(tabulo::Code::notOpen, "the table is not open");
    if (recordBuffer[0] != format::DELETED_MARK)
        return fail(tabulo::Code::badArgument, "the record is not deleted", -1, currentRecNo);
    recordBuffer[0] = format::LIVE_MARK;
    // The values that `deleteRecord` left as 0xFE bytes become blanks, which
    // every reader takes for an empty value (0xFE in a number, date, logical
    // or memo field makes other programs refuse the whole table). A record
    // that holds nothing but the fill is blanked whole. Otherwise a character
    // field may hold 0xFE bytes as text (code page 852 has a black square
    // there) and keeps them, and any other field of only 0xFE bytes is
    // blanked.
    const auto isFill = [](char c) { return c == DELETED_FILL; };
    const auto body = recordBuffer.begin() + 1;
    const bool allFill = std::all_of(body, body + header.recordLength() - 1, isFill);
    for (int k = 0; k < numFields && layout.kind == dialect::Kind::dbase3; ++k) {
        const auto field = recordBuffer.begin() + fieldOffsets[static_cast<std::size_t>(k)];
        const auto fieldEnd = field + storedLength(k);
        if (std::all_of(field, fieldEnd, isFill) &&
            (allFill || descriptors[static_cast<std::size_t>(k)].type() != 'C'))
            std::fill(field, fieldEnd, ' ');
    }
    // skip(0) reads the record again, so a failed write leaves the buffer as
    // the file holds the record.
    const int result =
        currentRecNo != 0 ? writeRecord() : fail(tabulo::Code::badArgument, "no current record");
    skip(0);
    return result;
}
