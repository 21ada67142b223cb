// Batches: the file a batch leaves is the one the single writers leave, each
// run of records goes in one write, what a batch refuses changes nothing, and
// a fault at any call leaves the file as it was or as the batch leaves it.
#include "table/batch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "table/dbf.h"
#include "tests/settings_fixture.h"
#include "tests/testutil.h"

namespace {

using testutil::ScratchDir;
using testutil::TableImage;

TableImage fourRecords() {
    TableImage t;
    t.fields = {{"NAME", 'C', 6}, {"QTY", 'N', 4}};
    t.records = {"aaaaaa   1", "bbbbbb   2", "cccccc   3", "dddddd   4"};
    t.trailer = "\x1A";
    return t;
}

// Record images (deletion mark first) of `n` new records.
std::string newImages(int n) {
    std::string images;
    for (int i = 0; i < n; ++i) images += " new" + std::to_string(i) + std::string(i < 10 ? 2 : 1, ' ') + "  " + std::to_string(10 + i);
    return images;
}

class Batch : public testutil::KeepSettings {
  protected:
    void TearDown() override {
        platform::resetFaults();
        KeepSettings::TearDown();
    }
    std::string make(const std::string& name, const TableImage& t) {
        const std::string path = dir.file(name);
        testutil::writeAll(path, t.bytes());
        return path;
    }
    ScratchDir dir;
};

// Records 1, 2 and 4 written back and three appended: the batch's file is
// byte for byte what writeRecord and appendBlank leave, in one write per run
// of records (1-2, 4, the three new ones) and one of the count.
TEST_F(Batch, LeavesWhatTheSingleWritersLeaveInAWriteARun) {
    const std::string single = make("single.dbf", fourRecords());
    const std::string batched = make("batched.dbf", fourRecords());
    const std::string images = newImages(3);
    const std::int32_t numbers[] = {4, 1, 2, 1};
    const std::string updates = std::string(" AAAAAA  11") + " BBBBBB  22" + "*DDDDDD  44" +
                                " aaaaaa  99";
    {
        dbf table(single.c_str());
        ASSERT_EQ(table.open(), 1);
        ASSERT_EQ(table.lockFile(), 1);
        for (int i = 0; i < 4; ++i) {
            table.goTo(numbers[i]);
            std::string image = updates.substr(static_cast<std::size_t>(i) * 11, 11);
            ASSERT_EQ(table.setRecordImage(image.data()), 1);
            ASSERT_EQ(table.writeRecord(), 1);
        }
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(table.appendBlank(), 1);
            std::string image = images.substr(static_cast<std::size_t>(i) * 11, 11);
            ASSERT_EQ(table.setRecordImage(image.data()), 1);
            ASSERT_EQ(table.writeRecord(), 1);
        }
    }
    dbf table(batched.c_str());
    ASSERT_EQ(table.open(), 1);
    table.goTo(2);
    platform::failOperation(platform::Op::write, 1000000);
    {
        tabulo::RecordBatch batch(table);
        for (int i = 0; i < 4; ++i)
            batch.update(numbers[i], updates.data() + static_cast<std::size_t>(i) * 11);
        EXPECT_EQ(batch.updates(), 4u);
        ASSERT_EQ(batch.commit(), 1);
        EXPECT_EQ(batch.updates(), 0u);
    }
    // The journal of the write-backs (table/writeback.h), then one write
    // per run.
    EXPECT_EQ(platform::faultCalls(platform::Op::write), 3);
    // The current record shows its new bytes; no lock is left behind.
    EXPECT_EQ(std::string(table.record(), 11), updates.substr(22, 11));
    EXPECT_EQ(table.isFileLocked(), 0);
    ASSERT_EQ(table.appendRecords(images.data(), 3), 1);
    EXPECT_EQ(platform::faultCalls(platform::Op::write), 5);
    platform::resetFaults();
    EXPECT_EQ(testutil::readAll(batched), testutil::readAll(single));
    EXPECT_EQ(table.recNo(), 7);
    EXPECT_EQ(std::string(table.record(), 11), images.substr(22));
    EXPECT_EQ(table.recCount(), 7);
    // Another handle reads every record.
    dbf other(batched.c_str());
    ASSERT_EQ(other.open(), 1);
    other.goTo(6);
    EXPECT_EQ(std::string(other.record(), 11), images.substr(11, 11));
}

// What a batch refuses leaves the file and the batch's table as they were.
TEST_F(Batch, RefusalsChangeNothing) {
    // Without an index the batch writes runs; with one it goes record by
    // record, keeping the index: either way it refuses before the first write.
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with an index attached" : "without an index");
        const std::string path = make(indexed ? "i.dbf" : "a.dbf", fourRecords());
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1);
        const std::string indexPath = dir.file(indexed ? "i.idx" : "a.idx");
        if (indexed) {
            ASSERT_EQ(table.buildIndex(*testutil::describeIndex(indexPath, "NAME", 6, 2)), 1);
            ASSERT_EQ(table.attachIndex(testutil::describeIndex(indexPath, "", 0, 0)), 1);
            ASSERT_EQ(table.setCurrentIndex(nullptr), 1);
        }
        const std::string before = testutil::readAll(path);
        const std::string indexBefore = indexed ? testutil::readAll(indexPath) : "";
        table.goTo(2);
        const std::string good = newImages(1);
        const std::string unmarked = "x" + good.substr(1);
        struct Case {
            const char* what;
            std::function<int()> commit;
            tabulo::Code code;
        } cases[] = {
            {"a record lock only",
             [&] {
                 if (!table.lockRecord()) return 1;
                 const int r = table.appendRecords(good.data(), 1);
                 table.unlockFile();
                 return r;
             },
             tabulo::Code::noLock},
            {"a record the table does not hold",
             [&] {
                 const std::int32_t numbers[] = {2, 5};
                 const std::string two = good + good;
                 return table.writeRecords(numbers, two.data(), 2);
             },
             tabulo::Code::badArgument},
            {"an image without a deletion mark",
             [&] {
                 tabulo::RecordBatch batch(table);
                 batch.append(good.data());
                 batch.append(unmarked.data());
                 return batch.commit();
             },
             tabulo::Code::badArgument},
            {"a write-back beside an appended image without a deletion mark",
             [&] {
                 tabulo::RecordBatch batch(table);
                 batch.update(1, good.data());
                 batch.append(unmarked.data());
                 return batch.commit();
             },
             tabulo::Code::badArgument},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(c.commit(), 0);
            EXPECT_EQ(table.failure().code, c.code);
            EXPECT_EQ(testutil::readAll(path), before);
            if (indexed) {
                EXPECT_EQ(testutil::readAll(indexPath), indexBefore);
            }
            EXPECT_EQ(table.recNo(), 2);
            EXPECT_EQ(table.recCount(), 4);
        }
    }
}

// A fault at every call: a failed batch leaves the file byte for byte as it
// was, write-backs put back included; a batch that reports success leaves
// what it leaves without a fault.
TEST_F(Batch, AFaultAtEveryCall) {
    std::unique_ptr<dbf> table;
    const std::string images = newImages(3);
    testutil::FaultRun run;
    run.prepare = [&] {
        make("a.dbf", fourRecords());
        table = std::make_unique<dbf>(dir.file("a.dbf").c_str());
        ASSERT_EQ(table->open(), 1);
        table->goTo(3);
    };
    run.operation = [&] {
        tabulo::RecordBatch batch(*table);
        batch.update(1, " AAAAAA  11");
        batch.update(3, " CCCCCC  33");
        batch.update(4, "*DDDDDD  44");
        for (int i = 0; i < 3; ++i) batch.append(images.data() + i * 11);
        return batch.commit();
    };
    run.afterEach = [&](const testutil::Fault& f, int result) {
        EXPECT_EQ(table->isFileLocked(), 0) << f.where();
        if (!result) {
            EXPECT_EQ(table->recCount(), 4) << f.where();
        }
    };
    // Writes or seeks that fail for good cannot put bytes back: the records
    // written back before wait beside their journal, which the next open
    // finishes; the new records go uncounted (behind the counted ones, or
    // cut away with the end-of-file byte they went over). The header, its
    // count and every record are whole.
    const std::string written[] = {" AAAAAA  11", "", " CCCCCC  33", "*DDDDDD  44"};
    run.accepted = [&](const testutil::Fault& f, int result, const testutil::FolderImage& before,
                       const testutil::FolderImage& after) {
        // The journal's removal failed after the count said the batch went
        // through: the next open drops it.
        if (result && f.op == platform::Op::remove) return testutil::openedBecomes(after, before, "a.dbf");
        if (result || !f.persistent || (f.op != platform::Op::write && f.op != platform::Op::seek))
            return false;
        if (after.count("a.dbf.journal") != 0) {
            // Finished, the table holds its records as before; what the
            // appends left behind them stays, uncounted.
            testutil::FolderImage finished = before;
            const auto hl = static_cast<std::size_t>(fourRecords().headerLength());
            finished["a.dbf"] = before.at("a.dbf").substr(0, hl + 44) + after.at("a.dbf").substr(hl + 44);
            return testutil::openedBecomes(after, finished, "a.dbf");
        }
        if (after.size() != 1) return false;
        const std::string& old = before.at("a.dbf");
        const std::string& now = after.at("a.dbf");
        const auto hl = static_cast<std::size_t>(fourRecords().headerLength());
        if (now.size() < hl + 44 || now.substr(0, hl) != old.substr(0, hl)) return false;
        const std::string behind = now.substr(hl + 44);
        if (behind != "\x1A" && behind != images.substr(0, behind.size())) return false;
        for (std::size_t r = 0; r < 4; ++r) {
            const std::string record = now.substr(hl + r * 11, 11);
            if (record != old.substr(hl + r * 11, 11) && record != written[r]) return false;
        }
        return true;
    };
    run.finish = [&] { table.reset(); };
    const auto figures = testutil::faultAtEveryCall(dir, run);
    EXPECT_GT(figures.calls.at(platform::Op::write), 0);
}

}  // namespace
