// Appending, writing back and the deletion mark: the bytes on disk, the lock
// rules, the cursor afterwards, and failed writes that leave the file as it
// was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "table/dbf.h"
#include "tests/settings_fixture.h"
#include "tests/testutil.h"

namespace {

using testutil::ScratchDir;
using testutil::TableImage;

TableImage threeRecords() {
    TableImage t;
    t.fields = {{"NAME", 'C', 6}, {"QTY", 'N', 4}};
    t.records = {"aaaaaa   1", "bbbbbb   2", "cccccc   3"};
    return t;
}

class Append : public testutil::KeepSettings {
  protected:
    void TearDown() override {
        platform::resetFaults();
        KeepSettings::TearDown();
    }
    std::string make(const TableImage& t) {
        path = dir.file("a.dbf");
        testutil::writeAll(path, t.bytes());
        return path;
    }
    ScratchDir dir;
    std::string path;
};

TEST_F(Append, BlankRecordOverTheEndByteUnderTheFileLock) {
    TableImage t = threeRecords();
    t.trailer = "\x1A";
    make(t);
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    const std::string before = testutil::readAll(path);
    EXPECT_EQ(table.appendBlank(), 0);  // no lock: nothing changes
    EXPECT_EQ(testutil::readAll(path), before);

    ASSERT_EQ(table.lockFile(), 1);
    ASSERT_EQ(table.appendBlank(), 1);
    table.unlockFile();
    const std::string after = testutil::readAll(path);
    const auto hl = static_cast<std::size_t>(t.headerLength());
    ASSERT_EQ(after.size(), hl + 4 * 11);  // the 0x1A byte is overwritten
    EXPECT_EQ(after[4], 4);
    EXPECT_EQ(after.substr(hl + 33), std::string(11, ' '));
    EXPECT_EQ(after.substr(0, 4), before.substr(0, 4));
    EXPECT_EQ(after.substr(8, hl + 33 - 8), before.substr(8, hl + 33 - 8));
    EXPECT_EQ(table.recNo(), 4);
    EXPECT_EQ(table.eof(), 0);
    EXPECT_EQ(table.bof(), 0);
    EXPECT_EQ(std::string(table.record(), 11), std::string(11, ' '));
    // The cursor stands behind the new record: a write-back lands on it.
    char d[] = "dddddd";
    table.fieldPut(0, d);
    ASSERT_EQ(table.lockRecord(), 1);
    ASSERT_EQ(table.writeRecord(), 1);
    EXPECT_EQ(testutil::readAll(path).substr(hl + 33), " dddddd    ");
}

TEST_F(Append, CountsRecordsAnotherAppenderAdded) {
    make(threeRecords());
    dbf first(path.c_str()), second(path.c_str());
    ASSERT_EQ(first.open(), 1);
    ASSERT_EQ(second.open(), 1);
    ASSERT_EQ(second.lockFile(), 1);
    ASSERT_EQ(second.appendBlank(), 1);
    second.unlockFile();
    ASSERT_EQ(first.lockFile(), 1);
    ASSERT_EQ(first.appendBlank(), 1);
    first.unlockFile();
    EXPECT_EQ(first.recNo(), 5);
    EXPECT_EQ(first.recCount(), 5);
    EXPECT_EQ(testutil::readAll(path).size(), static_cast<std::size_t>(98 + 5 * 11));
    // The count known under one lock is read again under the next: the
    // record the other appender added in between stays.
    ASSERT_EQ(second.lockFile(), 1);
    ASSERT_EQ(second.appendBlank(), 1);
    second.unlockFile();
    ASSERT_EQ(first.lockFile(), 1);
    ASSERT_EQ(first.appendBlank(), 1);
    ASSERT_EQ(first.appendBlank(), 1);
    first.unlockFile();
    EXPECT_EQ(second.recNo(), 6);
    EXPECT_EQ(first.recNo(), 8);
    EXPECT_EQ(testutil::readAll(path).size(), static_cast<std::size_t>(98 + 8 * 11));
    EXPECT_EQ(testutil::readAll(path)[4], 8);
}

// The count is read once per lock, not once per record: appends under one
// lock (each with its write-back, which need not read the new record) and a
// walk in record order read it again only where they must.
TEST_F(Append, TheCountIsReadOncePerLock) {
    make(threeRecords());
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    ASSERT_EQ(table.lockFile(), 1);
    platform::failOperation(platform::Op::read, 1000000);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(table.appendValues("new", "7"), 1);
        ASSERT_EQ(table.writeRecord(), 1);
    }
    EXPECT_EQ(platform::faultCalls(platform::Op::read), 1);
    table.unlockFile();
    platform::resetFaults();
    EXPECT_EQ(table.recCount(), 23);
    EXPECT_EQ(testutil::readAll(path).size(), static_cast<std::size_t>(98 + 23 * 11));
    table.goTo(23);
    EXPECT_EQ(std::string(table.record(), 11), " new      7");

    ASSERT_EQ(table.goTop(), 1);
    platform::failOperation(platform::Op::read, 1000000);
    int records = 0;
    for (; !table.eof(); table.skip(1)) ++records;
    EXPECT_EQ(records, 23);
    // A read a record, the count at the start and again at the end.
    EXPECT_LE(platform::faultCalls(platform::Op::read), 25);
}

// Under the whole-file lock an appended record waits in memory for its
// write-back, which writes it once with its values and then the count: two
// writes a record. Until then the file holds the table as before the append
// (what a kill leaves); anything else that touches the file writes it blank
// first, and the results are those of an append that wrote it at once.
TEST_F(Append, AnAppendedRecordWaitsForItsWriteBack) {
    make(threeRecords());
    const std::string before = testutil::readAll(path);
    {
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1);
        ASSERT_EQ(table.lockFile(), 1);
        platform::failOperation(platform::Op::write, 1000000);
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(table.appendValues("new", "7"), 1);
            if (i == 0) {
                EXPECT_EQ(testutil::readAll(path), before);
                EXPECT_EQ(table.recNo(), 4);
                EXPECT_EQ(table.recCount(), 4);  // written blank by the count's read
                EXPECT_STREQ(table.fieldGet(0), "new   ");
            }
            ASSERT_EQ(table.writeRecord(), 1);
        }
        // The first record written blank with its count by recCount, then
        // its values over a counted record (behind the write-back's journal,
        // table/writeback.h): four writes; every other record two.
        EXPECT_EQ(platform::faultCalls(platform::Op::write), 4 + 19 * 2);
        platform::resetFaults();
        table.unlockFile();
        const std::string after = testutil::readAll(path);
        EXPECT_EQ(after.size(), static_cast<std::size_t>(98 + 23 * 11));
        EXPECT_EQ(after[4], 23);
        EXPECT_EQ(after.substr(98 + 3 * 11, 11), " new      7");
    }
    // Each thing that touches the file writes the waiting record blank first,
    // and another handle sees it once the lock is let go.
    struct Case {
        const char* what;
        std::function<void(dbf&)> touch;
    } cases[] = {
        {"a move", [](dbf& t) { EXPECT_EQ(t.goTo(1), 1); }},
        {"another append", [](dbf& t) { EXPECT_EQ(t.appendBlank(), 1); }},
        {"recCount", [](dbf& t) { EXPECT_EQ(t.recCount(), 4); }},
        {"a batch", [](dbf& t) { EXPECT_EQ(t.appendRecords(" batch    9", 1), 1); }},
        {"the unlock", [](dbf& t) { EXPECT_EQ(t.unlockFile(), 1); }},
        {"close", [](dbf& t) { EXPECT_EQ(t.close(), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(threeRecords());
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1);
        ASSERT_EQ(table.lockFile(), 1);
        ASSERT_EQ(table.appendValues("new", "7"), 1);
        EXPECT_EQ(testutil::readAll(path), before);
        c.touch(table);
        const std::string after = testutil::readAll(path);
        ASSERT_GE(after.size(), static_cast<std::size_t>(98 + 4 * 11));
        EXPECT_GE(after[4], 4);
        EXPECT_EQ(after.substr(98 + 3 * 11, 11), std::string(11, ' '));
        table.close();
        dbf other(path.c_str());
        ASSERT_EQ(other.open(), 1);
        EXPECT_EQ(other.recCount(), testutil::readAll(path)[4]);
        EXPECT_EQ(testutil::readAll(path).size(), static_cast<std::size_t>(98 + other.recCount() * 11));
    }
    // A write of the waiting record that fails takes the append back: the
    // file as before it, no current record, and a write-back goes nowhere.
    make(threeRecords());
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    ASSERT_EQ(table.lockFile(), 1);
    ASSERT_EQ(table.appendValues("new", "7"), 1);
    platform::failOperation(platform::Op::write, 1);
    EXPECT_EQ(table.writeRecord(), 0);
    platform::resetFaults();
    EXPECT_EQ(table.recNo(), 0);
    EXPECT_EQ(table.writeRecord(), 0);
    EXPECT_EQ(table.recCount(), 3);
    table.unlockFile();
    EXPECT_EQ(testutil::readAll(path), before);
    // So does a close whose write of the waiting record fails, and it says so.
    ASSERT_EQ(table.lockFile(), 1);
    ASSERT_EQ(table.appendValues("new", "7"), 1);
    platform::failOperation(platform::Op::write, 1);
    EXPECT_EQ(table.close(), 0);
    platform::resetFaults();
    EXPECT_EQ(testutil::readAll(path), before);
}

// A fault at every call of each writer: the file is byte-identical after a
// reported failure (a count already raised is put back) or exactly as the
// writer without a fault leaves it, and a failure leaves the cursor where it
// was with the record buffer as the file holds the record.
TEST_F(Append, AFaultAtEveryCallOfEachWriter) {
    TableImage t = threeRecords();
    t.trailer = "\x1A";
    std::unique_ptr<dbf> table;
    // Opened on record 2, holding the file lock or the lock on record 2.
    auto opened = [&](bool fileLock, bool deleted = false) {
        return [&, fileLock, deleted] {
            TableImage image = t;
            if (deleted) image.deleted = {false, true, false};
            make(image);
            table = std::make_unique<dbf>(path.c_str());
            ASSERT_EQ(table->open(), 1);
            table->goTo(2);
            ASSERT_EQ(fileLock ? table->lockFile() : table->lockRecord(), 1);
        };
    };
    auto cursorKept = [&](const char* name) {
        return [&, name](const testutil::Fault& f, int result) {
            if (result) return;
            EXPECT_EQ(table->recCount(), 3) << f.where();
            EXPECT_EQ(table->recNo(), 2) << f.where();
            EXPECT_STREQ(table->fieldGet(0), name) << f.where();
            // Written back, the buffer goes where the file has the record,
            // or nowhere when a seek that failed for good left the position
            // elsewhere.
            const std::string before = testutil::readAll(path);
            const int written = table->writeRecord();
            EXPECT_TRUE(written || (f.persistent && f.op == platform::Op::seek)) << f.where();
            EXPECT_EQ(testutil::readAll(path), before) << f.where();
        };
    };
    // An append, and the write-back that writes its record: a failure of
    // the append keeps the cursor; one of the write-back takes the append
    // back and leaves no current record, whose write-back goes nowhere.
    auto appendKept = [&](const testutil::Fault& f, int result) {
        if (result || table->recNo() != 0) return cursorKept("bbbbbb")(f, result);
        EXPECT_EQ(table->recCount(), 3) << f.where();
        const std::string before = testutil::readAll(path);
        EXPECT_EQ(table->writeRecord(), 0) << f.where();
        EXPECT_EQ(testutil::readAll(path), before) << f.where();
    };
    struct Case {
        const char* what;
        bool fileLock, deleted;
        std::function<int()> operation;
        const char* nameAfterFailure;
        bool appends = false;
    } cases[] = {
        {"appendBlank", true, false, [&] { return table->appendBlank() && table->writeRecord(); },
         "bbbbbb", true},
        {"appendValues", true, false,
         [&] { return table->appendValues("new", "7") && table->writeRecord(); }, "bbbbbb", true},
        {"writeRecord", false, false,
         [&] {
             char v[] = "BBBBBB";
             table->fieldPut(0, v);
             return table->writeRecord();
         },
         nullptr},
        {"deleteRecord", false, false, [&] { return table->deleteRecord(); }, "bbbbbb"},
        {"recallRecord", false, true, [&] { return table->recallRecord(); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::FaultRun run;
        run.prepare = opened(c.fileLock, c.deleted);
        run.operation = c.operation;
        if (c.appends) run.afterEach = appendKept;
        else if (c.nameAfterFailure) run.afterEach = cursorKept(c.nameAfterFailure);
        // When writes fail for good after the blank record went over the
        // end-of-file byte, that byte cannot be written back: the file ends
        // behind the last record instead, every record as it was. When seeks
        // fail for good the new record stays behind the records the count
        // gives (the next append writes over it); the header is unchanged.
        run.accepted = [&](const testutil::Fault& f, int result,
                           const testutil::FolderImage& before,
                           const testutil::FolderImage& after) {
            const std::string& old = before.at("a.dbf");
            const std::string cut = old.substr(0, old.size() - 1);
            const std::string blank(static_cast<std::size_t>(t.recordLength()), ' ');
            return !result && f.persistent && after.size() == 1 &&
                   ((f.op == platform::Op::write && after.at("a.dbf") == cut) ||
                    (f.op == platform::Op::seek &&
                     (after.at("a.dbf") == cut + blank || after.at("a.dbf") == cut + " new      7")));
        };
        run.finish = [&] { table.reset(); };
        const auto figures = testutil::faultAtEveryCall(dir, run);
        EXPECT_GT(figures.failed.at(platform::Op::write), 0);
    }
}

TEST_F(Append, WriteBackNeedsALockOnExactlyThisRecord) {
    TableImage t = threeRecords();
    t.records.push_back("dddddd   4");
    t.records.push_back("eeeeee   5");
    t.records.push_back("ffffff   6");
    make(t);
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    table.goTo(5);
    char e[] = "E";
    table.fieldPut(0, e);
    EXPECT_EQ(table.writeRecord(), 0);  // no lock
    ASSERT_EQ(table.lockRecord(), 1);
    EXPECT_EQ(table.writeRecord(), 1);
    table.skip(1);
    EXPECT_EQ(table.recNo(), 6);
    EXPECT_EQ(table.writeRecord(), 0);  // the lock is on record 5
    table.unlockFile();
    const std::string bytes = testutil::readAll(path);
    EXPECT_EQ(bytes.substr(98 + 4 * 11, 22), " E        5 ffffff   6");
}

TEST_F(Append, DeleteAndRecallMarks) {
    make(threeRecords());
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    table.goTo(2);
    ASSERT_EQ(table.lockRecord(), 1);
    ASSERT_EQ(table.deleteRecord(), 1);
    const std::string deleted = "*" + std::string(10, '\xFE');
    EXPECT_EQ(testutil::readAll(path).substr(98 + 11, 11), deleted);
    EXPECT_EQ(table.deleteRecord(), 0);
    ASSERT_EQ(table.recallRecord(), 1);
    EXPECT_EQ(testutil::readAll(path).substr(98 + 11, 11), std::string(11, ' '));
    EXPECT_EQ(table.recallRecord(), 0);
    EXPECT_EQ(table.recNo(), 2);
    table.unlockFile();

    // A mark that cannot be written: 0, file and buffer as they were.
    const std::string before = testutil::readAll(path);
    table.goTo(3);
    ASSERT_EQ(table.lockRecord(), 1);
    platform::failOperation(platform::Op::write, 1);
    EXPECT_EQ(table.deleteRecord(), 0);
    platform::resetFaults();
    EXPECT_EQ(table.isDeleted(), 0);
    EXPECT_STREQ(table.fieldGet(0), "cccccc");
    EXPECT_EQ(testutil::readAll(path), before);
    table.unlockFile();
}

// A recalled record holds values every reader takes: the 0xFE bytes that
// deleteRecord left are blanks again. A record deleted by another program,
// with its values, gets them back; a character field keeps 0xFE bytes that
// are text (a black square in code page 852), and a field written after the
// deletion keeps its value.
TEST_F(Append, RecallBlanksTheFillOfADeletion) {
    const struct {
        const char* what;
        std::string before;  // the fields behind the '*' mark; empty: deleted here
        int putField;        // stored into after the deletion, or -1
        std::string after;   // the fields behind the live mark after the recall
    } cases[] = {
        {"deleted here", "", -1, std::string(30, ' ')},
        {"deleted here, NAME written since", "", 0, "Ann" + std::string(27, ' ')},
        {"deleted elsewhere", "Bob    12.519991231T         7", -1,
         "Bob    12.519991231T         7"},
        {"deleted elsewhere, squares in NAME", std::string(20, '\xFE') + "         7", -1,
         std::string(6, '\xFE') + std::string(14, ' ') + "         7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableImage t;
        t.fields = {{"NAME", 'C', 6},
                    {"QTY", 'N', 5, 1},
                    {"BORN", 'D', 8},
                    {"OK", 'L', 1},
                    {"NOTES", 'M', 10}};
        t.records = {c.before.empty() ? "Eve      1.019800101F" + std::string(10, ' ') : c.before};
        t.deleted = {!c.before.empty()};
        make(t);
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1);
        ASSERT_EQ(table.lockFile(), 1);
        if (c.before.empty()) {
            ASSERT_EQ(table.deleteRecord(), 1);
        }
        if (c.putField >= 0) {
            char ann[] = "Ann";
            ASSERT_EQ(table.fieldPut(c.putField, ann), 1);
            ASSERT_EQ(table.writeRecord(), 1);
        }
        ASSERT_EQ(table.recallRecord(), 1);
        table.unlockFile();
        const auto hl = static_cast<std::size_t>(t.headerLength());
        EXPECT_EQ(testutil::readAll(path).substr(hl, 31), " " + c.after);
        EXPECT_EQ(table.isDeleted(), 0);
    }
}

TEST_F(Append, DeletedRecordStaysCurrentWhenHidden) {
    setting(SET_DELETED, "1");
    make(threeRecords());
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    table.goTo(3);
    ASSERT_EQ(table.lockFile(), 1);
    ASSERT_EQ(table.deleteRecord(), 1);
    EXPECT_EQ(table.recNo(), 3);
    // After the recall the visibility rules apply again.
    ASSERT_EQ(table.recallRecord(), 1);
    EXPECT_EQ(table.recNo(), 3);
    EXPECT_EQ(table.isDeleted(), 0);
    table.unlockFile();
}

TEST_F(Append, ValuesGoToTheBufferAndTheCallersTextStays) {
    make(threeRecords());
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    ASSERT_EQ(table.lockFile(), 1);
    const std::string size = std::to_string(testutil::readAll(path).size());
    char name[] = "\xE1rv\xED";  // "árví" in the ANSI code page
    ASSERT_EQ(table.appendValues("", "42"), 1);
    EXPECT_STREQ(table.fieldGet(0), "      ");
    EXPECT_STREQ(table.fieldGet(1), "  42");
    // The record waits for its write-back; the next append writes it blank.
    EXPECT_EQ(testutil::readAll(path).size(), static_cast<std::size_t>(98 + 33));
    ASSERT_EQ(table.appendValues(name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "x"),
              1);
    EXPECT_EQ(testutil::readAll(path).substr(98 + 33), std::string(11, ' '));
    EXPECT_STREQ(name, "\xE1rv\xED");
    ASSERT_EQ(table.writeRecord(), 1);
    table.unlockFile();
    // Stored in code page 852: á 0xA0, í 0xA1.
    EXPECT_EQ(testutil::readAll(path).substr(98 + 44), " \xA0rv\xA1      ");
    EXPECT_EQ(table.recCount(), 5);
    EXPECT_EQ(table.appendValues("no lock"), 0);
    EXPECT_EQ(table.recCount(), 5);
}

TEST_F(Append, ANumberThatDoesNotFitRefusesTheWholeAppend) {
    // QTY is N(4,0): 12345 would be stored as another number, so nothing is
    // appended and the file and the record buffer stay as they were.
    make(threeRecords());
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    ASSERT_EQ(table.lockFile(), 1);
    const std::string before = testutil::readAll(path);
    const std::string buffer(table.record(), 11);
    for (const char* qty : {"12345", "-1000", "1e400"}) {
        EXPECT_EQ(table.appendValues("zzz", qty), 0) << qty;
        EXPECT_EQ(testutil::readAll(path), before) << qty;
        EXPECT_EQ(std::string(table.record(), 11), buffer) << qty;
    }
    EXPECT_EQ(table.recCount(), 3);
    table.unlockFile();
}

}  // namespace

namespace {

// A memo field holds a block number or blanks, never a caller's text: such a
// text would be read as a block number by some readers and make others
// refuse the whole table.
TEST_F(Append, AMemoFieldTakesABlockNumberOrBlanksOnly) {
    TableImage t;
    t.fields = {{"NAME", 'C', 4}, {"NOTE", 'M', 10}};
    t.version = 0x83;
    t.records = {"aaaa         2"};
    make(t);
    testutil::writeAll(dir.file("a.dbt"), std::string("\x03\0\0\0", 4) + std::string(508, '\0') +
                                              std::string(512, ' ') + "text\x1A\x1A");
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    ASSERT_EQ(table.lockFile(), 1);
    const std::string before = testutil::readAll(path);
    EXPECT_EQ(table.appendValues("bbbb", "a memo text"), 0);
    EXPECT_EQ(testutil::readAll(path), before);
    EXPECT_EQ(table.recCount(), 1);
    const std::string buffer(table.record(), 15);
    for (const char* refused : {"a memo text", "12x", "1 2", "12345678901"}) {
        std::string text = refused;
        EXPECT_EQ(table.fieldPut(1, text.data()), 0) << refused;
        EXPECT_EQ(std::string(table.record(), 15), buffer) << refused;
    }
    const struct {
        const char* text;
        const char* stored;
    } stored[] = {{"2", "         2"}, {"  2  ", "         2"}, {"", "          "}};
    for (const auto& s : stored) {
        std::string text = s.text;
        EXPECT_EQ(table.fieldPut(1, text.data()), 1) << s.text;
        EXPECT_EQ(std::string(table.record() + 5, 10), s.stored) << s.text;
    }
    table.unlockFile();
    table.close();
    EXPECT_EQ(checkTable(path.c_str()), 1);

    // The check reads a memo field as its readers do.
    const struct {
        const char* what;
        std::string field;
        bool passes;
    } fields[] = {
        {"block number", "         2", true},
        {"left-aligned, zero bytes behind", std::string("2\0\0\0\0\0\0\0\0\0", 10), true},
        {"blanks", "          ", true},
        {"zero bytes", std::string(10, '\0'), true},
        {"a deleted record's fill", std::string(10, '\xFE'), true},
        {"a text", "hello     ", false},
        {"digits and a text", "  12 abc  ", false},
    };
    for (const auto& f : fields) {
        TableImage image = t;
        image.records = {"aaaa" + f.field};
        make(image);
        std::string problem;
        EXPECT_EQ(checkTable(path.c_str(), &problem), f.passes ? 1 : 0) << f.what;
        if (!f.passes) {
            EXPECT_NE(problem.find("record 1, field NOTE"), std::string::npos) << problem;
        }
    }
}

}  // namespace

namespace {

// A count that claims records the file does not hold (a count written
// without its records by other software, or cut) is refused by the appends:
// a record written behind the missing ones would leave counted records of
// zero bytes. Bytes behind the counted records are no record: the next
// append writes over them, and the file ends behind its new record.
TEST_F(Append, AppendsStartBehindTheCountedRecords) {
    TableImage t = threeRecords();
    t.recordCount = 4;
    make(t);
    testutil::writeAll(dir.file("in.txt"), "zzzzzz   9\r\n");
    {
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1);
        const std::string before = testutil::readAll(path);
        ASSERT_EQ(table.lockFile(), 1);
        EXPECT_EQ(table.appendBlank(), 0);
        table.unlockFile();
        EXPECT_EQ(table.appendFrom(dir.file("in.txt").c_str()), 0);
        EXPECT_EQ(testutil::readAll(path), before);
    }
    t.recordCount = 1;
    for (const char* how : {"appendBlank", "appendFrom"}) {
        SCOPED_TRACE(how);
        make(t);
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1);
        EXPECT_EQ(checkTable(path.c_str()), 1);  // records 2 and 3 are not counted
        if (std::string(how) == "appendBlank") {
            ASSERT_EQ(table.lockFile(), 1);
            ASSERT_EQ(table.appendBlank(), 1);
            table.unlockFile();
        } else {
            ASSERT_EQ(table.appendFrom(dir.file("in.txt").c_str()), 1);
        }
        table.close();
        const std::string bytes = testutil::readAll(path);
        EXPECT_EQ(bytes[4], 2);
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(98 + 2 * 11));
        EXPECT_EQ(bytes.substr(98 + 11),
                  std::string(how) == "appendBlank" ? std::string(11, ' ') : " zzzzzz   9");
        EXPECT_EQ(checkTable(path.c_str()), 1);
    }
}

}  // namespace
