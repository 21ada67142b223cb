// The integrity check: a sound table passes, every kind of damage is found
// and named, and the check changes no byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "tests/testutil.h"

namespace {

using testutil::TableImage;

TableImage sound() {
    TableImage t;
    t.fields = {{"NAME", 'C', 6}, {"QTY", 'N', 4}};
    t.records = {"Adam     1", "Eva     12"};
    t.deleted = {false, true};
    t.trailer = "\x1A";
    return t;
}

// The check of `path` passes when `expected` is null, or else fails naming
// a problem that holds `expected`.
void expectVerdict(const std::string& path, const char* expected, const char* what) {
    std::string problem = "unset";
    EXPECT_EQ(checkTable(path.c_str(), &problem), expected ? 0 : 1) << what;
    if (expected) {
        EXPECT_NE(problem.find(expected), std::string::npos) << what << ": " << problem;
    } else {
        EXPECT_EQ(problem, "") << what;
    }
}

std::string with(std::string bytes, std::size_t at, char c) {
    bytes[at] = c;
    return bytes;
}

TEST(CheckTable, FindsEachFaultAndChangesNothing) {
    const std::string good = sound().bytes();
    const std::size_t head = static_cast<std::size_t>(sound().headerLength());  // 98
    TableImage noTrailer = sound();
    noTrailer.trailer.clear();
    TableImage fewer = sound();
    fewer.recordCount = 3;
    struct Case {
        const char* what;
        std::string bytes;
        const char* problem;  // a part of the text; null: sound
    } cases[] = {
        {"sound", good, nullptr},
        {"without 0x1A", noTrailer.bytes(), nullptr},
        {"empty file", "", "header"},
        {"version", with(good, 0, 0x02), "version"},
        {"header length past the end", with(good, 9, 0x7F), "header length"},
        {"record count past the end", fewer.bytes(), "shorter than the record count"},
        {"negative count", with(good, 7, '\x80'), "negative"},
        {"record length", with(good, 10, 20), "add up"},
        {"field length", with(good, 32 + 16, 0), "field 1: the length"},
        {"name not ended", good.substr(0, 32) + std::string(11, 'X') + good.substr(43),
         "field 1: the name"},
        {"terminator", with(good, 96, ' '), "0x0D"},
        {"mark", with(good, head + 11, 'x'), "record 2: the mark"},
        // Bytes behind the counted records are no record (an append that
        // did not reach its count): the next append writes over them.
        {"bytes behind", good + "ab", nullptr},
        {"last byte", with(good, good.size() - 1, 'x'), nullptr},
    };
    testutil::ScratchDir dir;
    const std::string path = dir.file("c.dbf");
    for (const Case& c : cases) {
        testutil::writeAll(path, c.bytes);
        const auto stamp = std::filesystem::last_write_time(path);
        expectVerdict(path, c.problem, c.what);
        EXPECT_EQ(testutil::readAll(path), c.bytes) << c.what;
        EXPECT_EQ(std::filesystem::last_write_time(path), stamp) << c.what;
    }

    // A sort journal beside a sound table is reported and left where it is.
    testutil::writeAll(path, good);
    testutil::writeAll(path + ".journal", "partial");
    std::string problem;
    EXPECT_EQ(checkTable(path.c_str(), &problem), 0);
    EXPECT_NE(problem.find("journal"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(path + ".journal"));
    EXPECT_EQ(checkTable(dir.file("missing.dbf").c_str()), 0);
}

// A memo table of three records (NOTE M(10) between ID and NAME), its memo
// file holding texts in blocks 2 and 3-4, next free block 5.
struct MemoCase {
    const char* what;
    std::vector<std::string> notes;  // the NOTE field of each record
    std::string memo;                // the memo file's bytes
    const char* problem;             // a part of the text; null: sound
};

std::string memoFile(std::uint32_t nextFree, const std::string& blocks) {
    std::string m(512 * 2, '\0');
    for (int i = 0; i < 4; ++i) m[static_cast<std::size_t>(i)] = static_cast<char>(nextFree >> (8 * i));
    m[16] = 3;
    return m + blocks;
}

std::string block(const std::string& text) {
    std::string b = text;
    b.resize((b.size() + 511) / 512 * 512, '\0');
    return b;
}

TEST(CheckTable, MemoPointersAgainstTheMemoFile) {
    const std::string longText(600, 'x');
    const std::string texts = block("short\x1A\x1A") + block(longText + "\x1A\x1A");
    const std::string fe(10, '\xFE');
    const std::vector<std::string> good = {"         2", "          ", "         3"};
    const MemoCase cases[] = {
        {"sound", good, memoFile(5, texts), nullptr},
        {"blank, zero and 0xFE fields need no memo file", {"          ", "         0", fe}, "",
         nullptr},
        {"one end byte, no padding", {"         2"}, memoFile(3, "text\x1A"), nullptr},
        {"two records share a text", {"         2", "         2"}, memoFile(3, block("a\x1A")),
         nullptr},
        {"block past the end", {"         2", "         9"}, memoFile(5, texts),
         "record 2, field NOTE: memo block 9 lies outside"},
        // Numbers of blocks at 2 GiB or beyond are named as the field holds
        // them.
        {"block far past the end", {"9999999999"}, memoFile(5, texts),
         "record 1, field NOTE: memo block 9999999999 lies outside"},
        {"first block at 2 GiB", {"   4194304"}, memoFile(5, texts), "memo block 4194304 lies"},
        {"block past 2 GiB after a sound one", {"         2", "   4194305"}, memoFile(5, texts),
         "record 2, field NOTE: memo block 4194305 lies"},
        {"text without end byte", {"         2"}, memoFile(3, "no end"), "no end byte"},
        // The readers end a text at its first zero byte as at its end byte.
        {"text ended by a zero byte", {"         2"}, memoFile(3, std::string("zero\0ended", 10)),
         nullptr},
        {"end byte cut off", good, memoFile(5, texts.substr(0, 512 + 600)), "memo block 3: the text"},
        {"next free block below a text", good, memoFile(4, texts), "next free block 4"},
        {"next free block inside the second end byte", {"         2"},
         memoFile(2, std::string(510, 'y') + "\x1A\x1A"), "next free block 2"},
        {"memo file missing", good, "", "memo file cannot be opened"},
        {"memo file shorter than its header field", good, "ab", "header"},
    };
    testutil::ScratchDir dir;
    const std::string path = dir.file("m.dbf"), memoPath = dir.file("m.dbt");
    for (const MemoCase& c : cases) {
        TableImage t;
        t.version = 0x83;
        t.fields = {{"ID", 'C', 2}, {"NOTE", 'M', 10}, {"NAME", 'C', 3}};
        for (std::size_t i = 0; i < c.notes.size(); ++i)
            t.records.push_back(std::to_string(i) + " " + c.notes[i] + "abc");
        t.trailer = "\x1A";
        testutil::writeAll(path, t.bytes());
        std::filesystem::remove(memoPath);
        if (c.memo != "") testutil::writeAll(memoPath, c.memo);
        expectVerdict(path, c.problem, c.what);
        EXPECT_EQ(testutil::readAll(path), t.bytes()) << c.what;
        EXPECT_EQ(std::filesystem::exists(memoPath), c.memo != "") << c.what;
        if (c.memo != "") {
            EXPECT_EQ(testutil::readAll(memoPath), c.memo) << c.what;
        }
    }
}

// What memoPut writes passes the check, texts of every size and a text
// that replaces the field's earlier one included.
TEST(CheckTable, MemoTextsTheLibraryWrote) {
    testutil::ScratchDir dir;
    const std::string path = dir.file("w.dbf");
    const FieldSpec specs[] = {testutil::fieldSpec("NOTE", 'M', 10)};
    dbf table(path.c_str());
    ASSERT_EQ(table.create(specs, 1), 1);
    ASSERT_EQ(table.open(), 1);
    ASSERT_EQ(table.lockFile(), 1);
    for (std::size_t length : {0u, 1u, 509u, 510u, 511u, 1200u}) {
        ASSERT_EQ(table.appendBlank(), 1);
        ASSERT_EQ(table.memoPut(0, std::string(length, 'm').c_str()), 1) << length;
    }
    ASSERT_EQ(table.memoPut(0, "replaced"), 1);
    table.unlockFile();
    std::string problem;
    EXPECT_EQ(checkTable(path.c_str(), &problem), 1) << problem;
}

// A text is read no further than the memo readers read it: texts that are
// zeros (a sparse memo file) end at once, however far away the next end byte
// lies, and each costs one read.
TEST(CheckTable, ReadsAMemoTextNoFurtherThanTheReaders) {
    testutil::ScratchDir dir;
    const std::string path = dir.file("s.dbf");
    constexpr int RECORDS = 100;
    TableImage t;
    t.version = 0x83;
    t.fields = {{"NOTE", 'M', 10}};
    for (int i = 0; i < RECORDS; ++i) {
        const std::string block = std::to_string(i + 2);
        t.records.push_back(std::string(10 - block.size(), ' ') + block);
    }
    testutil::writeAll(path, t.bytes());
    // Blocks 2 and on hold zeros; one end byte lies 16 MiB further on.
    const std::uint32_t endByte = 1024 + (16u << 20);
    std::string memo = memoFile(endByte / 512 + 1, "");
    memo.resize(endByte, '\0');
    testutil::writeAll(dir.file("s.dbt"), memo + "\x1A\x1A");
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    EXPECT_STREQ(table.memoGet("        50"), "");

    platform::failOperation(platform::Op::read, INT32_MAX);  // counts the reads
    std::string problem;
    EXPECT_EQ(checkTable(path.c_str(), &problem), 1) << problem;
    EXPECT_LE(platform::faultCalls(platform::Op::read), RECORDS + 10);
    platform::resetFaults();
}

}  // namespace
