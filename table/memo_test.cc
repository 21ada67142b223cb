// Memo texts: the blocks and end bytes on disk, texts of every length read
// back whole, code pages, and failures (a fault at every call, a full disk at
// every byte) that leave the earlier text readable.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "table/batch.h"
#include "table/dbf.h"
#include "tests/testutil.h"

namespace {

using testutil::ScratchDir;
using testutil::TableImage;

class Memo : public ::testing::Test {
  protected:
    void TearDown() override { platform::resetFaults(); }
    // A table with fields NAME C(4) and NOTES M(10), one record, made by
    // create; the record is locked.
    void make() {
        FieldSpec specs[2] = {};
        std::strcpy(specs[0].name, "NAME");
        specs[0].type = 'C';
        specs[0].length = 4;
        std::strcpy(specs[1].name, "NOTES");
        specs[1].type = 'M';
        specs[1].length = 10;
        path = dir.file("m.dbf");
        memoPath = dir.file("m.dbt");
        table = std::make_unique<dbf>(path.c_str());
        ASSERT_EQ(table->create(specs, 2), 1);
        ASSERT_EQ(table->open(), 1);
        ASSERT_EQ(table->lockFile(), 1);
        ASSERT_EQ(table->appendBlank(), 1);
        ASSERT_EQ(table->writeRecord(), 1);
        table->unlockFile();
        ASSERT_EQ(table->lockRecord(), 1);
    }
    std::string memo() const { return testutil::readAll(memoPath); }
    std::uint32_t nextFree() const {
        const std::string m = memo();
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(m[static_cast<std::size_t>(i)]);
        return n;
    }

    ScratchDir dir;
    std::string path, memoPath;
    std::unique_ptr<dbf> table;
};

TEST_F(Memo, BlocksEndBytesAndEveryTextInNewBlocks) {
    make();
    ASSERT_EQ(table->memoPut(1, "hello"), 1);
    EXPECT_STREQ(table->fieldGet(1), "         2");
    EXPECT_EQ(memo().substr(1024, 7), "hello\x1A\x1A");
    EXPECT_EQ(nextFree(), 3u);
    // The record on disk holds the block number.
    EXPECT_EQ(testutil::readAll(path).substr(98 + 5, 10), "         2");

    // A short text replacing the field's text goes to a new block as well:
    // the earlier text stays as it was until the record names the new one.
    const std::string t510(510, 'a'), t511(511, 'b');
    ASSERT_EQ(table->memoPut(1, t510.c_str()), 1);  // 512 bytes: one block
    EXPECT_STREQ(table->fieldGet(1), "         3");
    EXPECT_EQ(nextFree(), 4u);
    EXPECT_EQ(memo().size(), 2048u);
    EXPECT_EQ(memo().substr(1024, 7), "hello\x1A\x1A");
    EXPECT_EQ(table->memoGet(table->fieldGet(1)), t510);

    ASSERT_EQ(table->memoPut(1, t511.c_str()), 1);  // 513 bytes: two blocks
    EXPECT_STREQ(table->fieldGet(1), "         4");
    EXPECT_EQ(nextFree(), 6u);
    EXPECT_EQ(memo().substr(2048 + 511, 2), "\x1A\x1A");
    EXPECT_EQ(table->memoGet(table->fieldGet(1)), t511);
    // The header's other bytes are kept.
    EXPECT_EQ(memo()[16], 3);
}

TEST_F(Memo, TextsOfEveryLengthReadBackWhole) {
    make();
    for (std::size_t n : {0u, 1u, 509u, 510u, 511u, 512u, 1022u, 1023u, 4095u, 4096u, 64000u,
                          200000u}) {
        std::string text(n, 'x');
        for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
        ASSERT_EQ(table->memoPut(1, text.c_str()), 1) << n;
        EXPECT_EQ(table->memoGet(table->fieldGet(1)), text) << n;
    }
}

// Under the whole-file lock block 0 of the memo file stays locked from one
// text to the next, its next free block known: one lock and one read of the
// header for all the texts. A batch's text in between moves the next free
// block, which the text after it must see; block 0 goes with the whole-file
// lock, so that another handle stores its text after it.
TEST_F(Memo, UnderTheWholeFileLockBlockZeroIsLockedAndReadOnce) {
    make();
    table->unlockFile();
    ASSERT_EQ(table->lockFile(), 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(table->appendBlank(), 1);
    ASSERT_EQ(table->writeRecord(), 1);
    ASSERT_EQ(table->goTo(1), 1);
    platform::failOperation(platform::Op::lock, 1 << 30);
    platform::failOperation(platform::Op::read, 1 << 30);
    const std::string texts[] = {"first", std::string(700, 's'), "third"};
    int reads = 0;  // by memoPut: the header, and records' old bytes not yet read
    for (int round = 0; round < 4; ++round) {
        for (int r = 1; r <= 3; ++r) {
            ASSERT_EQ(table->goTo(r), 1);
            const int before = platform::faultCalls(platform::Op::read);
            ASSERT_EQ(table->memoPut(1, texts[r - 1].c_str()), 1) << r;
            reads += platform::faultCalls(platform::Op::read) - before;
        }
    }
    EXPECT_EQ(platform::faultCalls(platform::Op::lock), 1);
    EXPECT_LE(reads, 2);
    platform::resetFaults();

    tabulo::RecordBatch batch(*table);
    batch.memo(4, 1, "from the batch");
    ASSERT_EQ(batch.commit(), 1);
    ASSERT_EQ(table->goTo(1), 1);
    ASSERT_EQ(table->memoPut(1, "after the batch"), 1);
    ASSERT_EQ(table->unlockFile(), 1);

    dbf other(path.c_str());
    ASSERT_EQ(other.open(), 1);
    ASSERT_EQ(other.goTo(2), 1);
    ASSERT_EQ(other.lockRecord(), 1);
    ASSERT_EQ(other.memoPut(1, "another handle"), 1);
    const char* expected[] = {"after the batch", "another handle", texts[2].c_str(), "from the batch"};
    for (int r = 1; r <= 4; ++r) {
        ASSERT_EQ(other.goTo(r), 1);
        EXPECT_EQ(other.memoGet(other.fieldGet(1)), std::string(expected[r - 1])) << r;
    }
    other.unlockFile();
    std::string problem;
    EXPECT_EQ(testutil::tablesPass(dir, &problem), 1) << problem;
}

// A read that fails gives the empty text, in the first piece or a later one:
// never the part read before it.
TEST_F(Memo, AFailedReadGivesTheEmptyTextNotAPart) {
    make();
    const std::string text(100000, 'q');
    ASSERT_EQ(table->memoPut(1, text.c_str()), 1);
    const std::string field = table->fieldGet(1);
    for (int nth : {1, 2, 3}) {
        platform::failOperation(platform::Op::read, nth);
        EXPECT_STREQ(table->memoGet(field.c_str()), "") << nth;
        platform::resetFaults();
        EXPECT_EQ(table->memoGet(field.c_str()), text) << nth;
    }
}

TEST_F(Memo, ReadingStopsAtTheFirstEndOrZeroByte) {
    ScratchDir d;
    TableImage t;
    t.version = 0x83;
    t.fields = {{"NOTES", 'M', 10}};
    testutil::writeAll(d.file("r.dbf"), t.bytes());
    std::string m(512 * 4, '\0');
    m[0] = 4;
    std::memcpy(&m[1024], "one\x1Atwo", 7);
    std::memcpy(&m[1536], "three\0four", 10);
    m += "no end byte";
    testutil::writeAll(d.file("r.dbt"), m);
    dbf r(d.file("r.dbf").c_str());
    ASSERT_EQ(r.open(), 1);
    const struct {
        const char* field;
        const char* text;
    } cases[] = {
        {"         2", "one"}, {"3", "three"},         {"  4", "no end byte"}, {"", ""},
        {"         0", ""},    {"99999999999", ""},    {"      9999", ""},    {"x2", ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(r.memoGet(c.field), c.text) << c.field;

    // A text without an end byte that ends with the file exactly where a
    // piece of reading ends (4096, then 4096 + 8192 bytes) is read whole.
    r.close();
    for (std::size_t length : {4096u, 4096u + 8192u}) {
        const std::string text = "no end byte" + std::string(length - 11, 'z');
        testutil::writeAll(d.file("r.dbt"), m.substr(0, 2048) + text);
        dbf whole(d.file("r.dbf").c_str());
        ASSERT_EQ(whole.open(), 1);
        EXPECT_EQ(whole.memoGet("4"), text) << length;
    }

    // A damaged text running on without an end byte is cut at 16 MiB.
    testutil::writeAll(d.file("r.dbt"), m + std::string(17u << 20, 'y'));
    dbf damaged(d.file("r.dbf").c_str());
    ASSERT_EQ(damaged.open(), 1);
    EXPECT_EQ(std::strlen(damaged.memoGet("4")), 16u << 20);
}

TEST_F(Memo, HungarianTextInTheOemCodePageAndTheCallersTextKept) {
    make();
    const char text[] = "\xC1rv\xEDzt\xFBr\xF5 t\xFck\xF6rf\xFAr\xF3g\xE9p";  // ANSI
    char copy[sizeof text];
    std::memcpy(copy, text, sizeof text);
    ASSERT_EQ(table->memoPut(1, copy), 1);
    EXPECT_EQ(std::memcmp(copy, text, sizeof text), 0);
    // Á 0xB5, í 0xA1 in code page 852.
    EXPECT_EQ(memo().substr(1024, 4), "\xB5rv\xA1");
    EXPECT_STREQ(table->memoGet(table->fieldGet(1)), text);
}

TEST_F(Memo, RefusalsTouchNothing) {
    make();
    ASSERT_EQ(table->memoPut(1, "first"), 1);
    const std::string tableBefore = testutil::readAll(path), memoBefore = memo();
    const std::string longText(600, 'z');
    EXPECT_EQ(table->memoPut(0, "not a memo field"), 0);
    EXPECT_EQ(table->memoPut(2, "no such field"), 0);
    EXPECT_EQ(table->memoPut(-1, "no such field"), 0);
    EXPECT_EQ(table->memoPut(1, std::string((16u << 20) + 1, 'h').c_str()), 0);
    // A text holding an end byte, which every reader would cut there: a
    // short one and a long one.
    for (std::size_t length : {20u, 600u}) {
        std::string cut(length, 'c');
        cut[length / 2] = '\x1A';
        EXPECT_EQ(table->memoPut(1, cut.c_str()), 0) << length;
    }
    table->unlockFile();
    // Every text goes to new blocks and needs the record lock.
    EXPECT_EQ(table->memoPut(1, longText.c_str()), 0);
    EXPECT_EQ(table->memoPut(1, "short"), 0);
    EXPECT_STREQ(table->fieldGet(1), "         2");
    {
        // Block 0 locked by another writer: refused at once.
        files other(memoPath.c_str(), 16);
        ASSERT_EQ(other.open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             OPEN_EXISTING, 0),
                  1);
        ASSERT_EQ(other.lock(0, 512), 1);
        ASSERT_EQ(table->lockRecord(), 1);
        EXPECT_EQ(table->memoPut(1, "short"), 0);
    }
    EXPECT_EQ(testutil::readAll(path), tableBefore);
    EXPECT_EQ(memo(), memoBefore);
    EXPECT_STREQ(table->memoGet(table->fieldGet(1)), "first");
}

// A fault at every call of memoPut, for a long text, a short text over the
// field's text, a field without a text and an empty memo file: the table and memo
// file are byte-identical after a reported failure, and the field keeps its
// text; or both are exactly as memoPut without a fault leaves them.
TEST_F(Memo, AFaultAtEveryCallLeavesBothFilesOrStoresTheText) {
    const std::string longText(700, 'q');
    std::unique_ptr<dbf> t;
    struct Case {
        const char* what;
        const char* field;      // the NOTES field of the record
        bool memoHeader;        // the memo file has block 0 and "first" in block 2
        std::string text;       // stored
        const char* kept;       // the text read back after a failure
        bool wholeFile = false; // under the whole-file lock, after a text stored under it
    } cases[] = {
        {"new blocks", "         2", true, longText, "first"},
        {"short text over the field's text", "         2", true, "short", "first"},
        {"no text yet", "", true, "new", ""},
        {"empty memo file", "", false, "new", ""},
        {"after a text under the whole-file lock", "         2", true, longText, "kept", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::FaultRun run;
        run.prepare = [&] {
            t.reset();
            TableImage image;
            image.version = 0x83;
            image.fields = {{"NAME", 'C', 4}, {"NOTES", 'M', 10}};
            std::string note = c.field;
            note.insert(0, 10 - note.size(), ' ');
            image.records = {"abcd" + note};
            image.trailer = "\x1A";
            testutil::writeAll(dir.file("f.dbf"), image.bytes());
            std::string m;
            if (c.memoHeader) {
                m.assign(1024, '\0');
                m[0] = 3;
                m[16] = 3;
                m += "first\x1A\x1A";
            }
            testutil::writeAll(dir.file("f.dbt"), m);
            t = std::make_unique<dbf>(dir.file("f.dbf").c_str());
            ASSERT_EQ(t->open(), 1);
            t->goTo(1);
            if (c.wholeFile) {
                ASSERT_EQ(t->lockFile(), 1);
                ASSERT_EQ(t->memoPut(1, "kept"), 1);
            } else {
                ASSERT_EQ(t->lockRecord(), 1);
            }
        };
        run.operation = [&] { return t->memoPut(1, c.text.c_str()) == 1 ? 1 : 0; };
        run.afterEach = [&](const testutil::Fault& f, int result) {
            EXPECT_EQ(t->memoGet(t->fieldGet(1)), result ? c.text : std::string(c.kept))
                << f.where();
        };
        run.finish = [&] { t.reset(); };
        // When writes or seeks fail for good, what went into the memo file
        // may not come out again: the text and the raised next free block
        // stay, given to no record. The table is as it was and both files
        // agree.
        run.accepted = [&](const testutil::Fault& f, int result, const testutil::FolderImage& before,
                                   const testutil::FolderImage& after) {
            return !result && f.persistent && (f.op == platform::Op::write || f.op == platform::Op::seek) &&
                   after.size() == 2 && after.at("f.dbf") == before.at("f.dbf") &&
                   testutil::tablesPass(dir);
        };
        const auto figures = testutil::faultAtEveryCall(dir, run);
        EXPECT_GT(figures.failed.at(platform::Op::write), 0);
    }
}

// A full disk at every byte memoPut writes, counting every byte or only the
// bytes that lengthen a file (a full disk still lets a program overwrite what
// its files hold): a short text over the text in the memo file's last block
// (where an overwrite in place would run past the file's end), a long text,
// and a record's first text. memoPut stores the text whole, or fails with
// the field's earlier text readable; the other records keep theirs and the
// table passes checkTable.
TEST_F(Memo, AFullDiskAtEveryByteKeepsTheEarlierTextOrStoresTheNewOne) {
    const std::string tablePath = dir.file("d.dbf"), memoFile = dir.file("d.dbt");
    const char* texts[] = {"the first text", "a short text", ""};
    {
        const FieldSpec specs[] = {testutil::fieldSpec("NAME", 'C', 10),
                                   testutil::fieldSpec("NOTE", 'M', 10)};
        dbf t(tablePath.c_str());
        ASSERT_EQ(t.create(specs, 2), 1);
        ASSERT_EQ(t.open(), 1);
        ASSERT_EQ(t.lockFile(), 1);
        for (const char* text : texts) {
            ASSERT_EQ(t.appendBlank(), 1);
            if (*text != '\0') {
                ASSERT_EQ(t.memoPut(1, text), 1);
            }
        }
    }
    const std::string tableBytes = testutil::readAll(tablePath), memoBytes = testutil::readAll(memoFile);
    const struct {
        const char* what;
        int record;
        std::string text;
    } cases[] = {
        {"a short text over the last block's text", 2, std::string(400, 'M')},
        {"a long text", 1, std::string(600, 'L')},
        {"a record's first text", 3, "third"},
    };
    for (const bool growOnly : {false, true}) {
        for (const auto& c : cases) {
            int runs = 0, failed = 0;
            for (std::int64_t budget = 0; budget < 100000; ++budget) {
                SCOPED_TRACE(std::string(c.what) + (growOnly ? ", bytes past the end" : ", every byte") +
                             ", budget " + std::to_string(budget));
                testutil::writeAll(tablePath, tableBytes);
                testutil::writeAll(memoFile, memoBytes);
                int result = 0;
                std::int64_t counted = 0;
                {
                    dbf t(tablePath.c_str());
                    ASSERT_EQ(t.open(), 1);
                    ASSERT_EQ(t.goTo(c.record), 1);
                    ASSERT_EQ(t.lockRecord(), 1);
                    platform::limitWrites(budget, growOnly);
                    result = t.memoPut(1, c.text.c_str());
                    counted = platform::writesCounted();
                    platform::resetFaults();
                }
                ++runs;
                failed += result != 1;
                std::string problem;
                EXPECT_EQ(checkTable(tablePath.c_str(), &problem), 1) << problem;
                dbf after(tablePath.c_str());
                ASSERT_EQ(after.open(), 1);
                for (int r = 1; r <= 3; ++r) {
                    ASSERT_EQ(after.goTo(r), 1);
                    const std::string expected =
                        r != c.record ? texts[r - 1] : result == 1 ? c.text : texts[r - 1];
                    EXPECT_EQ(after.memoGet(after.fieldGet(1)), expected) << "record " << r;
                }
                if (result == 1 && counted <= budget) break;  // the budget was never reached
            }
            std::printf("memoPut, %s, %s: %d budgets, %d of them failed\n", c.what,
                        growOnly ? "bytes past the end count" : "every byte counts", runs, failed);
            EXPECT_GT(failed, 0);
        }
    }
}

TEST_F(Memo, TableWithoutMemoFileAndAnEmptyMemoFile) {
    ScratchDir d;
    TableImage t;
    t.fields = {{"NOTES", 'M', 10}};
    t.records = {""};
    testutil::writeAll(d.file("p.dbf"), t.bytes());
    dbf plain(d.file("p.dbf").c_str());
    ASSERT_EQ(plain.open(), 1);
    ASSERT_EQ(plain.lockFile(), 1);
    EXPECT_EQ(plain.hasMemo(), 1);
    EXPECT_EQ(plain.memoPut(0, "text"), -1);
    EXPECT_STREQ(plain.memoGet("         2"), "");

    // A memo table whose memo file went missing: open makes an empty one,
    // and the first text gives it its block 0.
    t.version = 0x83;
    testutil::writeAll(d.file("q.dbf"), t.bytes());
    dbf memoTable(d.file("q.dbf").c_str());
    ASSERT_EQ(memoTable.open(), 1);
    ASSERT_EQ(memoTable.lockFile(), 1);
    ASSERT_EQ(memoTable.memoPut(0, "text"), 1);
    const std::string m = testutil::readAll(d.file("q.dbt"));
    ASSERT_EQ(m.size(), 1024u + 6);
    EXPECT_EQ(m[0], 3);
    EXPECT_EQ(m[16], 3);
    EXPECT_STREQ(memoTable.memoGet(memoTable.fieldGet(0)), "text");
}

}  // namespace
