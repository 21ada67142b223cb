// The sort's three ways through a table: in memory on one thread, in memory
// on several, and by runs merged from temporary files when the memory budget
// is smaller than the table. All three must give the same bytes, in every
// order, and the runs must leave nothing behind, whatever fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "io/platform.h"
#include "table/dbf.h"
#include "table/sort/journal.h"
#include "tests/testutil.h"
#include "util/settings.h"

namespace {

using testutil::ScratchDir;
using testutil::TableImage;

// Sets an environment variable for the life of the object.
class Environment {
  public:
    Environment(const char* variable, const char* value) : name(variable) {
        if (value)
            ::setenv(variable, value, 1);
        else
            ::unsetenv(variable);
    }
    ~Environment() { ::unsetenv(name); }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

  private:
    const char* name;
};

// Records with keys that make every way work: long shared prefixes, equal
// keys, zero bytes inside key fields, accented letters of both code pages,
// and a first byte on which most records agree.
TableImage mixedTable(int records, unsigned seed) {
    std::mt19937 rng(seed);
    const std::string letters = "aAbB \xA0\xB5\x90\x82zZ\x8B\xE1\xA1";
    TableImage t;
    t.fields = {{"A", 'C', 20}, {"N", 'N', 5}, {"B", 'C', 13}, {"ID", 'C', 7}};
    for (int i = 0; i < records; ++i) {
        std::string a = rng() % 4 ? "Kovacs " : "";
        if (rng() % 3 == 0) a += "commonprefix";
        for (int k = 0; k < 6; ++k) a += letters[rng() % letters.size()];
        if (rng() % 10 == 0) a[rng() % a.size()] = '\0';
        a.resize(20, ' ');
        std::string b(13, ' ');
        for (auto& ch : b) ch = letters[rng() % 3];
        if (rng() % 20 == 0) b[rng() % 13] = '\0';
        std::string id = std::to_string(i);
        id.resize(7, ' ');
        t.records.push_back(a + "    1" + b + id);
    }
    return t;
}

class WaysTest : public ::testing::Test {
  protected:
    void TearDown() override {
        platform::resetFaults();
        setting(SET_HUN_CMP, "1");
    }
    // Sorts a fresh copy of `t` by `key` with the given thread count and
    // memory budget; returns the result and leaves the bytes in `out`.
    int sortWith(const TableImage& t, const char* key, const char* threads, const char* memory,
                 std::string& out) {
        Environment useThreads("TABULO_SORT_THREADS", threads);
        Environment useMemory("TABULO_SORT_MEMORY", memory);
        testutil::writeAll(path, t.bytes());
        int result;
        {
            dbf table(path.c_str());
            if (!table.open()) return -1;
            result = table.sort(key);
        }
        out = testutil::readAll(path);
        return result;
    }

    ScratchDir dir;
    std::string path = dir.file("w.dbf");
};

// Every way gives the bytes of the one-thread sort in memory, in all three
// orders; the runs are many (a budget of 1 MiB holds about 9,000 of these
// records), and so are the threads' shares.
TEST_F(WaysTest, EveryWayGivesTheSameBytes) {
    const TableImage t = mixedTable(30000, 5);
    struct Way {
        const char* name;
        const char* threads;
        const char* memory;
    };
    const Way ways[] = {{"two threads", "2", nullptr},
                        {"three threads", "3", nullptr},
                        {"runs", "1", "1M"},
                        {"runs on two threads", "2", "1M"}};
    for (const char* order : {"0", "1", "2"}) {
        setting(SET_HUN_CMP, order);
        std::string expected;
        ASSERT_EQ(sortWith(t, "A+B", "1", nullptr, expected), 1) << order;
        ASSERT_NE(expected, t.bytes());
        for (const Way& way : ways) {
            std::string got;
            EXPECT_EQ(sortWith(t, "A+B", way.threads, way.memory, got), 1)
                << way.name << ", order " << order;
            EXPECT_TRUE(got == expected) << way.name << ", order " << order;
            EXPECT_EQ(testutil::filesIn(dir).size(), 1u) << way.name;
        }
    }
}

// The threads count and distribute their shares of the items apart: where
// all keys agree on their first bytes, on a whole group or on all but its
// last, and the records of a key lie in every share, two and three threads
// give the bytes of one in every order.
TEST_F(WaysTest, SharesCountedApartGiveTheOrderOfOne) {
    for (const char* prefix : {"Kovacs Janosne ", "Kovacs Jano"}) {
        TableImage t;
        t.fields = {{"A", 'C', 20}, {"ID", 'C', 7}};
        std::mt19937 rng(5);
        for (int i = 0; i < 60000; ++i) {
            std::string a = prefix;
            a += "aAb\xA0\xB5"[rng() % 5];
            a.resize(20, ' ');
            std::string id = std::to_string(i);
            id.resize(7, ' ');
            t.records.push_back(a + id);
        }
        for (const char* order : {"0", "1", "2"}) {
            setting(SET_HUN_CMP, order);
            std::string expected;
            ASSERT_EQ(sortWith(t, "A", "1", nullptr, expected), 1) << order;
            for (const char* threads : {"2", "3"}) {
                std::string got;
                EXPECT_EQ(sortWith(t, "A", threads, nullptr, got), 1);
                EXPECT_TRUE(got == expected) << prefix << ", " << threads << " threads, order " << order;
            }
        }
    }
}

// On several threads the records are read in pieces of about 4 MiB while the
// key bytes and sector checksums of the pieces before are taken: a table of
// three pieces sorts to the bytes of one thread in every order, and a read
// that fails, at any piece or later, leaves the table as it was.
TEST_F(WaysTest, PiecesReadWhileTheirKeysAreTaken) {
    const TableImage t = mixedTable(200000, 11);  // 46-byte records, 9.2 MB
    for (const char* order : {"0", "1", "2"}) {
        setting(SET_HUN_CMP, order);
        std::string expected, got;
        ASSERT_EQ(sortWith(t, "A+B", "1", nullptr, expected), 1) << order;
        EXPECT_EQ(sortWith(t, "A+B", "2", nullptr, got), 1) << order;
        EXPECT_TRUE(got == expected) << "order " << order;
    }
    const std::string original = t.bytes();
    std::string sorted;
    ASSERT_EQ(sortWith(t, "A+B", "1", nullptr, sorted), 1);
    Environment useThreads("TABULO_SORT_THREADS", "2");
    int failed = 0;
    for (int nth = 1, calls = 1; nth <= calls; ++nth) {
        testutil::writeAll(path, original);
        int result;
        {
            dbf table(path.c_str());
            ASSERT_EQ(table.open(), 1);
            platform::failOperation(platform::Op::read, nth, false);
            result = table.sort("A+B");
            calls = platform::faultCalls(platform::Op::read);
            platform::resetFaults();
        }
        failed += result == 0;
        EXPECT_TRUE(testutil::readAll(path) == (result ? sorted : original)) << "read " << nth;
    }
    EXPECT_GT(failed, 3);
}

// The pieces may be taken in any order, each taking the checksums of the
// sectors whose last byte it read: the journal left by a rewrite that failed
// holds the checksum of every sector of the original records, on one thread
// and on two, whose pieces of 4 MiB do not end at sectors here.
TEST_F(WaysTest, JournalHoldsTheChecksumOfEverySector) {
    const int count = 200000;
    const TableImage t = mixedTable(count, 11);
    const std::string original = t.bytes();
    const auto head = static_cast<std::size_t>(t.headerLength());
    journal::SectorSums whole(head);
    whole.add(reinterpret_cast<const unsigned char*>(original.data()) + head,
              static_cast<std::size_t>(count) * static_cast<std::size_t>(t.recordLength()));
    const std::vector<std::uint32_t> expected = whole.finish();
    const auto get32 = [](const std::string& s, std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
        return v;
    };
    for (const char* threads : {"1", "2"}) {
        Environment useThreads("TABULO_SORT_THREADS", threads);
        // Every write fails from the nth on: the first nth that reaches the
        // table's rewrite leaves the journal.
        bool left = false;
        for (int nth = 1; !left && nth < 200; ++nth) {
            std::filesystem::remove(path + ".journal");
            testutil::writeAll(path, original);
            dbf table(path.c_str());
            ASSERT_EQ(table.open(), 1);
            platform::failOperation(platform::Op::write, nth, true);
            table.sort("A+B");
            platform::resetFaults();
            left = table.sortLeftJournal() == 1;
        }
        ASSERT_TRUE(left) << threads << " threads";
        const std::string j = testutil::readAll(path + ".journal");
        const std::size_t sums = get32(j, 32), areaPosition = get32(j, 8);
        ASSERT_EQ(sums, expected.size());
        std::vector<std::uint32_t> got;
        for (std::size_t i = 0; i < sums; ++i) got.push_back(get32(j, areaPosition - 4 * (sums - i)));
        EXPECT_TRUE(got == expected) << threads << " threads";
        std::filesystem::remove(path + ".journal");
    }
}

// A sort into another file takes the same ways.
TEST_F(WaysTest, RunsIntoAnotherFile) {
    const TableImage t = mixedTable(12000, 9);
    std::string expected;
    ASSERT_EQ(sortWith(t, "B+A", "1", nullptr, expected), 1);
    testutil::writeAll(path, t.bytes());
    Environment useMemory("TABULO_SORT_MEMORY", "1M");
    const std::string target = dir.file("sorted.dbf");
    {
        dbf table(path.c_str());
        ASSERT_EQ(table.open(), 1);
        ASSERT_EQ(table.sort("B+A", target.c_str()), 1);
    }
    EXPECT_TRUE(testutil::readAll(target) == expected);
    EXPECT_TRUE(testutil::readAll(path) == t.bytes());
}

// When no thread can be started the work is done on the calling thread,
// with the same result.
TEST_F(WaysTest, NoThreadsToBeHad) {
    const TableImage t = mixedTable(5000, 7);
    std::string expected, got;
    ASSERT_EQ(sortWith(t, "A", "1", nullptr, expected), 1);
    platform::failOperation(platform::Op::thread, 1, true);
    EXPECT_EQ(sortWith(t, "A", "4", nullptr, got), 1);
    EXPECT_GT(platform::faultCalls(platform::Op::thread), 0);
    EXPECT_TRUE(got == expected);
}

// The sort by runs with its nth call of one kind failing, once or from then
// on: 1 leaves the table sorted; 0 leaves it byte-identical, or (when the
// original records could not go back either) a journal that the next open
// finishes. No temporary file is ever left in the folder.
TEST_F(WaysTest, RunsWithAFaultAtEveryCall) {
    const TableImage t = mixedTable(9000, 3);
    const std::string original = t.bytes();
    std::string sorted;
    ASSERT_EQ(sortWith(t, "A", "1", nullptr, sorted), 1);
    Environment useMemory("TABULO_SORT_MEMORY", "1M");
    const std::string journal = path + ".journal";
    const platform::Op ops[] = {platform::Op::open, platform::Op::read,   platform::Op::write,
                                platform::Op::seek, platform::Op::sync,   platform::Op::remove,
                                platform::Op::lock, platform::Op::thread};
    for (const platform::Op op : ops) {
        int failed = 0;
        for (const bool persistent : {false, true}) {
            for (int nth = 1, calls = 1; nth <= calls; ++nth) {
                const std::string where = "op " + std::to_string(static_cast<int>(op)) + " call " +
                                          std::to_string(nth) + (persistent ? " on" : "");
                testutil::writeAll(path, original);
                int result;
                bool left;
                {
                    dbf table(path.c_str());
                    ASSERT_EQ(table.open(), 1);
                    platform::failOperation(op, nth, persistent);
                    result = table.sort("A");
                    left = table.sortLeftJournal() != 0;
                    calls = platform::faultCalls(op);
                    platform::resetFaults();
                }
                failed += result == 0;
                const std::string now = testutil::readAll(path);
                if (result == 1) {
                    EXPECT_TRUE(now == sorted) << where;
                } else if (!left) {
                    EXPECT_TRUE(now == original) << where;
                }
                // Only a removal that fails can leave a name behind.
                for (const std::string& name : testutil::filesIn(dir)) {
                    const bool allowed = name == "w.dbf" || (left && name == "w.dbf.journal") ||
                                         op == platform::Op::remove;
                    EXPECT_TRUE(allowed) << where << ": " << name;
                    if (name.find(".sortrun") != std::string::npos)
                        std::filesystem::remove(dir.file(name));
                }
                dbf again(path.c_str());
                EXPECT_EQ(again.open(), 1) << where;
                EXPECT_TRUE(testutil::readAll(path) == (result || left ? sorted : original))
                    << where;
                EXPECT_FALSE(std::filesystem::exists(journal)) << where;
            }
        }
        // A thread that cannot be had only slows the sort down; a name that
        // cannot be removed is not the sort's failure.
        EXPECT_EQ(failed > 0, op != platform::Op::thread && op != platform::Op::remove)
            << static_cast<int>(op);
    }
}

// The budget is read as a number of bytes with an optional K, M or G; a
// value that is not one leaves the default, which sorts in memory.
TEST_F(WaysTest, BudgetValues) {
    const TableImage t = mixedTable(3000, 1);
    std::string expected;
    ASSERT_EQ(sortWith(t, "A", "1", nullptr, expected), 1);
    for (const char* value : {"1048576", "1024k", "1m", "1G", "12x", "", "-5", "M"}) {
        std::string got;
        EXPECT_EQ(sortWith(t, "A", "1", value, got), 1) << value;
        EXPECT_TRUE(got == expected) << value;
    }
}

}  // namespace
