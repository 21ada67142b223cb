// Appends to tables with an autoincrement field: each appended record takes
// its counter's next value and the counter in the field's descriptor moves
// on, as Visual FoxPro (next value and step) and dBase 7 (next value) keep
// it; a fault at any call leaves the record and the counter agreeing, or
// the table as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "tests/testutil.h"

namespace {

using testutil::ScratchDir;

std::uint32_t le32At(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

// A Visual FoxPro table (0x30) of NAME C(6) and ID I, flagged as an
// autoincrement field with its next value and step, and one record.
std::string foxTable(std::uint32_t next, unsigned char step) {
    const int headerLength = 32 + 2 * 32 + 1 + 263;
    std::string head(32, '\0');
    head[0] = 0x30;
    head[4] = 1;
    head[8] = static_cast<char>(headerLength & 0xFF);
    head[9] = static_cast<char>(headerLength >> 8);
    head[10] = 1 + 6 + 4;
    std::string name(32, '\0'), id(32, '\0');
    name.replace(0, 4, "NAME");
    name[11] = 'C';
    name[16] = 6;
    id.replace(0, 2, "ID");
    id[11] = 'I';
    id[16] = 4;
    id[18] = 0x0C;
    for (int i = 0; i < 4; ++i) id[static_cast<std::size_t>(19 + i)] = static_cast<char>(next >> (8 * i));
    id[23] = static_cast<char>(step);
    std::string record = " First ";
    const std::uint32_t before = next - step;
    for (int i = 0; i < 4; ++i) record += static_cast<char>(before >> (8 * i));
    return head + name + id + "\r" + std::string(263, '\0') + record;
}

std::string dbase7Fixture() {
    return testutil::readAll(std::string(TABULO_SOURCE_DIR) + "/tests/dialects/dbase7.dbf");
}

struct CounterCase {
    const char* what;
    std::string bytes;
    int field;                // the autoincrement field
    std::size_t fieldAt;      // where it stands in the record
    std::size_t counterAt;    // its next value in the header
    std::vector<std::string> numbers;  // the values the three appends take
    std::uint32_t counterAfter;
};

std::vector<CounterCase> counterCases() {
    return {
        {"Visual FoxPro, step 5", foxTable(10, 5), 1, 7, 32 + 32 + 19, {"10", "15", "20"}, 25},
        {"Visual FoxPro, negative next value", foxTable(0xFFFFFFFEu, 1), 1, 7, 32 + 32 + 19,
         {"-2", "-1", "0"}, 1},
        {"dBase 7", dbase7Fixture(), 1, 11, 68 + 48 + 40, {"5", "6", "7"}, 8},
    };
}

// appendBlank, appendValues and a batch's record image (whatever it holds
// in the field) each take the counter's next value; the counter moves on by
// its step, and the table passes checkTable.
TEST(DialectCounters, AppendedRecordsTakeTheCountersNextValue) {
    for (const CounterCase& c : counterCases()) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.file("t.dbf");
        testutil::writeAll(path, c.bytes);
        std::int32_t first = 0;
        {
            dbf table(path.c_str());
            ASSERT_EQ(table.open(), 1) << table.failure().message;
            first = table.recCount() + 1;
            ASSERT_EQ(table.lockFile(), 1);
            ASSERT_EQ(table.appendBlank(), 1) << table.failure().message;
            EXPECT_EQ(std::string(table.fieldGet(c.field)), c.numbers[0]);
            ASSERT_EQ(table.appendValues("New"), 1) << table.failure().message;
            ASSERT_EQ(table.writeRecord(), 1) << table.failure().message;
            std::string image(table.record(), static_cast<std::size_t>(table.recordLength()));
            image.replace(c.fieldAt, 4, "\x7f\x7f\x7f\x7f");
            ASSERT_EQ(table.appendRecords(image.data(), 1), 1) << table.failure().message;
            table.unlockFile();
        }
        const std::string now = testutil::readAll(path);
        EXPECT_EQ(le32At(now, c.counterAt), c.counterAfter);
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1);
        for (std::size_t i = 0; i < c.numbers.size(); ++i) {
            ASSERT_EQ(table.goTo(first + static_cast<std::int32_t>(i)), 1);
            EXPECT_EQ(std::string(table.fieldGet(c.field)), c.numbers[i]) << i;
        }
        std::string why;
        EXPECT_EQ(checkTable(path.c_str(), &why), 1) << why;
    }
}

// A fault at every call of an append leaves the record and its counter
// both there, or the table byte for byte as it was.
TEST(DialectCounters, AFaultAtEveryCallLeavesRecordAndCounterTogether) {
    for (const CounterCase& c : counterCases()) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::unique_ptr<dbf> t;
        testutil::FaultRun run;
        run.prepare = [&] {
            t.reset();
            testutil::writeAll(dir.file("t.dbf"), c.bytes);
            t = std::make_unique<dbf>(dir.file("t.dbf").c_str());
            ASSERT_EQ(t->open(), 1);
            ASSERT_EQ(t->lockFile(), 1);
        };
        // Under the whole-file lock the appended record reaches the file
        // with its values: the append is whole at the write-back.
        run.operation = [&] { return t->appendBlank() && t->writeRecord() ? 1 : 0; };
        run.finish = [&] { t.reset(); };
        // As for the library's own tables: when writes or seeks fail for
        // good, an end-of-file byte the record went over cannot go back, or
        // the record stays behind the counted ones, where no reader counts
        // it. The header (count and counters) and every record are as they
        // were.
        run.accepted = [&](const testutil::Fault& f, int result, const testutil::FolderImage& before,
                           const testutil::FolderImage& after) {
            std::string old = before.at("t.dbf");
            if (!old.empty() && old.back() == '\x1a') old.pop_back();
            return !result && f.persistent && after.size() == 1 && after.count("t.dbf") == 1 &&
                   after.at("t.dbf").compare(0, old.size(), old) == 0;
        };
        const auto figures = testutil::faultAtEveryCall(dir, run);
        EXPECT_GT(figures.failed.at(platform::Op::write), 0);
    }
}

// A counter that cannot give a value refuses the append, naming the field,
// and leaves the table as it was: a step of 0 would give every record the
// same number, and the largest 4-byte number has no next one.
TEST(DialectCounters, ACounterThatCannotGoOnRefusesTheAppend) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"step 0", foxTable(10, 0)},
        {"at the largest number", foxTable(0x7FFFFFFFu, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.file("t.dbf");
        testutil::writeAll(path, c.bytes);
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1) << table.failure().message;
        ASSERT_EQ(table.lockFile(), 1);
        EXPECT_EQ(table.appendBlank(), 0);
        EXPECT_EQ(table.failure().code, tabulo::Code::notWritable);
        EXPECT_NE(table.failure().message.find("field ID"), std::string::npos) << table.failure().message;
        table.unlockFile();
        EXPECT_EQ(testutil::readAll(path), c.bytes);
    }
}

}  // namespace
