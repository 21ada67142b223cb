// Index files: the bytes a build writes, splits, the range rule for keys
// between blocks, refusals of damaged files, search by key and the walk in
// key order against the table sorted by the same key.
#include "table/index/index.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "io/platform.h"
#include "table/dbf.h"
#include "table/format.h"
#include "tests/testutil.h"
#include "util/settings.h"

namespace {

using testutil::ScratchDir;
using testutil::TableImage;

std::int32_t le32(const std::string& s, std::size_t at) {
    return format::get32(reinterpret_cast<const unsigned char*>(s.data() + at));
}

// A key entry of the built file: block n (from 1), entry i.
struct Entry {
    int flag;
    std::int32_t recNo;
    std::string key;
};
Entry entryAt(const std::string& file, int keySize, int n, int i) {
    const std::size_t data = static_cast<std::size_t>(le32(file, 594));
    const std::size_t at = data + static_cast<std::size_t>(n - 1) * 4096 +
                           static_cast<std::size_t>(i) * static_cast<std::size_t>(keySize + 5);
    std::string key = file.substr(at + 5, static_cast<std::size_t>(keySize));
    key = key.substr(0, key.find('\0'));
    return {file[at], le32(file, at + 1), key};
}
std::string rangeKey(const std::string& file, int slot, int high) {
    std::string k = file.substr(614 + static_cast<std::size_t>(slot) * 136 + (high ? 64 : 0), 64);
    return k.substr(0, k.find('\0'));
}

class IndexTest : public ::testing::Test {
  protected:
    void TearDown() override {
        platform::resetFaults();
        setting(SET_DELETED, "0");
    }
    // A table of one field NAME C 10 (and AGE C 2) with these names.
    void makeTable(const std::vector<std::string>& names, std::vector<bool> deleted = {}) {
        TableImage t;
        t.fields = {{"NAME", 'C', 10}, {"AGE", 'C', 2}};
        for (std::size_t i = 0; i < names.size(); ++i) t.records.push_back(names[i]);
        t.deleted = std::move(deleted);
        testutil::writeAll(tablePath, t.bytes());
        table = std::make_unique<dbf>(tablePath.c_str());
        ASSERT_EQ(table->open(), 1);
    }
    int build(const char* expression = "NAME", int keySize = 10, int slots = 2) {
        auto ix = testutil::describeIndex(indexPath, expression, keySize, slots);
        return table->buildIndex(*ix);
    }
    IndexFile* attach() {
        auto ix = testutil::describeIndex(indexPath, "", 0, 0);
        IndexFile* p = ix.get();
        return table->attachIndex(std::move(ix)) ? p : nullptr;
    }
    std::string name() {
        std::string s = table->fieldGet(0);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }

    ScratchDir dir;
    std::string tablePath = dir.file("t.dbf");
    std::string indexPath = dir.file("t.idx");
    std::unique_ptr<dbf> table;
};

TEST_F(IndexTest, BuildWritesHeaderBlockTableAndSortedBlock) {
    makeTable({"Bob", "Ann", "Cid"});
    ASSERT_EQ(build("NAME", 10, 2), 1);
    const std::string f = testutil::readAll(indexPath);
    ASSERT_EQ(f.size(), 886u + 4096u);
    EXPECT_EQ(std::string(f.data()), tablePath);
    EXPECT_EQ(std::string(f.data() + 256), indexPath);
    EXPECT_EQ(std::string(f.data() + 512), "NAME");
    EXPECT_EQ(f.substr(512 + 4, 60), std::string(60, '\0'));
    EXPECT_EQ(f[576], 1);
    EXPECT_EQ(f[577], 1);
    // The table stamp: mark, state, key order, key encoding (Windows-1250
    // text, as the handle converts), changes, then the sum of the records'
    // parts.
    EXPECT_EQ(f.substr(578, 4), std::string("S\0\0\1", 4));
    EXPECT_EQ(le32(f, 582), 1);
    const std::uint64_t stamp = tabulo::stampPart(1, false, "Bob       ", 10) +
                                tabulo::stampPart(2, false, "Ann       ", 10) +
                                tabulo::stampPart(3, false, "Cid       ", 10);
    EXPECT_EQ(static_cast<std::uint32_t>(le32(f, 586)), static_cast<std::uint32_t>(stamp));
    EXPECT_EQ(static_cast<std::uint32_t>(le32(f, 590)), static_cast<std::uint32_t>(stamp >> 32));
    EXPECT_EQ(le32(f, 594), 886);  // 614 + 136 * 2
    EXPECT_EQ(le32(f, 598), 2);
    EXPECT_EQ(le32(f, 602), 1);
    EXPECT_EQ(le32(f, 606), 10);
    EXPECT_EQ(le32(f, 610), 272);  // 4096 / 15 = 273, made even
    EXPECT_EQ(rangeKey(f, 0, 0), "");
    EXPECT_EQ(rangeKey(f, 0, 1), std::string(9, '\xFF'));
    EXPECT_EQ(le32(f, 614 + 128), 1);
    EXPECT_EQ(le32(f, 614 + 132), 5);
    EXPECT_EQ(f.substr(614 + 136, 136), std::string(136, '\0'));
    const std::vector<std::pair<std::int32_t, std::string>> want = {
        {0, ""}, {2, "Ann       "}, {1, "Bob       "}, {3, "Cid       "}, {0, std::string(9, '\xFF')}};
    for (int i = 0; i < 5; ++i) {
        Entry e = entryAt(f, 10, 1, i);
        EXPECT_EQ(e.flag, 0);
        EXPECT_EQ(e.recNo, want[static_cast<std::size_t>(i)].first) << i;
        EXPECT_EQ(e.key, want[static_cast<std::size_t>(i)].second) << i;
    }
    EXPECT_EQ(f.substr(886 + 5 * 15), std::string(4096 - 75, '\0'));
}

TEST_F(IndexTest, EmptyTableGivesTheEndMarksOnly) {
    makeTable({});
    ASSERT_EQ(build(), 1);
    const std::string f = testutil::readAll(indexPath);
    EXPECT_EQ(le32(f, 602), 1);
    EXPECT_EQ(le32(f, 614 + 132), 2);
    ASSERT_NE(attach(), nullptr);
    EXPECT_EQ(table->seekKey("Ann       "), -1);
    // The end marks stand for no record, not even when their keys are asked.
    EXPECT_EQ(table->seekKey(""), -1);
    EXPECT_EQ(table->seekKey(std::string(9, '\xFF').c_str()), -1);
    table->goTop();
    EXPECT_EQ(table->eof(), 1);
    EXPECT_EQ(table->bof(), 1);
}

TEST_F(IndexTest, EqualKeysKeepRecordOrderAndDeletedRecordsAreFlagged) {
    // Record 4 holds an OEM byte (0xA0, a-acute), stored in the key as ANSI.
    makeTable({"Kim", "Al", "Kim", "\xA0"
                                   "b"},
              {false, true, false, false});
    ASSERT_EQ(build(), 1);
    const std::string f = testutil::readAll(indexPath);
    EXPECT_EQ(entryAt(f, 10, 1, 1).recNo, 2);
    EXPECT_EQ(entryAt(f, 10, 1, 1).flag, 1);
    EXPECT_EQ(entryAt(f, 10, 1, 2).recNo, 1);
    EXPECT_EQ(entryAt(f, 10, 1, 3).recNo, 3);
    EXPECT_EQ(entryAt(f, 10, 1, 4).key, "\xE1" "b        ");
    EXPECT_EQ(entryAt(f, 10, 1, 4).flag, 0);
}

// A build fills its blocks: 270 keys and the two end marks make one full
// block. A key that comes later finds it full and splits it in halves; the
// block table of one entry grows to two, the block moving behind it.
TEST_F(IndexTest, BuildFillsBlocksAndALaterKeySplitsThem) {
    std::vector<std::string> names;
    for (int i = 0; i < 270; ++i) {
        char b[8];
        std::snprintf(b, sizeof b, "K%03d", i);
        names.push_back(b);
    }
    makeTable(names);
    ASSERT_EQ(build("NAME", 10, 1), 1);
    std::string f = testutil::readAll(indexPath);
    ASSERT_EQ(f.size(), 750u + 4096u);
    EXPECT_EQ(le32(f, 598), 1);
    EXPECT_EQ(le32(f, 602), 1);
    EXPECT_EQ(le32(f, 614 + 132), 272);
    EXPECT_EQ(entryAt(f, 10, 1, 270).key, "K269      ");
    EXPECT_EQ(entryAt(f, 10, 1, 271).key, std::string(9, '\xFF'));

    ASSERT_NE(attach(), nullptr);
    ASSERT_EQ(table->lockFile(), 1);
    ASSERT_EQ(table->appendValues("K134x", "1"), 1);
    ASSERT_EQ(table->writeRecord(), 1);
    table->unlockFile();
    f = testutil::readAll(indexPath);
    ASSERT_EQ(f.size(), 886u + 2 * 4096u);
    EXPECT_EQ(le32(f, 594), 886);
    EXPECT_EQ(le32(f, 598), 2);
    EXPECT_EQ(le32(f, 602), 2);
    // Block 1: the low end mark and K000..K134, then the key between the
    // two ranges, whose arrival widened the range.
    EXPECT_EQ(le32(f, 614 + 132), 137);
    EXPECT_EQ(entryAt(f, 10, 1, 135).key, "K134      ");
    EXPECT_EQ(entryAt(f, 10, 1, 136).key, "K134x     ");
    EXPECT_EQ(rangeKey(f, 0, 1), "K134x     ");
    // Block 2: K135..K269 and the high end mark.
    EXPECT_EQ(rangeKey(f, 1, 0), "K135      ");
    EXPECT_EQ(rangeKey(f, 1, 1), std::string(9, '\xFF'));
    EXPECT_EQ(le32(f, 614 + 136 + 128), 2);
    EXPECT_EQ(le32(f, 614 + 136 + 132), 136);
    EXPECT_EQ(entryAt(f, 10, 2, 0).key, "K135      ");
    EXPECT_EQ(entryAt(f, 10, 2, 135).recNo, 0);

    EXPECT_EQ(table->seekKey("K134x     "), 271);
    EXPECT_EQ(table->seekKey("K135      "), 136);
    EXPECT_EQ(table->seekKey("K134      "), 135);
    EXPECT_EQ(table->seekKey("K1345     "), -1);
}

// A fault at every call of a write-back whose new key splits a full block
// and outgrows the block table: a run that fails leaves table and index as
// they were; one that succeeds leaves both changed, or the table changed and
// the index carrying the mark that has the next attach build it anew.
TEST_F(IndexTest, AFaultInASplitLeavesTheIndexWholeOrMarked) {
    testutil::FaultRun run;
    run.prepare = [&] {
        table.reset();
        std::filesystem::remove(indexPath);
        std::vector<std::string> names;
        for (int i = 0; i < 542; ++i) names.push_back("N" + std::to_string(1000 + i));
        makeTable(names);  // 542 keys and the end marks fill two blocks
        ASSERT_EQ(build("NAME", 10, 2), 1);
        ASSERT_NE(attach(), nullptr);
        ASSERT_EQ(table->goTo(1), 1);
    };
    run.operation = [&] {
        std::string name = "N1400x    ";  // into the second block, which is full
        if (!table->lockRecord()) return 0;
        const int ok = table->fieldPut(0, name.data()) && table->writeRecord();
        table->unlockFile();
        return ok;
    };
    run.accepted = [&](const testutil::Fault&, int result, const testutil::FolderImage& expected,
                       const testutil::FolderImage& after) {
        const std::string index = std::filesystem::path(indexPath).filename().string();
        // A failed run whose mark could not be taken away (the writes fail
        // from then on) leaves the mark too.
        (void)result;
        if (after.size() != expected.size() || after.count(index) == 0) return false;
        for (const auto& [name, bytes] : expected)
            if (name != index && (after.count(name) == 0 || after.at(name) != bytes)) return false;
        return after.at(index).size() > 580 && after.at(index)[579] == 1;
    };
    run.finish = [&] { table.reset(); };
    const auto figures = testutil::faultAtEveryCall(dir, run);
    EXPECT_GT(figures.failed.at(platform::Op::write), 0);
    // The run without a fault splits a block and grows the block table.
    run.prepare();
    ASSERT_EQ(run.operation(), 1);
    const std::string f = testutil::readAll(indexPath);
    EXPECT_EQ(le32(f, 598), 4);
    EXPECT_EQ(le32(f, 602), 3);
}

// A disk that takes part of a write and then no byte more, at every byte of
// the last writes of a write-back that splits a block and outgrows the block
// table (the header with the new sizes, the mark's end) and at a spread
// before them (the blocks moved, the grown table): the index holds the table's
// keys or carries the mark, and the next attach builds a marked one anew,
// even when the header was cut between its old and new sizes.
TEST_F(IndexTest, AWriteCutShortInAGrowIsBuiltAnewByTheNextAttach) {
    std::vector<std::string> names;
    for (int i = 0; i < 542; ++i) names.push_back("N" + std::to_string(1000 + i));
    makeTable(names);  // 542 keys and the end marks fill two blocks
    ASSERT_EQ(build("NAME", 10, 2), 1);
    table.reset();
    const std::string tableBytes = testutil::readAll(tablePath), indexBytes = testutil::readAll(indexPath);
    // The write-back; -1 for no limit. Its result; the bytes it wrote in
    // `written`.
    std::int64_t total = 0;
    auto writeBack = [&](std::int64_t budget, std::int64_t& written) {
        testutil::writeAll(tablePath, tableBytes);
        testutil::writeAll(indexPath, indexBytes);
        table = std::make_unique<dbf>(tablePath.c_str());
        if (table->open() != 1 || attach() == nullptr || table->goTo(1) != 1 || table->lockRecord() != 1)
            return -1;
        std::string name = "N1400x    ";  // into the second block, which is full
        platform::limitWrites(budget < 0 ? std::int64_t{1} << 40 : budget);
        const int ok = table->fieldPut(0, name.data()) && table->writeRecord();
        written = platform::writesCounted();
        platform::limitWrites(-1);
        table->unlockFile();
        table.reset();
        return ok;
    };
    ASSERT_EQ(writeBack(-1, total), 1);
    ASSERT_EQ(le32(testutil::readAll(indexPath), 598), 4);
    ASSERT_GT(total, 2 * 4096);
    int marked = 0;
    for (std::int64_t budget = 0; budget < total; budget += budget < total - 620 ? 211 : 1) {
        SCOPED_TRACE("budget " + std::to_string(budget) + " of " + std::to_string(total));
        std::int64_t written = 0;
        ASSERT_GE(writeBack(budget, written), 0);
        const std::string f = testutil::readAll(indexPath);
        marked += f.size() > 580 && f[579] == 1;
        table = std::make_unique<dbf>(tablePath.c_str());
        ASSERT_EQ(table->open(), 1);
        ASSERT_NE(attach(), nullptr) << table->failure().message;
        std::string why;
        ASSERT_EQ(tabulo::checkIndexesBeside(tablePath.c_str(), why), 1) << why;
        table.reset();
    }
    EXPECT_GT(marked, 0);
}

TEST_F(IndexTest, BuildRefusesAndLeavesNoFile) {
    struct Case {
        std::vector<std::string> records;
        std::string expression;
        int keySize, slots;
    };
    const std::vector<Case> cases = {
        {{"A"}, "NAME", 0, 2},
        {{"A"}, "NAME", 64, 2},
        {{"A"}, "", 10, 2},
        {{"A"}, "NAME", 10, 0},
        {{"A"}, "NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+AGE", 10, 2},
        // Every part must name a field: a misspelt one, a blank beside the
        // '+', a name alone that is no field.
        {{"A"}, "NAME+CITY", 10, 2},
        {{"A"}, "NAME + AGE", 12, 2},
        {{"A"}, "XYZ", 10, 2},
    };
    for (const Case& c : cases) {
        makeTable(c.records);
        EXPECT_EQ(build(c.expression.c_str(), c.keySize, c.slots), 0) << c.expression;
        EXPECT_FALSE(std::filesystem::exists(indexPath));
        EXPECT_FALSE(std::filesystem::exists(indexPath + ".new"));
    }
    // A block table too small for the keys grows: 271 keys and the end
    // marks fill one block and begin a second. Ten names are accepted.
    makeTable(std::vector<std::string>(271, "X"));
    EXPECT_EQ(build("NAME", 10, 1), 1);
    EXPECT_EQ(le32(testutil::readAll(indexPath), 598), 2);
    EXPECT_EQ(le32(testutil::readAll(indexPath), 602), 2);
    std::filesystem::remove(indexPath);
    makeTable({"A", "B"});
    EXPECT_EQ(build("NAME+AGE+NAME+AGE+NAME+AGE+NAME+AGE+NAME+AGE", 60, 2), 1) << table->failure().message;
}

// A fault at every call of a build, of a new index file and over an existing
// one: a failed build leaves no file behind and an existing one as it was.
TEST_F(IndexTest, FailedWritesLeaveTheFilesAsTheyWere) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "a new file");
        testutil::FaultRun run;
        run.prepare = [&] {
            table.reset();
            std::filesystem::remove(indexPath);
            if (existing) testutil::writeAll(indexPath, "precious");
            makeTable({"Bob", "Ann", "Cid"});
        };
        run.operation = [&] { return build(); };
        run.finish = [&] { table.reset(); };
        const auto figures = testutil::faultAtEveryCall(dir, run);
        for (platform::Op op : {platform::Op::open, platform::Op::read, platform::Op::write,
                                platform::Op::sync, platform::Op::rename})
            EXPECT_GT(figures.failed.at(op), 0) << testutil::opName(op);
    }
    makeTable({"Bob", "Ann"});
    testutil::writeAll(indexPath, "precious");
    // A file that another handle holds is not replaced.
    {
        files other(indexPath.c_str(), 0);
        ASSERT_EQ(other.open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0), 1);
        EXPECT_EQ(build(), 0);
    }
    EXPECT_EQ(testutil::readAll(indexPath), "precious");
    EXPECT_EQ(build(), 1);
}

// A file that already bears the name a build writes into first is someone
// else's: it is neither overwritten nor removed.
TEST_F(IndexTest, BuildLeavesAFileUnderItsWorkingNameAlone) {
    makeTable({"Bob", "Ann", "Cid"});
    testutil::writeAll(indexPath + ".new", "mine");
    ASSERT_EQ(build(), 1);
    EXPECT_EQ(testutil::readAll(indexPath + ".new"), "mine");
    EXPECT_FALSE(std::filesystem::exists(indexPath + ".new1"));
    EXPECT_EQ(entryAt(testutil::readAll(indexPath), 10, 1, 1).key, "Ann       ");
}

TEST_F(IndexTest, AttachRefusesMissingShortAndDamagedFiles) {
    makeTable({"Bob", "Ann", "Cid"});
    EXPECT_EQ(attach(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(indexPath));  // not created by attaching
    ASSERT_EQ(build(), 1);
    const std::string good = testutil::readAll(indexPath);
    auto with32 = [&](std::size_t at, std::int32_t v) {
        std::string s = good;
        unsigned char b[4];
        format::put32(b, v);
        s.replace(at, 4, reinterpret_cast<char*>(b), 4);
        return s;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"header only", good.substr(0, 614)},
        {"no block 1", good.substr(0, 886 + 4095)},
        {"keySize 0", with32(606, 0)},
        {"keySize 64", with32(606, 64)},
        {"blockSlots 0", with32(598, 0)},
        {"blockSlots 1025", with32(598, 1025)},
        {"blocksUsed 0", with32(602, 0)},
        {"blocksUsed above blockSlots", with32(602, 3)},
        {"blocks beyond the file", with32(602, 2)},
        {"dataOffset", with32(594, 614)},
        {"entriesPerBlock", with32(610, 10000)},
        {"entryCount", with32(614 + 132, 273)},
        {"entryCount negative", with32(614 + 132, -1)},
        {"blockNumber", with32(614 + 128, 2)},
    };
    for (const auto& [what, bytes] : cases) {
        testutil::writeAll(indexPath, bytes);
        EXPECT_EQ(attach(), nullptr) << what;
        EXPECT_EQ(table->indexList().count(), 0) << what;
        EXPECT_EQ(testutil::readAll(indexPath), bytes) << what;
    }
    testutil::writeAll(indexPath, good);
    EXPECT_NE(attach(), nullptr);
}

// An index attached again, under its own name or another that reaches the
// same file, is refused: attached twice, every change of the table would
// go into it twice.
TEST_F(IndexTest, AnIndexIsAttachedOnceUnderAnyName) {
    makeTable({"Bob", "Ann", "Cid"});
    ASSERT_EQ(build(), 1);
    ASSERT_NE(attach(), nullptr);
    const std::string linked = dir.file("linked.idx");
    std::filesystem::create_hard_link(indexPath, linked);
    for (const std::string& name : {indexPath, dir.file("./t.idx"), linked}) {
        EXPECT_EQ(table->attachIndex(testutil::describeIndex(name, "", 0, 0)), 0) << name;
        EXPECT_EQ(table->failure().code, tabulo::Code::badArgument) << name;
        EXPECT_NE(table->failure().message.find("attached to this table already"), std::string::npos)
            << table->failure().message;
    }
    EXPECT_EQ(table->indexList().count(), 1);
    // Every change goes in once: the walk in key order meets each record once.
    ASSERT_EQ(table->lockFile(), 1);
    ASSERT_EQ(table->appendValues("Dan", "40"), 1);
    ASSERT_EQ(table->writeRecord(), 1);
    ASSERT_EQ(table->goTo(2), 1);
    char eve[] = "Eve";
    ASSERT_EQ(table->fieldPut(0, eve), 1);
    ASSERT_EQ(table->writeRecord(), 1);
    table->unlockFile();
    std::vector<std::string> walked;
    for (int ok = table->goTop(); ok && !table->eof(); table->skip(1)) walked.push_back(name());
    EXPECT_EQ(walked, (std::vector<std::string>{"Bob", "Cid", "Dan", "Eve"}));
    std::string why;
    EXPECT_EQ(tabulo::checkIndexesBeside(tablePath.c_str(), why), 1) << why;
}

TEST_F(IndexTest, SeekFindsFullKeysAndLeavesTheCursor) {
    makeTable({"Bob", "Ann", "Cid"});
    // Without a current index: the first record in record-number order.
    table->goTo(3);
    EXPECT_EQ(table->seekKey("Ann       "), 1);
    EXPECT_EQ(table->recNo(), 1);
    ASSERT_EQ(build(), 1);
    IndexFile* ix = attach();
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(table->currentIndexFile(), ix);
    table->goTo(3);
    EXPECT_EQ(table->seekKey("Ann       "), 2);
    EXPECT_EQ(table->seekKey("Bob       "), 1);
    EXPECT_EQ(table->seekKey("Bob"), -1);
    EXPECT_EQ(table->seekKey("Dan       "), -1);
    EXPECT_EQ(table->seekKey(nullptr), -1);
    EXPECT_EQ(table->recNo(), 3);
    EXPECT_EQ(name(), "Cid");
    // Seek, go to the record, walk on in key order.
    table->goTo(table->seekKey("Ann       "));
    EXPECT_EQ(name(), "Ann");
    table->skip(1);
    EXPECT_EQ(name(), "Bob");
    // Natural order again.
    EXPECT_EQ(table->setCurrentIndex(nullptr), 1);
    table->goTo(3);
    EXPECT_EQ(table->seekKey("Cid       "), 1);
}

TEST_F(IndexTest, WalkInKeyOrderWithEndsAndHiddenRecords) {
    makeTable({"Dan", "Bob", "Eve", "Ann", "Cid"}, {false, false, false, true, false});
    ASSERT_EQ(build(), 1);
    ASSERT_NE(attach(), nullptr);
    auto walk = [&](int step) {
        std::string seen;
        step > 0 ? table->goTop() : table->goBottom();
        while (!(step > 0 ? table->eof() : table->bof())) {
            seen += name()[0];
            table->skip(step);
        }
        return seen;
    };
    EXPECT_EQ(walk(1), "ABCDE");
    EXPECT_EQ(walk(-1), "EDCBA");
    // Off the ends the cursor stays on the last record reached.
    table->goBottom();
    table->skip(1);
    EXPECT_EQ(table->eof(), 1);
    EXPECT_EQ(name(), "Eve");
    table->goTop();
    EXPECT_EQ(table->bof(), 0);
    table->skip(-1);
    EXPECT_EQ(table->bof(), 1);
    EXPECT_EQ(name(), "Ann");
    table->skip(2);
    EXPECT_EQ(name(), "Cid");
    EXPECT_EQ(table->bof(), 0);
    // goTo reads the record it reports; skip(0) reads it again.
    table->goTo(1);
    EXPECT_EQ(table->recNo(), 1);
    EXPECT_EQ(name(), "Dan");
    table->skip(0);
    EXPECT_EQ(name(), "Dan");
    table->goTo(9);
    EXPECT_EQ(table->eof(), 1);
    // Deleted records are hidden in key order as in record-number order.
    setting(SET_DELETED, "1");
    EXPECT_EQ(walk(1), "BCDE");
    EXPECT_EQ(walk(-1), "EDCB");
    table->goTo(4);
    table->skip(0);
    EXPECT_EQ(name(), "Bob");
}

// Blocks read once stay in memory: while the index's header reads as it did,
// lookups and walks read no block again. A lookup without the whole-file
// lock costs one header read and no lock, a step of a walk that and the read
// of its record; under the lock, nothing and the record. A change another
// process makes to the index moves its header, and the blocks are read
// again; a header that carries the mark of a change under way is not
// trusted.
TEST_F(IndexTest, BlocksStayInMemoryUntilAnotherProcessChangesTheIndex) {
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back("N" + std::to_string(10000 + i * 7 % 3000));
    makeTable(names);
    ASSERT_EQ(build("NAME", 10, 16), 1);
    ASSERT_NE(attach(), nullptr);
    long walked = 0;
    for (table->goTop(); !table->eof(); table->skip(1)) ++walked;
    ASSERT_EQ(walked, 3000);
    const std::uint64_t blocksRead = table->indexBlockReads();
    EXPECT_EQ(blocksRead, 12u);  // 3002 entries, 272 to a block

    auto callsOf = [&](const std::function<void()>& work) {
        std::map<platform::Op, int> calls;
        for (platform::Op op : {platform::Op::read, platform::Op::lock, platform::Op::write})
            platform::failOperation(op, 1 << 30);
        work();
        for (platform::Op op : {platform::Op::read, platform::Op::lock, platform::Op::write})
            calls[op] = platform::faultCalls(op);
        platform::resetFaults();
        return calls;
    };
    // Record r + 1 holds N(10000 + r * 7 % 3000): each key once.
    std::vector<std::pair<std::string, int>> wanted;
    for (int r = 0; r < 3000; r += 3) wanted.push_back({"N" + std::to_string(10000 + r * 7 % 3000) + "    ", r + 1});
    auto lookups = [&] {
        for (const auto& [key, recNo] : wanted) EXPECT_EQ(table->seekKey(key.c_str()), recNo);
    };
    auto unlocked = callsOf(lookups);
    EXPECT_EQ(unlocked[platform::Op::read], 1000);  // the header, once a lookup
    EXPECT_EQ(unlocked[platform::Op::lock], 0);
    EXPECT_EQ(unlocked[platform::Op::write], 0);
    auto walkCalls = callsOf([&] {
        for (int i = 0; i < 100; ++i) table->skip(1);
    });
    EXPECT_LE(walkCalls[platform::Op::read], 200);  // the header and the record
    EXPECT_EQ(walkCalls[platform::Op::lock], 0);
    ASSERT_EQ(table->lockFile(), 1);
    auto locked = callsOf(lookups);
    EXPECT_EQ(locked[platform::Op::read], 0);
    EXPECT_EQ(locked[platform::Op::lock], 0);
    table->unlockFile();
    EXPECT_EQ(table->indexBlockReads(), blocksRead);

    // Another process gives record 1 (N10000) the key N99999.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dbf other(tablePath.c_str());
        auto ix = testutil::describeIndex(indexPath, "", 0, 0);
        std::string name = "N99999    ";
        const int ok = other.open() && other.attachIndex(std::move(ix)) && other.goTo(1) &&
                       other.lockRecord() && other.fieldPut(0, name.data()) && other.writeRecord();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(table->seekKey("N99999    "), 1);
    EXPECT_EQ(table->seekKey("N10000    "), -1);
    EXPECT_GT(table->indexBlockReads(), blocksRead);
    // A walk sees the change too: the record stands last.
    std::vector<int> order;
    for (table->goTop(); !table->eof(); table->skip(1)) order.push_back(table->recNo());
    ASSERT_EQ(order.size(), 3000u);
    EXPECT_EQ(order.back(), 1);
    EXPECT_EQ(std::count(order.begin(), order.end(), 1), 1);

    // A writer killed in the middle of a change leaves the mark, and
    // nothing else of the header moves: no lookup or walk uses the index.
    EXPECT_EQ(table->seekKey("N10007    "), 2);
    {
        std::fstream f(indexPath, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(579);
        f.put('\1');
    }
    EXPECT_EQ(table->seekKey("N10007    "), -1);
    EXPECT_NE(table->failure().message.find("stale:"), std::string::npos) << table->failure().message;
    table->goTop();
    EXPECT_TRUE(table->eof());
}

// A change writes of the index what changed: the mark, of each block the
// bytes from the key's place on, the header together with the block-table
// entries near it, and the mark's end.
TEST_F(IndexTest, AChangeWritesWhatChanged) {
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back("N" + std::to_string(10000 + i * 7 % 3000));
    makeTable(names);
    ASSERT_EQ(build("NAME", 10, 16), 1);
    ASSERT_NE(attach(), nullptr);
    for (table->goTop(); !table->eof(); table->skip(1)) {
    }
    ASSERT_EQ(table->lockFile(), 1);
    // The first write-back of the day dates the table: done before the count.
    ASSERT_EQ(table->goTo(1), 1);
    ASSERT_EQ(table->writeRecord(), 1);
    // Record 2201 holds N10400, in the middle of the second block; N99999
    // goes to the end of the last one, before the high end mark.
    ASSERT_EQ(table->goTo(2201), 1);
    ASSERT_EQ(name(), "N10400");
    std::string key = "N99999    ";
    ASSERT_EQ(table->fieldPut(0, key.data()), 1);
    platform::limitWrites(1 << 30);
    platform::failOperation(platform::Op::write, 1 << 30);
    ASSERT_EQ(table->writeRecord(), 1);
    const int writes = platform::faultCalls(platform::Op::write);
    const std::int64_t bytes = platform::writesCounted();
    platform::resetFaults();
    // The write-back's journal, the record, the mark, two blocks, the
    // header with the entries, the mark's end; half a block and the header
    // with 12 entries, not two whole blocks (8,192 bytes and more).
    EXPECT_EQ(writes, 7);
    EXPECT_LT(bytes, 5000);
    table->unlockFile();
    EXPECT_EQ(table->seekKey("N99999    "), 2201);
    EXPECT_EQ(table->seekKey("N10400    "), -1);
    std::string why;
    EXPECT_EQ(tabulo::checkIndexesBeside(tablePath.c_str(), why), 1) << why;
}

// An append with two indexes attached changes each of them once: its record
// waits for its write-back, which puts the record's key in with its values.
// When the same handle looks into the table or an index before that write-
// back, the record goes in blank first, its blank key with it, and the
// write-back changes that key as any other; a walk that moves away leaves the
// record blank. Each index's `changes` (header bytes 582 to 585) counts the
// changes written to it.
TEST_F(IndexTest, AnAppendChangesEachIndexOnceWithItsValues) {
    const std::string secondPath = dir.file("t.ndx");
    struct Case {
        const char* between;               // what the handle does before the write-back
        std::function<void(dbf&)> call;
        std::uint32_t changes;             // of each index
        bool valuesKept;                   // the write-back stores the values
    };
    const Case cases[] = {
        {"nothing", [](dbf&) {}, 1, true},
        {"a lookup", [](dbf& t) { EXPECT_EQ(t.seekKey("Ann       "), 1); }, 2, true},
        {"a prefix lookup", [](dbf& t) { EXPECT_EQ(t.seekPrefix("Bob"), 2); }, 2, true},
        {"the count", [](dbf& t) { EXPECT_EQ(t.recCount(), 4); }, 2, true},
        {"a walk to the top", [](dbf& t) { EXPECT_EQ(t.goTop(), 1); }, 1, false},
        {"a step of a walk", [](dbf& t) { EXPECT_EQ(t.skip(1), 1); }, 1, false},
    };
    auto changesOf = [](const std::string& path) {
        return static_cast<std::uint32_t>(le32(testutil::readAll(path), 582));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.between);
        makeTable({"Ann", "Bob", "Cid"});
        ASSERT_EQ(build(), 1);
        auto second = testutil::describeIndex(secondPath, "AGE+NAME", 12, 2);
        ASSERT_EQ(table->buildIndex(*second), 1);
        IndexFile* byName = attach();
        ASSERT_NE(byName, nullptr);
        ASSERT_EQ(table->attachIndex(testutil::describeIndex(secondPath, "", 0, 0)), 1);
        ASSERT_EQ(table->setCurrentIndex(byName), 1);
        ASSERT_EQ(table->lockFile(), 1);
        // The first write-back of the day dates the table: done before.
        ASSERT_EQ(table->goTo(1), 1);
        ASSERT_EQ(table->writeRecord(), 1);
        const std::uint32_t byNameBefore = changesOf(indexPath), byAgeBefore = changesOf(secondPath);
        platform::limitWrites(1 << 30);
        platform::failOperation(platform::Op::write, 1 << 30);
        platform::failOperation(platform::Op::lock, 1 << 30);
        ASSERT_EQ(table->appendValues("Zed", "42"), 1);
        // The record waits: nothing is written yet.
        EXPECT_EQ(platform::faultCalls(platform::Op::write), 0);
        c.call(*table);
        ASSERT_EQ(table->writeRecord(), 1);
        const int writes = platform::faultCalls(platform::Op::write);
        const int locks = platform::faultCalls(platform::Op::lock);
        platform::resetFaults();
        EXPECT_EQ(changesOf(indexPath) - byNameBefore, c.changes);
        EXPECT_EQ(changesOf(secondPath) - byAgeBefore, c.changes);
        if (c.changes == 1 && c.valuesKept) {
            // The record and the count; of each index the mark, the block's
            // changed bytes, the header with the entries, the mark's end;
            // each index locked once.
            EXPECT_EQ(writes, 2 + 2 * 4);
            EXPECT_EQ(locks, 2);
        }
        table->unlockFile();
        EXPECT_EQ(table->recCount(), 4);
        EXPECT_EQ(table->seekKey("Zed       "), c.valuesKept ? 4 : -1);
        EXPECT_EQ(table->seekKey("          "), c.valuesKept ? -1 : 4);
        std::string why;
        EXPECT_EQ(tabulo::checkIndexesBeside(tablePath.c_str(), why), 1) << why;
        table.reset();
    }
}

TEST_F(IndexTest, ClosingIndexesAndTheTable) {
    makeTable({"Bob", "Ann"});
    ASSERT_EQ(build(), 1);
    const std::string secondPath = dir.file("t.ndx");
    ASSERT_EQ(table->buildIndex(*testutil::describeIndex(secondPath, "NAME", 10, 2)), 1);
    IndexFile* first = attach();
    auto described = testutil::describeIndex(secondPath, "", 0, 0);
    IndexFile* second = described.get();
    ASSERT_EQ(table->attachIndex(std::move(described)), 1);
    EXPECT_EQ(table->currentIndexFile(), first);
    EXPECT_EQ(table->setCurrentIndex(second), 1);
    dbf other(tablePath.c_str());
    ASSERT_EQ(other.open(), 1);
    EXPECT_EQ(other.setCurrentIndex(second), 0);
    EXPECT_EQ(other.closeIndex(second), 0);
    EXPECT_EQ(table->closeIndex(second), 1);
    EXPECT_EQ(table->currentIndexFile(), nullptr);
    EXPECT_EQ(table->closeIndex(second), 0);
    EXPECT_EQ(table->indexList().count(), 1);
    table->goTop();
    EXPECT_EQ(name(), "Bob");  // record-number order
    EXPECT_EQ(table->close(), 1);
    EXPECT_EQ(table->indexList().count(), 0);
    EXPECT_EQ(table->currentIndexFile(), nullptr);
    // The index file is no longer held: a build may replace it.
    other.close();
    dbf again(tablePath.c_str());
    ASSERT_EQ(again.open(), 1);
    auto ix = testutil::describeIndex(indexPath, "NAME", 10, 2);
    EXPECT_EQ(again.buildIndex(*ix), 1);
}

// An index file that another table holds attached is not built over, also
// when its name starts with '.'.
TEST_F(IndexTest, AHeldIndexIsNotBuiltOverWhateverItsName) {
    for (const char* file : {"t.idx", ".t.idx"}) {
        SCOPED_TRACE(file);
        indexPath = dir.file(file);
        makeTable({"Bob", "Ann"});
        ASSERT_EQ(build(), 1);
        ASSERT_NE(attach(), nullptr);
        const std::string before = testutil::readAll(indexPath);
        dbf other(tablePath.c_str());
        ASSERT_EQ(other.open(), 1);
        auto ix = testutil::describeIndex(indexPath, "NAME", 10, 4);
        EXPECT_EQ(other.buildIndex(*ix), 0);
        EXPECT_TRUE(testutil::readAll(indexPath) == before);
        table.reset();
    }
}

TEST_F(IndexTest, LockFileRereadsTheIndex) {
    makeTable({"Bob", "Ann"});
    ASSERT_EQ(build(), 1);
    ASSERT_NE(attach(), nullptr);
    // Another build replaces the file under the same name (two more keys).
    {
        dbf other(tablePath.c_str());
        TableImage t;
        t.fields = {{"NAME", 'C', 10}, {"AGE", 'C', 2}};
        t.records = {"Bob", "Ann", "Cid"};
        testutil::writeAll(dir.file("u.dbf"), t.bytes());
        dbf u(dir.file("u.dbf").c_str());
        ASSERT_EQ(u.open(), 1);
        auto ix = testutil::describeIndex(dir.file("u.idx"), "NAME", 10, 2);
        ASSERT_EQ(u.buildIndex(*ix), 1);
        ASSERT_TRUE(platform::moveFile(dir.file("u.idx").c_str(), indexPath.c_str()));
    }
    // The attached handle still sees the file it opened; after the lock the
    // index in memory is the one read then.
    EXPECT_EQ(table->lockFile(), 1);
    EXPECT_EQ(table->currentIndexFile()->blockTable[0].entryCount, 4);
    EXPECT_EQ(table->seekKey("Cid       "), -1);
    table->unlockFile();
}

// The index walked in key order agrees with the table sorted by the same key
// (the sort keeps equal keys in record order, as the index does).
TEST_F(IndexTest, WalkAgreesWithTheSortedTable) {
    std::mt19937 rng(7);
    TableImage t;
    t.fields = {{"CITY", 'C', 12}, {"NAME", 'C', 18}, {"N", 'C', 6}};
    const char* cities[] = {"Budapest", "Pecs", "Gyor", "Eger", "Szeged", "Sopron"};
    for (int i = 0; i < 3000; ++i) {
        std::string city = cities[rng() % 6];
        city.resize(12, ' ');
        std::string nm = "N" + std::to_string(rng() % 700);  // many equal keys
        nm.resize(18, ' ');
        t.records.push_back(city + nm + std::to_string(i));
    }
    for (std::size_t i = 0; i < t.records.size(); i += 17) t.deleted.resize(i + 1), t.deleted[i] = true;
    testutil::writeAll(tablePath, t.bytes());
    table = std::make_unique<dbf>(tablePath.c_str());
    ASSERT_EQ(table->open(), 1);
    ASSERT_EQ(build("CITY+NAME", 30, 200), 1);
    ASSERT_EQ(le32(testutil::readAll(indexPath), 602), 26);  // 3002 entries, 116 to a block
    ASSERT_EQ(table->sort("CITY+NAME", dir.file("sorted.dbf").c_str()), 1);
    ASSERT_NE(attach(), nullptr);

    const testutil::Walks walks = testutil::walkBothWays(*table);
    const std::vector<std::int32_t>& recNos = walks.recNos;
    const std::vector<std::string> expected = testutil::recordsOf(dir.file("sorted.dbf"));
    ASSERT_EQ(expected.size(), 3000u);
    EXPECT_EQ(walks.forwards, expected);
    EXPECT_EQ(walks.backwards, expected);

    // A walk goes on from the record goTo reached, among equal keys too.
    for (std::size_t at = 0; at + 1 < recNos.size(); at += 101) {
        table->goTo(recNos[at]);
        table->skip(1);
        EXPECT_EQ(table->recNo(), recNos[at + 1]) << at;
        table->skip(-1);
        EXPECT_EQ(table->recNo(), recNos[at]) << at;
    }

    // Every key is found, and the record found carries it.
    for (int r = 1; r <= 3000; r += 7) {
        table->goTo(r);
        auto keyOf = [&] {
            std::string k = table->fieldGet(0);
            return k + table->fieldGet(1);
        };
        const std::string key = keyOf();
        const int found = table->seekKey(key.c_str());
        ASSERT_GT(found, 0) << r << " [" << key << "]";
        table->goTo(found);
        EXPECT_EQ(keyOf(), key);
    }
}

}  // namespace

// An index that does not hold the keys of the table as it stands is never
// used: attaching builds it again from the table, whatever made it stale.
TEST_F(IndexTest, AStaleIndexIsBuiltAgainWhenAttached) {
    const std::vector<std::string> names = {"Bob", "Ann", "Cid", "Dan"};
    auto unstamp = [&] {
        std::string f = testutil::readAll(indexPath);
        std::fill(f.begin() + 578, f.begin() + 594, '\0');
        testutil::writeAll(indexPath, f);
    };
    auto editByAnother = [&] {
        dbf other(tablePath.c_str());
        ASSERT_EQ(other.open(), 1);
        ASSERT_EQ(other.goTo(2), 1);
        ASSERT_EQ(other.lockFile(), 1);
        char text[] = "Xavier";
        ASSERT_EQ(other.fieldPut(0, text), 1);
        ASSERT_EQ(other.writeRecord(), 1);
        other.unlockFile();
    };
    const struct {
        const char* what;
        std::function<void()> staling;
    } cases[] = {
        {"a record edited by a handle without the index", editByAnother},
        {"a record deleted by a handle without the index",
         [&] {
             dbf other(tablePath.c_str());
             ASSERT_EQ(other.open(), 1);
             ASSERT_EQ(other.goTo(3), 1);
             ASSERT_EQ(other.lockFile(), 1);
             ASSERT_EQ(other.deleteRecord(), 1);
         }},
        {"sorted in place without the index",
         [&] {
             dbf other(tablePath.c_str());
             ASSERT_EQ(other.open(), 1);
             ASSERT_EQ(other.sort("NAME"), 1);
         }},
        {"a record appended by another program",
         [&] {
             TableImage t;
             t.fields = {{"NAME", 'C', 10}, {"AGE", 'C', 2}};
             t.records = {"Bob", "Ann", "Cid", "Dan", "Eve"};
             testutil::writeAll(tablePath, t.bytes());
         }},
        {"a change of both left unfinished",
         [&] {
             std::string f = testutil::readAll(indexPath);
             f[579] = 1;
             testutil::writeAll(indexPath, f);
         }},
        {"an index of an earlier version, edited after", [&] {
             unstamp();
             editByAnother();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeTable(names);
        ASSERT_EQ(build(), 1);
        table.reset();
        c.staling();
        table = std::make_unique<dbf>(tablePath.c_str());
        ASSERT_EQ(table->open(), 1);
        ASSERT_NE(attach(), nullptr) << table->failure().message;
        // Every record is found under its key as it stands now.
        for (std::int32_t n = 1; n <= table->recCount(); ++n) {
            ASSERT_EQ(table->goTo(n), 1);
            const std::string key = std::string(table->fieldGet(0), 10);
            const int found = table->seekKey(key.c_str());
            ASSERT_GT(found, 0) << key;
            ASSERT_EQ(table->goTo(found), 1);
            EXPECT_EQ(std::string(table->fieldGet(0), 10), key);
        }
        EXPECT_EQ(testutil::readAll(indexPath)[578], 'S');
        table.reset();
    }
}

// A file of an earlier version carries no stamp: when its entries agree with
// the table it is attached as it is, byte for byte.
TEST_F(IndexTest, AnUnstampedIndexThatAgreesIsAttachedUnchanged) {
    makeTable({"Bob", "Ann", "Cid"}, {false, true, false});
    ASSERT_EQ(build(), 1);
    std::string f = testutil::readAll(indexPath);
    std::fill(f.begin() + 578, f.begin() + 594, '\0');
    testutil::writeAll(indexPath, f);
    ASSERT_NE(attach(), nullptr);
    EXPECT_EQ(table->seekKey("Ann       "), 2);
    EXPECT_TRUE(testutil::readAll(indexPath) == f);
}

// A stale index that another handle holds open cannot be built again: it is
// refused with the reason, and the file is left as it was.
TEST_F(IndexTest, AStaleIndexHeldElsewhereIsRefusedWithTheReason) {
    makeTable({"Bob", "Ann"});
    ASSERT_EQ(build(), 1);
    {
        dbf other(tablePath.c_str());
        ASSERT_EQ(other.open(), 1);
        ASSERT_EQ(other.lockFile(), 1);
        ASSERT_EQ(other.appendValues("Cid"), 1);
        ASSERT_EQ(other.writeRecord(), 1);
    }
    const std::string before = testutil::readAll(indexPath);
    files holder(indexPath.c_str(), 0);
    ASSERT_EQ(holder.open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL),
              1);
    EXPECT_EQ(attach(), nullptr);
    EXPECT_NE(table->failure().message.find("stale"), std::string::npos)
        << table->failure().message;
    EXPECT_NE(table->failure().message.find("another state of the table"), std::string::npos);
    EXPECT_EQ(table->indexList().count(), 0);
    EXPECT_TRUE(testutil::readAll(indexPath) == before);
}

// checkTable checks the indexes built from the table that stand beside it
// (<name>.idx, <name>.ndx); files of those names built from another table
// are left out.
TEST_F(IndexTest, CheckTableChecksTheIndexesBesideTheTable) {
    makeTable({"Bob", "Ann", "Cid"});
    ASSERT_EQ(build(), 1);
    std::string why;
    EXPECT_EQ(checkTable(tablePath.c_str(), &why), 1) << why;
    const std::string fresh = testutil::readAll(indexPath);
    const struct {
        const char* what;
        std::function<void()> change;
        const char* fault;  // null: the check passes
    } cases[] = {
        {"a record edited elsewhere",
         [&] {
             dbf other(tablePath.c_str());
             ASSERT_EQ(other.open(), 1);
             ASSERT_EQ(other.lockFile(), 1);
             char text[] = "Xavier";
             ASSERT_EQ(other.fieldPut(0, text), 1);
             ASSERT_EQ(other.writeRecord(), 1);
         },
         "another state of the table"},
        {"an entry's key changed in its block",
         [&] {
             std::string f = fresh;
             f[886 + 15 + 5] = 'X';  // the first key entry behind the low end mark
             testutil::writeAll(indexPath, f);
         },
         "damaged"},
        {"an index of another table under the name",
         [&] {
             std::string f = fresh;
             std::fill(f.begin(), f.begin() + 256, '\0');
             std::memcpy(f.data(), "other.dbf", 9);
             f[886 + 15 + 5] = 'X';
             testutil::writeAll(indexPath, f);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        table.reset();
        makeTable({"Bob", "Ann", "Cid"});
        testutil::writeAll(indexPath, fresh);
        table.reset();
        c.change();
        const std::string before = testutil::readAll(indexPath);
        EXPECT_EQ(checkTable(tablePath.c_str(), &why), c.fault ? 0 : 1);
        if (c.fault) {
            EXPECT_NE(why.find("t.idx"), std::string::npos) << why;
            EXPECT_NE(why.find(c.fault), std::string::npos) << why;
        }
        EXPECT_TRUE(testutil::readAll(indexPath) == before);
    }
}
