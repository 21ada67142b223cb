// The attached indexes follow every write of records: appends, write-backs,
// deletes and recalls, the in-place sort and append-from, in this process and
// in another one with the same indexes attached. After each step every index
// holds what a fresh build of it holds.
#include "table/index/upkeep.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/codepage.h"
#include "io/platform.h"
#include "table/dbf.h"
#include "table/format.h"
#include "tests/testutil.h"
#include "util/settings.h"

namespace {

using testutil::ScratchDir;
using testutil::TableImage;

std::int32_t le32(const std::string& s, std::size_t at) {
    return format::get32(reinterpret_cast<const unsigned char*>(s.data() + at));
}

struct Entry {
    std::string key;
    std::int32_t recNo;
    int flag;
    bool operator==(const Entry& o) const {
        return key == o.key && recNo == o.recNo && flag == o.flag;
    }
};

// The entries of an index file in key order (the blocks by lowKey, highKey
// and order of making), end marks left out.
std::vector<Entry> inKeyOrder(const std::string& path) {
    const std::string f = testutil::readAll(path);
    const int keySize = le32(f, 606), used = le32(f, 602);
    const std::size_t data = static_cast<std::size_t>(le32(f, 594));
    auto text = [&](std::size_t at, std::size_t n) {
        std::string k = f.substr(at, n);
        return k.substr(0, k.find('\0'));
    };
    std::vector<int> slots(static_cast<std::size_t>(used));
    for (int i = 0; i < used; ++i) slots[static_cast<std::size_t>(i)] = i;
    auto range = [&](int s, int high) {
        return text(614 + static_cast<std::size_t>(s) * 136 + (high ? 64 : 0), static_cast<std::size_t>(keySize));
    };
    std::stable_sort(slots.begin(), slots.end(), [&](int a, int b) {
        if (range(a, 0) != range(b, 0)) return range(a, 0) < range(b, 0);
        return range(a, 1) < range(b, 1);
    });
    std::vector<Entry> out;
    for (int s : slots) {
        const std::size_t at = 614 + static_cast<std::size_t>(s) * 136;
        const std::size_t block = data + static_cast<std::size_t>(le32(f, at + 128) - 1) * 4096;
        for (int i = 0; i < le32(f, at + 132); ++i) {
            const std::size_t e = block + static_cast<std::size_t>(i * (keySize + 5));
            if (le32(f, e + 1) == 0) continue;
            out.push_back({text(e + 5, static_cast<std::size_t>(keySize)), le32(f, e + 1), f[e]});
        }
    }
    return out;
}

struct IndexShape {
    const char* file;
    const char* expression;
    int keySize, slots;
};
// The third index has keys of 63 bytes (60 to a block) and a block table of
// one entry: its blocks split and its table grows as records come.
const IndexShape shapes[] = {{"name.idx", "NAME", 8, 64},
                             {"city.idx", "CITY+NAME", 14, 64},
                             {"long.idx", "CITY+NAME+CITY+NAME+CITY+NAME+CITY+NAME+CITY", 63, 1}};

// Every key order of the index file (header byte 580): the keys' bytes, the
// folding order, the alphabetical order, the stored bytes.
class Upkeep : public ::testing::TestWithParam<int> {
  protected:
    void TearDown() override { setting(SET_DELETED, "0"); }

    void makeTables(int records) {
        std::mt19937 rng(11);
        TableImage t;
        t.fields = {{"NAME", 'C', 8}, {"CITY", 'C', 6}};
        for (int i = 0; i < records; ++i) t.records.push_back(randomName(rng) + randomCity(rng));
        testutil::writeAll(tablePath, t.bytes());
        TableImage s;
        s.fields = {{"CITY", 'C', 6}, {"NAME", 'C', 8}};
        s.records = {"Eger  Zoe     ", "Pecs  Ann     ", "Gyor  Bob     "};
        testutil::writeAll(sourcePath, s.bytes());
        dbf t0(tablePath.c_str());
        ASSERT_EQ(t0.open(), 1);
        for (const IndexShape& shape : shapes) {
            auto ix = testutil::describeIndex(dir.file(shape.file), shape.expression, shape.keySize, shape.slots);
            ix->header.keyOrder = static_cast<std::uint8_t>(GetParam());
            ASSERT_EQ(t0.buildIndex(*ix), 1);
        }
    }
    static std::string randomName(std::mt19937& rng) {
        // With accents and digraphs (code page 852: Ádám, Éva, Őri, Ödön),
        // which the orders put in different places.
        const char* names[] = {"Ann", "Bob",  "Cid",  "Dan",          "Eve",     "Zoe",     "Ilona",
                               "Bela", "Zsolt", "Csaba", "\xB5" "d\xA0m", "\x90va", "\x8Ari", "\x99" "d\x94n"};
        std::string n = names[rng() % std::size(names)];
        if (rng() % 2) n += std::to_string(rng() % 10);
        n.resize(8, ' ');
        return n;
    }
    static std::string randomCity(std::mt19937& rng) {
        const char* cities[] = {"Eger", "Pecs", "Gyor", "Tata"};
        std::string c = cities[rng() % 4];
        c.resize(6, ' ');
        return c;
    }
    // The table with both indexes attached.
    std::unique_ptr<dbf> openWithIndexes(std::vector<IndexFile*>& attached) {
        auto t = std::make_unique<dbf>(tablePath.c_str());
        if (!t->open()) return nullptr;
        attached.clear();
        for (const IndexShape& shape : shapes) {
            auto ix = testutil::describeIndex(dir.file(shape.file), "", 0, 0);
            IndexFile* p = ix.get();
            if (!t->attachIndex(std::move(ix))) return nullptr;
            attached.push_back(p);
        }
        return t;
    }
    // One random write through `t`: 1 when it succeeded.
    int randomStep(dbf& t, std::mt19937& rng, std::string& what) {
        const std::int32_t count = t.recCount();
        const auto n = static_cast<std::int32_t>(rng() % static_cast<unsigned>(count)) + 1;
        switch (rng() % 10) {
            case 0:
            case 1: {
                // The appended record waits for its write-back, which puts
                // its key in with the values; a lookup, the count or a walk
                // before it sends the record out blank first (the walk moves
                // away, and the write-back writes the record it reached),
                // and an append not written back stays blank.
                const char* const kinds[] = {"append", "append, lookup, write-back",
                                             "append, count, write-back", "append of a blank record",
                                             "append, walk to the top, write-back"};
                const auto kind = static_cast<std::size_t>(rng() % std::size(kinds));
                what = kinds[kind];
                if (!t.lockFile()) return 0;
                const std::string name = randomName(rng), city = randomCity(rng);
                int ok = t.appendValues(name.c_str(), city.c_str());
                if (ok && kind == 1) t.seekPrefix(name.substr(0, 2).c_str());
                if (ok && kind == 2) ok = t.recCount() == count + 1;
                if (ok && kind == 4) ok = t.goTop();
                if (ok && kind != 3) ok = t.writeRecord();
                t.unlockFile();
                return ok;
            }
            case 2:
            case 3:
            case 4: {
                what = "edit of record " + std::to_string(n);
                if (!t.goTo(n) || !t.lockRecord()) return 0;
                std::string text = rng() % 2 ? randomName(rng) : randomCity(rng);
                const int field = text.size() == 8 ? 0 : 1;
                const int ok = t.fieldPut(field, text.data()) && t.writeRecord();
                t.unlockFile();
                return ok;
            }
            case 5:
            case 6: {
                what = "delete or recall of record " + std::to_string(n);
                if (!t.goTo(n) || !t.lockRecord()) return 0;
                const int ok = t.isDeleted() ? t.recallRecord() : t.deleteRecord();
                t.unlockFile();
                return ok;
            }
            case 7:
            case 8:
                what = "sort";
                return t.sort(rng() % 2 ? "NAME" : "CITY+NAME");
            default:
                what = "append-from";
                return t.appendFrom(sourcePath.c_str());
        }
    }
    // Every index as a fresh build of it, entry for entry, stamp for stamp;
    // and the walk and the search of `t` by the first one agree with it.
    void expectFresh(dbf& t, const std::vector<IndexFile*>& attached) {
        dbf other(tablePath.c_str());
        ASSERT_EQ(other.open(), 1);
        // Walked in key order (by `on`, through the index `ix` attached there).
        auto walk = [](dbf& on, IndexFile* ix) {
            std::vector<std::int32_t> walked;
            if (on.setCurrentIndex(ix) != 1) return walked;
            for (on.goTop(); !on.eof(); on.skip(1)) walked.push_back(on.recNo());
            return walked;
        };
        for (std::size_t i = 0; i < std::size(shapes); ++i) {
            const IndexShape& shape = shapes[i];
            SCOPED_TRACE(shape.file);
            auto ix = testutil::describeIndex(dir.file("fresh.idx"), shape.expression, shape.keySize, shape.slots);
            ix->header.keyOrder = static_cast<std::uint8_t>(GetParam());
            ASSERT_EQ(other.buildIndex(*ix), 1);
            const std::string kept = testutil::readAll(dir.file(shape.file));
            const std::string fresh = testutil::readAll(dir.file("fresh.idx"));
            // Byte order: the blocks in order of their ranges hold the same
            // entries; any order: the same entries, and the same walk.
            std::vector<Entry> keptEntries = inKeyOrder(dir.file(shape.file));
            std::vector<Entry> freshEntries = inKeyOrder(dir.file("fresh.idx"));
            if (GetParam() == 0) {
                ASSERT_TRUE(keptEntries == freshEntries);
            }
            auto byRecord = [](const Entry& a, const Entry& b) { return a.recNo < b.recNo; };
            std::sort(keptEntries.begin(), keptEntries.end(), byRecord);
            std::sort(freshEntries.begin(), freshEntries.end(), byRecord);
            ASSERT_TRUE(keptEntries == freshEntries);
            EXPECT_EQ(kept.substr(578, 3), std::string("S\0", 2) + static_cast<char>(GetParam()));
            EXPECT_EQ(kept.substr(586, 8), fresh.substr(586, 8));
            auto freshIx = testutil::describeIndex(dir.file("fresh.idx"), "", 0, 0);
            IndexFile* attachedFresh = freshIx.get();
            ASSERT_EQ(other.attachIndex(std::move(freshIx)), 1);
            const std::vector<std::int32_t> want = walk(other, attachedFresh);
            ASSERT_EQ(walk(t, attached[i]), want);
            other.closeIndex(attachedFresh);
            // A few records are found under their keys.
            if (i != 0) continue;
            for (std::size_t k = 0; k < want.size(); k += want.size() / 5 + 1) {
                ASSERT_EQ(t.goTo(want[k]), 1);
                const std::string key(t.record() + 1, 8);
                std::string asCaller = key;
                tabulo::codepage::oemToAnsi(asCaller.data(), asCaller.size());
                const int found = t.seekKey(asCaller.c_str());
                ASSERT_GT(found, 0) << key;
                ASSERT_EQ(t.goTo(found), 1);
                if (GetParam() != 1) {
                    EXPECT_EQ(std::string(t.record() + 1, 8), key);
                }
            }
        }
    }

    ScratchDir dir;
    std::string tablePath = dir.file("t.dbf");
    std::string sourcePath = dir.file("src.dbf");
};


TEST_P(Upkeep, EveryIndexEqualsAFreshBuildAfterEveryWrite) {
    makeTables(400);
    const int slotsBuilt = le32(testutil::readAll(dir.file(shapes[2].file)), 598);
    std::vector<IndexFile*> attached;
    auto t = openWithIndexes(attached);
    ASSERT_NE(t, nullptr);
    std::mt19937 rng(5);
    for (int step = 0; step < 120; ++step) {
        std::string what;
        ASSERT_EQ(randomStep(*t, rng, what), 1) << what << ": " << t->failure().message;
        SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
        expectFresh(*t, attached);
        if (HasFatalFailure()) return;
    }
    // The long keys' blocks split and their table grew on the way.
    EXPECT_GT(le32(testutil::readAll(dir.file(shapes[2].file)), 598), slotsBuilt);
}

// Another process with the same indexes attached writes; this one sees its
// changes (and the other sees this one's) through the indexes' headers.
TEST_P(Upkeep, TwoProcessesSeeEachOthersChanges) {
    makeTables(300);
    std::vector<IndexFile*> attached;
    auto t = openWithIndexes(attached);
    ASSERT_NE(t, nullptr);
    std::mt19937 rng(9);
    for (int round = 0; round < 12; ++round) {
        const unsigned seed = static_cast<unsigned>(rng());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::vector<IndexFile*> theirs;
            auto other = openWithIndexes(theirs);
            std::mt19937 own(seed);
            std::string what;
            int ok = other != nullptr;
            for (int i = 0; ok && i < 4; ++i) ok = randomStep(*other, own, what);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        SCOPED_TRACE("round " + std::to_string(round));
        expectFresh(*t, attached);
        if (HasFatalFailure()) return;
        std::string what;
        ASSERT_EQ(randomStep(*t, rng, what), 1) << what << ": " << t->failure().message;
        expectFresh(*t, attached);
        if (HasFatalFailure()) return;
    }
}

// Under the whole-file lock no other handle changes the indexes: appends
// under one lock read each index's header at most once, not once a change,
// while another process looks keys up all along (taking the index's lock
// when the header reads otherwise). The other process finds
// every key the table held before, never a record number that is not the
// appended record's, and every earlier append once it found a later one;
// after the lock, every appended key.
TEST_P(Upkeep, AppendsUnderOneLockReadEachHeaderOnceWhileAnotherProcessReads) {
    makeTables(300);
    std::vector<IndexFile*> attached;
    auto t = openWithIndexes(attached);
    ASSERT_NE(t, nullptr);
    constexpr int APPENDS = 60;
    auto appendedName = [](int i) {
        std::string n = "Zq" + std::to_string(100 + i);
        n.resize(8, ' ');
        return n;
    };
    // Keys the table holds, as the caller gives them.
    std::vector<std::string> held;
    for (std::int32_t n = 1; n <= 300; n += 15) {
        ASSERT_EQ(t->goTo(n), 1);
        std::string key(t->record() + 1, 8);
        tabulo::codepage::oemToAnsi(key.data(), key.size());
        held.push_back(key);
    }
    // Every block of every index in memory, so that the changes read none.
    for (IndexFile* ix : attached) {
        ASSERT_EQ(t->setCurrentIndex(ix), 1);
        for (t->goTop(); !t->eof(); t->skip(1)) {
        }
    }
    ASSERT_EQ(t->setCurrentIndex(attached[0]), 1);
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<IndexFile*> theirs;
        auto other = openWithIndexes(theirs);
        if (other == nullptr || other->setCurrentIndex(theirs[0]) != 1) _exit(2);
        std::vector<bool> seen(APPENDS, false);
        // One look at every key: false at the first fault.
        auto look = [&] {
            for (const std::string& key : held)
                if (other->seekKey(key.c_str()) < 1) return false;
            bool later = false;  // a later append was found in this pass
            for (int i = APPENDS - 1; i >= 0; --i) {
                const int found = other->seekKey(appendedName(i).c_str());
                if (found != -1 && found != 300 + i + 1) return false;
                if (found == -1 && (seen[static_cast<std::size_t>(i)] || later)) return false;
                later = later || found != -1;
                seen[static_cast<std::size_t>(i)] = found != -1;
            }
            return true;
        };
        if (!look()) _exit(3);
        const char c = 'r';
        if (write(ready[1], &c, 1) != 1) _exit(4);
        for (;;) {
            pollfd p{done[0], POLLIN, 0};
            const bool finished = poll(&p, 1, 0) == 1;
            if (!look()) _exit(5);
            if (finished) break;
        }
        for (int i = 0; i < APPENDS; ++i)
            if (!seen[static_cast<std::size_t>(i)]) _exit(6);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(t->lockFile(), 1);
    platform::failOperation(platform::Op::read, 1 << 30);
    for (int i = 0; i < APPENDS; ++i) {
        const std::string name = appendedName(i), city = "Eger  ";
        ASSERT_EQ(t->appendValues(name.c_str(), city.c_str()), 1);
        ASSERT_EQ(t->writeRecord(), 1) << t->failure().message;
    }
    const int reads = platform::faultCalls(platform::Op::read);
    platform::resetFaults();
    ASSERT_EQ(t->unlockFile(), 1);
    ASSERT_EQ(write(done[1], "d", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process ended with " << status;
    // The count, the header of each index but the current one (which the
    // lock read) once, and the blocks that the third index's grown block
    // table moves: fewer than one read a change, where each change of each
    // index read its header again.
    EXPECT_LT(reads, APPENDS) << reads;
    expectFresh(*t, attached);
}

INSTANTIATE_TEST_SUITE_P(Orders, Upkeep, ::testing::Values(0, 1, 2, 3));

// Tables past what a block table of 1024 entries held when blocks were left
// half full: built with full blocks, the block table grown beyond 1024
// entries where they need more; then records appended with the index
// attached split blocks (and grow the table further), and the index holds
// what a fresh build holds, finds every key and walks every record.
TEST(UpkeepLarge, IndexesPastTheOldLimits) {
    struct Case {
        int records, keySize, appends;
        bool grownAtBuild, grownAtEnd;
    };
    const Case cases[] = {
        {200000, 8, 300, false, false},  // 637 full blocks of 314 keys
        {100000, 30, 300, false, true},  // 863 of 116: the appends outgrow 1024
        {61100, 63, 300, false, true},  // 1019 of 60: the appends outgrow 1024
        {70000, 63, 300, true, true},  // 1167 of 60
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.records) + " records, key " + std::to_string(c.keySize));
        ScratchDir dir;
        const std::string tablePath = dir.file("t.dbf"), indexPath = dir.file("t.idx");
        std::mt19937 rng(static_cast<unsigned>(c.records));
        auto randomKey = [&] {
            std::string k;
            for (int i = 0; i < c.keySize; ++i) k += static_cast<char>('A' + rng() % 26);
            return k;
        };
        TableImage image;
        image.fields = {{"NAME", 'C', c.keySize}};
        for (int i = 0; i < c.records; ++i) image.records.push_back(randomKey());
        testutil::writeAll(tablePath, image.bytes());
        dbf t(tablePath.c_str());
        ASSERT_EQ(t.open(), 1);
        auto built = testutil::describeIndex(indexPath, "NAME", c.keySize, 1024);
        ASSERT_EQ(t.buildIndex(*built), 1) << t.failure().message;
        std::string f = testutil::readAll(indexPath);
        const int perBlock = le32(f, 610);
        EXPECT_EQ(le32(f, 602), (c.records + 2 + perBlock - 1) / perBlock);
        EXPECT_EQ(le32(f, 598) > 1024, c.grownAtBuild);
        ASSERT_EQ(t.attachIndex(testutil::describeIndex(indexPath, "", 0, 0)), 1) << t.failure().message;
        std::vector<std::string> added;
        ASSERT_EQ(t.lockFile(), 1);
        for (int i = 0; i < c.appends; ++i) {
            added.push_back(randomKey());
            ASSERT_EQ(t.appendValues(added.back().c_str()), 1);
            ASSERT_EQ(t.writeRecord(), 1) << t.failure().message;
        }
        long walked = 0;
        for (t.goTop(); !t.eof(); t.skip(1)) ++walked;
        t.unlockFile();
        EXPECT_EQ(walked, c.records + c.appends);
        for (int i = 0; i < c.appends; i += 7)
            EXPECT_EQ(t.seekKey(added[static_cast<std::size_t>(i)].c_str()), c.records + i + 1);
        f = testutil::readAll(indexPath);
        EXPECT_EQ(le32(f, 598) > 1024, c.grownAtEnd);
        EXPECT_GT(le32(f, 602), (c.records + 2 + perBlock - 1) / perBlock);
        dbf other(tablePath.c_str());
        ASSERT_EQ(other.open(), 1);
        auto fresh = testutil::describeIndex(dir.file("fresh.idx"), "NAME", c.keySize, 1024);
        ASSERT_EQ(other.buildIndex(*fresh), 1);
        EXPECT_TRUE(inKeyOrder(indexPath) == inKeyOrder(dir.file("fresh.idx")));
        EXPECT_EQ(f.substr(578, 16).substr(8), testutil::readAll(dir.file("fresh.idx")).substr(586, 8));
    }
}

}  // namespace
