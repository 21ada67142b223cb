// Several processes writing one table at once: appenders that take turns
// through the whole-file lock, and memo writers serialised by the memo
// file's header lock. Each writer is a forked process with its own table
// object.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "tests/testutil.h"

namespace {

using testutil::ScratchDir;

// Opens the table, retrying while another writer's whole-file lock keeps its
// header from being read.
bool openWhenFree(dbf& table) {
    for (long tries = 0; tries < 10'000'000; ++tries) {
        if (table.open()) return true;
        sched_yield();
    }
    return false;
}

// Starts `body` in each of `count` child processes (argument: the child's
// number) and returns how many of them ended with status 0.
int runWriters(int count, const std::function<int(int)>& body) {
    std::vector<pid_t> children;
    for (int k = 0; k < count; ++k) {
        const pid_t pid = fork();
        if (pid == 0) _exit(body(k));
        children.push_back(pid);
    }
    int good = 0;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++good;
    }
    return good;
}

// The text a writer stores for its record `n`: its number, the record number
// and a filler that shows whether the record is whole.
std::string recordText(int writer, int n) {
    return std::string(1, static_cast<char>('A' + writer)) + std::to_string(n) + " " +
           std::string(static_cast<std::size_t>(5 + n % 13), static_cast<char>('a' + n % 26));
}

TEST(Writers, FourAppendersTakeTurnsThroughTheFileLock) {
    constexpr int WRITERS = 4, RECORDS = 2000;
    ScratchDir dir;
    const std::string path = dir.file("w.dbf");
    const FieldSpec specs[] = {testutil::fieldSpec("WHO", 'C', 1),
                               testutil::fieldSpec("SEQ", 'N', 6),
                               testutil::fieldSpec("TEXT", 'C', 30)};
    {
        dbf table(path.c_str());
        ASSERT_EQ(table.create(specs, 3), 1);
    }
    const int good = runWriters(WRITERS, [&](int k) {
        dbf table(path.c_str());
        if (!openWhenFree(table)) return 1;
        const std::string who(1, static_cast<char>('A' + k));
        for (int n = 0; n < RECORDS; ++n) {
            for (long tries = 0; !table.lockFile(); ++tries)
                if (tries > 10'000'000)
                    return 3;
                else
                    sched_yield();
            const std::string seq = std::to_string(n), text = recordText(k, n);
            const int ok =
                table.appendValues(who.c_str(), seq.c_str(), text.c_str()) && table.writeRecord();
            table.unlockFile();
            if (!ok) return 2;
        }
        return 0;
    });
    ASSERT_EQ(good, WRITERS);

    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    ASSERT_EQ(table.recCount(), WRITERS * RECORDS);
    EXPECT_EQ(testutil::readAll(path).size(),
              static_cast<std::size_t>(table.headerLength() + WRITERS * RECORDS * 38));
    std::set<std::pair<int, int>> seen;
    for (table.goTop(); !table.eof(); table.skip(1)) {
        const int k = table.fieldGet(0)[0] - 'A';
        const int n = std::atoi(table.fieldGet(1));
        ASSERT_TRUE(k >= 0 && k < WRITERS && n >= 0 && n < RECORDS) << table.recNo();
        std::string text = recordText(k, n);
        text.resize(30, ' ');
        ASSERT_EQ(table.fieldGet(2), text) << table.recNo();
        ASSERT_EQ(table.isDeleted(), 0);
        EXPECT_TRUE(seen.insert({k, n}).second) << "twice: " << k << " " << n;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(WRITERS * RECORDS));
}

// The texts writer k stores, in order: record, text.
std::vector<std::pair<int, std::string>> memoRounds(int k) {
    constexpr int RECORDS_EACH = 8, ROUNDS = 150;
    std::mt19937 random(static_cast<unsigned>(1234 + k));
    std::uniform_int_distribution<int> record(1, RECORDS_EACH), length(0, 3000);
    std::vector<std::pair<int, std::string>> rounds;
    for (int i = 0; i < ROUNDS; ++i) {
        std::string text(static_cast<std::size_t>(length(random)), ' ');
        for (std::size_t j = 0; j < text.size(); ++j)
            text[j] = static_cast<char>('a' + (random() % 26));
        rounds.push_back({k * RECORDS_EACH + record(random), text});
    }
    return rounds;
}

TEST(Writers, TwoMemoWritersNeverShareABlock) {
    ScratchDir dir;
    const std::string path = dir.file("m.dbf");
    const FieldSpec specs[] = {testutil::fieldSpec("ID", 'N', 4),
                               testutil::fieldSpec("NOTES", 'M', 10)};
    {
        dbf table(path.c_str());
        ASSERT_EQ(table.create(specs, 2), 1);
        ASSERT_EQ(table.open(), 1);
        ASSERT_EQ(table.lockFile(), 1);
        for (int r = 1; r <= 16; ++r) {
            ASSERT_EQ(table.appendValues(std::to_string(r).c_str()), 1);
            ASSERT_EQ(table.writeRecord(), 1);
        }
        table.unlockFile();
    }
    const int good = runWriters(2, [&](int k) {
        dbf table(path.c_str());
        if (!openWhenFree(table)) return 1;
        for (const auto& [record, text] : memoRounds(k)) {
            table.goTo(record);
            if (!table.lockRecord()) return 3;  // each writer has records of its own
            int result = 0;
            // Refused at once while the other writer holds the memo header.
            for (long tries = 0; (result = table.memoPut(1, text.c_str())) == 0; ++tries)
                if (tries > 10'000'000)
                    return 4;
                else
                    sched_yield();
            table.unlockFile();
            if (result != 1) return 2;
        }
        return 0;
    });
    ASSERT_EQ(good, 2);

    // The last text of each record reads back whole; the blocks of the texts
    // do not overlap.
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);
    std::vector<std::string> expected(17);
    for (int k = 0; k < 2; ++k)
        for (const auto& [record, text] : memoRounds(k))
            expected[static_cast<std::size_t>(record)] = text;
    std::vector<std::pair<long, long>> spans;
    for (int r = 1; r <= 16; ++r) {
        table.goTo(r);
        const std::string field = table.fieldGet(1);
        EXPECT_EQ(table.memoGet(field.c_str()), expected[static_cast<std::size_t>(r)]) << r;
        const long first = std::atol(field.c_str());
        if (first == 0) continue;
        // In place a text keeps the blocks it was first given; its span is
        // at least as long as its own.
        spans.push_back(
            {first, first +
                        static_cast<long>(expected[static_cast<std::size_t>(r)].size() + 1) / 512 +
                        1});
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        EXPECT_LE(spans[i - 1].second, spans[i].first) << "blocks shared at " << spans[i].first;
}

}  // namespace
