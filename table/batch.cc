// Batches of appends, write-backs and memo texts (table/batch.h): the
// records of a batch reach the file in one write per run of consecutive
// records, under one whole-file lock, in the order every single write keeps:
// memo texts before the records that name them, record bytes before the
// count that claims them, the old bytes of written-back records read first,
// so that a failure can put every byte back.
#include "table/batch.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "table/append_steps.h"
#include "table/dbf.h"
#include "table/dialect/counter.h"
#include "table/memobatch.h"
#include "table/writeback.h"

namespace tabulo {

void RecordBatch::append() {
    append(table.record());
}

void RecordBatch::append(const char* image) {
    appended.append(image, static_cast<std::size_t>(table.recordLength()));
    ++appendCount;
}

void RecordBatch::update() {
    update(table.recNo(), table.record());
}

void RecordBatch::update(std::int32_t record, const char* image) {
    updated.push_back({record, std::string(image, static_cast<std::size_t>(table.recordLength()))});
}

void RecordBatch::memo(std::int32_t record, int field, const char* text) {
    texts.push_back({record, field, text != nullptr ? text : ""});
}

void RecordBatch::clear() {
    appended.clear();
    appendCount = 0;
    updated.clear();
    texts.clear();
}

}  // namespace tabulo

// The batch's work on the table's inside.
struct BatchAccess {
    // The bytes a run of write-backs covered before it was written.
    struct Saved {
        std::uint32_t at;
        std::string bytes;
    };

    // Puts back every run written so far, the last first: true when every
    // byte went back.
    static bool putBackRuns(dbf& t, const std::vector<Saved>& saved) {
        bool back = true;
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            back = appendsteps::writeAt(*t.tableFile, it->at, it->bytes.data(), it->bytes.size()) && back;
        return back;
    }

    // Whether every image starts with a deletion mark: anything else would
    // be a record no reader takes.
    static bool marked(const char* image) {
        return image[0] == format::LIVE_MARK || image[0] == format::DELETED_MARK;
    }

    using Update = tabulo::RecordBatch::Update;
    using Text = dbf::MemoBatch::Text;

    static std::int32_t counted(dbf& t) { return t.countHeld ? t.header.recordCount() : t.recCount(); }

    // The write-backs sorted, each record once with its last image.
    static std::vector<Update> lastImages(std::vector<Update> updates) {
        std::stable_sort(updates.begin(), updates.end(),
                         [](const auto& a, const auto& b) { return a.record < b.record; });
        std::vector<Update> unique;
        for (auto& u : updates) {
            if (!unique.empty() && unique.back().record == u.record)
                unique.back() = std::move(u);
            else
                unique.push_back(std::move(u));
        }
        return unique;
    }

    // Every record number and image of the batch, checked before anything
    // is written, with or without an index: each record written back once
    // with its last image, which must be one the table holds and start with
    // a deletion mark (an update without image takes the record's bytes in
    // the file), and every appended image starts with one. 1; 0 with the
    // reason.
    static int checked(dbf& t, const std::vector<Update>& updates, const std::string& images, std::size_t n) {
        const std::int32_t count = counted(t);
        for (const auto& u : lastImages(updates)) {
            if (u.record < 1 || u.record > count)
                return t.fail(tabulo::Code::badArgument, "a batch writes back a record the table does not hold",
                              -1, u.record);
            if (!u.image.empty() && !marked(u.image.data()))
                return t.fail(tabulo::Code::badArgument,
                              "a record image of the batch has no deletion mark", -1, u.record);
        }
        const auto length = static_cast<std::size_t>(t.header.recordLength());
        for (std::size_t i = 0; i < n; ++i)
            if (!marked(images.data() + i * length))
                return t.fail(tabulo::Code::badArgument, "a record image of the batch has no deletion mark");
        return 1;
    }

    // The batch's memo texts, each record and field once with its last text
    // (in the place of that text), all checked as memoPut checks a text;
    // a record with a text and no image of the batch gets an update without
    // image, which takes the record's bytes in the file. 1; 0 with the
    // reason, nothing written.
    static int gatherTexts(dbf& t, std::vector<tabulo::RecordBatch::Text>& given,
                           std::vector<Update>& updates, std::vector<Text>& texts) {
        const std::int32_t count = counted(t);
        const bool ownMemo = t.layout.kind == tabulo::dialect::Kind::dbase3;
        std::set<std::pair<std::int32_t, int>> seen;
        for (auto it = given.rbegin(); it != given.rend(); ++it) {
            if (it->record < 1 || it->record > count)
                return t.fail(tabulo::Code::badArgument,
                              "a batch stores a memo text for a record the table does not hold", -1,
                              it->record);
            if (it->field < 0 || it->field >= t.numFields)
                return t.fail(tabulo::Code::unknownField, "no field number " + std::to_string(it->field));
            if (!t.memoTextStorable(it->field, it->text, it->record, ownMemo)) return 0;
            if (seen.insert({it->record, it->field}).second)
                texts.push_back({it->record, it->field, std::move(it->text)});
        }
        std::reverse(texts.begin(), texts.end());
        std::set<std::int32_t> imaged;
        for (const Update& u : updates) imaged.insert(u.record);
        for (const Text& x : texts)
            if (imaged.insert(x.record).second) updates.push_back({x.record, {}});
        return 1;
    }

    // The memo texts placed (an empty `texts` places none) and the images of
    // their records, sorted by record number, made to name them.
    static int placeTexts(dbf::MemoBatch& memo, std::vector<Text>& texts, std::vector<Update>& unique) {
        if (texts.empty()) return 1;
        if (!memo.place(texts)) return 0;
        for (const Text& x : texts) {
            const auto at = std::lower_bound(unique.begin(), unique.end(), x.record,
                                             [](const Update& u, std::int32_t r) { return u.record < r; });
            memo.name(at->image.data(), x);
        }
        return 1;
    }

    // The write-backs, sorted, each record once with its last image (an
    // update without image: its bytes in the file) and the memo texts'
    // block numbers: one read of the old bytes and one write per run of
    // consecutive records, behind the texts, the journal of them all and
    // the date of the last update (`dated`: the date was written, `oldDate`
    // the file's before). 1; 0 with every byte put back, or the journal
    // left where one could not go back.
    static int writeBack(dbf& t, std::vector<Update> updates, std::size_t appends, std::vector<Saved>& saved,
                         unsigned char* oldDate, bool& dated, std::vector<Text>& texts, dbf::MemoBatch& memo) {
        if (updates.empty()) return 1;
        std::vector<Update> unique = lastImages(std::move(updates));
        const std::int32_t count = counted(t);
        unsigned char date[3];
        appendsteps::today(date);
        std::copy_n(date, 3, oldDate);
        const bool needsDate = !std::equal(date, date + 3, t.header.bytes.begin() + appendsteps::DATE_AT);
        std::uint32_t read = 0;
        if (needsDate && (t.tableFile->seekTo(appendsteps::DATE_AT) != appendsteps::DATE_AT ||
                          !t.tableFile->read(oldDate, 3, &read) || read != 3))
            return t.failSystem(t.tablePath, "the date of the last update cannot be read");
        const auto length = static_cast<std::size_t>(t.header.recordLength());
        // The runs and the bytes they cover, all read before any is written.
        std::vector<Saved> runs, olds;
        std::vector<std::size_t> firsts;  // each run's first write-back
        for (std::size_t i = 0; i < unique.size();) {
            std::size_t j = i + 1;
            while (j < unique.size() && unique[j].record == unique[j - 1].record + 1) ++j;
            const std::uint32_t at = t.recordPosition(unique[i].record - 1);
            Saved old{at, std::string((j - i) * length, '\0')};
            std::uint32_t got = 0;
            const auto size = static_cast<std::uint32_t>(old.bytes.size());
            if (t.tableFile->seekTo(at) != at || !t.tableFile->read(old.bytes.data(), size, &got) ||
                got != size) {
                return t.failSystem(t.tablePath, "the records cannot be written");
            }
            for (std::size_t k = i; k < j; ++k)
                if (unique[k].image.empty()) unique[k].image = old.bytes.substr((k - i) * length, length);
            runs.push_back({at, {}});
            olds.push_back(std::move(old));
            firsts.push_back(i);
            i = j;
        }
        // The memo texts go in before anything that names them.
        if (!placeTexts(memo, texts, unique)) return 0;
        for (std::size_t r = 0; r < runs.size(); ++r)
            for (std::size_t k = firsts[r]; k < firsts[r] + olds[r].bytes.size() / length; ++k)
                runs[r].bytes += unique[k].image;
        // The journal of every run first (table/writeback.h).
        std::vector<writeback::Piece> pieces;
        for (std::size_t r = 0; r < runs.size(); ++r)
            pieces.push_back({runs[r].at, olds[r].bytes.data(), runs[r].bytes.data(),
                              static_cast<std::uint32_t>(runs[r].bytes.size())});
        // With appends behind them, the count they write says the batch
        // went through.
        const std::uint32_t doneCount =
            appends == 0 ? writeback::NO_COUNT : static_cast<std::uint32_t>(count + static_cast<std::int64_t>(appends));
        if (!t.writeJournal().prepare(static_cast<std::uint32_t>(t.header.headerLength()),
                                      static_cast<std::uint32_t>(length), pieces, oldDate, date, doneCount))
            return t.failSystem(t.tablePath, "the records cannot be written");
        // The date of the last update becomes today, as writeRecord makes it.
        if (needsDate) {
            bool kept = true;
            const bool written = appendsteps::writeSpan(*t.tableFile, appendsteps::DATE_AT, oldDate, date, 3, kept);
            // A date cut short is put back with the runs.
            dated = written || !kept;
            if (!written) return t.failSystem(t.tablePath, "the date of the last update cannot be written");
        }
        // Several runs, or a run and the appends, are several writes, which
        // a kill could cut between: the journal waits under its name until
        // the last is written (commit).
        if (runs.size() > 1 || appends > 0) t.writeJournal().hold();
        for (std::size_t r = 0; r < runs.size(); ++r) {
            const std::uint32_t at = runs[r].at;
            const auto size = static_cast<std::uint32_t>(runs[r].bytes.size());
            std::uint32_t done = 0;
            const bool ok = t.tableFile->seekTo(at) == at &&
                            t.tableFile->write(runs[r].bytes.data(), size, &done) && done == size;
            if (!ok) {
                // The part written goes back with the runs before it.
                if (done > 0) saved.push_back({at, olds[r].bytes.substr(0, done)});
                return t.failSystem(t.tablePath, "the records cannot be written");
            }
            saved.push_back(std::move(olds[r]));
        }
        // The current record shows what was written.
        for (const auto& u : unique)
            if (u.record == t.currentRecNo) std::copy_n(u.image.data(), length, t.recordBuffer.begin());
        return 1;
    }

    // The appends, behind the last counted record in one write, then the
    // count with the date in one write (appendBlank's steps for many
    // records). 1; 0 with the file's end as it was.
    static int appendAll(dbf& t, const std::string& images, std::size_t n) {
        if (n == 0) return 1;
        const auto length = static_cast<std::uint32_t>(t.header.recordLength());
        const std::int32_t kept = t.header.recordCount();
        auto undo = [&](int) {
            t.header.setRecordCount(kept);
            t.countHeld = false;
            return 0;
        };
        auto failed = [&] { return undo(t.failSystem(t.tablePath, "the records cannot be appended")); };
        unsigned char bytes[appendsteps::DATE_AND_COUNT];
        std::uint32_t done = 0;
        if (t.countHeld) {
            std::copy_n(t.header.bytes.begin() + appendsteps::DATE_AT, appendsteps::DATE_AND_COUNT,
                        bytes);
        } else if (t.tableFile->seekTo(appendsteps::DATE_AT) != appendsteps::DATE_AT ||
                   !t.tableFile->read(bytes, appendsteps::DATE_AND_COUNT, &done) ||
                   done != appendsteps::DATE_AND_COUNT) {
            return failed();
        }
        const std::int32_t count = format::get32(bytes + 3);
        const std::int64_t total = std::int64_t{count} + static_cast<std::int64_t>(n);
        const std::uint32_t at = t.recordPosition(count);
        if (count < 0 || total > INT32_MAX || at == INVALID_POSITION ||
            t.recordPosition(total) == INVALID_POSITION)
            return undo(t.fail(count < 0 ? tabulo::Code::damaged : tabulo::Code::tooLarge,
                               count < 0 ? "damaged: the record count is negative"
                                         : "the records would take the table to 4 GiB"));
        const std::uint32_t size = t.countHeld ? t.heldSize : t.tableFile->size();
        if (size == INVALID_POSITION) return failed();
        if (size < at)
            return undo(t.fail(tabulo::Code::damaged,
                               "damaged: the file is shorter than the record count needs"));
        const auto bytesNew = static_cast<std::uint32_t>(images.size());
        std::string covered(std::min(bytesNew, size - at), '\0');
        if (!covered.empty() &&
            (t.tableFile->seekTo(at) != at ||
             !t.tableFile->read(covered.data(), static_cast<std::uint32_t>(covered.size()), &done) ||
             done != covered.size()))
            return failed();
        // Autoincrement fields take their counters' values, whatever the
        // images hold there; the counters move with the count.
        tabulo::dialect::CountedAppend counted(t.layout, t.descriptors, t.fieldOffsets);
        std::string numbered;
        if (counted.counters()) {
            if (!counted.readCounters(*t.tableFile)) return failed();
            numbered = images;
            const std::string why = counted.number(numbered.data(), length, n);
            if (!why.empty())
                return undo(t.fail(tabulo::Code::notWritable,
                                   tabulo::dialect::describe(t.layout) + ": " + why));
        }
        const std::string& written = counted.counters() ? numbered : images;
        if (!appendsteps::writeAt(*t.tableFile, at, written.data(), written.size())) {
            const int why = t.failSystem(t.tablePath, "the records cannot be appended");
            appendsteps::putBack(*t.tableFile, at, covered, size);
            return undo(why);
        }
        bool countKept = true;
        unsigned char stamped[appendsteps::DATE_AND_COUNT];
        appendsteps::stampCount(static_cast<std::int32_t>(total), stamped);
        if (!counted.write(*t.tableFile, bytes, stamped, countKept)) {
            // A count that could not be put back may claim the new records,
            // which are whole: they stay.
            const int why = t.failSystem(t.tablePath, "the record count cannot be written");
            if (countKept) appendsteps::putBack(*t.tableFile, at, covered, size);
            return undo(why);
        }
        const std::uint32_t end = at + bytesNew;
        const bool cut = size > end && t.tableFile->seekTo(end) == end && t.tableFile->setEnd();
        t.heldSize = size > end && !cut ? size : end;
        t.header.setRecordCount(static_cast<std::int32_t>(total));
        std::copy_n(stamped, 3, t.header.bytes.begin() + appendsteps::DATE_AT);
        t.countHeld = true;
        t.currentRecNo = static_cast<std::int32_t>(total);
        t.atEof = 0;
        t.atBof = 0;
        std::copy_n(written.data() + written.size() - length, length, t.recordBuffer.begin());
        t.recordBuffer[length] = '\0';
        return 1;
    }

    // With an index attached: one record at a time through the writers that
    // keep the indexes, each record written back once with its last image
    // (an update without image: its bytes in the file), checked before
    // (`checked`). Records written before a failure of a write stay, whole.
    // Memo texts are placed before the first record is written; `written`
    // tells whether the writers were reached.
    static int oneByOne(dbf& t, std::vector<Update> updates, const std::string& images, std::size_t n,
                        std::vector<Text>& texts, dbf::MemoBatch& memo, bool& written) {
        const auto length = static_cast<std::size_t>(t.header.recordLength());
        const std::int32_t current = t.currentRecNo;
        updates = lastImages(std::move(updates));
        if (!texts.empty()) {
            for (auto& u : updates) {
                if (u.image.empty() && !t.readAt(u.record))
                    return t.fail(tabulo::Code::badArgument,
                                  "a batch writes back a record the table does not hold", -1, u.record);
                if (u.image.empty()) u.image.assign(t.recordBuffer.data(), length);
            }
            if (!placeTexts(memo, texts, updates)) return 0;
        }
        written = true;
        for (const auto& u : updates) {
            if (!t.readAt(u.record))
                return t.fail(tabulo::Code::badArgument,
                              "a batch writes back a record the table does not hold", -1, u.record);
            std::copy_n(u.image.data(), length, t.recordBuffer.begin());
            if (!t.writeRecord()) return 0;
        }
        if (!updates.empty() && n == 0 && current >= 1 && !t.readAt(current)) t.restoreCursor();
        for (std::size_t i = 0; i < n; ++i) {
            const char* image = images.data() + i * length;
            if (!t.appendBlank()) return 0;
            // An autoincrement field keeps the value its counter gave.
            const std::string numbered(t.recordBuffer.data(), length);
            std::copy_n(image, length, t.recordBuffer.begin());
            tabulo::dialect::CountedAppend(t.layout, t.descriptors, t.fieldOffsets)
                .keepNumbers(numbered.data(), t.recordBuffer.data());
            if (!t.writeRecord()) return 0;
        }
        return 1;
    }

    // Another program's dialect: each text through memoPut, which writes
    // its record, after the batch's records; then the record they left
    // current is current again. Texts stored before a failure stay.
    static int textByText(dbf& t, const std::vector<Text>& texts) {
        const std::int32_t current = t.currentRecNo;
        int result = 1;
        for (const Text& x : texts) {
            if (!t.readAt(x.record)) {
                result = t.failSystem(t.tablePath, "the record of a memo text cannot be read");
                break;
            }
            if (t.memoPut(x.field, x.bytes.c_str()) != 1) {
                result = 0;
                break;
            }
        }
        if (current >= 1) t.readAt(current);
        return result;
    }

    static int commit(dbf& t, std::vector<Update> updates, const std::string& images, std::size_t n,
                      std::vector<tabulo::RecordBatch::Text> given) {
        if (!t.opened) return t.fail(tabulo::Code::notOpen, "the table is not open");
        if (updates.empty() && n == 0 && given.empty()) return 1;
        if (!t.dialectWritable(n > 0)) return 0;
        if (!t.fileLocked && t.lockLength != 0)
            return t.fail(tabulo::Code::noLock,
                          "a batch needs the whole-file lock, not the lock on one record");
        const bool ownLock = !t.fileLocked;
        if (ownLock && !t.lockFile()) return 0;
        if (!t.writeStaged() || !t.settleTorn()) {
            if (ownLock) t.unlockFile();
            return 0;
        }
        // The memo texts, checked before anything is written: in the
        // library's own memo file they go with the write-backs, in another
        // dialect's one at a time behind them.
        std::vector<Text> texts;
        if ((!given.empty() && !gatherTexts(t, given, updates, texts)) || !checked(t, updates, images, n)) {
            if (ownLock) t.unlockFile();
            return 0;
        }
        std::vector<Text> dialectTexts;
        if (t.layout.kind != tabulo::dialect::Kind::dbase3) {
            dialectTexts = std::move(texts);
            texts.clear();
            updates.erase(std::remove_if(updates.begin(), updates.end(),
                                         [](const Update& u) { return u.image.empty(); }),
                          updates.end());
        }
        dbf::MemoBatch memo(t);
        int result;
        if (!t.indexStore.empty()) {
            bool written = false;
            result = oneByOne(t, std::move(updates), images, n, texts, memo, written);
            // No record names a text before the writers are reached.
            if (!result && !written) memo.takeBack();
        } else {
            std::vector<Saved> saved;
            unsigned char oldDate[3];
            bool dated = false;
            result = writeBack(t, std::move(updates), n, saved, oldDate, dated, texts, memo) &&
                     appendAll(t, images, n);
            // A journal that stays under its name after a batch without
            // appends would put the old bytes back at the next open: the
            // batch then fails, its bytes put back. (With appends, the count
            // they wrote tells the next open that the batch went through.)
            if (result && !t.writeJournal().drop() && n == 0)
                result = t.failSystem(t.tablePath, "the journal of the batch cannot be removed");
            // Every byte the write-backs wrote goes back on a failure; what
            // cannot waits in their journal for the next lock or open
            // (table/writeback.h).
            bool back = result || putBackRuns(t, saved);
            if (!result && dated) {
                unsigned char date[3];
                appendsteps::today(date);
                bool kept = true;
                back = appendsteps::writeSpan(*t.tableFile, appendsteps::DATE_AT, date, oldDate, 3, kept) == 1 &&
                       back;
            } else if (dated) {
                appendsteps::today(t.header.bytes.data() + appendsteps::DATE_AT);
            }
            if (back) t.writeJournal().drop();
            else t.writeJournal().leave();
            // Once every record holds its old bytes again no record names a
            // new text: the memo file goes back too. Otherwise the texts
            // stay, given away.
            if (!result && back) memo.takeBack();
            t.restoreCursor();
            if (result && n > 0 && t.hidden()) t.skip(0);
        }
        if (result && !dialectTexts.empty()) result = textByText(t, dialectTexts);
        if (ownLock) t.unlockFile();
        return result;
    }
};

namespace tabulo {

int RecordBatch::commit() {
    const int result = BatchAccess::commit(table, std::move(updated), appended, appendCount, std::move(texts));
    clear();
    return result;
}

}  // namespace tabulo

int dbf::appendRecords(const char* images, int count) {
    if (images == nullptr || count < 0) return fail(tabulo::Code::badArgument, "no record images given");
    tabulo::RecordBatch batch(*this);
    const auto length = static_cast<std::size_t>(header.recordLength());
    for (int i = 0; i < count; ++i) batch.append(images + static_cast<std::size_t>(i) * length);
    return batch.commit();
}

int dbf::writeRecords(const std::int32_t* numbers, const char* images, int count) {
    if (numbers == nullptr || images == nullptr || count < 0)
        return fail(tabulo::Code::badArgument, "no record images given");
    tabulo::RecordBatch batch(*this);
    const auto length = static_cast<std::size_t>(header.recordLength());
    for (int i = 0; i < count; ++i)
        batch.update(numbers[i], images + static_cast<std::size_t>(i) * length);
    return batch.commit();
}
