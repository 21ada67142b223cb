// Four processes at once on one table with a memo field: appending, locking
// records and writing them back, deleting and recalling, storing memo texts
// and sorting the table in place, each retrying a refused lock after a short
// pause. Each process logs every record it was told was written (by a unique
// id in field ID), every record it deleted and every memo text it stored.
// At the end the table and memo file pass checkTable and the logs agree with
// the table: every id written and not deleted is there exactly once, with
// the memo text stored last.
//
// TABULO_STRESS_SECONDS sets how long the processes run (5 by default; .ci/run
// runs 30). The figures are printed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "table/dbf.h"
#include "tests/testutil.h"

namespace {

constexpr int PROCESSES = 4;
constexpr int ID = 0, VER = 1, NOTE = 2;
constexpr int TRIES = 200;  // a refused lock is asked again this often

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Figures {
    long appends = 0, writes = 0, deletes = 0, recalls = 0, memos = 0, sorts = 0, refused = 0;
};

// One worker process: runs until `deadline` (steady clock, nanoseconds) and
// logs to `logPath`: "W id", "D id", "M id time text", and a last line with
// its figures.
void work(int me, const std::string& path, const std::string& logPath, std::int64_t deadline) {
    std::mt19937 rng(static_cast<unsigned>(1000 + me));
    std::ofstream log(logPath);
    Figures f;
    dbf t(path.c_str());
    t.oemConvert = 0;
    auto pause = [&] {
        ++f.refused;
        std::this_thread::sleep_for(std::chrono::microseconds(100 + rng() % 1500));
    };
    // An open fails at once while another process holds the whole-file lock
    // (a sort, an append): it is tried again like a lock, for as long as
    // twenty seconds, since on a loaded machine the others' sorts (each with
    // its syncs) can keep the table locked for most of a second at a time.
    for (const std::int64_t openBy = now() + 20'000'000'000; !t.open() && now() < openBy;) pause();
    if (!t.isOpen()) {
        log << "X cannot open\n";
        return;
    }
    // Locks record n after reading it, and reads it again under the lock: a
    // sort in between may have put another record there. 1 with the lock.
    auto lockRecordNumber = [&](std::int32_t n) {
        for (int i = 0; i < TRIES; ++i) {
            if (t.goTo(n) && t.recNo() == n && t.lockRecord()) {
                if (t.goTo(n) && t.recNo() == n) return true;
                t.unlockFile();
            }
            pause();
        }
        return false;
    };
    // The id of the current record: empty for a record without one.
    auto currentId = [&]() -> std::string {
        std::string id = t.fieldGet(ID);
        while (!id.empty() && id.back() == ' ') id.pop_back();
        return id.size() > 1 && id[0] == 'p' ? id : std::string();
    };
    long serial = 0;
    while (now() < deadline) {
        const auto pick = rng() % 20;
        const std::int32_t count = t.recCount();
        const std::int32_t n = count > 0 ? static_cast<std::int32_t>(1 + rng() % static_cast<std::uint32_t>(count)) : 0;
        if (pick < 6 || n == 0) {
            // Append a record with a new id.
            const std::string id = "p" + std::to_string(me) + "-" + std::to_string(++serial);
            bool locked = false;
            for (int i = 0; i < TRIES && !(locked = t.lockFile() != 0); ++i) pause();
            if (!locked) continue;
            if (t.appendValues(id.c_str(), "0") && t.writeRecord()) {
                log << "W " << id << "\n";
                ++f.appends;
            }
            t.unlockFile();
        } else if (pick < 10) {
            // Write a record back with its version raised.
            if (!lockRecordNumber(n)) continue;
            std::string v = std::to_string((std::atol(t.fieldGet(VER)) + 1) % 100000);
            if (currentId() != "" && t.fieldPut(VER, v.data()) && t.writeRecord()) ++f.writes;
            t.unlockFile();
        } else if (pick < 12) {
            // Delete a record (its id is gone with it) and now and then
            // recall it.
            if (!lockRecordNumber(n)) continue;
            const std::string id = currentId();
            if (id != "" && !t.isDeleted() && t.deleteRecord()) {
                log << "D " << id << "\n";
                ++f.deletes;
                if (rng() % 2 && t.recallRecord()) ++f.recalls;
            }
            t.unlockFile();
        } else if (pick < 19) {
            // Store a memo text, short or long.
            if (!lockRecordNumber(n)) continue;
            const std::string id = currentId();
            if (id != "" && !t.isDeleted()) {
                std::string text = "memo of " + id + " by " + std::to_string(me) + " #" +
                                   std::to_string(++serial);
                if (rng() % 3 == 0) text += std::string(400 + rng() % 900, 'x');
                for (int i = 0; i < TRIES; ++i) {
                    if (t.memoPut(NOTE, text.c_str()) == 1) {
                        // Under the record lock: the times order the texts
                        // stored for one record.
                        log << "M " << id << " " << now() << " " << text << "\n";
                        ++f.memos;
                        break;
                    }
                    pause();
                }
            }
            t.unlockFile();
        } else {
            // Sort in place, as the tool does.
            for (int i = 0; i < TRIES; ++i) {
                if (t.sort("ID")) {
                    ++f.sorts;
                    break;
                }
                pause();
            }
        }
        log.flush();
    }
    log << "S " << f.appends << " " << f.writes << " " << f.deletes << " " << f.recalls << " "
        << f.memos << " " << f.sorts << " " << f.refused << "\n";
}

TEST(Stress, FourProcessesOnOneTableWithMemos) {
    const char* env = std::getenv("TABULO_STRESS_SECONDS");
    const int seconds = env ? std::max(1, std::atoi(env)) : 5;
    testutil::ScratchDir dir;
    const std::string path = dir.file("s.dbf");
    const FieldSpec specs[] = {testutil::fieldSpec("ID", 'C', 12), testutil::fieldSpec("VER", 'N', 6),
                               testutil::fieldSpec("NOTE", 'M', 10)};
    {
        dbf t(path.c_str());
        ASSERT_EQ(t.create(specs, 3), 1);
    }
    const std::int64_t deadline = now() + std::int64_t{seconds} * 1000000000;
    std::vector<pid_t> children;
    for (int me = 0; me < PROCESSES; ++me) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            work(me, path, dir.file("log" + std::to_string(me)), deadline);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::string problem;
    EXPECT_EQ(checkTable(path.c_str(), &problem), 1) << problem;

    // What the logs say the table holds.
    std::set<std::string> written, deleted;
    std::map<std::string, std::pair<std::int64_t, std::string>> memo;  // id: time, text
    Figures all;
    for (int me = 0; me < PROCESSES; ++me) {
        std::ifstream log(dir.file("log" + std::to_string(me)));
        std::string line;
        bool summed = false;
        while (std::getline(log, line)) {
            std::istringstream in(line);
            std::string kind, id;
            in >> kind;
            if (kind == "S") {
                Figures f;
                in >> f.appends >> f.writes >> f.deletes >> f.recalls >> f.memos >> f.sorts >> f.refused;
                std::printf("process %d: %ld appends, %ld write-backs, %ld deletes (%ld recalled), "
                            "%ld memo texts, %ld sorts, %ld refused locks\n",
                            me, f.appends, f.writes, f.deletes, f.recalls, f.memos, f.sorts, f.refused);
                all.appends += f.appends;
                all.sorts += f.sorts;
                all.memos += f.memos;
                summed = true;
                continue;
            }
            in >> id;
            if (kind == "W") {
                EXPECT_TRUE(written.insert(id).second) << id;
            }
            if (kind == "D") {
                EXPECT_TRUE(deleted.insert(id).second) << id;
            }
            if (kind == "M") {
                std::int64_t time = 0;
                in >> time;
                std::string text;
                std::getline(in >> std::ws, text);
                if (memo[id].first < time) memo[id] = {time, text};
            }
            ASSERT_NE(kind, "X") << line;
        }
        EXPECT_TRUE(summed) << "process " << me << " did not finish";
    }
    EXPECT_GT(all.appends, 0);
    EXPECT_GT(all.sorts, 0);
    EXPECT_GT(all.memos, 0);

    // What it holds.
    dbf t(path.c_str());
    t.oemConvert = 0;
    ASSERT_EQ(t.open(), 1);
    std::map<std::string, int> seen;
    for (std::int32_t n = 1; n <= t.recCount(); ++n) {
        ASSERT_EQ(t.goTo(n), 1);
        std::string id = t.fieldGet(ID);
        while (!id.empty() && id.back() == ' ') id.pop_back();
        if (id.empty() || id[0] != 'p') continue;
        if (++seen[id] > 1) continue;
        EXPECT_TRUE(written.count(id)) << id << " was never reported written";
        const auto m = memo.find(id);
        if (m != memo.end()) {
            EXPECT_EQ(t.memoGet(t.fieldGet(NOTE)), m->second.second) << id;
        }
    }
    int missing = 0, twice = 0, back = 0;
    for (const std::string& id : written) {
        const int times = seen.count(id) ? seen[id] : 0;
        if (deleted.count(id)) {
            back += times != 0;
        } else {
            missing += times == 0;
            twice += times > 1;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(back, 0);
    std::printf("%d s: %zu records written, %zu deleted, %ld memo texts, %ld sorts; "
                "%d missing, %d twice, %d deleted ones back\n",
                seconds, written.size(), deleted.size(), all.memos, all.sorts, missing, twice, back);
}

// A record lock holds the bytes where the current record lies, not the
// record, and an open fails while the whole file is locked: a sort between reading a record and locking it puts another record
// there. Reading it again under the lock shows which one it is.
TEST(Stress, ALockHoldsBytesNotARecord) {
    testutil::ScratchDir dir;
    testutil::TableImage image;
    image.fields = {{"ID", 'C', 4}};
    image.records = {"bbb", "aaa"};
    const std::string path = dir.file("l.dbf");
    testutil::writeAll(path, image.bytes());
    dbf a(path.c_str()), b(path.c_str());
    ASSERT_EQ(a.open(), 1);
    ASSERT_EQ(b.open(), 1);
    ASSERT_EQ(a.goTo(1), 1);
    EXPECT_STREQ(a.fieldGet(0), "bbb ");
    ASSERT_EQ(b.sort("ID"), 1);
    ASSERT_EQ(a.lockRecord(), 1);
    EXPECT_STREQ(a.fieldGet(0), "bbb ");  // as read before the sort
    ASSERT_EQ(a.goTo(1), 1);              // the lock stays on record 1
    EXPECT_STREQ(a.fieldGet(0), "aaa ");
    EXPECT_EQ(a.lockedOffset(), static_cast<std::uint32_t>(image.headerLength()));
    // While the lock is held the sort is refused.
    EXPECT_EQ(b.sort("ID"), 0);
    a.unlockFile();
    // While another object holds the whole-file lock, an open is refused at
    // once; afterwards it succeeds.
    ASSERT_EQ(a.lockFile(), 1);
    dbf c(path.c_str());
    EXPECT_EQ(c.open(), 0);
    a.unlockFile();
    EXPECT_EQ(c.open(), 1);
}

}  // namespace
