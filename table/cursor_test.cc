// The record cursor: moves, flags, hidden records, the re-read record count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "table/dbf.h"
#include "tests/testutil.h"
#include "util/settings.h"

namespace {

using testutil::ScratchDir;
using testutil::TableImage;

// Five records "1" to "5" in a one-field table; `deleted` marks some.
class CursorTest : public ::testing::Test {
  protected:
    void make(std::vector<bool> deleted = {}) {
        TableImage t;
        t.fields = {{"N", 'C', 1}};
        t.records = {"1", "2", "3", "4", "5"};
        t.deleted = std::move(deleted);
        path = dir.file("c.dbf");
        testutil::writeAll(path, t.bytes());
        table = std::make_unique<dbf>(path.c_str());
        ASSERT_EQ(table->open(), 1);
    }
    void TearDown() override { setting(SET_DELETED, "0"); }
    std::string current() { return table->fieldGet(0); }

    ScratchDir dir;
    std::string path;
    std::unique_ptr<dbf> table;
};

TEST_F(CursorTest, SkipAcrossTheEnds) {
    make();
    EXPECT_EQ(current(), "1");
    EXPECT_EQ(table->skip(-1), 1);
    EXPECT_EQ(current(), "1");
    EXPECT_EQ(table->bof(), 1);
    EXPECT_EQ(table->skip(2), 1);
    EXPECT_EQ(current(), "3");
    EXPECT_EQ(table->bof(), 0);
    table->skip(2);
    EXPECT_EQ(table->recNo(), 5);
    EXPECT_EQ(table->eof(), 0);
    table->skip(1);
    EXPECT_EQ(current(), "5");
    EXPECT_EQ(table->eof(), 1);
    table->skip(-4);
    EXPECT_EQ(current(), "1");
    EXPECT_EQ(table->eof(), 0);
}

TEST_F(CursorTest, GoToGoTopGoBottom) {
    make();
    table->goTo(4);
    EXPECT_EQ(current(), "4");
    table->goTo(0);
    EXPECT_EQ(current(), "1");
    table->goTo(1);
    EXPECT_EQ(table->bof(), 1);
    table->goTo(99);
    EXPECT_EQ(current(), "5");
    EXPECT_EQ(table->recNo(), 5);
    table->goTop();
    EXPECT_EQ(table->recNo(), 1);
    table->goBottom();
    EXPECT_EQ(table->recNo(), 5);
}

TEST_F(CursorTest, DeletedRecordsHiddenOnlyWithTheSetting) {
    make({true, true, false, false, true});
    table->goTop();
    EXPECT_EQ(current(), "1");
    EXPECT_EQ(table->isDeleted(), 1);
    setting(SET_DELETED, "1");
    table->goTop();
    EXPECT_EQ(current(), "3");
    EXPECT_EQ(table->isDeleted(), 0);
    // A hidden last record: the cursor stays on it with the end flag set.
    table->goBottom();
    EXPECT_EQ(table->recNo(), 5);
    EXPECT_EQ(table->eof(), 1);
    // From record 4, moving on finds only hidden records: back to 4, end flag.
    table->goTo(4);
    table->skip(1);
    EXPECT_EQ(table->recNo(), 4);
    EXPECT_EQ(table->eof(), 1);
}

TEST_F(CursorTest, FailedSkipReturnsToTheStartingRecord) {
    make();
    table->setFilterHook([](dbf& t) { return t.record()[1] <= '3' ? 1 : 0; });
    table->goTo(2);
    table->skip(3);
    EXPECT_EQ(table->recNo(), 2);
    EXPECT_EQ(table->eof(), 1);
}

TEST_F(CursorTest, RecordCountAppendedByAnotherWriterIsSeen) {
    make();
    table->goBottom();
    // Another writer appends record 6 and raises the count.
    std::string bytes = testutil::readAll(path);
    bytes += " 6";
    bytes[4] = 6;
    testutil::writeAll(path, bytes);
    EXPECT_EQ(table->recCount(), 6);
    table->goTo(5);
    table->skip(1);
    EXPECT_EQ(current(), "6");
    EXPECT_EQ(table->eof(), 0);
}

TEST_F(CursorTest, SetRecCountNeedsTheFileLock) {
    make();
    table->goTo(3);
    const std::string before = testutil::readAll(path);
    EXPECT_EQ(table->setRecCount(4), 0);
    EXPECT_EQ(testutil::readAll(path), before);
    ASSERT_EQ(table->lockFile(), 1);
    EXPECT_EQ(table->setRecCount(4), 1);
    EXPECT_EQ(table->recNo(), 3);
    table->unlockFile();
    EXPECT_EQ(testutil::readAll(path)[4], 4);
    EXPECT_EQ(table->recCount(), 4);
}

TEST(CursorEmpty, EmptyTable) {
    ScratchDir dir;
    TableImage t;
    t.fields = {{"N", 'C', 3}};
    testutil::writeAll(dir.file("e.dbf"), t.bytes());
    dbf table(dir.file("e.dbf").c_str());
    ASSERT_EQ(table.open(), 1);
    table.skip(1);
    EXPECT_EQ(table.eof(), 1);
    table.goTop();
    EXPECT_EQ(table.recNo(), 1);
    EXPECT_EQ(table.eof(), 1);
    EXPECT_STREQ(table.fieldGet(0), "");
}

TEST(CursorDamaged, CountBeyondTheFileNeverReadsStaleBytes) {
    ScratchDir dir;
    TableImage t;
    t.fields = {{"N", 'C', 3}};
    t.records = {"abc", "def"};
    t.recordCount = 1000;
    std::string bytes = t.bytes();
    bytes.resize(bytes.size() - 2);  // the last record is cut short
    testutil::writeAll(dir.file("d.dbf"), bytes);
    dbf table(dir.file("d.dbf").c_str());
    ASSERT_EQ(table.open(), 1);
    for (int i = 0; i < 20; ++i) table.skip(1);
    EXPECT_EQ(table.recNo(), 2);
    EXPECT_STREQ(table.fieldGet(0), "d");
    // Moves toward records the file does not hold stay within the count and
    // never read outside the record buffer (the sanitizer runs check that).
    for (int n : {500, 1000, 1001}) {
        table.goTo(n);
        table.skip(-3);
        EXPECT_GE(table.recNo(), 1) << n;
        EXPECT_LE(table.recNo(), 1000) << n;
    }
}

// A move that cannot read its record leaves the cursor where it was: the
// record number always stands for the bytes in the buffer (and lockRecord
// locks those bytes), and a record that another handle holds locked is told
// apart from the end of the table.
TEST(CursorStops, AMoveThatReadsNothingLeavesTheCursorWhereItWas) {
    struct Case {
        const char* what;
        int records;        // records "1", "2", ... in the file
        int count;          // the record count in the header
        int lockedElsewhere;  // a record another handle locks, or 0
        int from;           // goTo(from) before that lock is taken, or 0
        std::function<void(dbf&)> move;
        int recNo, eof, bof, stoppedAtLock;
    };
    const std::vector<Case> cases = {
        {"goBottom, count beyond the records", 4, 5, 0, 1, [](dbf& t) { t.goBottom(); }, 1, 1,
         1, 0},
        {"goTo a locked record", 5, 5, 3, 1, [](dbf& t) { t.goTo(3); }, 1, 0, 1, 1},
        {"skip onto a locked record", 5, 5, 3, 2, [](dbf& t) { t.skip(1); }, 2, 0, 0, 1},
        {"skip back onto a locked record", 5, 5, 3, 4, [](dbf& t) { t.skip(-1); }, 4, 0, 0, 1},
        {"skip over two records, the second locked", 5, 5, 3, 1, [](dbf& t) { t.skip(2); }, 1,
         0, 0, 1},
        {"goTop, first record locked", 5, 5, 1, 3, [](dbf& t) { t.goTop(); }, 3, 0, 0, 1},
        {"goBottom, last record locked", 5, 5, 5, 2, [](dbf& t) { t.goBottom(); }, 2, 0, 0, 1},
        {"skip past the last record", 5, 5, 0, 5, [](dbf& t) { t.skip(1); }, 5, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        TableImage image;
        image.fields = {{"N", 'C', 1}};
        for (int i = 1; i <= c.records; ++i) image.records.push_back(std::to_string(i));
        image.recordCount = c.count;
        const std::string path = dir.file("s.dbf");
        testutil::writeAll(path, image.bytes());
        dbf table(path.c_str()), other(path.c_str());
        ASSERT_EQ(table.open(), 1);
        ASSERT_EQ(other.open(), 1);
        if (c.from != 0) table.goTo(c.from);
        if (c.lockedElsewhere != 0) {
            other.goTo(c.lockedElsewhere);
            ASSERT_EQ(other.lockRecord(), 1);
        }
        c.move(table);
        EXPECT_EQ(table.recNo(), c.recNo);
        EXPECT_STREQ(table.fieldGet(0), std::to_string(c.recNo).c_str());
        EXPECT_EQ(table.eof(), c.eof);
        EXPECT_EQ(table.bof(), c.bof);
        EXPECT_EQ(table.stoppedAtLock(), c.stoppedAtLock);
        ASSERT_EQ(table.lockRecord(), 1);
        EXPECT_EQ(table.lockedOffset(),
                  static_cast<std::uint32_t>(table.headerLength() +
                                             (c.recNo - 1) * table.recordLength()));
        table.unlockFile();
        // Once the lock is gone the same move goes through.
        if (c.lockedElsewhere != 0) {
            other.unlockFile();
            c.move(table);
            EXPECT_EQ(table.stoppedAtLock(), 0);
            EXPECT_NE(table.recNo(), c.recNo);
        }
    }
}

// A header that counts records the file does not hold: no record stands, so
// nothing can be locked, and the buffer holds no earlier record's bytes.
TEST(CursorStops, CountOverAFileWithoutRecords) {
    ScratchDir dir;
    TableImage image;
    image.fields = {{"N", 'C', 3}};
    image.recordCount = 3;
    testutil::writeAll(dir.file("n.dbf"), image.bytes());
    dbf table(dir.file("n.dbf").c_str());
    ASSERT_EQ(table.open(), 1);
    for (const auto& move : std::vector<std::function<void(dbf&)>>{
             [](dbf& t) { t.goTop(); }, [](dbf& t) { t.goBottom(); }, [](dbf& t) { t.goTo(2); },
             [](dbf& t) { t.skip(1); }}) {
        move(table);
        EXPECT_EQ(table.eof(), 1);
        EXPECT_EQ(table.stoppedAtLock(), 0);
        EXPECT_STREQ(table.fieldGet(0), "");
        EXPECT_EQ(table.lockRecord(), 0);
    }
}

// Tables of 2 to 4 GiB: positions are unsigned 32-bit from end to end. A
// sparse file of 3,000,000 records of 1001 bytes (about 3 GB) costs no disk;
// records that were written carry their number, the others are zero bytes.
TEST(CursorLarge, TablesBetweenTwoAndFourGiB) {
    ScratchDir dir;
    TableImage image;
    image.fields = {{"N", 'C', 250}, {"A", 'C', 250}, {"B", 'C', 250}, {"C", 'C', 250}};
    image.recordCount = 3000000;
    const std::string path = dir.file("big.dbf");
    testutil::writeAll(path, image.bytes());
    const std::int64_t head = image.headerLength(), length = image.recordLength();
    const std::vector<int> written = {2145000, 2145338, 2145339, 2145340,
                                      2199999, 2200000, 3000000};
    {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (int n : written) {
            const std::string r = " " + std::to_string(n);
            ASSERT_EQ(::pwrite(fd, r.data(), r.size(), head + (n - 1) * length),
                      static_cast<ssize_t>(r.size()));
        }
        ASSERT_EQ(::ftruncate(fd, head + 3000000 * length), 0);
        ::close(fd);
    }
    auto expected = [&](int n) {
        return std::find(written.begin(), written.end(), n) != written.end() ? std::to_string(n)
                                                                              : std::string();
    };
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    // A walk across 2 GiB.
    table.goTo(2145000);
    EXPECT_EQ(table.fieldGet(0), expected(2145000));
    for (int n = 2145001; n <= 2145400; ++n) {
        table.skip(1);
        ASSERT_EQ(table.recNo(), n);
        ASSERT_EQ(table.eof(), 0);
        ASSERT_EQ(table.fieldGet(0), expected(n)) << n;
    }
    table.goTo(2200000);
    EXPECT_EQ(table.recNo(), 2200000);
    EXPECT_EQ(table.fieldGet(0), expected(2200000));
    // Re-reading the count keeps the position behind the current record.
    EXPECT_EQ(table.recCount(), 3000000);
    table.skip(-1);
    EXPECT_EQ(table.fieldGet(0), expected(2199999));
    ASSERT_EQ(table.lockRecord(), 1);
    EXPECT_EQ(table.lockedOffset(), static_cast<std::uint32_t>(head + 2199998 * length));
    // The lock holds exactly that record against another handle.
    dbf other(path.c_str());
    ASSERT_EQ(other.open(), 1);
    other.goTo(2199999);
    EXPECT_EQ(other.stoppedAtLock(), 1);
    other.goTo(2200000);
    EXPECT_EQ(other.fieldGet(0), expected(2200000));
    table.unlockFile();
    table.goBottom();
    EXPECT_EQ(table.recNo(), 3000000);
    EXPECT_EQ(table.fieldGet(0), expected(3000000));
    table.skip(1);
    EXPECT_EQ(table.recNo(), 3000000);
    EXPECT_EQ(table.eof(), 1);
    ASSERT_EQ(table.lockFile(), 1);
    EXPECT_EQ(table.lockedLength(), static_cast<std::uint32_t>(head + 3000000 * length));
    table.unlockFile();
}

}  // namespace
