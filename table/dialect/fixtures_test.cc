// Tables written by other programs (tests/dialects/, made by
// scripts/make-dialect-fixtures.py): opened, read value for value as the
// peers read them, written back and sorted. tests/interop/dialects.py has
// the peers read the results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "table/batch.h"
#include "table/dbf.h"
#include "tests/testutil.h"

namespace {

using testutil::ScratchDir;

std::string fixture(const std::string& name) {
    return testutil::readAll(std::string(TABULO_SOURCE_DIR) + "/tests/dialects/" + name);
}

std::string trimmed(const char* value) {
    std::string s(value);
    const auto first = s.find_first_not_of(' ');
    const auto last = s.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

// Every record's value of `field`, without the spaces around it.
std::vector<std::string> column(dbf& table, int field) {
    std::vector<std::string> values;
    for (table.goTop(); !table.eof(); table.skip(1)) values.push_back(trimmed(table.fieldGet(field)));
    return values;
}

struct WideNumbers {
    const char* file;
    int field;  // the number field
    int length, decimals;
    char type;
    std::vector<std::string> values;       // in the file's order
    std::vector<std::string> byName;       // after a sort by NAME
    const char* stored;                    // stored into record 2, digit for digit
};

TEST(DialectFixtures, WideAndFloatNumbersReadWrittenAndSortedExactly) {
    const WideNumbers cases[] = {
        {"gdal-real.dbf", 1, 24, 15, 'N',
         {"3.141592653589793", "-1234567.123456788947806", "12345678.500000000000000",
          "0.100000000000000"},
         {"-1234567.123456788947806", "0.100000000000000", "12345678.500000000000000",
          "3.141592653589793"},
         "-9999999.999999999999999"},
        {"pydbf-float.dbf", 1, 19, 6, 'F',
         {"1.500000", "-2.250000", "10000000000.000000", "0.000001"},
         {"-2.250000", "0.000001", "10000000000.000000", "1.500000"},
         "123456789012.123457"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string path = dir.file(c.file);
        testutil::writeAll(path, fixture(c.file));
        {
            dbf table(path.c_str());
            ASSERT_EQ(table.open(), 1) << c.file << ": " << table.failure().message;
            const FieldInfo info = *table.fieldInfo(c.field);
            EXPECT_EQ(info.type, c.type) << c.file;
            EXPECT_EQ(info.length, c.length) << c.file;
            EXPECT_EQ(info.decimals, c.decimals) << c.file;
            EXPECT_EQ(column(table, c.field), c.values) << c.file;

            // Written back: the stored text holds every digit given.
            ASSERT_EQ(table.goTo(2), 1);
            std::string text = c.stored;
            ASSERT_EQ(table.lockRecord(), 1) << c.file;
            ASSERT_EQ(table.fieldPut(c.field, text.data()), 1) << c.file;
            ASSERT_EQ(table.writeRecord(), 1) << c.file;
            table.unlockFile();
        }
        std::vector<std::string> values = c.values;
        values[1] = c.stored;
        std::vector<std::string> byName = c.byName;
        byName[0] = c.stored;  // record 2 is first by name (Alpha)
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1) << c.file;
        EXPECT_EQ(column(table, c.field), values) << c.file;
        ASSERT_EQ(table.sort("NAME"), 1) << c.file << ": " << table.failure().message;
        EXPECT_EQ(column(table, c.field), byName) << c.file;
        EXPECT_EQ(checkTable(path.c_str()), 1) << c.file;
    }
}

// Every record as the library reads it: each field's value, a memo field's
// text in place of its block number, spaces around values trimmed.
std::vector<std::vector<std::string>> rows(dbf& table) {
    std::vector<std::vector<std::string>> all;
    for (table.goTop(); !table.eof(); table.skip(1)) {
        std::vector<std::string> row;
        for (int k = 0; k < table.fieldCount(); ++k) {
            std::string value = table.fieldGet(k);
            const char type = table.fieldType(k);
            if (type == 'M') value = table.memoGet(value.c_str());
            row.push_back(type == 'M' ? value.substr(0, 20) : trimmed(value.c_str()));
        }
        all.push_back(row);
    }
    return all;
}

struct DialectCase {
    const char* base;       // the fixture's name without its extension
    const char* memoFile;   // its memo file's extension, or null
    std::vector<std::vector<std::string>> rows;  // in the file's order
};

// The tables of the other dialects, as python3-dbf wrote them (Visual
// FoxPro, FoxPro 2) or made by hand as their programs lay them out (dBase
// IV, dBase 7): each value as the dialect means it, memo texts from their
// memo files; sorted in place by NAME with the memo file untouched.
TEST(DialectFixtures, OtherDialectsReadAndSorted) {
    const std::string x700(20, 'x'), y600(20, 'y'), z700(20, 'z');
    const DialectCase cases[] = {
        {"vfp-memo", "fpt",
         {{"Zeta", "3", "12.5000", "0.25", "20240229134510", "20240229", "T", "first memo text", "00"},
          {"Alpha", "-7", "-0.0001", "-1e+100", "19991231235959", "19991231", "F", x700, "00"},
          {"Mid", "", "", "", "", "", "", "", "FE"},
          {"Beta", "2147483646", "12345.6789", "3.141592653589793", "20010101000000", "20010101",
           "T", "line one\r\nline two", "00"}}},
        {"foxpro-memo", "fpt",
         {{"Zeta", "12.50", "0.2500", "20240229", "T", "first memo text"},
          {"Alpha", "-7.25", "-1.5000", "19991231", "F", y600},
          {"Mid", "0.00", "0.0000", "", "?", ""},
          {"Beta", "99.99", "3.1416", "20010101", "T", "line one\r\nline two"}}},
        {"dbase4-memo", "dbt",
         {{"Zeta", "3", "first memo text"},
          {"Alpha", "-7", z700},
          {"Mid", "", ""},
          {"Beta", "12", "line one\r\nline two"}}},
        {"dbase7", nullptr,
         {{"Zeta", "1", "3", "0.25", "20240229134510", "20240229"},
          {"Alpha", "2", "-7", "-1e+100", "19991231235959", "19991231"},
          {"Mid", "3", "", "", "", ""},
          {"Beta", "4", "2147483647", "3.141592653589793", "20010101000000", "20010101"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        ScratchDir dir;
        const std::string path = dir.file(std::string(c.base) + ".dbf");
        const std::string memo = c.memoFile ? dir.file(std::string(c.base) + "." + c.memoFile) : "";
        testutil::writeAll(path, fixture(std::string(c.base) + ".dbf"));
        if (c.memoFile) testutil::writeAll(memo, fixture(std::string(c.base) + "." + c.memoFile));
        const std::string tableBytes = testutil::readAll(path);
        const std::string memoBytes = c.memoFile ? testutil::readAll(memo) : "";

        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1) << table.failure().message;
        table.oemConvert = 0;
        EXPECT_EQ(rows(table), c.rows);

        // Sorted in place: the records in the order of their names, the
        // header and the memo file as they were.
        ASSERT_EQ(table.sort("NAME"), 1) << table.failure().message;
        std::vector<std::vector<std::string>> byName = c.rows;
        std::sort(byName.begin(), byName.end(),
                  [](const auto& a, const auto& b) { return a[0] < b[0]; });
        EXPECT_EQ(rows(table), byName);
        const std::string sorted = testutil::readAll(path);
        const auto headLength = static_cast<std::size_t>(table.headerLength());
        EXPECT_EQ(sorted.substr(0, headLength), tableBytes.substr(0, headLength));
        EXPECT_EQ(sorted.size(), tableBytes.size());
        if (c.memoFile) {
            EXPECT_EQ(testutil::readAll(memo), memoBytes);
        }
    }
}

// A structural compound index (.cdx) beside a table whose header byte 28
// has bit 0 set finds the records by position: the in-place sort refuses the
// table, naming the file, and changes nothing; without the flag the file is
// no index of the table's and the sort goes on.
TEST(DialectFixtures, StructuralIndexRefusesTheInPlaceSort) {
    for (const bool flagged : {true, false}) {
        SCOPED_TRACE(flagged);
        ScratchDir dir;
        std::string bytes = fixture("vfp-memo.dbf");
        bytes[28] = static_cast<char>(flagged ? 0x03 : 0x02);
        const std::string path = dir.file("v.dbf");
        testutil::writeAll(path, bytes);
        testutil::writeAll(dir.file("v.fpt"), fixture("vfp-memo.fpt"));
        testutil::writeAll(dir.file("v.CDX"), "index");
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1) << table.failure().message;
        if (flagged) {
            EXPECT_EQ(table.sort("NAME"), 0);
            EXPECT_EQ(table.failure().code, tabulo::Code::positionalCompanions);
            EXPECT_NE(table.failure().message.find(dir.file("v.CDX")), std::string::npos)
                << table.failure().message;
            EXPECT_EQ(testutil::readAll(path), bytes);
        } else {
            EXPECT_EQ(table.sort("NAME"), 1) << table.failure().message;
            EXPECT_NE(testutil::readAll(path), bytes);
        }
    }
}

// Each refusal names the dialect and why: a missing memo file, a version no
// table has, a dBase 7 field name longer than 10 characters.
TEST(DialectFixtures, RefusalsSayWhatTheTableIs) {
    ScratchDir dir;
    struct Case {
        const char* what;
        std::string bytes;
        const char* says;
    };
    std::string seven = fixture("dbase7.dbf");
    std::string longName = seven;
    longName.replace(68, 11, "VERYLONGNAME");
    std::string unknown = seven;
    unknown[0] = 0x02;
    const Case cases[] = {
        {"memo file missing", fixture("foxpro-memo.dbf"), "FoxPro 2 table with a memo file (version byte 0xF5): its memo file"},
        {"unknown version", unknown, "version byte 0x02"},
        {"long name", longName, "dBase 7 table (version byte 0x04): field 1 VERYLONGNAME"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("r.dbf");
        testutil::writeAll(path, c.bytes);
        dbf table(path.c_str());
        EXPECT_EQ(table.open(), 0) << c.what;
        EXPECT_NE(table.failure().message.find(c.says), std::string::npos)
            << c.what << ": " << table.failure().message;
        EXPECT_EQ(testutil::readAll(path), c.bytes) << c.what;
        EXPECT_EQ(testutil::filesIn(dir), std::vector<std::string>{"r.dbf"}) << c.what;
    }
}

// A copy of fixture `base` (with its memo file) in `dir`; the table's path.
std::string copied(const ScratchDir& dir, const std::string& base, const char* memoExtension) {
    const std::string path = dir.file(base + ".dbf");
    testutil::writeAll(path, fixture(base + ".dbf"));
    if (memoExtension != nullptr)
        testutil::writeAll(dir.file(base + "." + memoExtension), fixture(base + "." + memoExtension));
    return path;
}

// A dialect's memo file is found under any spelling of its name beside the
// table: its extension in another case, a name that starts with '.', a name
// with no extension (the extension is added, the leading '.' starting none).
TEST(DialectFixtures, MemoFilesAreFoundUnderAnySpelling) {
    struct Case {
        const char* base;  // the fixture
        const char* table, *memo;
    };
    const Case cases[] = {
        {"foxpro-memo", "f.dbf", "f.Fpt"},   {"foxpro-memo", "F.DBF", "F.fpt"},
        {"foxpro-memo", "f.dbf", "f.FPT"},   {"foxpro-memo", ".f", ".f.fpt"},
        {"foxpro-memo", ".f.dbf", ".f.fpt"}, {"foxpro-memo", "f", "f.fpt"},
        {"dbase4-memo", "d.dbf", "d.dBt"},   {"dbase4-memo", ".d", ".d.DBT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " with " + c.memo);
        ScratchDir dir;
        const std::string ext = std::string(c.base) == "foxpro-memo" ? "fpt" : "dbt";
        dbf plain(copied(dir, c.base, ext.c_str()).c_str());
        ASSERT_EQ(plain.open(), 1) << plain.failure().message;
        plain.oemConvert = 0;
        const auto expected = rows(plain);

        ScratchDir other;
        const std::string path = other.file(c.table);
        testutil::writeAll(path, fixture(std::string(c.base) + ".dbf"));
        testutil::writeAll(other.file(c.memo), fixture(std::string(c.base) + "." + ext));
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1) << table.failure().message;
        table.oemConvert = 0;
        EXPECT_EQ(table.memoFileName(), other.file(c.memo));
        EXPECT_EQ(rows(table), expected);
        std::string problem;
        EXPECT_EQ(checkTable(path.c_str(), &problem), 1) << problem;
    }
}

struct Edit {
    int record, field;
    const char* text;
};

struct WriteCase {
    const char* base;
    const char* memoFile;
    std::vector<Edit> edits;           // fieldPut and writeRecord, one record at a time
    int memoField;                      // -1: none
    std::vector<Edit> memos;            // memoPut
    std::vector<const char*> appended;  // appendValues; empty: no append
    int deleted;                        // deleteRecord
    std::vector<std::vector<std::string>> rows;
};

// Each dialect written back as its program writes it: binary numbers,
// currency, datetimes and nulls from their texts, memo texts into the memo
// file of its layout, a record appended blank as the dialect blanks one and
// filled, a record deleted with its values kept; read back value for value
// and passing checkTable. (tests/interop/dialects.py has the peers read the
// same edits.)
TEST(DialectFixtures, OtherDialectsWrittenBack) {
    const std::string y600(20, 'y'), w600(600, 'w');
    const WriteCase cases[] = {
        {"vfp-memo", "fpt",
         {{1, 1, "-123"}, {1, 2, "7.25"}, {1, 3, "-0.5"}, {1, 4, "20200506070809"}, {1, 6, ""},
          {3, 1, "5"}, {3, 4, "20010203040506.789"}, {4, 2, "-922337203685477.5808"}},
         7,
         {{2, 7, "a new text"}, {3, 7, "text for a null"}},
         {"New", "9", "", "1.5"},
         4,
         {{"Zeta", "-123", "7.2500", "-0.5", "20200506070809", "20240229", "", "first memo text", "40"},
          {"Alpha", "-7", "-0.0001", "-1e+100", "19991231235959", "19991231", "F", "a new text", "00"},
          {"Mid", "5", "", "", "20010203040506.789", "", "", "text for a null", "6C"},
          {"Beta", "2147483646", "-922337203685477.5808", "3.141592653589793", "20010101000000",
           "20010101", "T", "line one\r\nline two", "00"},
          {"New", "9", "0.0000", "1.5", "", "", "", "", "00"}}},
        {"foxpro-memo", "fpt",
         {{1, 1, "-3.5"}, {3, 2, "1e3"}},
         5,
         {{3, 5, "FoxPro text"}},
         {"New", "1", "2"},
         2,
         {{"Zeta", "-3.50", "0.2500", "20240229", "T", "first memo text"},
          {"Alpha", "-7.25", "-1.5000", "19991231", "F", y600},
          {"Mid", "0.00", "1000.0000", "", "?", "FoxPro text"},
          {"Beta", "99.99", "3.1416", "20010101", "T", "line one\r\nline two"},
          {"New", "1.00", "2.0000", "", "", ""}}},
        {"dbase4-memo", "dbt",
         {{1, 1, "42"}},
         2,
         {{3, 2, "dBase IV text"}, {1, 2, w600.c_str()}},
         {"New", "8"},
         1,
         {{"Zeta", "42", std::string(20, 'w')},
          {"Alpha", "-7", std::string(20, 'z')},
          {"Mid", "", "dBase IV text"},
          {"Beta", "12", "line one\r\nline two"},
          {"New", "8", ""}}},
        {"dbase7", nullptr,
         {{1, 2, "-42"}, {1, 3, "2.5"}, {1, 4, "20200506070809.123"}, {3, 2, "0"}, {2, 3, ""}},
         -1,
         {},
         {},
         3,
         {{"Zeta", "1", "-42", "2.5", "20200506070809.123", "20240229"},
          {"Alpha", "2", "-7", "", "19991231235959", "19991231"},
          {"Mid", "3", "0", "", "", ""},
          {"Beta", "4", "2147483647", "3.141592653589793", "20010101000000", "20010101"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        ScratchDir dir;
        const std::string path = copied(dir, c.base, c.memoFile);
        {
            dbf table(path.c_str());
            ASSERT_EQ(table.open(), 1) << table.failure().message;
            table.oemConvert = 0;
            ASSERT_EQ(table.lockFile(), 1);
            for (const Edit& e : c.edits) {
                ASSERT_EQ(table.goTo(e.record), 1);
                std::string text = e.text;
                ASSERT_EQ(table.fieldPut(e.field, text.data()), 1) << e.record << "/" << e.field << ": "
                                                                   << table.failure().message;
                ASSERT_EQ(table.writeRecord(), 1) << table.failure().message;
            }
            for (const Edit& e : c.memos) {
                ASSERT_EQ(table.goTo(e.record), 1);
                ASSERT_EQ(table.memoPut(e.field, e.text), 1) << table.failure().message;
            }
            if (!c.appended.empty()) {
                std::vector<const char*> v = c.appended;
                v.resize(8, nullptr);
                ASSERT_EQ(table.appendValues(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]), 1)
                    << table.failure().message;
                ASSERT_EQ(table.writeRecord(), 1) << table.failure().message;
            }
            ASSERT_EQ(table.goTo(c.deleted), 1);
            ASSERT_EQ(table.deleteRecord(), 1) << table.failure().message;
            table.unlockFile();
        }
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1) << table.failure().message;
        table.oemConvert = 0;
        EXPECT_EQ(rows(table), c.rows);
        ASSERT_EQ(table.goTo(c.deleted), 1);
        EXPECT_EQ(table.isDeleted(), 1);
        std::string why;
        EXPECT_EQ(checkTable(path.c_str(), &why), 1) << why;
        // Recalled, the record is live again with its values.
        ASSERT_EQ(table.lockRecord(), 1);
        ASSERT_EQ(table.recallRecord(), 1) << table.failure().message;
        table.unlockFile();
        EXPECT_EQ(rows(table), c.rows);
    }
}

// A memo text lands in the memo file as the dialect lays it out: at the next
// free block of the header, a .fpt's text behind its type 1 and big-endian
// length, a dBase IV text behind FF FF 08 00 and its little-endian length
// with those 8 bytes, ended by 0x1F; padded to whole blocks, and the header's
// next free block raised behind it, in the header's byte order. The record
// names the block in four binary bytes (Visual FoxPro) or ten digits.
TEST(DialectFixtures, MemoTextsLaidOutAsTheDialectLaysThem) {
    const struct {
        const char* base;
        const char* memoFile;
        int field;
        bool bigEndian;
        std::string start;  // the bytes before the text
        std::string end;    // the bytes right behind it
    } cases[] = {
        {"vfp-memo", "fpt", 7, true, std::string("\0\0\0\1\0\0\0\x0b", 8), std::string("\0", 1)},
        {"foxpro-memo", "fpt", 5, true, std::string("\0\0\0\1\0\0\0\x0b", 8), std::string("\0", 1)},
        {"dbase4-memo", "dbt", 2, false, std::string("\xff\xff\x08\x00\x13\0\0\0", 8), "\x1f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        ScratchDir dir;
        const std::string path = copied(dir, c.base, c.memoFile);
        const std::string memoPath = dir.file(std::string(c.base) + "." + c.memoFile);
        const std::string before = testutil::readAll(memoPath);
        const auto number = [&](const std::string& bytes) {
            std::uint32_t n = 0;
            for (int i = 0; i < 4; ++i)
                n = (n << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(c.bigEndian ? i : 3 - i)]);
            return n;
        };
        const std::uint32_t next = number(before);
        const std::uint32_t block =
            c.bigEndian ? (std::uint32_t{static_cast<unsigned char>(before[6])} << 8) |
                              static_cast<unsigned char>(before[7])
                        : 512u;
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1) << table.failure().message;
        ASSERT_EQ(table.goTo(2), 1);
        ASSERT_EQ(table.lockRecord(), 1);
        ASSERT_EQ(table.memoPut(c.field, "eleven text"), 1) << table.failure().message;
        table.unlockFile();
        const std::string after = testutil::readAll(memoPath);
        const std::size_t at = std::size_t{next} * block;
        ASSERT_GE(after.size(), at + 19 + c.end.size());
        EXPECT_EQ(after.substr(0, 4) == before.substr(0, 4), false);
        const std::size_t kept = std::min<std::size_t>(before.size(), at);
        EXPECT_EQ(after.substr(4, kept - 4), before.substr(4, kept - 4));  // nothing else changed
        EXPECT_EQ(after.substr(at, 8), c.start);
        EXPECT_EQ(after.substr(at + 8, 11), "eleven text");
        EXPECT_EQ(after.substr(at + 19, c.end.size()), c.end);
        EXPECT_EQ(after.size() % block, 0u);
        EXPECT_EQ(number(after), after.size() / block);
        const std::string field = table.fieldGet(c.field);
        EXPECT_EQ(trimmed(field.c_str()), std::to_string(next));
        EXPECT_STREQ(table.memoGet(field.c_str()), "eleven text");
    }
}

// A batch of memo texts into another dialect's memo file goes text by text
// through memoPut, after the batch's records: the files are byte for byte
// those of memoPut text by text. A text memoPut of the dialect refuses
// refuses the batch before anything is written.
TEST(DialectFixtures, ABatchOfMemoTextsGoesTextByText) {
    const struct {
        const char* base;
        const char* memoFile;
        int field;
    } cases[] = {{"vfp-memo", "fpt", 7}, {"foxpro-memo", "fpt", 5}, {"dbase4-memo", "dbt", 2}};
    const std::string long600(600, 'w');
    const std::vector<std::pair<std::int32_t, std::string>> texts = {
        {3, long600}, {1, "one"}, {2, "a text \x1A with the end byte"}, {4, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        ScratchDir single, batched;
        const std::string singlePath = copied(single, c.base, c.memoFile);
        const std::string batchedPath = copied(batched, c.base, c.memoFile);
        const std::string memoName = std::string(c.base) + "." + c.memoFile;
        {
            dbf table(singlePath.c_str());
            ASSERT_EQ(table.open(), 1) << table.failure().message;
            table.oemConvert = 0;
            ASSERT_EQ(table.lockFile(), 1);
            for (const auto& [record, text] : texts) {
                ASSERT_EQ(table.goTo(record), 1);
                ASSERT_EQ(table.memoPut(c.field, text.c_str()), 1) << table.failure().message;
            }
        }
        dbf table(batchedPath.c_str());
        ASSERT_EQ(table.open(), 1) << table.failure().message;
        table.oemConvert = 0;
        const std::string tableBefore = testutil::readAll(batchedPath);
        const std::string memoBefore = testutil::readAll(batched.file(memoName));
        {
            tabulo::RecordBatch refused(table);
            refused.memo(1, c.field, "fits");
            refused.memo(2, c.field, std::string((16u << 20) + 1, 'h').c_str());
            EXPECT_EQ(refused.commit(), 0);
            EXPECT_EQ(table.failure().code, tabulo::Code::valueDoesNotFit);
            EXPECT_EQ(testutil::readAll(batchedPath), tableBefore);
            EXPECT_EQ(testutil::readAll(batched.file(memoName)), memoBefore);
        }
        tabulo::RecordBatch batch(table);
        for (const auto& [record, text] : texts) batch.memo(record, c.field, text.c_str());
        ASSERT_EQ(batch.commit(), 1) << table.failure().message;
        EXPECT_EQ(testutil::readAll(batchedPath), testutil::readAll(singlePath));
        EXPECT_EQ(testutil::readAll(batched.file(memoName)), testutil::readAll(single.file(memoName)));
        ASSERT_EQ(table.goTo(2), 1);
        EXPECT_STREQ(table.memoGet(table.fieldGet(c.field)), "a text \x1A with the end byte");
    }
}

// Values a field cannot hold are refused with the field and change nothing:
// text in a binary number, a number beyond its bytes, a date that is none,
// the null flags and an autoincrement field, which the table sets.
TEST(DialectFixtures, ValuesAFieldCannotHoldAreRefused) {
    const struct {
        const char* base;
        const char* memoFile;
        int field;
        const char* text;
    } cases[] = {
        {"vfp-memo", "fpt", 1, "twelve"},
        {"vfp-memo", "fpt", 1, "2147483648"},
        {"vfp-memo", "fpt", 1, "1.5"},
        {"vfp-memo", "fpt", 2, "922337203685477.5808"},
        {"vfp-memo", "fpt", 3, "1e400"},
        {"vfp-memo", "fpt", 4, "20230229120000"},
        {"vfp-memo", "fpt", 7, "text"},
        {"vfp-memo", "fpt", 8, "00"},
        {"dbase7", nullptr, 1, "5"},
        {"dbase7", nullptr, 2, "-2147483649"},
        {"dbase7", nullptr, 4, "2024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " " + c.text);
        ScratchDir dir;
        const std::string path = copied(dir, c.base, c.memoFile);
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1) << table.failure().message;
        ASSERT_EQ(table.goTo(1), 1);
        const auto values = [&] {
            std::vector<std::string> all;
            for (int k = 0; k < table.fieldCount(); ++k) all.push_back(table.fieldGet(k));
            return all;
        };
        const std::vector<std::string> before = values();
        std::string text = c.text;
        EXPECT_EQ(table.fieldPut(c.field, text.data()), 0);
        EXPECT_EQ(table.failure().code, tabulo::Code::valueDoesNotFit);
        EXPECT_EQ(table.failure().field, table.fieldInfo(c.field)->name);
        EXPECT_EQ(values(), before);
    }
}

// A structural index beside the table (a flagged .cdx of FoxPro, a
// production .mdx of dBase IV) would not follow a write: every write is
// refused, naming the index, and both files stay as they were. Without the
// header's flag the file is no index of the table's, and the write goes on.
TEST(DialectFixtures, StructuralIndexRefusesWrites) {
    const struct {
        const char* base;
        const char* memoFile;
        unsigned char flag;
        const char* index;
        bool refused;
    } cases[] = {
        {"vfp-memo", "fpt", 0x03, "vfp-memo.CDX", true},
        {"foxpro-memo", "fpt", 0x01, "foxpro-memo.cdx", true},
        {"dbase4-memo", "dbt", 0x01, "dbase4-memo.mdx", true},
        {"vfp-memo", "fpt", 0x02, "vfp-memo.cdx", false},
        {"dbase4-memo", "dbt", 0x00, "dbase4-memo.mdx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.index) + (c.refused ? " flagged" : ""));
        ScratchDir dir;
        const std::string path = copied(dir, c.base, c.memoFile);
        std::string bytes = testutil::readAll(path);
        bytes[28] = static_cast<char>(c.flag);
        testutil::writeAll(path, bytes);
        testutil::writeAll(dir.file(c.index), "index");
        const std::string memoPath = dir.file(std::string(c.base) + "." + c.memoFile);
        const std::string memo = testutil::readAll(memoPath);
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1) << table.failure().message;
        ASSERT_EQ(table.goTo(1), 1);
        ASSERT_EQ(table.lockFile(), 1);
        std::string name = "Changed";
        ASSERT_EQ(table.fieldPut(0, name.data()), 1);
        const int memoField = table.fieldCount() - (std::string(c.base) == "vfp-memo" ? 2 : 1);
        const int results[] = {table.writeRecord(), table.memoPut(memoField, "text"),
                               table.appendBlank(), table.deleteRecord()};
        table.unlockFile();
        for (const int r : results) EXPECT_EQ(r, c.refused ? 0 : 1);
        if (!c.refused) continue;
        EXPECT_EQ(table.failure().code, tabulo::Code::notWritable);
        EXPECT_NE(table.failure().message.find(dir.file(c.index)), std::string::npos)
            << table.failure().message;
        EXPECT_EQ(testutil::readAll(path), bytes);
        EXPECT_EQ(testutil::readAll(memoPath), memo);
    }
}

// Keys of numbers, datetimes and nulls sort in their natural order: nulls
// and blanks first, numbers from the lowest (binary integers, doubles and
// currency, wide N and F fields digit for digit), datetimes from the
// earliest; a key of two fields sorts by the second within the first.
TEST(DialectFixtures, NumbersDatesAndNullsSortInTheirNaturalOrder) {
    const struct {
        const char* base;
        const char* memoFile;
        const char* key;
        std::vector<std::string> names;  // NAME in sorted order
    } cases[] = {
        {"vfp-memo", "fpt", "QTY", {"Mid", "Alpha", "Zeta", "Beta"}},
        {"vfp-memo", "fpt", "RATE", {"Mid", "Alpha", "Zeta", "Beta"}},
        {"vfp-memo", "fpt", "PRICE", {"Mid", "Alpha", "Zeta", "Beta"}},
        {"vfp-memo", "fpt", "WHEN", {"Mid", "Alpha", "Beta", "Zeta"}},
        {"vfp-memo", "fpt", "OK+QTY", {"Mid", "Alpha", "Zeta", "Beta"}},
        {"dbase7", nullptr, "QTY", {"Mid", "Alpha", "Zeta", "Beta"}},
        {"dbase7", nullptr, "RATE", {"Mid", "Alpha", "Zeta", "Beta"}},
        {"dbase7", nullptr, "WHEN", {"Mid", "Alpha", "Beta", "Zeta"}},
        {"gdal-real", nullptr, "REAL", {"Alpha", "Beta", "Zeta", "Mid"}},
        {"pydbf-float", nullptr, "AMOUNT", {"Alpha", "Beta", "Zeta", "Mid"}},
        {"foxpro-memo", "fpt", "AMOUNT", {"Alpha", "Mid", "Zeta", "Beta"}},
    };
    // In memory, and by runs merged (a budget of 1 MiB sorts any table so).
    for (const char* memory : {static_cast<const char*>(nullptr), "1M"}) {
        if (memory != nullptr)
            ::setenv("TABULO_SORT_MEMORY", memory, 1);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.base) + " by " + c.key + (memory ? " by runs" : ""));
            ScratchDir dir;
            const std::string path = copied(dir, c.base, c.memoFile);
            dbf table(path.c_str());
            ASSERT_EQ(table.open(), 1) << table.failure().message;
            ASSERT_EQ(table.sort(c.key), 1) << table.failure().message;
            EXPECT_EQ(column(table, 0), c.names);
            std::string why;
            EXPECT_EQ(checkTable(path.c_str(), &why), 1) << why;
        }
        ::unsetenv("TABULO_SORT_MEMORY");
    }
}

// checkTable reads the dialects' tables as open does and their memo files
// in their own layout: the fixtures pass; a memo field naming a block past
// the memo file, a dBase IV block that starts no text, a next free block
// below the texts, or a record length the fields do not fill are found.
TEST(DialectFixtures, CheckTableFindsTheDialectsFaults) {
    const auto le = [](std::uint32_t n) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(n >> (8 * i));
        return b;
    };
    const struct {
        const char* what;
        const char* base;
        const char* memoFile;
        bool inMemo;  // the change is in the memo file, else in the table
        std::size_t at;
        std::string bytes;
        const char* says;  // null: passes
    } cases[] = {
        {"vfp as written", "vfp-memo", "fpt", false, 0, "", nullptr},
        {"foxpro as written", "foxpro-memo", "fpt", false, 0, "", nullptr},
        {"dbase4 as written", "dbase4-memo", "dbt", false, 0, "", nullptr},
        {"dbase7 as written", "dbase7", nullptr, false, 0, "", nullptr},
        {"fpt next free below the texts", "vfp-memo", "fpt", true, 0, std::string("\0\0\0\1", 4),
         "next free block"},
        {"dbt next free below the texts", "dbase4-memo", "dbt", true, 0, le(1), "next free block"},
        {"dbt block without its start", "dbase4-memo", "dbt", true, 512, "XXXX", "does not start a text"},
        {"record length", "dbase7", nullptr, false, 10, le(99).substr(0, 2), "record length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = copied(dir, c.base, c.memoFile);
        const std::string target = c.inMemo ? dir.file(std::string(c.base) + "." + c.memoFile) : path;
        std::string bytes = testutil::readAll(target);
        bytes.replace(c.at, c.bytes.size(), c.bytes);
        testutil::writeAll(target, bytes);
        std::string why;
        EXPECT_EQ(checkTable(path.c_str(), &why), c.says ? 0 : 1) << why;
        if (c.says) {
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
        }
    }
}

// A fault at every call of memoPut and of a write-back into the dialects'
// tables: each stores its change whole or fails with the table and its memo
// file as they were. (Where a write fails for good, the text and its raised
// next free block may stay in the memo file, given to no record, and the
// table keep the date of the last update: its records are as they were and
// both files agree.)
TEST(DialectFixtures, AFaultAtEveryCallLeavesTheFilesAsTheyWere) {
    const struct {
        const char* base;
        const char* memoFile;
        int field;
        bool memo;  // memoPut, else fieldPut and writeRecord
        const char* text;
    } cases[] = {
        {"vfp-memo", "fpt", 7, true, "a new memo text"},
        {"dbase4-memo", "dbt", 2, true, "a new memo text"},
        {"vfp-memo", "fpt", 3, false, "-0.5"},
        {"dbase7", nullptr, 4, false, "20200506070809"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + (c.memo ? " memoPut" : " fieldPut"));
        ScratchDir dir;
        std::unique_ptr<dbf> t;
        testutil::FaultRun run;
        run.prepare = [&] {
            t.reset();
            copied(dir, c.base, c.memoFile);
            t = std::make_unique<dbf>(dir.file(std::string(c.base) + ".dbf").c_str());
            ASSERT_EQ(t->open(), 1);
            t->goTo(2);
            ASSERT_EQ(t->lockRecord(), 1);
        };
        run.operation = [&] {
            if (c.memo) return t->memoPut(c.field, c.text) == 1 ? 1 : 0;
            std::string text = c.text;
            return t->fieldPut(c.field, text.data()) && t->writeRecord() ? 1 : 0;
        };
        run.finish = [&] { t.reset(); };
        // Where the write of the record fails for good, so does the write
        // that would put back the date of the last update written before it.
        run.accepted = [&](const testutil::Fault& f, int result, const testutil::FolderImage& before,
                           const testutil::FolderImage& after) {
            const std::string table = std::string(c.base) + ".dbf";
            // The record could not go back either: its journal waits, and
            // the next open puts the record and date back.
            if (after.count(table + ".journal") != 0) {
                testutil::FolderImage finished = after;
                finished.erase(table + ".journal");
                finished[table] = before.at(table);
                return !result && f.persistent && testutil::openedBecomes(after, finished, table);
            }
            const auto undated = [](std::string bytes) { return bytes.replace(1, 3, "YMD"); };
            return !result && f.persistent &&
                   (f.op == platform::Op::write || f.op == platform::Op::seek) &&
                   after.size() == before.size() && after.count(table) == 1 &&
                   undated(after.at(table)) == undated(before.at(table)) &&
                   testutil::tablesPass(dir);
        };
        const auto figures = testutil::faultAtEveryCall(dir, run);
        EXPECT_GT(figures.failed.at(platform::Op::write), 0);
    }
}

// Visual FoxPro's variable fields (0x32): a V text shorter than its field
// stores its length in the last byte and sets its length bit, one that
// fills the field clears it; a Q field takes hexadecimal digits the same
// way; the empty text in a field that may be null sets its null bit. The
// bits count in field order: NAME's null bit 0 and length bit 1, CODE's
// length bit 2.
TEST(DialectFixtures, VariableFieldsKeepTheirLengthAndNullBits) {
    std::string head(32, '\0');
    head[0] = 0x32;
    const int headerLength = 32 + 4 * 32 + 1 + 263;
    head[8] = static_cast<char>(headerLength & 0xFF);
    head[9] = static_cast<char>(headerLength >> 8);
    head[10] = static_cast<char>(1 + 10 + 4 + 4 + 1);
    head[4] = 1;
    const auto descriptor = [](const char* name, char type, int length, unsigned char flags) {
        std::string d(32, '\0');
        d.replace(0, std::strlen(name), name);
        d[11] = type;
        d[16] = static_cast<char>(length);
        d[18] = static_cast<char>(flags);
        return d;
    };
    std::string bytes = head + descriptor("NAME", 'V', 10, 0x02) + descriptor("CODE", 'Q', 4, 0x00) +
                        descriptor("N", 'I', 4, 0x00) + descriptor("_NullFlags", '0', 1, 0x05) +
                        "\r" + std::string(263, '\0');
    bytes += " " + std::string(10, '\0') + std::string(4, '\0') + std::string(4, '\0') + '\0';
    ScratchDir dir;
    const std::string path = dir.file("v.dbf");
    testutil::writeAll(path, bytes);
    const std::size_t record = static_cast<std::size_t>(headerLength);
    const struct {
        int field;
        const char* text;
        std::string stored;  // the field's bytes
        unsigned char flags;
        const char* read;
    } steps[] = {
        {0, "abc", std::string("abc\0\0\0\0\0\0\x03", 10), 0x02, "abc"},
        {1, "0a0B", std::string("\x0a\x0b\0\x02", 4), 0x06, "0A0B"},
        {0, "", std::string(10, '\0'), 0x05, ""},
        {0, "0123456789", "0123456789", 0x04, "0123456789"},
        {1, "01020304", "\x01\x02\x03\x04", 0x00, "01020304"},
        {2, "-2", "\xfe\xff\xff\xff", 0x00, "-2"},
    };
    const std::size_t offsets[] = {1, 11, 15};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        {
            dbf table(path.c_str());
            ASSERT_EQ(table.open(), 1) << table.failure().message;
            ASSERT_EQ(table.lockRecord(), 1);
            std::string text = step.text;
            ASSERT_EQ(table.fieldPut(step.field, text.data()), 1) << table.failure().message;
            ASSERT_EQ(table.writeRecord(), 1) << table.failure().message;
            table.unlockFile();
        }
        const std::string now = testutil::readAll(path);
        const auto at = record + offsets[step.field];
        EXPECT_EQ(now.substr(at, step.stored.size()), step.stored);
        EXPECT_EQ(static_cast<unsigned char>(now[record + 19]), step.flags);
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1);
        EXPECT_STREQ(table.fieldGet(step.field), step.read);
    }
    std::string tooLong = "0123456789A";
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    EXPECT_EQ(table.fieldPut(0, tooLong.data()), 0);
    EXPECT_EQ(table.failure().code, tabulo::Code::valueDoesNotFit);
}

// A dBase III table with a memo file, as the source of appendFrom: NAME,
// numbers, dates, a logical and memo texts; the second record's values are
// blank and its memo empty.
std::string dbase3Source(const ScratchDir& dir, const char* qty, int qtyDecimals) {
    const std::string path = dir.file("src.dbf");
    const FieldSpec specs[] = {testutil::fieldSpec("NAME", 'C', 10),   testutil::fieldSpec("QTY", 'N', 6, qtyDecimals),
                               testutil::fieldSpec("PRICE", 'N', 8, 2), testutil::fieldSpec("RATE", 'N', 8, 3),
                               testutil::fieldSpec("AMOUNT", 'N', 8, 2), testutil::fieldSpec("WHEN", 'D', 8),
                               testutil::fieldSpec("BORN", 'D', 8),    testutil::fieldSpec("OK", 'L', 1),
                               testutil::fieldSpec("NOTE", 'M', 10)};
    dbf t(path.c_str());
    EXPECT_EQ(t.create(specs, 9), 1);
    EXPECT_EQ(t.open(), 1);
    t.oemConvert = 0;
    EXPECT_EQ(t.lockFile(), 1);
    EXPECT_EQ(t.appendValues("Src1", qty, "1.25", "0.5", "2.5", "20240301", "20240302", "T"), 1);
    EXPECT_EQ(t.writeRecord(), 1);
    EXPECT_EQ(t.memoPut(8, "memo one"), 1);
    EXPECT_EQ(t.appendValues("Src2", "-3", "", "", "", "", "", "F"), 1);
    EXPECT_EQ(t.writeRecord(), 1);
    t.unlockFile();
    return path;
}

struct AppendFromCase {
    const char* base;
    const char* memoFile;
    std::string line;  // a line of the text file, laid over the fields
    std::vector<std::vector<std::string>> fromTable, fromText;  // the records appended
};

// appendFrom into each dialect, from a dBase III table and from a text file:
// values converted into the dialect's types (binary numbers, currency,
// datetimes from dates, nulls where the source is blank), memo texts laid
// out in the dialect's memo file, an autoincrement field numbered by its
// counter; the table passes checkTable.
TEST(DialectFixtures, AppendFromConvertsIntoTheDialect) {
    const AppendFromCase cases[] = {
        {"vfp-memo", "fpt",
         "Txt1          42   -1.50    0.252024030120240302T",
         {{"Src1", "5", "1.2500", "0.5", "20240301000000", "20240302", "T", "memo one", "00"},
          {"Src2", "-3", "", "", "", "", "F", "", "3C"}},
         {{"Txt1", "42", "-1.5000", "0.25", "20240301000000", "20240302", "T", "", "00"}}},
        {"foxpro-memo", "fpt",
         "Txt1             -1.50      0.250020240302T",
         {{"Src1", "2.50", "0.5000", "20240302", "T", "memo one"}, {"Src2", "0.00", "0.0000", "", "F", ""}},
         {{"Txt1", "-1.50", "0.2500", "20240302", "T", ""}}},
        {"dbase4-memo", "dbt",
         "Txt1         42",
         {{"Src1", "5", "memo one"}, {"Src2", "-3", ""}},
         {{"Txt1", "42", ""}}},
        {"dbase7", nullptr,
         "Txt1      9999  42    0.252024030120240302",
         {{"Src1", "5", "5", "0.5", "20240301000000", "20240302"}, {"Src2", "6", "-3", "", "", ""}},
         {{"Txt1", "5", "42", "0.25", "20240301000000", "20240302"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        for (const bool fromTable : {true, false}) {
            SCOPED_TRACE(fromTable ? "from a table" : "from a text file");
            ScratchDir dir;
            const std::string path = copied(dir, c.base, c.memoFile);
            std::string source = dir.file("in.txt");
            if (fromTable)
                source = dbase3Source(dir, "5", 0);
            else
                testutil::writeAll(source, c.line + "\r\n");
            std::vector<std::vector<std::string>> before;
            {
                dbf table(path.c_str());
                ASSERT_EQ(table.open(), 1) << table.failure().message;
                table.oemConvert = 0;
                before = rows(table);
                ASSERT_EQ(table.appendFrom(source.c_str()), 1) << table.failure().message;
            }
            dbf table(path.c_str());
            ASSERT_EQ(table.open(), 1) << table.failure().message;
            table.oemConvert = 0;
            std::vector<std::vector<std::string>> want = before;
            for (const auto& r : fromTable ? c.fromTable : c.fromText) want.push_back(r);
            EXPECT_EQ(rows(table), want);
            std::string why;
            EXPECT_EQ(checkTable(path.c_str(), &why), 1) << why;
        }
    }
}

// A source value the dialect's field cannot hold (1.5 in an integer field)
// refuses the whole append, naming the field and the source's record, and
// leaves the table and its memo file as they were, although the record
// before it and its memo text would have fit.
TEST(DialectFixtures, AppendFromRefusesAValueTheFieldCannotHold) {
    for (const auto& [base, memo] : {std::pair<const char*, const char*>{"vfp-memo", "fpt"},
                                     std::pair<const char*, const char*>{"dbase7", nullptr}}) {
        SCOPED_TRACE(base);
        ScratchDir dir;
        const std::string path = copied(dir, base, memo);
        const std::string source = dbase3Source(dir, "1.5", 1);
        const testutil::FolderImage before = testutil::folderImage(dir);
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1);
        // The source's first record holds 1.5 in QTY; a second source
        // record that fits comes behind it.
        EXPECT_EQ(table.appendFrom(source.c_str()), 0);
        EXPECT_EQ(table.failure().code, tabulo::Code::valueDoesNotFit) << table.failure().message;
        EXPECT_EQ(table.failure().field, "QTY");
        EXPECT_EQ(table.failure().record, 1);
        EXPECT_NE(table.failure().message.find("src.dbf"), std::string::npos) << table.failure().message;
        table.close();
        EXPECT_EQ(testutil::folderImage(dir), before);
    }
}

// A fault at every call of an appendFrom with memo texts into a dialect
// leaves the table and its memo file as they were, or every record appended
// with its text.
TEST(DialectFixtures, AppendFromAllOrNothingAtEveryFault) {
    for (const auto& fixtureFiles : {std::pair<const char*, const char*>{"vfp-memo", "fpt"},
                                     std::pair<const char*, const char*>{"dbase4-memo", "dbt"}}) {
        const char* base = fixtureFiles.first;
        const char* memo = fixtureFiles.second;
        SCOPED_TRACE(base);
        ScratchDir dir;
        std::unique_ptr<dbf> t;
        testutil::FaultRun run;
        run.prepare = [&] {
            t.reset();
            for (const std::string& f : testutil::filesIn(dir)) std::remove(dir.file(f).c_str());
            copied(dir, base, memo);
            dbase3Source(dir, "5", 0);
            t = std::make_unique<dbf>(dir.file(std::string(base) + ".dbf").c_str());
            ASSERT_EQ(t->open(), 1);
        };
        run.operation = [&] { return t->appendFrom(dir.file("src.dbf").c_str()); };
        run.finish = [&] { t.reset(); };
        // As into the library's own tables (copy_test.cc): when writes fail
        // for good, the records added before the fault may stay, whole, the
        // count and the memo file agreeing with them; when seeks fail for
        // good, the header but its count and the old records stay as they
        // were.
        const std::string table = std::string(base) + ".dbf";
        run.accepted = [&](const testutil::Fault& f, int result, const testutil::FolderImage& before,
                           const testutil::FolderImage& after) {
            if (result || !f.persistent) return false;
            if (f.op == platform::Op::write) return testutil::tablesPass(dir) == 1;
            if (f.op != platform::Op::seek) return false;
            const std::string& old = before.at(table);
            const std::string& now = after.at(table);
            return now.size() >= old.size() - 1 && now.compare(0, 4, old, 0, 4) == 0 &&
                   now.compare(8, old.size() - 9, old, 8, old.size() - 9) == 0;
        };
        const auto figures = testutil::faultAtEveryCall(dir, run);
        EXPECT_GT(figures.failed.at(platform::Op::write), 0);
    }
}

}  // namespace
