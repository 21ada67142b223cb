// The integrity check: a sound table passes, every kind of damage is found
// and named, and the check changes no byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
        {"version", with(good, 0, 0x30), "version"},
        {"header length past the end", with(good, 9, 0x7F), "header length"},
        {"record count past the end", fewer.bytes(), "shorter than the record count"},
        {"negative count", with(good, 7, '\x80'), "negative"},
        {"record length", with(good, 10, 20), "add up"},
        {"field length", with(good, 32 + 16, 0), "field 1: the length"},
        {"name not ended", good.substr(0, 32) + std::string(11, 'X') + good.substr(43),
         "field 1: the name"},
        {"terminator", with(good, 96, ' '), "0x0D"},
        {"mark", with(good, head + 11, 'x'), "record 2: the mark"},
        {"bytes behind", good + "ab", "behind the last record"},
        {"last byte", with(good, good.size() - 1, 'x'), "not 0x1A"},
    };
    testutil::ScratchDir dir;
    const std::string path = dir.file("c.dbf");
    for (const Case& c : cases) {
        testutil::writeAll(path, c.bytes);
        const auto stamp = std::filesystem::last_write_time(path);
        std::string problem = "unset";
        EXPECT_EQ(checkTable(path.c_str(), &problem), c.problem ? 0 : 1) << c.what;
        if (c.problem) {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
        } else {
            EXPECT_EQ(problem, "") << c.what;
        }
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

}  // namespace
