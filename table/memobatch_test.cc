// A batch of memo texts (table/batch.h, table/memobatch.h): the files it
// leaves are those memoPut leaves text by text, in one write of the texts,
// the next free block raised once and one write of the records; what it
// refuses writes nothing; a fault at any call leaves every record naming
// its old text or the batch whole.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "table/batch.h"
#include "table/dbf.h"
#include "tests/testutil.h"

namespace {

using testutil::ScratchDir;

constexpr int NAME = 0, NOTES = 1, MORE = 2;

// Á, í, ű, ő in Windows-1250, as a caller gives them while oemConvert is set.
const std::string HUNGARIAN = "\xC1rv\xEDzt\xFBr\xF5 t\xFck\xF6rf\xFAr\xF3g\xE9p";

struct Text {
    std::int32_t record;
    int field;
    std::string text;
};

std::string letters(std::size_t n, char first) {
    std::string t(n, ' ');
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<char>(first + i % 26);
    return t;
}

// The batch's texts, a field given twice among them, and each record and
// field once with its last text in the order they are laid out.
const std::vector<Text>& batchTexts() {
    static const std::vector<Text> texts = {
        {2, NOTES, "replaced, in new blocks"}, {1, NOTES, letters(1023, 'a')},
        {5, MORE, ""},                         {3, NOTES, letters(510, 'b')},
        {1, NOTES, letters(511, 'c')},         {3, MORE, HUNGARIAN},
        {4, NOTES, letters(3000, 'd')},
    };
    return texts;
}
const std::vector<Text>& lastTexts() {
    static const std::vector<Text> texts = {
        {2, NOTES, "replaced, in new blocks"}, {5, MORE, ""},         {3, NOTES, letters(510, 'b')},
        {1, NOTES, letters(511, 'c')},         {3, MORE, HUNGARIAN}, {4, NOTES, letters(3000, 'd')},
    };
    return texts;
}

class MemoBatch : public ::testing::Test {
  protected:
    void TearDown() override { platform::resetFaults(); }

    // A table NAME C(4), NOTES M(10), MORE M(10) of five records, made by
    // the library: with texts in records 1, 2 and 4, or none and a memo
    // file of no bytes (as open makes one that is missing).
    std::string make(const std::string& name, bool texts) {
        const std::string path = dir.file(name + ".dbf");
        const FieldSpec specs[] = {testutil::fieldSpec("NAME", 'C', 4), testutil::fieldSpec("NOTES", 'M', 10),
                                   testutil::fieldSpec("MORE", 'M', 10)};
        dbf t(path.c_str());
        EXPECT_EQ(t.create(specs, 3), 1);
        EXPECT_EQ(t.open(), 1);
        EXPECT_EQ(t.lockFile(), 1);
        for (const char* n : {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE"}) {
            EXPECT_EQ(t.appendValues(n), 1);
            EXPECT_EQ(t.writeRecord(), 1);
        }
        if (texts) {
            for (const Text& x : std::vector<Text>{{1, NOTES, "the first"}, {2, NOTES, letters(600, 'q')},
                                                   {4, MORE, "the fourth"}}) {
                EXPECT_EQ(t.goTo(x.record), 1);
                EXPECT_EQ(t.memoPut(x.field, x.text.c_str()), 1);
            }
        }
        t.close();
        if (!texts) testutil::writeAll(dir.file(name + ".dbt"), "");
        return path;
    }

    // Every record's texts, read through memoGet by a handle of its own.
    static std::vector<std::string> textsOf(const std::string& path) {
        dbf t(path.c_str());
        std::vector<std::string> out;
        if (t.open() != 1) return out;
        for (std::int32_t r = 1; r <= t.recCount(); ++r) {
            t.goTo(r);
            out.push_back(std::string(t.fieldGet(NAME)));
            for (int f : {NOTES, MORE}) {
                const std::string number = t.fieldGet(f);
                out.push_back(t.memoGet(number.c_str()));
            }
        }
        return out;
    }

    static std::uint32_t nextFree(const std::string& memo) {
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(memo[static_cast<std::size_t>(i)]);
        return n;
    }

    ScratchDir dir;
};

// The batch's files are byte for byte those of memoPut text by text (and
// the record written back with its new name), over a memo file with texts
// and over an empty one: the texts in one write, the next free block
// number's changed bytes one write each, the write-back's journal and the
// records in one write each.
TEST_F(MemoBatch, LeavesWhatMemoPutLeavesInAWriteOfAllTexts) {
    for (const bool texts : {true, false}) {
        SCOPED_TRACE(texts ? "a memo file with texts" : "an empty memo file");
        const std::string single = make(texts ? "s" : "se", texts);
        const std::string batched = make(texts ? "b" : "be", texts);
        {
            dbf t(single.c_str());
            ASSERT_EQ(t.open(), 1);
            ASSERT_EQ(t.lockFile(), 1);
            for (const Text& x : lastTexts()) {
                ASSERT_EQ(t.goTo(x.record), 1);
                std::string name = "DDD2";
                if (x.record == 4) {
                    ASSERT_EQ(t.fieldPut(NAME, name.data()), 1);
                }
                ASSERT_EQ(t.memoPut(x.field, x.text.c_str()), 1) << t.failure().message;
            }
        }
        const std::string memoBefore = testutil::readAll(batched.substr(0, batched.size() - 1) + "t");
        dbf t(batched.c_str());
        ASSERT_EQ(t.open(), 1);
        ASSERT_EQ(t.goTo(3), 1);
        tabulo::RecordBatch batch(t);
        for (const Text& x : batchTexts()) batch.memo(x.record, x.field, x.text.c_str());
        ASSERT_EQ(t.goTo(4), 1);
        std::string image(t.record(), static_cast<std::size_t>(t.recordLength()));
        image.replace(1, 4, "DDD2");
        batch.update(4, image.c_str());
        EXPECT_EQ(batch.memos(), batchTexts().size());
        ASSERT_EQ(t.goTo(3), 1);
        platform::failOperation(platform::Op::write, 1000000);
        ASSERT_EQ(batch.commit(), 1) << t.failure().message;
        const int writes = platform::faultCalls(platform::Op::write);
        platform::resetFaults();
        EXPECT_EQ(batch.memos(), 0u);

        const std::string memoAfter = testutil::readAll(batched.substr(0, batched.size() - 1) + "t");
        int changed = 0;
        for (int i = 0; i < 4; ++i)
            changed += memoAfter[static_cast<std::size_t>(i)] !=
                       (memoBefore.size() >= 4 ? memoBefore[static_cast<std::size_t>(i)] : i == 0 ? '\1' : '\0');
        EXPECT_EQ(writes, 1 + changed + 1 + 1);
        EXPECT_EQ(testutil::readAll(batched), testutil::readAll(single));
        EXPECT_EQ(memoAfter, testutil::readAll(single.substr(0, single.size() - 1) + "t"));
        // The current record shows the block numbers its fields now hold.
        EXPECT_EQ(t.recNo(), 3);
        EXPECT_EQ(t.memoGet(t.fieldGet(MORE)), HUNGARIAN);
        t.close();
        const std::vector<std::string> read = textsOf(batched);
        ASSERT_EQ(read.size(), 15u);
        const std::string fourth = texts ? "the fourth" : "";
        const std::vector<std::string> want = {
            "AAAA", letters(511, 'c'), "",  "BBBB",     "replaced, in new blocks", "",
            "CCCC", letters(510, 'b'), HUNGARIAN, "DDD2", letters(3000, 'd'), fourth,
            "EEEE", "",                "",
        };
        EXPECT_EQ(read, want);
        std::string problem;
        EXPECT_EQ(checkTable(batched.c_str(), &problem), 1) << problem;
    }
}

// What a batch refuses writes nothing: a text memoPut refuses (the end byte
// 0x1A, one longer than 16 MiB), a record or field that cannot take a text,
// a record image without its deletion mark, block 0 of the memo file held
// by another writer, a record lock in place of the whole-file lock.
TEST_F(MemoBatch, RefusalsWriteNothing) {
    const std::string path = make("r", true);
    const std::string memoPath = dir.file("r.dbt");
    const std::string tableBefore = testutil::readAll(path), memoBefore = testutil::readAll(memoPath);
    dbf t(path.c_str());
    ASSERT_EQ(t.open(), 1);
    ASSERT_EQ(t.goTo(2), 1);
    const std::string good = "a good text";
    struct Case {
        const char* what;
        std::function<void(tabulo::RecordBatch&)> fill;
        tabulo::Code code;
        std::function<bool()> hold = [] { return true; };
    } cases[] = {
        {"a text holding the end byte",
         [&](tabulo::RecordBatch& b) {
             b.memo(1, NOTES, good.c_str());
             b.memo(3, MORE, "one\x1A two");
         },
         tabulo::Code::valueDoesNotFit},
        {"a text longer than a memo text may be",
         [&](tabulo::RecordBatch& b) {
             b.memo(1, NOTES, good.c_str());
             b.memo(3, MORE, std::string((16u << 20) + 1, 'h').c_str());
         },
         tabulo::Code::valueDoesNotFit},
        {"a record the table does not hold",
         [&](tabulo::RecordBatch& b) {
             b.memo(1, NOTES, good.c_str());
             b.memo(6, NOTES, good.c_str());
         },
         tabulo::Code::badArgument},
        {"record 0", [&](tabulo::RecordBatch& b) { b.memo(0, NOTES, good.c_str()); }, tabulo::Code::badArgument},
        {"a field that is no memo field",
         [&](tabulo::RecordBatch& b) {
             b.memo(1, NOTES, good.c_str());
             b.memo(2, NAME, good.c_str());
         },
         tabulo::Code::badArgument},
        {"no such field", [&](tabulo::RecordBatch& b) { b.memo(2, 3, good.c_str()); }, tabulo::Code::unknownField},
        {"an image without its deletion mark",
         [&](tabulo::RecordBatch& b) {
             b.memo(1, NOTES, good.c_str());
             const std::string image = "x" + std::string(static_cast<std::size_t>(t.recordLength()) - 1, ' ');
             b.update(5, image.c_str());
         },
         tabulo::Code::badArgument},
        {"a record lock only",
         [&](tabulo::RecordBatch& b) { b.memo(2, NOTES, good.c_str()); }, tabulo::Code::noLock,
         [&] { return t.lockRecord() == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tabulo::RecordBatch batch(t);
        c.fill(batch);
        ASSERT_TRUE(c.hold());
        EXPECT_EQ(batch.commit(), 0);
        EXPECT_EQ(t.failure().code, c.code) << t.failure().message;
        t.unlockFile();
        EXPECT_EQ(testutil::readAll(path), tableBefore);
        EXPECT_EQ(testutil::readAll(memoPath), memoBefore);
        EXPECT_EQ(t.recNo(), 2);
    }
    {
        SCOPED_TRACE("block 0 held by another writer");
        files other(memoPath.c_str(), 16);
        ASSERT_EQ(other.open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0), 1);
        ASSERT_EQ(other.lock(0, 512), 1);
        tabulo::RecordBatch batch(t);
        batch.memo(1, NOTES, good.c_str());
        batch.memo(3, NOTES, good.c_str());
        EXPECT_EQ(batch.commit(), 0);
        EXPECT_EQ(t.failure().code, tabulo::Code::lockedElsewhere);
        EXPECT_EQ(t.isFileLocked(), 0);
    }
    EXPECT_EQ(testutil::readAll(path), tableBefore);
    EXPECT_EQ(testutil::readAll(memoPath), memoBefore);
    EXPECT_EQ(textsOf(path)[1], "the first");
}

// A fault at every call of a batch of texts with a write-back and an
// append, over a memo file with texts and over an empty one: a batch that
// reports success leaves what it leaves without a fault; one that reports
// failure leaves both files as they were, every record naming its old
// text.
TEST_F(MemoBatch, AFaultAtEveryCallLeavesTheOldTextsOrTheBatchWhole) {
    for (const bool texts : {true, false}) {
        SCOPED_TRACE(texts ? "a memo file with texts" : "an empty memo file");
        const std::string origin = make(texts ? "o1" : "o0", texts);
        const std::string tableBytes = testutil::readAll(origin);
        // Blocks up to 252 given away to no record (as replaced texts
        // leave them): the batch raises the next free block number from 253
        // past 256, so that two of its bytes change, the higher first.
        std::string memoBytes = testutil::readAll(origin.substr(0, origin.size() - 1) + "t");
        if (texts) {
            memoBytes.resize(253 * 512, '\0');
            memoBytes[0] = static_cast<char>(253);
        }
        const std::vector<std::string> oldTexts = textsOf(origin);
        const std::string newRecord = " NEW" + std::string(21, ' ');
        std::unique_ptr<dbf> t;
        testutil::FaultRun run;
        ScratchDir work;
        const std::string path = work.file("m.dbf");
        run.prepare = [&] {
            t.reset();
            testutil::writeAll(path, tableBytes);
            testutil::writeAll(work.file("m.dbt"), memoBytes);
            t = std::make_unique<dbf>(path.c_str());
            ASSERT_EQ(t->open(), 1);
            t->goTo(3);
        };
        run.operation = [&] {
            tabulo::RecordBatch batch(*t);
            batch.memo(1, NOTES, letters(700, 'k').c_str());
            batch.memo(2, MORE, "short");
            batch.memo(4, NOTES, "four");
            std::string image(t->record(), static_cast<std::size_t>(t->recordLength()));
            image.replace(1, 4, "CCC2");
            batch.update(3, image.c_str());
            batch.append(newRecord.c_str());
            return batch.commit();
        };
        run.afterEach = [&](const testutil::Fault& f, int result) {
            EXPECT_EQ(t->isFileLocked(), 0) << f.where();
            const std::vector<std::string> now = textsOf(path);
            if (!result) {
                EXPECT_EQ(now, oldTexts) << f.where();
            } else {
                ASSERT_EQ(now.size(), 18u) << f.where();
                EXPECT_EQ(now[1], letters(700, 'k')) << f.where();
                EXPECT_EQ(now[5], "short") << f.where();
                EXPECT_EQ(now[6], "CCC2") << f.where();
                EXPECT_EQ(now[10], "four") << f.where();
            }
        };
        run.finish = [&] { t.reset(); };
        // Writes or seeks that fail for good cannot always put bytes back:
        // the texts stay in the memo file behind a next free block no lower
        // than before, named by no record; records written back before wait
        // beside their journal, which the next open finishes. The memo
        // file's other bytes and the table's records are as they were.
        run.accepted = [&](const testutil::Fault& f, int result, const testutil::FolderImage& expected,
                           const testutil::FolderImage& after) {
            // The journal's removal failed after the count said the batch
            // went through: the next open drops it.
            if (result && f.op == platform::Op::remove) return testutil::openedBecomes(after, expected, "m.dbf");
            if (result || !f.persistent || (f.op != platform::Op::write && f.op != platform::Op::seek))
                return false;
            const std::string& oldMemo = expected.at("m.dbt");
            const std::string& memo = after.at("m.dbt");
            if (oldMemo.empty()) {
                if (!memo.empty() && (memo.size() < 512 || nextFree(memo) < 1)) return false;
            } else if (memo.size() < oldMemo.size() || memo.compare(4, oldMemo.size() - 4, oldMemo, 4) != 0 ||
                       nextFree(memo) < nextFree(oldMemo)) {
                return false;
            }
            testutil::FolderImage finished = expected;
            finished["m.dbt"] = memo;
            if (after.count("m.dbf.journal") != 0) {
                // What the append wrote behind the counted records stays.
                const std::size_t end = expected.at("m.dbf").size() - 1;
                finished["m.dbf"] = expected.at("m.dbf").substr(0, end) + after.at("m.dbf").substr(end);
                return testutil::openedBecomes(after, finished, "m.dbf");
            }
            const std::string& table = after.at("m.dbf");
            const std::string& oldTable = expected.at("m.dbf");
            return after.size() == 2 && table.size() >= oldTable.size() - 1 &&
                   table.compare(0, oldTable.size() - 1, oldTable, 0, oldTable.size() - 1) == 0;
        };
        const auto figures = testutil::faultAtEveryCall(work, run);
        EXPECT_GT(figures.failed.at(platform::Op::write), 0);
    }
}

// With an index attached the records go one at a time through writeRecord,
// which keeps the index; the texts still go in one write before them.
TEST_F(MemoBatch, WithAnIndexTheRecordsKeepTheIndex) {
    const std::string path = make("i", true);
    dbf t(path.c_str());
    ASSERT_EQ(t.open(), 1);
    ASSERT_EQ(t.buildIndex(*testutil::describeIndex(dir.file("i.ndx"), "NAME", 4, 4)), 1);
    ASSERT_EQ(t.attachIndex(testutil::describeIndex(dir.file("i.ndx"), "", 0, 0)), 1);
    tabulo::RecordBatch batch(t);
    batch.memo(2, NOTES, "two");
    batch.memo(5, MORE, letters(900, 'z').c_str());
    ASSERT_EQ(t.goTo(5), 1);
    std::string image(t.record(), static_cast<std::size_t>(t.recordLength()));
    image.replace(1, 4, "ABBA");
    batch.update(5, image.c_str());
    platform::failOperation(platform::Op::write, 1000000);
    ASSERT_EQ(batch.commit(), 1) << t.failure().message;
    platform::resetFaults();
    EXPECT_EQ(t.seekKey("ABBA"), 5);
    t.close();
    const std::vector<std::string> read = textsOf(path);
    EXPECT_EQ(read[4], "two");
    EXPECT_EQ(read[12], "ABBA");
    EXPECT_EQ(read[14], letters(900, 'z'));
    std::string problem;
    EXPECT_EQ(checkTable(path.c_str(), &problem), 1) << problem;
}

}  // namespace
