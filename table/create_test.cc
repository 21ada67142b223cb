// Table creation: every byte of the new table and memo file, the field
// descriptions refused, and creates that fail half-way leaving the files of
// that name as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "tests/testutil.h"

namespace {

using testutil::filesIn;
using testutil::ScratchDir;

FieldSpec fieldOf(const char* name, char type, int length, int decimals = 0) {
    FieldSpec f{};
    std::memcpy(f.name, name, std::min<std::size_t>(std::strlen(name), sizeof f.name));
    f.type = type;
    f.length = static_cast<std::uint16_t>(length);
    f.decimals = static_cast<std::uint8_t>(decimals);
    return f;
}

std::vector<FieldSpec> people(bool withNotes) {
    std::vector<FieldSpec> s = {fieldOf("NAME", 'C', 20, 2), fieldOf("AGE", 'N', 3),
                                fieldOf("BORN", 'D', 8)};
    if (withNotes) s.push_back(fieldOf("NOTES", 'M', 10));
    return s;
}

int byteAt(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s[at]);
}

TEST(Create, PeopleTableByteByByte) {
    ScratchDir dir;
    const std::string path = dir.file("PEOPLE.DBF");
    const auto fields = people(false);
    std::time_t before = std::time(nullptr);
    dbf table(path.c_str());
    ASSERT_EQ(table.create(fields.data(), 3), 1);
    std::time_t after = std::time(nullptr);

    const std::string s = testutil::readAll(path);
    ASSERT_EQ(s.size(), 130u);
    EXPECT_EQ(byteAt(s, 0), 0x03);
    // The date is today's in UTC, the year as the years since 1900 (126 for
    // 2026), which every reader takes for the right year.
    bool dateMatches = false;
    for (std::time_t t : {before, after}) {
        std::tm u{};
        gmtime_r(&t, &u);
        dateMatches = dateMatches || (byteAt(s, 1) == u.tm_year &&
                                      byteAt(s, 2) == u.tm_mon + 1 && byteAt(s, 3) == u.tm_mday);
    }
    EXPECT_TRUE(dateMatches);
    EXPECT_EQ(s.substr(4, 4), std::string(4, '\0'));
    EXPECT_EQ(byteAt(s, 8) | byteAt(s, 9) << 8, 130);
    EXPECT_EQ(byteAt(s, 10) | byteAt(s, 11) << 8, 32);
    // Zeros but for byte 29, the code page mark of code page 852.
    EXPECT_EQ(s.substr(12, 17), std::string(17, '\0'));
    EXPECT_EQ(byteAt(s, 29), 0x64);
    EXPECT_EQ(s.substr(30, 2), std::string(2, '\0'));
    // Descriptors: name zero-padded, type, offset, length (N: length and
    // decimals; others the 16-bit length, decimals not written), zeros.
    const struct {
        const char* name;
        char type;
        int offset, b16, b17;
    } expected[] = {{"NAME", 'C', 1, 20, 0}, {"AGE", 'N', 21, 3, 0}, {"BORN", 'D', 24, 8, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string d = s.substr(32 + 32 * i, 32);
        std::string name(expected[i].name);
        name.resize(11, '\0');
        EXPECT_EQ(d.substr(0, 11), name);
        EXPECT_EQ(d[11], expected[i].type);
        EXPECT_EQ(byteAt(d, 12) | byteAt(d, 13) << 8, expected[i].offset);
        EXPECT_EQ(d.substr(14, 2), std::string(2, '\0'));
        EXPECT_EQ(byteAt(d, 16), expected[i].b16);
        EXPECT_EQ(byteAt(d, 17), expected[i].b17);
        EXPECT_EQ(d.substr(18), std::string(14, '\0'));
    }
    EXPECT_EQ(s.substr(128), std::string("\x0D\0", 2));
    EXPECT_FALSE(std::filesystem::exists(dir.file("PEOPLE.DBT")));
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"PEOPLE.DBF"});

    ASSERT_EQ(table.open(), 1);
    EXPECT_EQ(table.recCount(), 0);
    EXPECT_EQ(table.fieldCount(), 3);
    EXPECT_EQ(table.hasMemo(), 0);
}

TEST(Create, MemoFieldMakesTheMemoFile) {
    ScratchDir dir;
    const std::string path = dir.file("PEOPLE.DBF");
    const auto fields = people(true);
    dbf table(path.c_str());
    ASSERT_EQ(table.create(fields.data(), 4), 1);
    const std::string s = testutil::readAll(path);
    ASSERT_EQ(s.size(), 162u);
    EXPECT_EQ(byteAt(s, 0), 0x83);
    EXPECT_EQ(byteAt(s, 8), 162);
    EXPECT_EQ(byteAt(s, 10), 42);
    EXPECT_EQ(byteAt(s, 32 * 4 + 16), 10);  // the memo field's length

    std::string memo(512, '\0');
    memo[0] = 1;
    memo[16] = 3;
    EXPECT_EQ(testutil::readAll(dir.file("PEOPLE.DBT")), memo);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"PEOPLE.DBF", "PEOPLE.DBT"}));
    ASSERT_EQ(table.open(), 1);
    EXPECT_EQ(table.hasMemo(), 1);
}

TEST(Create, NoFieldsAndLimits) {
    ScratchDir dir;
    dbf empty(dir.file("E.DBF").c_str());
    ASSERT_EQ(empty.create(nullptr, 0), 1);
    const std::string e = testutil::readAll(dir.file("E.DBF"));
    EXPECT_EQ(byteAt(e, 8), 34);
    EXPECT_EQ(byteAt(e, 10), 1);
    ASSERT_EQ(empty.open(), 1);

    // 127 fields of 255 bytes: the largest table; it opens.
    std::vector<FieldSpec> wide;
    for (int i = 0; i < 127; ++i)
        wide.push_back(fieldOf(("F" + std::to_string(i)).c_str(), 'C', 255));
    wide[0] = fieldOf("N20", 'N', 20, 18);
    dbf big(dir.file("B.DBF").c_str());
    ASSERT_EQ(big.create(wide.data(), 127), 1);
    ASSERT_EQ(big.open(), 1);
    EXPECT_EQ(big.fieldCount(), 127);
    EXPECT_EQ(big.headerLength(), 32 * 128 + 2);
    EXPECT_EQ(big.recordLength(), 1 + 20 + 126 * 255);
    EXPECT_EQ(big.fieldInfo(0)->decimals, 18);
}

// N fields wider than 20 and F fields, up to the 255 of the length byte
// with their decimals, as other programs make them: each holds a number of
// more digits than a double, stored and read back digit for digit.
TEST(Create, MakesWideNumberAndFloatFields) {
    ScratchDir dir;
    const std::vector<FieldSpec> specs = {fieldOf("REAL", 'N', 24, 15), fieldOf("WIDEST", 'N', 255, 0),
                                          fieldOf("FLOAT", 'F', 19, 6)};
    dbf table(dir.file("W.DBF").c_str());
    ASSERT_EQ(table.create(specs.data(), 3), 1) << table.failure().message;
    ASSERT_EQ(table.open(), 1);
    const std::string widest = "-" + std::string(200, '9');
    const std::string values[] = {"-1234567.123456789012345", widest, "123456789012.123457"};
    ASSERT_EQ(table.lockFile(), 1);
    ASSERT_EQ(table.appendBlank(), 1);
    for (int k = 0; k < 3; ++k) {
        std::string v = values[k];
        ASSERT_EQ(table.fieldPut(k, v.data()), 1) << k;
    }
    ASSERT_EQ(table.writeRecord(), 1);
    table.unlockFile();
    dbf again(dir.file("W.DBF").c_str());
    ASSERT_EQ(again.open(), 1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(again.fieldInfo(k)->type, specs[static_cast<std::size_t>(k)].type) << k;
        EXPECT_EQ(again.fieldInfo(k)->length, specs[static_cast<std::size_t>(k)].length) << k;
        EXPECT_EQ(again.fieldInfo(k)->decimals, specs[static_cast<std::size_t>(k)].decimals) << k;
        std::string got = again.fieldGet(k);
        EXPECT_EQ(got.substr(got.find_first_not_of(' ')), values[k]) << k;
    }
    EXPECT_EQ(checkTable(dir.file("W.DBF").c_str()), 1);
}

// Specifications that would not give a table `open` accepts, or whose fields
// could not hold their values, are refused before any file is touched.
TEST(Create, RefusesUnusableSpecificationsAndTouchesNothing) {
    FieldSpec eleven = fieldOf("NAME", 'C', 5);
    std::memset(eleven.name, 'A', sizeof eleven.name);
    const struct {
        const char* what;
        std::vector<FieldSpec> fields;
    } cases[] = {
        {"name of 11 characters", {eleven}},
        {"empty name", {fieldOf("", 'C', 5)}},
        {"name twice, other case", {fieldOf("Name", 'C', 5), fieldOf("NAME", 'N', 5)}},
        {"unknown type", {fieldOf("X", 'I', 4)}},
        {"type zero", {fieldOf("X", '\0', 5)}},
        {"C of length 0", {fieldOf("X", 'C', 0)}},
        {"C of length 256", {fieldOf("X", 'C', 256)}},
        {"C of length 300", {fieldOf("X", 'C', 300)}},
        {"N of length 256", {fieldOf("X", 'N', 256)}},
        {"N without room for its point", {fieldOf("X", 'N', 3, 2)}},
        {"wide N without room for its point", {fieldOf("X", 'N', 40, 39)}},
        {"F without room for its point", {fieldOf("X", 'F', 5, 4)}},
        {"D of length 7", {fieldOf("X", 'D', 7)}},
        {"L of length 2", {fieldOf("X", 'L', 2)}},
        {"M of length 4", {fieldOf("X", 'M', 4)}},
        {"bad field after a memo field", {fieldOf("M", 'M', 10), fieldOf("X", 'Q', 1)}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string path = dir.file("T.DBF");
        testutil::writeAll(path, "old table");
        testutil::writeAll(dir.file("T.DBT"), "old memo");
        dbf table(path.c_str());
        EXPECT_EQ(table.create(c.fields.data(), static_cast<int>(c.fields.size())), 0) << c.what;
        EXPECT_EQ(testutil::readAll(path), "old table") << c.what;
        EXPECT_EQ(testutil::readAll(dir.file("T.DBT")), "old memo") << c.what;
        EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"T.DBF", "T.DBT"})) << c.what;
    }
    ScratchDir dir;
    std::vector<FieldSpec> many;
    for (int i = 0; i < 128; ++i)
        many.push_back(fieldOf(("F" + std::to_string(i)).c_str(), 'C', 1));
    dbf table(dir.file("T.DBF").c_str());
    EXPECT_EQ(table.create(many.data(), 128), 0);
    EXPECT_EQ(table.create(many.data(), -1), 0);
    EXPECT_EQ(table.create(nullptr, 1), 0);
    EXPECT_TRUE(filesIn(dir).empty());
}

TEST(Create, ReplacesAnExistingTableAndItsMemoFile) {
    ScratchDir dir;
    const std::string path = dir.file("T.DBF");
    const auto fields = people(true);
    testutil::writeAll(path, "old table");
    testutil::writeAll(dir.file("T.DBT"), "old memo");
    dbf table(path.c_str());
    ASSERT_EQ(table.create(fields.data(), 4), 1);
    EXPECT_EQ(std::filesystem::file_size(path), 162u);
    EXPECT_EQ(std::filesystem::file_size(dir.file("T.DBT")), 512u);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"T.DBF", "T.DBT"}));
    ASSERT_EQ(table.open(), 1);
    EXPECT_EQ(table.recCount(), 0);
    // An open table is not created over.
    EXPECT_EQ(table.create(fields.data(), 4), 0);
}

// A fault at every call of a create, with and without a memo file, over an
// old table and memo file and where there is none: the create returns 0 and
// the old files (or their absence) are exactly as before, with nothing left
// beside them; or it returns 1 with exactly the new files in place.
TEST(Create, AFailedCreateLeavesEverythingAsItWas) {
    for (bool memo : {true, false}) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(std::string(memo ? "memo" : "no memo") + (existing ? ", over old files" : ""));
            const auto fields = people(memo);
            ScratchDir dir;
            const std::string path = dir.file("T.DBF");
            std::unique_ptr<dbf> table;
            testutil::FaultRun run;
            run.prepare = [&] {
                for (const std::string& name : filesIn(dir)) std::filesystem::remove(dir.file(name));
                if (existing) {
                    testutil::writeAll(path, "old table");
                    testutil::writeAll(dir.file("T.DBT"), "old memo");
                }
                table = std::make_unique<dbf>(path.c_str());
            };
            run.operation = [&] { return table->create(fields.data(), static_cast<int>(fields.size())); };
            run.finish = [&] { table.reset(); };
            // Once the new table has its name (the table is renamed first) a
            // failed folder sync or memo file rename gives 0 with the new table
            // in place, beside the old memo file or the new one.
            run.accepted = [&](const testutil::Fault& f, int result, const testutil::FolderImage& before,
                               const testutil::FolderImage& after) {
                if (result || (f.op != platform::Op::sync && f.op != platform::Op::rename)) return false;
                if (after.count("T.DBF") == 0 || after.at("T.DBF").size() != (memo ? 162u : 130u))
                    return false;
                if (before.count("T.DBT") > after.count("T.DBT")) return false;
                for (const auto& [name, bytes] : after) {
                    if (name == "T.DBF") continue;
                    const bool old = before.count(name) == 1 && before.at(name) == bytes;
                    if (name != "T.DBT" || !(old || (memo && bytes.size() == 512))) return false;
                }
                return true;
            };
            const auto figures = testutil::faultAtEveryCall(dir, run);
            for (platform::Op op : {platform::Op::open, platform::Op::write, platform::Op::sync,
                                    platform::Op::rename})
                EXPECT_GT(figures.failed.at(op), 0) << testutil::opName(op);
        }
    }
}

// A table that another handle has open, in this process or another, is not
// created over: that handle's writes would go into a file no open finds.
TEST(Create, RefusesATableThatAnotherHandleHasOpen) {
    ScratchDir dir;
    const std::string path = dir.file("T.DBF");
    const auto fields = people(true);
    {
        dbf first(path.c_str());
        ASSERT_EQ(first.create(fields.data(), 4), 1);
    }
    auto open = std::make_unique<dbf>(path.c_str());
    ASSERT_EQ(open->open(), 1);
    ASSERT_EQ(open->lockFile(), 1);
    ASSERT_EQ(open->appendValues("Ann"), 1);
    ASSERT_EQ(open->memoPut(3, "her text"), 1);
    ASSERT_EQ(open->writeRecord(), 1);
    open->unlockFile();
    const auto before = testutil::folderImage(dir);
    // The same file by another spelling, here and in another process.
    for (const std::string& name : {path, dir.path().string() + "/./T.DBF"}) {
        dbf again(name.c_str());
        EXPECT_EQ(again.create(fields.data(), 4), 0) << name;
        EXPECT_TRUE(testutil::folderImage(dir) == before) << name;
    }
    // The open handle's next append is found by the next open.
    ASSERT_EQ(open->lockFile(), 1);
    ASSERT_EQ(open->appendValues("Bob"), 1);
    ASSERT_EQ(open->writeRecord(), 1);
    open.reset();
    {
        testutil::RecordLockInOtherProcess other(path);
        ASSERT_TRUE(other.held());
        const auto held = testutil::folderImage(dir);
        dbf again(path.c_str());
        EXPECT_EQ(again.create(fields.data(), 4), 0);
        EXPECT_TRUE(testutil::folderImage(dir) == held);
    }
    dbf reopened(path.c_str());
    ASSERT_EQ(reopened.open(), 1);
    EXPECT_EQ(reopened.recCount(), 2);
    EXPECT_STREQ(reopened.memoGet(reopened.fieldGet(3)), "her text");
    reopened.close();
    // Once no handle is open, the create replaces the table.
    dbf last(path.c_str());
    EXPECT_EQ(last.create(fields.data(), 4), 1);
}

// What stands under the table's or the memo file's name and is no file of
// its own, or a memo file name that is the table itself: refused before
// anything changes, a folder with everything in it.
TEST(Create, RefusesWhatIsNotAFileOfItsOwnAndTouchesNothing) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::string table;  // the table's name in the folder
        std::function<void(const ScratchDir&)> make;
    } cases[] = {
        {"folder at the table's name", "T.DBF",
         [](const ScratchDir& d) {
             fs::create_directory(d.file("T.DBF"));
             testutil::writeAll(d.file("T.DBF/inside"), "kept");
         }},
        {"folder at the memo file's name", "T.DBF",
         [](const ScratchDir& d) {
             testutil::writeAll(d.file("T.DBF"), "old table");
             fs::create_directory(d.file("T.DBT"));
             testutil::writeAll(d.file("T.DBT/inside"), "kept");
         }},
        {"fifo at the memo file's name", "T.DBF",
         [](const ScratchDir& d) { ASSERT_EQ(mkfifo(d.file("T.DBT").c_str(), 0600), 0); }},
        {"link to nowhere at the memo file's name", "T.DBF",
         [](const ScratchDir& d) { fs::create_symlink(d.file("none"), d.file("T.DBT")); }},
        {"memo file name that is the table's", "T.DBT",
         [](const ScratchDir& d) { testutil::writeAll(d.file("T.DBT"), "old table"); }},
        {"memo file that is a link of the table", "T.DBF",
         [](const ScratchDir& d) {
             testutil::writeAll(d.file("T.DBF"), "old table");
             fs::create_hard_link(d.file("T.DBF"), d.file("T.DBT"));
         }},
    };
    const auto fields = people(true);
    for (const auto& c : cases) {
        ScratchDir dir;
        c.make(dir);
        const auto before = testutil::folderImage(dir);
        const auto names = filesIn(dir);
        dbf table(dir.file(c.table).c_str());
        EXPECT_EQ(table.create(fields.data(), 4), 0) << c.what;
        EXPECT_TRUE(testutil::folderImage(dir) == before) << c.what;
        EXPECT_EQ(filesIn(dir), names) << c.what;
        if (fs::is_directory(dir.file("T.DBT"))) {
            EXPECT_EQ(testutil::readAll(dir.file("T.DBT/inside")), "kept") << c.what;
        }
    }
}

// A create over a table with memo texts killed before each of its renames
// and folder syncs: the next open finds the old table with its texts or the
// new, empty one with a memo file that takes texts; never the old table
// beside an empty memo file. The next create leaves no file of the killed
// one behind.
TEST(Create, KilledBetweenItsRenamesLeavesTheOldTableOrTheNew) {
    const auto fields = people(true);
    int outcomes[2] = {0, 0};  // old, new
    for (platform::Op op : {platform::Op::rename, platform::Op::sync}) {
        for (int nth = 1; nth <= 6; ++nth) {
            SCOPED_TRACE(std::string(testutil::opName(op)) + " " + std::to_string(nth));
            ScratchDir dir;
            const std::string path = dir.file("T.DBF");
            {
                dbf old(path.c_str());
                ASSERT_EQ(old.create(fields.data(), 4), 1);
                ASSERT_EQ(old.open(), 1);
                ASSERT_EQ(old.lockFile(), 1);
                for (const char* text : {"first text", "second text"}) {
                    ASSERT_EQ(old.appendValues("Ann"), 1);
                    ASSERT_EQ(old.memoPut(3, text), 1);
                    ASSERT_EQ(old.writeRecord(), 1);
                }
            }
            const pid_t child = fork();
            if (child == 0) {
                platform::killAtCall(op, nth);
                dbf fresh(path.c_str());
                _exit(fresh.create(fields.data(), 4) ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            const bool killed = WIFSIGNALED(status);
            dbf after(path.c_str());
            ASSERT_EQ(after.open(), 1);
            if (after.recCount() == 2) {
                ++outcomes[0];
                EXPECT_TRUE(killed);
                after.goTop();
                EXPECT_STREQ(after.memoGet(after.fieldGet(3)), "first text");
                after.skip(1);
                EXPECT_STREQ(after.memoGet(after.fieldGet(3)), "second text");
            } else {
                ++outcomes[1];
                EXPECT_EQ(after.recCount(), 0);
                ASSERT_EQ(after.lockFile(), 1);
                ASSERT_EQ(after.appendValues("Bob"), 1);
                ASSERT_EQ(after.memoPut(3, "new text"), 1);
                ASSERT_EQ(after.writeRecord(), 1);
                after.goTop();
                EXPECT_STREQ(after.memoGet(after.fieldGet(3)), "new text");
                after.unlockFile();
            }
            after.close();
            std::string problem;
            EXPECT_EQ(checkTable(path.c_str(), &problem), 1) << problem;
            // The next create removes what the killed one left.
            dbf again(path.c_str());
            EXPECT_EQ(again.create(fields.data(), 4), 1);
            EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"T.DBF", "T.DBT"}));
        }
    }
    EXPECT_GT(outcomes[0], 0);
    EXPECT_GT(outcomes[1], 0);
}

// Files under the temporary names that are not what a create writes, or
// that a handle has open, are someone else's: left alone.
TEST(Create, LeftoverTemporaryFilesAreNotTouched) {
    ScratchDir dir;
    const std::string path = dir.file("T.DBF");
    testutil::writeAll(path + ".0~", "someone's");
    testutil::writeAll(dir.file("T.DBT") + ".1~", "someone else's");
    testutil::writeAll(dir.file("T.DBT") + ".0~old", "a third one's");
    const auto fields = people(true);
    dbf table(path.c_str());
    EXPECT_EQ(table.create(fields.data(), 4), 1);
    EXPECT_EQ(testutil::readAll(dir.file("T.DBT") + ".1~"), "someone else's");
    EXPECT_EQ(testutil::readAll(path + ".0~"), "someone's");
    EXPECT_EQ(testutil::readAll(dir.file("T.DBT") + ".0~old"), "a third one's");
    // An empty table under a temporary name that a handle holds stays too.
    const std::string held = testutil::readAll(path);
    testutil::writeAll(path + ".1~", held);
    files holder((path + ".1~").c_str(), 0);
    ASSERT_EQ(holder.open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL),
              1);
    dbf again(path.c_str());
    EXPECT_EQ(again.create(fields.data(), 4), 1);
    EXPECT_EQ(testutil::readAll(path + ".1~"), held);
}

}  // namespace
