// The write-back journal: a record write cut short on a disk that then takes
// no byte more, not even the old bytes back, is put back by whoever comes
// next; a journal that does not fit its table is dropped, the table as it
// lies.
#include "table/writeback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "table/dbf.h"
#include "tests/settings_fixture.h"
#include "tests/testutil.h"

namespace {

using testutil::ScratchDir;
using testutil::TableImage;

TableImage threeRecords(const std::string& lastUpdate) {
    TableImage t;
    t.fields = {{"NAME", 'C', 6}, {"QTY", 'N', 4}};
    t.records = {"aaaaaa   1", "bbbbbb   2", "cccccc   3"};
    t.trailer = "\x1A";
    t.lastUpdate = lastUpdate;
    return t;
}

class WriteBackJournal : public testutil::KeepSettings {
  protected:
    void TearDown() override {
        platform::resetFaults();
        KeepSettings::TearDown();
    }
};

// Every budget of a disk that counts every byte, for a write-back of record
// 2 under its lock (and under the whole-file lock, for a batch of two runs):
// whatever the cut, once the journal's next reader has come the table holds
// its records as before the failed call, and no journal is left. The reader
// is this handle (at its unlock, its next read, its next write) or, when
// this handle closed with the disk still full, another handle (opening the
// table, or locking a record through a handle opened before the fault).
TEST_F(WriteBackJournal, AWriteCutShortIsPutBackByWhoeverComesNext) {
    enum class Next { unlock, read, write, open, otherLock, batchUnlock, batchOpen };
    const struct {
        const char* what;
        Next next;
    } cases[] = {
        {"this handle's unlock", Next::unlock},
        {"this handle's next read", Next::read},
        {"this handle's next write", Next::write},
        {"another open", Next::open},
        {"another handle's lock", Next::otherLock},
        {"a batch, at its handle's unlock", Next::batchUnlock},
        {"a batch, at another open", Next::batchOpen},
    };
    // Today's date, which the write-back leaves alone, and an old one, which
    // it changes first.
    for (const std::string& lastUpdate : {std::string(), std::string("\x5A\x01\x02", 3)})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (lastUpdate.empty() ? ", dated today" : ", dated 1990"));
            const bool batch = c.next == Next::batchUnlock || c.next == Next::batchOpen;
            int journalsLeft = 0;
            for (std::int64_t budget = 0; budget < 400; ++budget) {
                ScratchDir dir;
                const std::string path = dir.file("t.dbf");
                const TableImage image = threeRecords(lastUpdate);
                testutil::writeAll(path, image.bytes());
                const std::string before = testutil::readAll(path);
                auto other = std::make_unique<dbf>(path.c_str());
                ASSERT_EQ(other->open(), 1);
                auto table = std::make_unique<dbf>(path.c_str());
                ASSERT_EQ(table->open(), 1);
                ASSERT_EQ(table->goTo(2), 1);
                ASSERT_EQ(batch ? table->lockFile() : table->lockRecord(), 1);
                char name[] = "BBBBBB";
                ASSERT_EQ(table->fieldPut(0, name), 1);
                platform::limitWrites(budget);
                int written;
                if (batch) {
                    // Records 1 and 3: two runs, two writes.
                    const std::int32_t numbers[] = {1, 3};
                    const std::string images = std::string(" AAAAAA  11") + " CCCCCC  33";
                    written = table->writeRecords(numbers, images.c_str(), 2);
                } else {
                    written = table->writeRecord();
                }
                if (written == 1) {
                    platform::resetFaults();
                    break;  // the budget held the whole write-back
                }
                const bool left = std::filesystem::exists(path + ".journal");
                journalsLeft += left;
                switch (c.next) {
                    case Next::unlock:
                    case Next::batchUnlock:
                        platform::resetFaults();
                        EXPECT_EQ(table->unlockFile(), 1) << budget;
                        break;
                    case Next::read:
                        platform::resetFaults();
                        EXPECT_EQ(table->goTo(2), 1) << budget;
                        EXPECT_STREQ(table->fieldGet(0), "bbbbbb") << budget;
                        break;
                    case Next::write:
                        platform::resetFaults();
                        ASSERT_EQ(table->fieldPut(0, name), 1);
                        EXPECT_EQ(table->writeRecord(), 1) << budget;
                        break;
                    case Next::open:
                    case Next::batchOpen:
                        EXPECT_EQ(table->close(), left ? 0 : 1) << budget;
                        platform::resetFaults();
                        {
                            dbf again(path.c_str());
                            EXPECT_EQ(again.open(), 1) << budget;
                        }
                        break;
                    case Next::otherLock:
                        EXPECT_EQ(table->close(), left ? 0 : 1) << budget;
                        platform::resetFaults();
                        ASSERT_EQ(other->goTo(2), 1);
                        // Granted, or refused once because the record the
                        // buffer showed changed: granted the next time.
                        if (other->lockRecord() != 1) {
                            EXPECT_EQ(other->lockRecord(), 1) << budget;
                        }
                        EXPECT_STREQ(other->fieldGet(0), "bbbbbb") << budget;
                        other->unlockFile();
                        break;
                }
                table.reset();
                other.reset();
                EXPECT_FALSE(std::filesystem::exists(path + ".journal")) << budget;
                std::string expected = before;
                if (c.next == Next::write) {
                    // The write that came next is there, whole.
                    const auto at = static_cast<std::size_t>(image.headerLength() + image.recordLength() + 1);
                    expected.replace(at, 6, "BBBBBB");
                    expected.replace(1, 3, testutil::readAll(path).substr(1, 3));
                }
                EXPECT_EQ(testutil::readAll(path), expected) << budget;
            }
            // Some cuts left the old bytes unable to go back.
            EXPECT_GT(journalsLeft, 0);
        }
}

// A journal whose pieces do not fit the table as it lies is dropped and the
// table left as it is; one that fits puts the old bytes back.
TEST_F(WriteBackJournal, OnlyAJournalThatFitsItsTableIsFinished) {
    const TableImage image = threeRecords("");
    const auto headerLength = static_cast<std::uint32_t>(image.headerLength());
    const auto recordLength = static_cast<std::uint32_t>(image.recordLength());
    const std::uint32_t record2 = headerLength + recordLength;
    const std::string old = " bbbbbb   2", now = " BBBBBB  22";
    const struct {
        const char* what;
        std::string tableThere;  // what record 2 holds when the journal is read
        std::uint32_t at;        // where the journal's piece lies
        std::uint32_t headerLength;
        const char* journalOf;   // the table the journal was made for
        bool cutShort;           // the journal's last byte is missing
        bool finished;
    } cases[] = {
        {"cut inside the record", " BBBbbb   2", record2, headerLength, "t.dbf", false, true},
        {"all new bytes", now, record2, headerLength, "t.dbf", false, true},
        {"all old bytes", old, record2, headerLength, "t.dbf", false, true},
        {"a byte neither old nor new", " BBBbbX   2", record2, headerLength, "t.dbf", false, false},
        {"a piece off the records' borders", old, record2 + 1, headerLength, "t.dbf", false, false},
        {"a piece behind the counted records", old, headerLength + 3 * recordLength, headerLength,
         "t.dbf", false, false},
        {"another header length", old, record2, headerLength + 32, "t.dbf", false, false},
        {"another table's journal", " BBBbbb   2", record2, headerLength, "u.dbf", false, false},
        {"a journal cut short", " BBBbbb   2", record2, headerLength, "t.dbf", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.file("t.dbf");
        std::string bytes = image.bytes();
        bytes.replace(record2, recordLength, c.tableThere);
        testutil::writeAll(path, bytes);
        {
            const std::string madeFor = dir.file(c.journalOf);
            writeback::Journal journal(madeFor);
            const unsigned char date[3] = {static_cast<unsigned char>(bytes[1]),
                                           static_cast<unsigned char>(bytes[2]),
                                           static_cast<unsigned char>(bytes[3])};
            ASSERT_TRUE(journal.prepare(c.headerLength, recordLength,
                                        {{c.at, old.data(), now.data(), recordLength}}, date, date));
            ASSERT_TRUE(journal.leave());
            journal.forget();
            if (madeFor != path) std::filesystem::rename(madeFor + ".journal", path + ".journal");
        }
        if (c.cutShort) std::filesystem::resize_file(path + ".journal", std::filesystem::file_size(path + ".journal") - 1);
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1);
        EXPECT_FALSE(std::filesystem::exists(path + ".journal"));
        std::string expected = bytes;
        if (c.finished) expected.replace(record2, recordLength, old);
        EXPECT_EQ(testutil::readAll(path), expected);
    }
}

}  // namespace
