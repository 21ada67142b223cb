// Numbered tables: paths from the registry, creation and index builds on the
// first opening, attaching on the next, refusals that leave no index file
// behind; locate and locateValue.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/format.h"
#include "table/utf8.h"
#include "tests/testutil.h"
#include "util/registry.h"
#include "util/settings.h"

namespace {

using testutil::ScratchDir;
using testutil::TableImage;

const FieldSpec peopleFields[] = {testutil::fieldSpec("NAME", 'C', 20),
                                  testutil::fieldSpec("AGE", 'N', 3),
                                  testutil::fieldSpec("", 0, 0)};
IndexDefinition peopleIndexes[2];
const std::int32_t peopleKey[] = {0, -1};
TableDefinition people;

const TableDefinition* definitions(std::int32_t number) {
    return number == 7 ? &people : nullptr;
}

void setIndex(IndexDefinition& d, const char* dirKey, const char* file, const char* expression,
              std::int32_t slots) {
    d = IndexDefinition{};
    std::strncpy(d.directoryKey, dirKey, 15);
    std::strncpy(d.fileName, file, 15);
    std::strncpy(d.keyExpression, expression, 127);
    d.blockSlots = slots;
}

class NumberedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        people = TableDefinition{};
        std::strcpy(people.directoryKey, "DATADIR");
        std::strcpy(people.fileName, "people.dbf");
        std::strcpy(people.name, "PEOPLE");
        setIndex(peopleIndexes[0], "IDXDIR", "name.idx", "NAME", 16);
        setIndex(peopleIndexes[1], "IDXDIR", "age.idx", "AGE+NAME", 16);
        people.indexCount = 2;
        people.indexes = peopleIndexes;
        people.fields = peopleFields;
        people.keyFields = peopleKey;
        dataDir = dir.path().string();             // no separator at the end
        indexDir = dir.path().string() + "/ix\\";  // ends in a backslash
        std::filesystem::create_directory(dir.path() / "ix");
        putValue("DATADIR", dataDir.data());
        putValue("IDXDIR", indexDir.data());
        setTableDefinitionHook(definitions);
    }
    void TearDown() override {
        putValue("", nullptr);
        setTableDefinitionHook(nullptr);
    }
    ScratchDir dir;
    std::string dataDir, indexDir;
};

TEST_F(NumberedTest, ConstructionFindsThePathThroughTheRegistry) {
    dbf t(7);
    EXPECT_EQ(std::string(t.fileName()), dataDir + "/people.dbf");
    EXPECT_STREQ(t.tableName(), "PEOPLE");
    EXPECT_EQ(t.number(), 7);
    dbf unknown(8);
    EXPECT_STREQ(unknown.fileName(), "");
    EXPECT_EQ(unknown.number(), 8);
    EXPECT_EQ(unknown.openWithIndexes(), 0);
    dbf byPath(dir.file("x.dbf").c_str());
    EXPECT_EQ(byPath.number(), -1);
    // An empty directory gives the bare file name; an overlong path none.
    putValue("DATADIR", const_cast<char*>(""));
    EXPECT_STREQ(dbf(7).fileName(), "people.dbf");
    std::string longDir(120, 'd');
    putValue("DATADIR", longDir.data());
    EXPECT_STREQ(dbf(7).fileName(), "");
    // The tool's definitions know no table.
    setTableDefinitionHook(nullptr);
    EXPECT_EQ(tableDefinition(7), nullptr);
}

TEST_F(NumberedTest, FirstOpeningCreatesTableAndIndexesTheNextAttaches) {
    {
        dbf t(7);
        ASSERT_EQ(t.openWithIndexes(), 1);
        EXPECT_EQ(t.fieldCount(), 2);
        EXPECT_EQ(t.recCount(), 0);
        EXPECT_EQ(t.indexKeyLength("NAME+AGE"), 23);
        EXPECT_EQ(t.indexKeyLength("NAME AGE+NOPE"), 23);
        EXPECT_EQ(t.indexList().count(), 2);
        const std::string f = testutil::readAll(dir.file("ix/name.idx"));
        EXPECT_EQ(format::get32(reinterpret_cast<const unsigned char*>(f.data()) + 606), 20);
        EXPECT_EQ(format::get32(reinterpret_cast<const unsigned char*>(f.data()) + 614 + 132), 2);
        // Add records; the index files already exist and are not built anew.
        ASSERT_EQ(t.lockFile(), 1);
        t.appendValues("Cid", "30");
        t.writeRecord();
        t.appendValues("Ann", "40");
        t.writeRecord();
        t.unlockFile();
        EXPECT_EQ(t.closeWithIndexes(), 1);
        EXPECT_EQ(t.indexList().count(), 0);
    }
    // The next opening finds indexes that hold the records there are now.
    dbf t(7);
    ASSERT_EQ(t.openWithIndexes(), 1);
    EXPECT_EQ(t.seekKey("Ann                 "), 2);
    // A missing index file is built from the records there are now.
    t.closeWithIndexes();
    std::filesystem::remove(dir.file("ix/name.idx"));
    dbf again(7);
    ASSERT_EQ(again.openWithIndexes(), 1);
    EXPECT_EQ(again.seekKey("Ann                 "), 2);
    again.goTop();
    EXPECT_EQ(std::string(again.fieldGet(0)).substr(0, 3), "Ann");
}

// A table or index file whose name starts with '.' is there like any other:
// it is opened and attached, never created or built over; anything else
// standing under the table's name is not replaced either.
TEST_F(NumberedTest, HiddenAndOtherEntriesAreNeverCreatedOver) {
    std::strcpy(people.fileName, ".people.dbf");
    setIndex(peopleIndexes[0], "IDXDIR", ".name.idx", "NAME", 16);
    people.indexCount = 1;
    {
        dbf t(7);
        ASSERT_EQ(t.openWithIndexes(), 1);
        t.closeWithIndexes();
    }
    const std::string table = testutil::readAll(dir.file(".people.dbf"));
    const std::string index = testutil::readAll(dir.file("ix/.name.idx"));
    {
        dbf t(7);
        ASSERT_EQ(t.openWithIndexes(), 1);
        EXPECT_EQ(t.recCount(), 0);
        EXPECT_EQ(t.indexList().count(), 1);
    }
    EXPECT_EQ(testutil::readAll(dir.file(".people.dbf")), table);
    EXPECT_EQ(testutil::readAll(dir.file("ix/.name.idx")), index);

    // A folder under the table's name: no table is created, nothing changes.
    std::strcpy(people.fileName, "folder.dbf");
    std::filesystem::create_directory(dir.path() / "folder.dbf");
    const auto before = testutil::filesIn(dir);
    dbf folder(7);
    EXPECT_EQ(folder.openWithIndexes(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder.dbf"));
    EXPECT_EQ(testutil::filesIn(dir), before);
}

TEST_F(NumberedTest, FailuresReturnZeroAndLeaveNoIndexBehind) {
    struct Case {
        const char* what;
        const char* expression;
        std::int32_t slots;
    };
    const Case cases[] = {
        {"expression over 63 characters",
         "AGE+XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", 16},
        {"more than 10 names", "AGE+AGE+AGE+AGE+AGE+AGE+AGE+AGE+AGE+AGE+AGE", 16},
        {"no block table", "NAME", 0},
        {"key over 63 bytes", "NAME+NAME+NAME+NAME", 16},
    };
    for (const Case& c : cases) {
        setIndex(peopleIndexes[1], "IDXDIR", "bad.idx", c.expression, c.slots);
        dbf t(7);
        EXPECT_EQ(t.openWithIndexes(), 0) << c.what;
        EXPECT_EQ(t.isOpen(), 1) << c.what;
        EXPECT_EQ(t.indexList().count(), 0) << c.what;
        EXPECT_EQ(t.currentIndexFile(), nullptr) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir.file("ix/bad.idx"))) << c.what;
    }
    // A damaged index file is refused, and kept as it is.
    setIndex(peopleIndexes[1], "IDXDIR", "bad.idx", "AGE", 16);
    testutil::writeAll(dir.file("ix/bad.idx"), "short");
    dbf t(7);
    EXPECT_EQ(t.openWithIndexes(), 0);
    EXPECT_EQ(testutil::readAll(dir.file("ix/bad.idx")), "short");
    // No definition for a missing table: nothing is created.
    setTableDefinitionHook(nullptr);
    std::filesystem::remove(dataDir + "/people.dbf");
    setTableDefinitionHook(definitions);
    dbf other(7);
    setTableDefinitionHook(nullptr);
    EXPECT_EQ(other.openWithIndexes(), 0);
    EXPECT_FALSE(std::filesystem::exists(dataDir + "/people.dbf"));
}

class LocateTest : public ::testing::Test {
  protected:
    void make(const std::vector<std::string>& names) {
        TableImage t;
        t.fields = {{"NAME", 'C', 5}, {"AGE", 'N', 3}};
        t.records = names;
        testutil::writeAll(path, t.bytes());
        table = std::make_unique<dbf>(path.c_str());
        ASSERT_EQ(table->open(), 1);
        table->setKeyFields(key);
    }
    ScratchDir dir;
    std::string path = dir.file("l.dbf");
    std::unique_ptr<dbf> table;
    const std::int32_t key[2] = {0, -1};
};

TEST_F(LocateTest, BinarySearchEndsOnTheFirstEqualRecord) {
    make({"Ann", "Bob", "Bob", "Bob", "Cid"});
    EXPECT_EQ(table->locate("Bob", 1), 3);
    EXPECT_EQ(table->recNo(), 2);
    EXPECT_EQ(table->locate("Bob", 0), 0);
    EXPECT_EQ(table->locate("Bob  ", 0), 3);
    EXPECT_EQ(table->recNo(), 2);
    EXPECT_EQ(table->locate("Dan", 1), 0);
    EXPECT_EQ(table->locate("Aaa", 1), 0);
    EXPECT_EQ(table->locate("Ann", 1), 1);
    EXPECT_EQ(table->locate("Cid", 1), 5);
    EXPECT_EQ(table->locate(std::string(256, 'A').c_str(), 1), 0);
    table->setKeyFields(nullptr);
    EXPECT_EQ(table->locate("Bob", 1), 0);
    // A run of equal keys that reaches record 1.
    make({"Bob", "Bob", "Bob", "Cid", "Dan"});
    EXPECT_EQ(table->locate("Bob", 1), 3);
    EXPECT_EQ(table->recNo(), 1);
    make({});
    EXPECT_EQ(table->locate("Bob", 1), 0);
}

TEST_F(LocateTest, LocateValueComparesWholeFieldTexts) {
    make({"Ann", "Bob", "Cid"});
    table->goTop();
    EXPECT_EQ(table->locateValue("NAME", "Bob"), 0);
    EXPECT_EQ(table->eof(), 1);
    table->goTop();
    EXPECT_EQ(table->locateValue("NAME", "Bob  "), 1);
    EXPECT_EQ(table->recNo(), 2);
    EXPECT_EQ(table->locateValue("AGE", "  0"), 0);
    EXPECT_EQ(table->recNo(), 2);
    EXPECT_EQ(table->locateValue("NONE", "x"), 0);
    EXPECT_EQ(table->locateValue("name", "Cid  "), 1);
    EXPECT_EQ(table->recNo(), 3);
}

// A table the library sorted in each of the sort's orders holds its keys
// where locate looks for them: every one of 14 names is found by its whole
// key, and by its first word as a prefix, on the record that holds it.
TEST_F(LocateTest, FindsEveryKeyOfATableSortedInEachOrder) {
    const std::vector<std::string> names = {
        "Zsigmond Ede", "Ürge Ákos", "Őri Ödön",  "Ács Béla",   "Csaba Rita", "Cukor Pál", "Dzsida Jenő",
        "Dzurkó Ida",   "Szabó Éva", "Sós Ilona", "Kovács Éva", "Kovacs Zoe", "Élő Anna",  "Nagy Ferenc"};
    const auto in = testutil::inCodePage;
    for (const char* order : {"0", "1", "2"}) {
        SCOPED_TRACE(std::string("SET_HUN_CMP ") + order);
        setting(SET_HUN_CMP, order);
        TableImage t;
        t.fields = {{"NAME", 'C', 14}};
        for (const std::string& n : names) {
            std::string stored = in(n, format::CodePage::oem852);
            stored.resize(14, ' ');
            t.records.push_back(stored);
        }
        testutil::writeAll(path, t.bytes());
        table = std::make_unique<dbf>(path.c_str());
        ASSERT_EQ(table->open(), 1);
        table->setKeyFields(key);
        ASSERT_EQ(table->sort("NAME"), 1);
        int found = 0;
        for (const std::string& n : names) {
            std::string whole = in(n, format::CodePage::ansi1250);
            const std::string word = whole.substr(0, whole.find(' '));
            whole.resize(14, ' ');
            const std::int32_t at = table->locate(whole.c_str(), 0);
            EXPECT_GT(at, 0) << n;
            if (at <= 0) continue;
            ++found;
            EXPECT_EQ(std::string(table->fieldGet(0)), whole) << n;
            EXPECT_GT(table->locate(word.c_str(), 1), 0) << n;
        }
        EXPECT_EQ(found, 14);
    }
    setting(SET_HUN_CMP, "1");
}

}  // namespace
