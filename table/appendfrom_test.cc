// Append-from: how a text source is cut into lines (one rule for every
// source, a table of cases), and values a field refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/dbf.h"
#include "tests/testutil.h"

namespace {

using testutil::ScratchDir;
using testutil::TableImage;

class AppendFrom : public ::testing::Test {
  protected:
    void TearDown() override { platform::resetFaults(); }
    ScratchDir dir;
};

// Records of 512 bytes behind the mark, character fields only, so that a
// record shows the line's bytes as they were.
TableImage wideTable() {
    TableImage t;
    t.fields = {{"A", 'C', 254}, {"B", 'C', 254}, {"C", 'C', 4}};
    return t;
}

TEST_F(AppendFrom, TextLinesByOneRule) {
    const std::string l511(511, 'x'), l512(512, 'y'), l513 = std::string(512, 'z') + "Q";
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"lines of 511 bytes and CR LF", l511 + "\r\n" + l511 + "\r\n" + l511 + "\r\n",
         {l511, l511, l511}},
        {"lines of 512 bytes and CR LF", l512 + "\r\n" + l512 + "\r\n", {l512, l512}},
        {"lines of 511 and 512 bytes and LF", l511 + "\n" + l512 + "\n", {l511, l512}},
        {"a line of 513 bytes is two", l513 + "\r\n" + "b", {l513.substr(0, 512), "Q", "b"}},
        {"LF alone ends a line", "a\nb\n\nc", {"a", "b", "", "c"}},
        {"a CR not before a LF is a byte of the line", "a\rb\r\n", {"a\rb"}},
        {"an end-of-file byte behind the last line", "a\r\nb\r\n\x1A", {"a", "b"}},
        {"an end-of-file byte behind a last line without end", "a\r\nb\x1A", {"a", "b"}},
        {"an end-of-file byte alone", "\x1A", {}},
        {"0x1A elsewhere is a byte of its line", "a\x1A\x62\r\n\x1A\r\n", {"a\x1A\x62", "\x1A"}},
        {"zero bytes are bytes of the line", std::string("a\0b\r\n\0", 6),
         {std::string("a\0b", 3), std::string(1, '\0')}},
    };
    const TableImage t = wideTable();
    const auto head = static_cast<std::size_t>(t.headerLength());
    const auto length = static_cast<std::size_t>(t.recordLength());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("t.dbf");
        // An end-of-file byte behind the records: the first new record goes
        // over it, and without one it stays.
        testutil::writeAll(path, t.bytes() + "\x1A");
        testutil::writeAll(dir.file("in.txt"), c.text);
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1);
        ASSERT_EQ(table.appendFrom(dir.file("in.txt").c_str()), 1);
        table.close();
        std::string want;
        for (const std::string& line : c.lines) want += " " + line + std::string(length - 1 - line.size(), ' ');
        EXPECT_EQ(testutil::readAll(path).substr(head), c.lines.empty() ? "\x1A" : want);
        EXPECT_EQ(checkTable(path.c_str()), 1);
    }
}

// A value the target field refuses (a number with more digits than it holds) refuses the
// whole append, from a text file as from a table: nothing is stored raw, and
// nothing is appended.
TEST_F(AppendFrom, AValueTheFieldRefusesRefusesTheAppend) {
    TableImage target;
    target.fields = {{"NAME", 'C', 4}, {"QTY", 'N', 3, 1}};
    target.records = {"keep1.0"};
    TableImage source;
    source.fields = {{"NAME", 'C', 4}, {"QTY", 'N', 5}};
    source.records = {"ok      2", "big 12345"};
    testutil::writeAll(dir.file("src.dbf"), source.bytes());
    testutil::writeAll(dir.file("in.txt"), "ok  1.5\r\nbig123\r\n");
    const std::string path = dir.file("t.dbf");
    for (const char* from : {"src.dbf", "in.txt"}) {
        SCOPED_TRACE(from);
        testutil::writeAll(path, target.bytes());
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1);
        EXPECT_EQ(table.appendFrom(dir.file(from).c_str()), 0);
        EXPECT_EQ(table.recCount(), 1);
        table.close();
        EXPECT_EQ(testutil::readAll(path), target.bytes());
    }
}

}  // namespace
