// The appending writers and the write-back under a disk that gives out part
// way through a write: a budget of bytes at every offset of what the call
// writes, with every byte counted (a failing disk), with only bytes past a
// file's end counted (a full disk that still takes overwrites), cut once and
// then working again (a passing fault), and a kill in the middle of the write
// that crosses the budget (a process killed at that byte). After each run the
// table opens, passes checkTable and holds either what it held before or, when
// the call reported success, what the call wrote; the next append works.
//
// The budget governs the writes to files in the test's folder. This file
// defines `write` for the test program: the platform layer's writes pass
// through it, and while no budget is armed it only hands them on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "tests/testutil.h"

namespace {

enum class Model { everyByte, pastTheEnd, once, kill };

const char* modelName(Model m) {
    switch (m) {
        case Model::everyByte: return "every byte counts";
        case Model::pastTheEnd: return "bytes past the end count";
        case Model::once: return "cut once";
        case Model::kill: return "killed";
    }
    return "";
}

struct Budget {
    bool armed = false;
    Model model = Model::everyByte;
    long long left = -1;  // < 0: no limit, only counting
    long long counted = 0;
    bool failNext = false;  // Model::once: the rest of the cut write fails
    std::string folder;
} budget;

ssize_t realWrite(int fd, const void* b, size_t n) {
    return static_cast<ssize_t>(syscall(SYS_write, fd, b, n));
}

bool governed(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    return std::string(path, static_cast<std::size_t>(n)).rfind(budget.folder, 0) == 0;
}

void arm(Model model, long long left, const std::string& folder) {
    budget = Budget{};
    budget.model = model;
    budget.left = left;
    budget.folder = folder + "/";
    budget.armed = true;
}

long long disarm() {
    budget.armed = false;
    return budget.counted;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* b, size_t n) {
    if (!budget.armed || !governed(fd)) return realWrite(fd, b, n);
    if (budget.failNext) {
        budget.failNext = false;
        budget.left = -1;
        errno = ENOSPC;
        return -1;
    }
    long long cost = static_cast<long long>(n), free = 0;
    if (budget.model == Model::pastTheEnd) {
        struct stat st;
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (fstat(fd, &st) != 0 || at < 0) return realWrite(fd, b, n);
        const long long end = at + static_cast<long long>(n), size = st.st_size;
        free = size > at ? std::min<long long>(size - at, static_cast<long long>(n)) : 0;
        cost = std::max<long long>(0, end - std::max<long long>(at, size));
    }
    budget.counted += cost;
    if (budget.left < 0 || cost <= budget.left) {
        if (budget.left >= 0) budget.left -= cost;
        return realWrite(fd, b, n);
    }
    const long long k = free + budget.left;
    budget.left = 0;
    if (budget.model == Model::kill) {
        if (k > 0) realWrite(fd, b, static_cast<size_t>(k));
        raise(SIGKILL);
    }
    if (budget.model == Model::once) budget.failNext = k > 0;
    if (budget.model == Model::once && k <= 0) budget.left = -1;
    if (k <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return realWrite(fd, b, static_cast<size_t>(k));
}

namespace {

using testutil::ScratchDir;

// What a reader finds in the table: the records the count gives, with the
// text of each memo field; empty when the table does not open or fails its
// check (then `problem` says why).
std::vector<std::string> contents(const std::string& path, std::string& problem) {
    if (!checkTable(path.c_str(), &problem)) return {};
    dbf t(path.c_str());
    if (!t.open()) {
        problem = "does not open";
        return {};
    }
    std::vector<std::string> out;
    const int length = t.fieldOffset(t.fieldCount() - 1) + t.fieldInfo(t.fieldCount() - 1)->length;
    for (std::int32_t n = 1; n <= t.recCount(); ++n) {
        t.goTo(n);
        std::string r(t.record(), static_cast<std::size_t>(length));
        for (int k = 0; k < t.fieldCount(); ++k)
            if (t.fieldType(k) == 'M') r += "|" + std::string(t.memoGet(t.fieldGet(k)));
        out.push_back(r);
    }
    return out;
}

class AppendBudget : public ::testing::Test {
  protected:
    void SetUp() override {
        const FieldSpec specs[] = {testutil::fieldSpec("NAME", 'C', 6),
                                   testutil::fieldSpec("QTY", 'N', 4),
                                   testutil::fieldSpec("NOTE", 'M', 10)};
        auto make = [&](const char* name, std::vector<std::vector<std::string>> rows) {
            dbf t(dir.file(name).c_str());
            ASSERT_EQ(t.create(specs, 3), 1);
            ASSERT_EQ(t.open(), 1);
            ASSERT_EQ(t.lockFile(), 1);
            for (const auto& row : rows) {
                ASSERT_EQ(t.appendValues(row[0].c_str(), row[1].c_str()), 1);
                ASSERT_EQ(t.memoPut(2, row[2].c_str()), 1);
            }
        };
        make("t.dbf", {{"aaaa", "1", "first"}, {"bbbb", "2", "second"}, {"cccc", "3", "third"}});
        make("src.dbf", {{"x", "7", "a"}, {"yy", "8", ""}});
        testutil::writeAll(dir.file("lines.txt"), "dd       4\r\neeeee  -5\r\n");
        files = testutil::folderImage(dir);
    }
    void TearDown() override {
        budget.armed = false;
        platform::resetFaults();
    }
    void restore() {
        for (const auto& [name, bytes] : files) testutil::writeAll(dir.file(name), bytes);
    }
    std::string table() const { return dir.file("t.dbf"); }
    ScratchDir dir;
    testutil::FolderImage files;
};

struct Writer {
    const char* what;
    std::function<void(dbf&)> setup;  // before the budget
    std::function<int(dbf&)> call;
    bool inPlace;  // writes over a record: a write cut for good may tear it
};

TEST_F(AppendBudget, EveryByteOfEachWriter) {
    const Writer writers[] = {
        // An append writes its record with its write-back (or the next call
        // that touches the table): the two are one call here.
        {"appendBlank", [](dbf& t) { ASSERT_EQ(t.lockFile(), 1); },
         [](dbf& t) { return t.appendBlank() && t.writeRecord(); }, false},
        {"appendValues", [](dbf& t) { ASSERT_EQ(t.lockFile(), 1); },
         [](dbf& t) { return t.appendValues("new", "42") && t.writeRecord(); }, false},
        {"writeRecord",
         [](dbf& t) {
             t.goTo(2);
             ASSERT_EQ(t.lockRecord(), 1);
             char v[] = "BBBBBB";
             t.fieldPut(0, v);
         },
         [](dbf& t) { return t.writeRecord(); }, true},
        {"deleteRecord",
         [](dbf& t) {
             t.goTo(2);
             ASSERT_EQ(t.lockRecord(), 1);
         },
         [](dbf& t) { return t.deleteRecord(); }, true},
        {"appendFrom a table", [](dbf&) {},
         [this](dbf& t) { return t.appendFrom(dir.file("src.dbf").c_str()); }, false},
        {"appendFrom a text file", [](dbf&) {},
         [this](dbf& t) { return t.appendFrom(dir.file("lines.txt").c_str()); }, false},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.what);
        std::string problem;
        restore();
        const std::vector<std::string> before = contents(table(), problem);
        ASSERT_FALSE(before.empty()) << problem;
        // A run without a limit: what the call writes, and how many bytes.
        std::map<Model, long long> bytes;
        std::vector<std::string> after;
        for (Model m : {Model::everyByte, Model::pastTheEnd}) {
            restore();
            dbf t(table().c_str());
            ASSERT_EQ(t.open(), 1);
            w.setup(t);
            arm(m, -1, dir.path().string());
            ASSERT_EQ(w.call(t), 1);
            bytes[m] = disarm();
            t.close();
            after = contents(table(), problem);
            ASSERT_NE(after, before) << problem;
        }
        bytes[Model::once] = bytes[Model::kill] = bytes[Model::everyByte];
        std::printf("[ budget   ] %-24s %lld bytes written (%lld past the end)\n", w.what,
                    bytes[Model::everyByte], bytes[Model::pastTheEnd]);
        for (Model m : {Model::everyByte, Model::pastTheEnd, Model::once, Model::kill}) {
            int succeeded = 0, failed = 0, torn = 0;
            for (long long b = 0; b <= bytes[m]; ++b) {
                const std::string where = std::string(modelName(m)) + ", budget " + std::to_string(b);
                restore();
                int result = 0;
                if (m == Model::kill) {
                    const pid_t child = fork();
                    if (child == 0) {
                        dbf t(table().c_str());
                        if (!t.open()) _exit(3);
                        w.setup(t);
                        arm(m, b, dir.path().string());
                        const int r = w.call(t);
                        disarm();
                        _exit(r ? 0 : 1);
                    }
                    int status = 0;
                    waitpid(child, &status, 0);
                    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) < 2))
                        << where;
                    result = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                } else {
                    dbf t(table().c_str());
                    ASSERT_EQ(t.open(), 1);
                    w.setup(t);
                    arm(m, b, dir.path().string());
                    result = w.call(t);
                    disarm();
                }
                const std::vector<std::string> now = contents(table(), problem);
                ASSERT_FALSE(now.empty()) << where << ": " << problem;
                if (now == (result ? after : before)) {
                    ++(result ? succeeded : failed);
                } else {
                    // A record written over in place and cut short stays torn
                    // when no byte can be written after the cut (a disk that
                    // refuses every byte, a kill): the record count and every
                    // other record are as they were.
                    ASSERT_TRUE(w.inPlace && !result && (m == Model::everyByte || m == Model::kill))
                        << where << (result ? ": reported success" : ": reported failure");
                    ASSERT_EQ(now.size(), before.size()) << where;
                    for (std::size_t i = 0; i < now.size(); ++i) {
                        if (i != 1) {
                            ASSERT_EQ(now[i], before[i]) << where;
                        }
                    }
                    ++torn;
                }
                // The next append finds the table whole.
                dbf t(table().c_str());
                ASSERT_EQ(t.open(), 1) << where;
                ASSERT_EQ(t.lockFile(), 1) << where;
                ASSERT_EQ(t.appendBlank(), 1) << where;
                t.close();
                std::vector<std::string> next = contents(table(), problem);
                ASSERT_EQ(next.size(), now.size() + 1) << where << ": " << problem;
                next.pop_back();
                ASSERT_EQ(next, now) << where;
            }
            std::printf("[ budget   ] %-24s %-26s %5lld runs: %4d whole, %4d as before, %3d torn\n",
                        w.what, modelName(m), bytes[m] + 1, succeeded, failed, torn);
        }
    }
}

}  // namespace
