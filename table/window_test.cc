// A walk in record order under the whole-file lock reads the records in
// windows of the file: the records it shows, forwards and backwards across
// the windows' edges, with write-backs and appends on the way, are the
// file's; and what another process writes is seen as soon as this handle
// takes its lock again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "table/dbf.h"
#include "table/pages.h"
#include "tests/settings_fixture.h"
#include "tests/testutil.h"
#include "util/settings.h"

namespace {

using testutil::ScratchDir;
using testutil::TableImage;

// Record i (from 1) holds its number: "r" and six digits.
std::string recordText(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "r%06d", i);
    return text;
}

TableImage numbered(int records) {
    TableImage t;
    t.fields = {{"NAME", 'C', 7}};
    for (int i = 1; i <= records; ++i) t.records.push_back(recordText(i));
    return t;
}

// Another process opens the table, locks the record and writes `text` into
// it: 0 when it wrote it, 1 when it could not, -1 when it did not run.
int writeElsewhere(const std::string& path, int record, const char* text) {
    const pid_t child = ::fork();
    if (child == 0) {
        dbf writer(path.c_str());
        std::string value = text;
        const bool ok = writer.open() && (writer.goTo(record), writer.lockRecord()) &&
                        writer.fieldPut(0, value.data()) && writer.writeRecord();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class Window : public testutil::KeepSettings {
  protected:
    void TearDown() override {
        platform::resetFaults();
        KeepSettings::TearDown();
    }
    std::string make(const TableImage& t) {
        path = dir.file("w.dbf");
        testutil::writeAll(path, t.bytes());
        return path;
    }
    ScratchDir dir;
    std::string path;
};

// Thousands of records, more than a window holds: forwards and backwards
// each record is the file's, a record written back on the way is read as
// written, appends join the walk, and deleted records are passed over.
TEST_F(Window, AWalkShowsTheFileAcrossWindows) {
    constexpr int RECORDS = 20000;
    TableImage t = numbered(RECORDS);
    t.deleted.assign(RECORDS, false);
    t.deleted[9999] = true;  // record 10000
    make(t);
    setting(SET_DELETED, "1");
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    ASSERT_EQ(table.lockFile(), 1);
    platform::failOperation(platform::Op::read, 100000000);
    int seen = 0;
    for (table.goTop(); !table.eof(); table.skip(1)) {
        ++seen;
        const int n = table.recNo();
        ASSERT_NE(n, 10000);
        ASSERT_EQ(std::string(table.fieldGet(0)), recordText(n)) << n;
        // Every third record is written back changed; the first records
        // get three appends behind them.
        if (n % 3 == 0) {
            std::string changed = "w" + recordText(n).substr(1);
            table.fieldPut(0, changed.data());
            ASSERT_EQ(table.writeRecord(), 1);
        }
        if (n == RECORDS - 1) {
            const int here = table.recNo();
            for (int k = 1; k <= 3; ++k) {
                ASSERT_EQ(table.appendBlank(), 1);
                std::string text = recordText(RECORDS + k);
                table.fieldPut(0, text.data());
                ASSERT_EQ(table.writeRecord(), 1);
            }
            table.goTo(here);
        }
    }
    EXPECT_EQ(seen, RECORDS + 3 - 1);
    // A few reads for the whole walk, not one a record.
    EXPECT_LT(platform::faultCalls(platform::Op::read), 200);
    platform::resetFaults();

    const auto expected = [](int n) {
        const std::string text = recordText(n);
        return n % 3 == 0 ? "w" + text.substr(1) : text;
    };
    int back = 0;
    for (table.goBottom(); !table.bof(); table.skip(-1)) {
        ++back;
        ASSERT_EQ(std::string(table.fieldGet(0)), expected(table.recNo())) << table.recNo();
        if (table.recNo() == 1) break;
    }
    EXPECT_EQ(back, RECORDS + 3 - 1);
    table.unlockFile();
    // The file holds what the walk wrote.
    dbf other(path.c_str());
    ASSERT_EQ(other.open(), 1);
    for (int n : {3, 9999, 10001, 15000, RECORDS + 2}) {
        other.goTo(n);
        EXPECT_EQ(std::string(other.fieldGet(0)), expected(n)) << n;
    }
}

// Another process writes a record that this handle read in its window:
// taken again, the whole-file lock shows the record as the other process
// wrote it, and a walk without the lock reads every record afresh.
TEST_F(Window, AnotherProcessesWriteIsSeenUnderTheNextLock) {
    make(numbered(50));
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    ASSERT_EQ(table.lockFile(), 1);
    table.goTop();
    table.skip(1);  // the window holds records 2 to 50
    table.unlockFile();

    ASSERT_EQ(writeElsewhere(path, 3, "other3"), 0);
    ASSERT_EQ(table.lockFile(), 1);
    table.skip(1);
    EXPECT_EQ(table.recNo(), 3);
    EXPECT_STREQ(table.fieldGet(0), "other3 ");
    table.unlockFile();
    // Without the lock each move reads its record.
    ASSERT_EQ(writeElsewhere(path, 4, "other4"), 0);
    table.skip(1);
    EXPECT_STREQ(table.fieldGet(0), "other4 ");
    ASSERT_EQ(table.lockFile(), 1);
    table.skip(1);
    EXPECT_EQ(writeElsewhere(path, 6, "refused"), 1);  // the lock keeps the other process out
    table.unlockFile();
}

// Records reached by their number under the whole-file lock, in an order
// that jumps about the file, come from pieces of the file read once: each
// is the file's, a record written back is read as written, an appended
// record is found, and two places of the file that share a piece's place
// in memory (64 MiB apart) each give their own bytes. The next lock shows
// what another process wrote in between.
TEST_F(Window, RecordsReachedByNumberUnderTheLockAreTheFiles) {
    constexpr int RECORDS = 20000;
    make(numbered(RECORDS));
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    ASSERT_EQ(table.lockFile(), 1);
    const auto expected = [](int n) {
        const std::string text = recordText(n);
        return n % 5 == 0 ? "w" + text.substr(1) : text;
    };
    platform::failOperation(platform::Op::read, 100000000);
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < RECORDS; ++k) {
            const int n = static_cast<int>((k * 7919LL) % RECORDS) + 1;
            ASSERT_EQ(table.goTo(n), 1);
            ASSERT_EQ(std::string(table.fieldGet(0)), pass == 0 ? recordText(n) : expected(n)) << n;
            if (pass == 0 && n % 5 == 0) {
                std::string changed = expected(n);
                table.fieldPut(0, changed.data());
                ASSERT_EQ(table.writeRecord(), 1);
            }
        }
    // 20,000 records of 8 bytes lie in 40 pieces of 4 KiB, read once (the
    // date of the last update, written by the first write-back, lets them
    // go once).
    EXPECT_LT(platform::faultCalls(platform::Op::read), 100);
    platform::resetFaults();
    ASSERT_EQ(table.appendBlank(), 1);
    std::string appended = recordText(RECORDS + 1);
    table.fieldPut(0, appended.data());
    ASSERT_EQ(table.writeRecord(), 1);
    ASSERT_EQ(table.goTo(7), 1);
    ASSERT_EQ(table.goTo(RECORDS + 1), 1);
    EXPECT_EQ(std::string(table.fieldGet(0)), appended);
    table.unlockFile();

    ASSERT_EQ(writeElsewhere(path, 7, "other7"), 0);
    ASSERT_EQ(table.lockFile(), 1);
    ASSERT_EQ(table.goTo(3), 1);
    ASSERT_EQ(table.goTo(7), 1);
    EXPECT_STREQ(table.fieldGet(0), "other7 ");
    table.unlockFile();
    table.close();

    // Records 64 MiB apart, their bytes written into a file whose count
    // claims them all (the rest of the file is a hole of zero bytes).
    constexpr int FAR = tabulo::RecordPages::PIECE / 8 * tabulo::RecordPages::MOST_PIECES;
    constexpr long count = 3 * FAR;
    TableImage wide = numbered(0);
    wide.recordCount = count;
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string h = wide.bytes().substr(0, static_cast<std::size_t>(wide.headerLength()));
        std::fwrite(h.data(), 1, h.size(), f);
        for (int i : {0, 1, 2}) {
            const int n = 100 + i * FAR;
            std::fseek(f, static_cast<long>(h.size()) + static_cast<long>(n - 1) * 8, SEEK_SET);
            const std::string record = " place" + std::to_string(i) + " ";
            std::fwrite(record.data(), 1, record.size(), f);
        }
        std::fseek(f, static_cast<long>(h.size()) + count * 8 - 1, SEEK_SET);
        std::fputc(' ', f);
        std::fclose(f);
    }
    dbf far(path.c_str());
    ASSERT_EQ(far.open(), 1) << far.failure().message;
    ASSERT_EQ(far.lockFile(), 1);
    for (int round = 0; round < 2; ++round)
        for (int i : {0, 1, 2, 1}) {
            const int n = 100 + i * FAR;
            ASSERT_EQ(far.goTo(n), 1);
            EXPECT_EQ(std::string(far.fieldGet(0)), "place" + std::to_string(i) + " ") << n;
        }
    far.unlockFile();
}

}  // namespace
