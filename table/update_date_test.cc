// The date of the last update (header bytes 1 to 3): every writer of records
// sets it to today, with the year as the years since 1900, at the cost of no
// write of its own for appends and of one write a day for write-backs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "table/dbf.h"
#include "tests/testutil.h"

namespace {

using testutil::TableImage;

std::string todayBytes() {
    const platform::CalendarDate d = platform::currentUtcDate();
    return {static_cast<char>(d.year - 1900), static_cast<char>(d.month),
            static_cast<char>(d.day)};
}

class UpdateDate : public ::testing::Test {
  protected:
    void TearDown() override { platform::resetFaults(); }
    // Three records, dated `date` (as older programs wrote 2026-12-11: the
    // year modulo 100).
    void make(const std::string& date = std::string("\x1A\x0C\x0B", 3)) {
        TableImage t;
        t.fields = {{"NAME", 'C', 6}, {"QTY", 'N', 4}};
        t.records = {"aaaaaa   1", "bbbbbb   2", "cccccc   3"};
        t.deleted = {false, true, false};
        t.lastUpdate = date;
        testutil::writeAll(path, t.bytes());
        source = dir.file("s.dbf");
        testutil::writeAll(source, t.bytes());
    }
    std::string date() const { return testutil::readAll(path).substr(1, 3); }
    testutil::ScratchDir dir;
    std::string path = dir.file("t.dbf");
    std::string source;
};

enum Lock { NONE, FILE_LOCK, RECORD_LOCK };

struct Writer {
    const char* what;
    Lock lock;        // taken before the writer runs
    bool writeBack;   // dates the table in a write of its own
    std::function<int(dbf&, const std::string& source)> run;
};

const Writer WRITERS[] = {
    // An append writes its record and count with its write-back.
    {"appendBlank", FILE_LOCK, false,
     [](dbf& t, const std::string&) { return t.appendBlank() && t.writeRecord(); }},
    {"appendValues", FILE_LOCK, false,
     [](dbf& t, const std::string&) { return t.appendValues("x", "4") && t.writeRecord(); }},
    {"appendFrom", NONE, false, [](dbf& t, const std::string& s) { return t.appendFrom(s.c_str()); }},
    {"writeRecord", RECORD_LOCK, true,
     [](dbf& t, const std::string&) {
         char v[] = "BBBBBB";
         t.fieldPut(0, v);
         return t.writeRecord();
     }},
    {"deleteRecord", RECORD_LOCK, true, [](dbf& t, const std::string&) { return t.deleteRecord(); }},
    {"recallRecord", NONE, true,
     [](dbf& t, const std::string&) {
         t.goTo(2);
         return t.lockRecord() && t.recallRecord();
     }},
};

// Each writer makes the date today's, in as many writes as on a table dated
// today already (appends: the date goes with the count) or one more (the
// first write-back of the day; the next one writes the record alone).
TEST_F(UpdateDate, EveryWriterDatesTheTableToday) {
    for (const Writer& w : WRITERS) {
        SCOPED_TRACE(w.what);
        int writes[2] = {};
        for (int dated = 0; dated < 2; ++dated) {
            make(dated ? todayBytes() : std::string("\x1A\x0C\x0B", 3));
            dbf table(path.c_str());
            ASSERT_EQ(table.open(), 1);
            const int locked = w.lock == FILE_LOCK     ? table.lockFile()
                               : w.lock == RECORD_LOCK ? table.lockRecord()
                                                       : 1;
            ASSERT_EQ(locked, 1);
            platform::failOperation(platform::Op::write, 1 << 30);
            ASSERT_EQ(w.run(table, source), 1);
            writes[dated] = platform::faultCalls(platform::Op::write);
            platform::resetFaults();
            EXPECT_EQ(date(), todayBytes());
            if (dated == 0 && w.writeBack) {
                // The next write-back of the day writes the record alone,
                // behind its journal (table/writeback.h).
                platform::failOperation(platform::Op::write, 1 << 30);
                table.unlockFile();
                table.goTo(1);
                ASSERT_EQ(table.lockRecord(), 1);
                ASSERT_EQ(table.writeRecord(), 1);
                EXPECT_EQ(platform::faultCalls(platform::Op::write), 2);
                platform::resetFaults();
            }
        }
        EXPECT_EQ(writes[0], writes[1] + (w.writeBack ? 1 : 0));
    }
}

// A fault at every call of a write-back that dates the table: the file is as
// it was after a reported failure, or as the write-back leaves it.
TEST_F(UpdateDate, AFaultAtEveryCallOfADatingWriteBack) {
    std::unique_ptr<dbf> table;
    testutil::FaultRun run;
    run.prepare = [&] {
        make();
        table = std::make_unique<dbf>(path.c_str());
        ASSERT_EQ(table->open(), 1);
        ASSERT_EQ(table->lockRecord(), 1);
    };
    run.operation = [&] {
        char v[] = "AAAAAA";
        table->fieldPut(0, v);
        return table->writeRecord();
    };
    run.finish = [&] { table.reset(); };
    // Writes or seeks that fail for good once the date was written cannot
    // take the old date back: the table then says it was changed today, its
    // records as they were.
    run.accepted = [&](const testutil::Fault& f, int result, const testutil::FolderImage& before,
                       const testutil::FolderImage& after) {
        std::string dated = before.at("t.dbf");
        dated.replace(1, 3, todayBytes());
        return !result && f.persistent &&
               (f.op == platform::Op::write || f.op == platform::Op::seek) &&
               after.at("t.dbf") == dated;
    };
    testutil::faultAtEveryCall(dir, run);
}

}  // namespace
