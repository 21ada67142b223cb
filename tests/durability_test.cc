// Every path that writes, killed at each of its steps and run out of disk at
// each byte: appending and writing back, memo texts (one at a time and in a
// batch), creating a table (new, and over an old one with a memo file),
// building an index, the exports, the packing copy, the in-place sort and
// append-from.
//
// Each run takes a folder with the path's files as they were before, runs the
// path's calls in a child process with one fault, and judges the folder when
// the child has ended:
//   - a kill (SIGKILL) at the nth write, sync, rename, remove or truncate;
//   - a write budget of b bytes, the write that crosses it cut short and every
//     later one failing with a full disk, counting every byte written or only
//     the bytes that lengthen a file (a full ext4 disk still lets a program
//     overwrite what its files hold).
// Every table in the folder must open and pass checkTable; the folder must
// hold exactly what it holds after the calls the child reported done (for a
// kill, or after the call that was running), read as records, field values
// and memo texts for tables, by their entries for index files (one marked
// as being changed once the next attach built it anew), and byte for byte
// for other files: every call
// reported done is there whole, a call reported failed left nothing (or,
// for a sort that could not put the records back and left its journal, the
// next open finished it), and no temporary file is left beside them. After a kill in a path of one call, the
// files the killed call was making may wait for the next call, which must
// remove them and end as a call without a fault does.
//
// By default every kill point and a spread of budgets are run; with
// TABULO_DURABILITY_FULL=1 (scripts/durability-test.sh) every byte offset.
// Each path prints its figures. The cases listed in PENDING below still lose
// data and run only with TABULO_DURABILITY_PENDING=1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "io/platform.h"
#include "table/batch.h"
#include "table/dbf.h"
#include "table/format.h"
#include "table/index/index.h"
#include "tests/field_description.h"
#include "tests/testutil.h"

namespace {

namespace fs = std::filesystem;
using platform::Op;
using testutil::fieldSpec;
using testutil::FolderImage;
using testutil::ScratchDir;

// The calls at which a kill is tried.
constexpr Op KILL_OPS[] = {Op::write, Op::sync, Op::rename, Op::remove, Op::truncate};
constexpr int KILL_KINDS = static_cast<int>(std::size(KILL_OPS));

// What a child works on: the folder, and the table it opened (if any).
struct Session {
    const ScratchDir& dir;
    std::unique_ptr<dbf> table;
    std::string file(const char* name) const { return dir.file(name); }
};

// One call of a path: 1 for done, LEFT_FOR_OPEN for failed with the work
// left for the next open to finish (the sort's journal), anything else for
// failed.
constexpr int LEFT_FOR_OPEN = 2;
struct Step {
    const char* what;
    std::function<int(Session&)> call;
    // An append under the whole-file lock whose record waits in memory for
    // its write-back: until the next call writes it, a kill or a full disk
    // may leave the table as before the append.
    bool waits = false;
};

struct Path {
    const char* name;
    // Makes the files before the calls in the (empty) folder.
    std::function<void(const ScratchDir&)> prepare;
    // Opens what the calls work on, before any fault is armed.
    std::function<void(Session&)> open;
    std::vector<Step> steps;
};

// ---------------------------------------------------------------------------
// The fixtures.

std::vector<FieldSpec> memoFields() {
    return {fieldSpec("NAME", 'C', 10), fieldSpec("NOTE", 'M', 10)};
}

// A table of its own making: `fields`, and records of values (a memo
// field's value is its text).
void makeTable(const std::string& path, const std::vector<FieldSpec>& fields,
               const std::vector<std::vector<std::string>>& records,
               const std::vector<int>& deleted = {}) {
    dbf t(path.c_str());
    ASSERT_EQ(t.create(fields.data(), static_cast<int>(fields.size())), 1) << path;
    ASSERT_EQ(t.open(), 1);
    ASSERT_EQ(t.lockFile(), 1);
    for (const auto& values : records) {
        ASSERT_EQ(t.appendBlank(), 1);
        for (std::size_t f = 0; f < values.size(); ++f) {
            if (fields[f].type == 'M') {
                if (values[f].empty()) continue;  // no text, no block
                ASSERT_EQ(t.memoPut(static_cast<int>(f), values[f].c_str()), 1);
            } else {
                std::string v = values[f];
                ASSERT_EQ(t.fieldPut(static_cast<int>(f), v.data()), 1);
            }
        }
        ASSERT_EQ(t.writeRecord(), 1);
    }
    for (int n : deleted) {
        ASSERT_EQ(t.goTo(n), 1);
        ASSERT_EQ(t.deleteRecord(), 1);
    }
    t.unlockFile();
}

void plainTable(const ScratchDir& dir) {
    makeTable(dir.file("t.dbf"), {fieldSpec("NAME", 'C', 10), fieldSpec("QTY", 'N', 5)},
              {{"ALPHA", "333"}, {"BRAVO", "1"}, {"CHARLIE", "22"}});
}

// Record 2's text sits in the memo file's last block, which it does not fill.
void memoTable(const ScratchDir& dir) {
    makeTable(dir.file("m.dbf"), memoFields(),
              {{"ALPHA", "the first text"}, {"BRAVO", "a short text"}, {"CHARLIE", ""}},
              {3});
}

void openTable(Session& s, const char* name, bool lock) {
    s.table = std::make_unique<dbf>(s.file(name).c_str());
    if (s.table->open() != 1 || (lock && s.table->lockFile() != 1)) _exit(3);
}

int putField(dbf& t, int field, const char* value) {
    std::string v = value;
    return t.fieldPut(field, v.data());
}

std::unique_ptr<IndexFile> indexOn(const std::string& path, const char* expression, int keySize) {
    auto ix = std::make_unique<IndexFile>();
    ix->header.setIndexPath(path.c_str());
    ix->header.setKeyExpression(expression);
    ix->header.keySize = keySize;
    ix->header.blockSlots = 2;
    return ix;
}

// The plain table with two indexes built from it: on NAME, of 2 block
// slots, and on QTY+NAME.
void indexedTable(const ScratchDir& dir) {
    plainTable(dir);
    dbf t(dir.file("t.dbf").c_str());
    ASSERT_EQ(t.open(), 1);
    auto byName = indexOn(dir.file("t.ndx"), "NAME", 10);
    auto byQty = indexOn(dir.file("q.ndx"), "QTY+NAME", 15);
    ASSERT_TRUE(t.buildIndex(*byName) == 1 && t.buildIndex(*byQty) == 1);
}

// A table of 542 names with an index on NAME of 2 block slots: the names and
// the two end marks fill both blocks, so the next key splits a block and the
// block table grows, the blocks moving behind it.
void fullIndexTable(const ScratchDir& dir) {
    std::vector<std::vector<std::string>> records;
    for (int i = 0; i < 542; ++i) records.push_back({"N" + std::to_string(1000 + i), "1"});
    makeTable(dir.file("f.dbf"), {fieldSpec("NAME", 'C', 10), fieldSpec("QTY", 'N', 5)}, records);
    dbf t(dir.file("f.dbf").c_str());
    ASSERT_EQ(t.open(), 1);
    auto byName = indexOn(dir.file("f.ndx"), "NAME", 10);
    ASSERT_EQ(t.buildIndex(*byName), 1);
}

// The plain table with both its indexes attached.
void openIndexed(Session& s, bool lock) {
    openTable(s, "t.dbf", lock);
    for (const char* name : {"t.ndx", "q.ndx"}) {
        auto ix = indexOn(s.file(name), "", 0);
        if (s.table->attachIndex(std::move(ix)) != 1) _exit(3);
    }
}

std::vector<Path> paths() {
    const std::string long600(600, 'L');
    const std::string mid400(400, 'M');
    return {
        {"append, write back, delete", plainTable,
         [](Session& s) { openTable(s, "t.dbf", true); },
         {{"appendBlank", [](Session& s) { return s.table->appendBlank(); }, true},
          {"appendValues", [](Session& s) { return s.table->appendValues("DELTA", "4"); }, true},
          {"writeRecord (appended)", [](Session& s) { return s.table->writeRecord(); }},
          {"writeRecord (record 2)",
           [](Session& s) {
               if (s.table->goTo(2) != 1 || putField(*s.table, 1, "999") != 1) return 0;
               return s.table->writeRecord();
           }},
          {"deleteRecord (record 1)",
           [](Session& s) {
               if (s.table->goTo(1) != 1) return 0;
               return s.table->deleteRecord();
           }},
          {"writeRecords (records 1 and 3)", [](Session& s) {
               const std::int32_t numbers[] = {1, 3};
               // Deletion mark, NAME (10), QTY (5).
               const std::string images = std::string(" ONE           1") + " THREE         3";
               return s.table->writeRecords(numbers, images.c_str(), 2);
           }}}},
        {"memoPut", memoTable, [](Session& s) { openTable(s, "m.dbf", true); },
         {{"memoPut in place, last block",
           [mid400](Session& s) {
               return s.table->goTo(2) == 1 ? s.table->memoPut(1, mid400.c_str()) : 0;
           }},
          {"memoPut new blocks",
           [long600](Session& s) {
               return s.table->goTo(1) == 1 ? s.table->memoPut(1, long600.c_str()) : 0;
           }},
          {"memoPut first text of a record",
           [](Session& s) { return s.table->goTo(3) == 1 ? s.table->memoPut(1, "third") : 0; }}}},
        {"RecordBatch of memo texts", memoTable, [](Session& s) { openTable(s, "m.dbf", false); },
         {{"texts of records 1 to 3",
           [long600](Session& s) {
               tabulo::RecordBatch batch(*s.table);
               batch.memo(2, 1, long600.c_str());  // the record whose text is in the last block
               batch.memo(1, 1, "one");
               batch.memo(3, 1, "third");  // the deleted record's first text
               return batch.commit();
           }},
          {"texts, a write-back and an append",
           [mid400](Session& s) {
               tabulo::RecordBatch batch(*s.table);
               batch.memo(1, 1, mid400.c_str());
               // Deletion mark, NAME (10), NOTE (10): record 2's new name
               // and, through the batch, its new text.
               batch.update(2, " BRAVO2              ");
               batch.memo(2, 1, "two");
               batch.append(" DELTA               ");
               return batch.commit();
           }}}},
        {"create (new)", [](const ScratchDir&) {}, [](Session&) {},
         {{"create", [](Session& s) {
               const auto fields = memoFields();
               dbf t(s.file("n.dbf").c_str());
               return t.create(fields.data(), static_cast<int>(fields.size()));
           }}}},
        {"create (over a table with memo)", memoTable, [](Session&) {},
         {{"create", [](Session& s) {
               const FieldSpec fields[] = {fieldSpec("CODE", 'C', 4), fieldSpec("TEXT", 'M', 10)};
               dbf t(s.file("m.dbf").c_str());
               return t.create(fields, 2);
           }}}},
        {"buildIndex (new)", plainTable, [](Session& s) { openTable(s, "t.dbf", false); },
         {{"buildIndex", [](Session& s) {
               auto ix = indexOn(s.file("t.ndx"), "NAME", 10);
               return s.table->buildIndex(*ix);
           }}}},
        {"buildIndex (over an old one)",
         [](const ScratchDir& dir) {
             plainTable(dir);
             dbf t(dir.file("t.dbf").c_str());
             auto ix = indexOn(dir.file("t.ndx"), "NAME", 10);
             ASSERT_TRUE(t.open() == 1 && t.buildIndex(*ix) == 1);
         },
         [](Session& s) { openTable(s, "t.dbf", false); },
         {{"buildIndex", [](Session& s) {
               auto ix = indexOn(s.file("t.ndx"), "QTY", 5);
               return s.table->buildIndex(*ix);
           }}}},
        {"exportText",
         [](const ScratchDir& dir) {
             plainTable(dir);
             testutil::writeAll(dir.file("out.txt"), "an old file\r\n");
         },
         [](Session& s) { openTable(s, "t.dbf", false); },
         {{"exportText", [](Session& s) {
               return s.table->exportText(s.file("out.txt").c_str());
           }}}},
        {"exportHtml",
         [](const ScratchDir& dir) {
             memoTable(dir);
             testutil::writeAll(dir.file("out.html"), "an old file\n");
         },
         [](Session& s) { openTable(s, "m.dbf", false); },
         {{"exportHtml", [](Session& s) {
               return s.table->exportHtml(s.file("out.html").c_str(), "Names");
           }}}},
        {"packCopy", memoTable, [](Session& s) { openTable(s, "m.dbf", false); },
         {{"packCopy", [](Session& s) {
               char name[4096];
               return s.table->packCopy(name, sizeof name);
           }}}},
        {"sort (in place)", plainTable, [](Session& s) { openTable(s, "t.dbf", false); },
         {{"sort", [](Session& s) {
               const int r = s.table->sort("QTY");
               return r != 1 && s.table->sortLeftJournal() ? LEFT_FOR_OPEN : r;
           }}}},
        {"appendFrom (table)",
         [](const ScratchDir& dir) {
             memoTable(dir);
             makeTable(dir.file("s.dbf"), memoFields(),
                       {{"XRAY", "x text"}, {"YANKEE", ""}, {"ZULU", "z text"}});
         },
         [](Session& s) { openTable(s, "m.dbf", false); },
         {{"appendFrom", [](Session& s) {
               return s.table->appendFrom(s.file("s.dbf").c_str());
           }}}},
        {"indexed: append, write back, delete, recall", indexedTable,
         [](Session& s) { openIndexed(s, true); },
         {{"appendValues", [](Session& s) { return s.table->appendValues("DELTA", "4"); }, true},
          {"writeRecord (appended)", [](Session& s) { return s.table->writeRecord(); }},
          {"appendValues (looked up before its write-back)",
           [](Session& s) { return s.table->appendValues("ECHO", "5"); }, true},
          {"seekKey (the waiting record goes in blank)",
           [](Session& s) { return s.table->seekKey("BRAVO     ") == 2 ? 1 : 0; }},
          {"writeRecord (appended, blank in the file)", [](Session& s) { return s.table->writeRecord(); }},
          {"writeRecord (record 2)",
           [](Session& s) {
               if (s.table->goTo(2) != 1 || putField(*s.table, 0, "ABLE") != 1) return 0;
               return s.table->writeRecord();
           }},
          {"deleteRecord (record 1)",
           [](Session& s) { return s.table->goTo(1) == 1 ? s.table->deleteRecord() : 0; }},
          {"recallRecord (record 1)",
           [](Session& s) { return s.table->goTo(1) == 1 ? s.table->recallRecord() : 0; }}}},
        {"indexed: a key that splits a full block and grows the block table", fullIndexTable,
         [](Session& s) {
             openTable(s, "f.dbf", true);
             if (s.table->attachIndex(indexOn(s.file("f.ndx"), "", 0)) != 1) _exit(3);
         },
         {{"appendValues", [](Session& s) { return s.table->appendValues("N1270x", "4"); }, true},
          {"writeRecord (appended)", [](Session& s) { return s.table->writeRecord(); }}}},
        {"indexed: sort (in place)", indexedTable, [](Session& s) { openIndexed(s, false); },
         {{"sort", [](Session& s) {
               const int r = s.table->sort("QTY");
               return r != 1 && s.table->sortLeftJournal() ? LEFT_FOR_OPEN : r;
           }}}},
        {"indexed: appendFrom (text)",
         [](const ScratchDir& dir) {
             indexedTable(dir);
             testutil::writeAll(dir.file("in.txt"),
                                "XRAY          5\r\nYANKEE       66\r\nZULU        777\r\n");
         },
         [](Session& s) { openIndexed(s, false); },
         {{"appendFrom", [](Session& s) {
               return s.table->appendFrom(s.file("in.txt").c_str());
           }}}},
        {"appendFrom (text)",
         [](const ScratchDir& dir) {
             plainTable(dir);
             testutil::writeAll(dir.file("in.txt"),
                                "XRAY          5\r\nYANKEE       66\r\nZULU        777\r\n");
         },
         [](Session& s) { openTable(s, "t.dbf", false); },
         {{"appendFrom", [](Session& s) {
               return s.table->appendFrom(s.file("in.txt").c_str());
           }}}},
    };
}

// ---------------------------------------------------------------------------
// The state of a folder.

bool endsWithDbf(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".dbf";
}

// A table as the library reads it: its fields (name, type, length,
// decimals), and per record the deletion mark and the values, a memo field's
// by its text.
std::string tableContent(const std::string& path) {
    dbf t(path.c_str());
    if (t.open() != 1) return "<does not open>";
    std::string out;
    for (int f = 0; f < t.fieldCount(); ++f)
        out += std::string(t.fieldInfo(f)->name) + ":" + t.fieldType(f) +
               std::to_string(t.fieldInfo(f)->length) + "." +
               std::to_string(t.fieldInfo(f)->decimals) + " ";
    const std::int32_t count = t.recCount();
    out += "\n" + std::to_string(count) + " records\n";
    for (std::int32_t n = 1; n <= count; ++n) {
        if (t.goTo(n) != 1 || t.recNo() != n) return out + "<record " + std::to_string(n) + " unreadable>";
        out += t.isDeleted() ? "*" : " ";
        for (int f = 0; f < t.fieldCount(); ++f) {
            const std::string value = t.fieldGet(f);
            out += "|" + (t.fieldType(f) == 'M' ? "memo:" + std::string(t.memoGet(value.c_str()))
                                                : value);
        }
        out += "\n";
    }
    return out;
}

bool endsWithNdx(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".ndx") == 0;
}

// An index file by what it holds: its key expression, table stamp and
// entries in key order. One marked as being changed (a call that was killed
// or failed in the middle) is attached to its table first, which builds it
// anew: what counts is what the next attach finds.
std::string indexContent(const std::string& path) {
    std::string f = testutil::readAll(path);
    if (f.size() < 614) return f;
    if (f[578] == 'S' && f[579] == 1) {
        dbf t(std::string(f.data()).c_str());
        auto ix = indexOn(path, "", 0);
        if (t.open() != 1 || t.attachIndex(std::move(ix)) != 1) return "<marked, does not attach>";
        t.close();
        f = testutil::readAll(path);
        if (f[579] != 0) return "<still marked>";
    }
    auto le = [&](std::size_t at) { return format::get32(reinterpret_cast<const unsigned char*>(f.data() + at)); };
    const int keySize = le(606), used = le(602);
    const std::size_t data = static_cast<std::size_t>(le(594));
    auto text = [&](std::size_t at, std::size_t n) {
        const std::string k = f.substr(at, n);
        return k.substr(0, k.find('\0'));
    };
    std::vector<int> slots(static_cast<std::size_t>(std::max(used, 0)));
    for (int i = 0; i < used; ++i) slots[static_cast<std::size_t>(i)] = i;
    auto range = [&](int slot, std::size_t high) {
        return text(614 + static_cast<std::size_t>(slot) * 136 + high, static_cast<std::size_t>(keySize));
    };
    std::stable_sort(slots.begin(), slots.end(), [&](int a, int b) {
        return range(a, 0) != range(b, 0) ? range(a, 0) < range(b, 0) : range(a, 64) < range(b, 64);
    });
    std::string out = text(512, 64) + " stamp " + f.substr(586, 8) + "\n";
    for (int slot : slots) {
        const std::size_t at = 614 + static_cast<std::size_t>(slot) * 136;
        const std::size_t block = data + static_cast<std::size_t>(le(at + 128) - 1) * 4096;
        for (int i = 0; i < le(at + 132); ++i) {
            const std::size_t e = block + static_cast<std::size_t>(i) * static_cast<std::size_t>(keySize + 5);
            out += std::to_string(le(e + 1)) + (f[e] ? "*" : " ") + text(e + 5, static_cast<std::size_t>(keySize)) + "\n";
        }
    }
    return out;
}

// Every file of the folder: a table by its content (opened first, so that
// the open finishes what it finds waiting), its memo file by its presence
// only, an index file by its entries (indexContent), any other file by its
// bytes.
FolderImage stateOf(const ScratchDir& dir) {
    FolderImage state;
    std::vector<std::string> memoNames;
    for (const auto& name : testutil::filesIn(dir)) {
        if (!endsWithDbf(name)) continue;
        state[name] = tableContent(dir.file(name));
        memoNames.push_back(name.substr(0, name.size() - 1) + "t");
    }
    for (const auto& [name, bytes] : testutil::folderImage(dir)) {
        if (state.count(name) != 0) continue;
        const bool memo = std::find(memoNames.begin(), memoNames.end(), name) != memoNames.end();
        state[name] = memo ? "<memo file>" : endsWithNdx(name) ? indexContent(dir.file(name)) : bytes;
    }
    for (const auto& name : testutil::filesIn(dir))
        if (state.count(name) == 0) state[name] = "<not a file>";
    return state;
}

// What differs between two states, for messages: a table by its first line
// that differs, any other file by name.
std::string differences(const FolderImage& expected, const FolderImage& now) {
    std::string out;
    auto add = [&](const std::string& text) { out += (out.empty() ? "" : "; ") + text; };
    for (const auto& [name, content] : expected) {
        const auto it = now.find(name);
        if (it == now.end()) {
            add(name + " missing");
        } else if (it->second != content) {
            if (!endsWithDbf(name)) {
                add(name + " differs");
                continue;
            }
            std::size_t a = 0, b = 0;
            for (;;) {
                const std::size_t ea = content.find('\n', a), eb = it->second.find('\n', b);
                const std::string la = content.substr(a, ea - a), lb = it->second.substr(b, eb - b);
                if (la != lb || ea == std::string::npos || eb == std::string::npos) {
                    add(name + ": \"" + lb + "\" where \"" + la + "\" was expected");
                    break;
                }
                a = ea + 1;
                b = eb + 1;
            }
        }
    }
    for (const auto& [name, content] : now)
        if (expected.count(name) == 0) add(name + " added");
    return out;
}

void resetFolder(const ScratchDir& dir, const FolderImage& image) {
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    for (const auto& [name, bytes] : image) testutil::writeAll(dir.file(name), bytes);
}

// ---------------------------------------------------------------------------
// A run in a child process.

struct Fault {
    enum Kind { none, count, kill, budget } kind = none;
    Op op = Op::write;
    int nth = 0;
    std::int64_t bytes = 0;
    bool growOnly = false;
    std::string where() const {
        switch (kind) {
            case kill:
                return "kill at " + std::string(testutil::opName(op)) + " " + std::to_string(nth);
            case budget:
                return std::to_string(bytes) + (growOnly ? " bytes past the end" : " bytes");
            default:
                return "no fault";
        }
    }
};

struct Outcome {
    std::vector<int> results;  // of the calls the child reported
    bool killed = false;
    bool clean = false;  // the child ended normally
    int calls[KILL_KINDS] = {};
    std::int64_t written = 0;
};

void writeFully(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) _exit(4);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Runs the first `steps` calls of `path` in a child under `fault`; the child
// stops at the first call that fails.
Outcome runChild(const Path& path, const ScratchDir& dir, std::size_t steps, const Fault& fault) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Session s{dir, nullptr};
        path.open(s);
        switch (fault.kind) {
            case Fault::count:
                for (Op op : KILL_OPS) platform::killAtCall(op, 1 << 30);
                platform::limitWrites(std::int64_t{1} << 40, fault.growOnly);
                break;
            case Fault::kill:
                platform::killAtCall(fault.op, fault.nth);
                break;
            case Fault::budget:
                platform::limitWrites(fault.bytes, fault.growOnly);
                break;
            case Fault::none:
                break;
        }
        for (std::size_t i = 0; i < steps; ++i) {
            const int r = path.steps[i].call(s);
            const char c = r == 1 ? 'y' : r == LEFT_FOR_OPEN ? 'j' : 'n';
            writeFully(fds[1], &c, 1);
            if (r != 1) break;
        }
        s.table.reset();
        if (fault.kind == Fault::count) {
            int calls[KILL_KINDS];
            for (int k = 0; k < KILL_KINDS; ++k) calls[k] = platform::faultCalls(KILL_OPS[k]);
            const std::int64_t written = platform::writesCounted();
            const char c = 'c';
            writeFully(fds[1], &c, 1);
            writeFully(fds[1], calls, sizeof calls);
            writeFully(fds[1], &written, sizeof written);
        }
        _exit(0);
    }
    ::close(fds[1]);
    Outcome out;
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    out.clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::size_t i = 0;
    for (; i < got.size() && got[i] != 'c'; ++i)
        out.results.push_back(got[i] == 'y' ? 1 : got[i] == 'j' ? LEFT_FOR_OPEN : 0);
    if (i < got.size() && got.size() - i - 1 == sizeof out.calls + sizeof out.written) {
        std::memcpy(out.calls, got.data() + i + 1, sizeof out.calls);
        std::memcpy(&out.written, got.data() + i + 1 + sizeof out.calls, sizeof out.written);
    }
    return out;
}

// The budgets tried for a run that writes `total` bytes: all of them, or a
// spread with both ends.
std::vector<std::int64_t> budgets(std::int64_t total, bool full) {
    std::vector<std::int64_t> out;
    const std::int64_t stride = full ? 1 : std::max<std::int64_t>(1, total / 24);
    for (std::int64_t b = 0; b < total; b += stride) out.push_back(b);
    if (total > 0 && out.back() != total - 1) out.push_back(total - 1);
    return out;
}

// How the run is made to fail.
enum class Model { kill, fullDisk, fullDiskPastEnd };
const char* modelName(Model m) {
    switch (m) {
        case Model::kill:
            return "kill";
        case Model::fullDisk:
            return "full disk";
        default:
            return "full disk past the end";
    }
}

// One path under one model.
struct Case {
    std::size_t path;
    Model model;
};

struct Figures {
    int kills[KILL_KINDS] = {};
    int killsFinished = 0;  // kills after the last call had ended
    int budgetRuns = 0, budgetFailed = 0;
    int bad = 0;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << paths()[c.path].name << ", " << modelName(c.model);
}

class Durability : public ::testing::TestWithParam<Case> {};

TEST_P(Durability, NothingLost) {
    const Path path = paths()[GetParam().path];
    const Model model = GetParam().model;
    const bool full = std::getenv("TABULO_DURABILITY_FULL") != nullptr &&
                      std::string(std::getenv("TABULO_DURABILITY_FULL")) != "0";
    ScratchDir dir;
    path.prepare(dir);
    if (::testing::Test::HasFatalFailure()) return;
    const FolderImage before = testutil::folderImage(dir);

    // The folder after the first k calls, each made without a fault.
    std::vector<FolderImage> states;
    for (std::size_t k = 0; k <= path.steps.size(); ++k) {
        resetFolder(dir, before);
        const Outcome o = runChild(path, dir, k, Fault{});
        ASSERT_TRUE(o.clean && o.results.size() == k &&
                    std::all_of(o.results.begin(), o.results.end(), [](int r) { return r == 1; }))
            << path.name << ": the calls fail without a fault";
        std::string problem;
        ASSERT_EQ(testutil::tablesPass(dir, &problem), 1) << path.name << ": " << problem;
        states.push_back(stateOf(dir));
    }
    const std::size_t n = path.steps.size();

    // The calls of each kind and the bytes written.
    resetFolder(dir, before);
    Fault counting;
    counting.kind = Fault::count;
    counting.growOnly = model == Model::fullDiskPastEnd;
    const Outcome counted = runChild(path, dir, n, counting);
    ASSERT_TRUE(counted.clean && counted.results.size() == n);

    Figures fig;
    std::vector<std::string> problems;
    auto judge = [&](const Fault& fault) {
        resetFolder(dir, before);
        const Outcome o = runChild(path, dir, n, fault);
        std::string why;
        const std::size_t m = o.results.size();
        const bool lastFailed = m > 0 && o.results[m - 1] != 1;
        // The states the folder may be in: after the calls reported done,
        // or, for a kill, also after the call that was running.
        std::vector<std::size_t> allowed;
        if (lastFailed) {
            allowed = {m - 1};
            if (o.results[m - 1] == LEFT_FOR_OPEN) allowed.push_back(m);
        } else {
            allowed = {m};
            if (o.killed && m < n) allowed.push_back(m + 1);
        }
        // The last call done before the fault appended a record that waited
        // for the next call to write it: the state before it stands too.
        const std::size_t done = lastFailed ? m - 1 : m;
        if (done > 0 && path.steps[done - 1].waits) allowed.push_back(done - 1);
        if (!o.killed && !o.clean) why = "the child ended abnormally";
        if (fault.kind == Fault::kill) {
            ++fig.kills[std::find(std::begin(KILL_OPS), std::end(KILL_OPS), fault.op) - KILL_OPS];
            if (!o.killed) why = "not killed";
            fig.killsFinished += m == n && !lastFailed;
        } else {
            ++fig.budgetRuns;
            fig.budgetFailed += lastFailed;
        }
        FolderImage now = stateOf(dir);
        std::string problem;
        if (why.empty() && testutil::tablesPass(dir, &problem) != 1) why = "checkTable: " + problem;
        // After a kill, files that belong to no state (what the killed call
        // was making) may wait for the next call of a one-call path, which
        // must remove them and end as a call without a fault does. A folder
        // that already holds a state (a kill after the call's last change)
        // has nothing left over.
        const auto inAState = [&] {
            return std::any_of(allowed.begin(), allowed.end(), [&](std::size_t k) { return now == states[k]; });
        };
        bool leftovers = false;
        if (why.empty() && o.killed && n == 1 && !inAState()) {
            for (std::size_t k : allowed)
                if (std::all_of(states[k].begin(), states[k].end(), [&](const auto& file) {
                        const auto it = now.find(file.first);
                        return it != now.end() && it->second == file.second;
                    }))
                    leftovers = leftovers || now.size() > states[k].size();
        }
        if (leftovers) {
            const Outcome next = runChild(path, dir, 1, Fault{});
            now = stateOf(dir);
            allowed = {1};
            if (!next.clean || next.results != std::vector<int>{1})
                why = "the next call, without a fault, fails";
            else if (testutil::tablesPass(dir, &problem) != 1)
                why = "after the next call, checkTable: " + problem;
        }
        if (why.empty() && std::none_of(allowed.begin(), allowed.end(), [&](std::size_t k) {
                return now == states[k];
            })) {
            const std::size_t k = allowed.back();
            why = "the folder is not as after " + std::to_string(k) + " call(s)" +
                  (leftovers ? " even after the next call" : "") + " (" +
                  differences(states[k], now) + ")";
        }
        if (why.empty()) return;
        ++fig.bad;
        if (problems.size() < 12) {
            std::string calls;
            for (std::size_t i = 0; i < m; ++i)
                calls += std::string(i ? ", " : "") + path.steps[i].what +
                         (o.results[i] == 1               ? " done"
                          : o.results[i] == LEFT_FOR_OPEN ? " failed, left for the next open"
                                                          : " failed");
            problems.push_back(fault.where() + " [" + (calls.empty() ? "no call reported" : calls) +
                               (o.killed ? ", killed" : "") + "]: " + why);
        }
    };

    std::string figures;
    if (model == Model::kill) {
        for (int k = 0; k < KILL_KINDS; ++k)
            for (int nth = 1; nth <= counted.calls[k]; ++nth) {
                Fault f;
                f.kind = Fault::kill;
                f.op = KILL_OPS[k];
                f.nth = nth;
                judge(f);
            }
        int total = 0;
        for (int k = 0; k < KILL_KINDS; ++k) {
            figures += std::string(k ? ", " : "") + testutil::opName(KILL_OPS[k]) + " " +
                       std::to_string(fig.kills[k]);
            total += fig.kills[k];
        }
        figures = std::to_string(total) + " kills (" + figures + ")";
    } else {
        for (std::int64_t b : budgets(counted.written, full)) {
            Fault f;
            f.kind = Fault::budget;
            f.bytes = b;
            f.growOnly = model == Model::fullDiskPastEnd;
            judge(f);
        }
        figures = std::to_string(fig.budgetRuns) + " budgets of " +
                  std::to_string(counted.written) + " bytes (" + std::to_string(fig.budgetFailed) +
                  " calls failed)";
    }
    std::printf("%-32s %-23s %-58s %s\n", path.name, modelName(model), figures.c_str(),
                fig.bad == 0 ? "all whole" : (std::to_string(fig.bad) + " runs LOST DATA").c_str());
    std::string list;
    for (const auto& p : problems) list += "\n  " + p;
    EXPECT_EQ(fig.bad, 0) << path.name << ", " << modelName(model) << ":" << list;
}

// Cases that still lose data, with what they lose; they run only with
// TABULO_DURABILITY_PENDING=1.
struct Pending {
    const char* path;
    Model model;
    const char* what;
};
// None at present.
const std::vector<Pending> PENDING = {};

// The cases run: every path under every model, but for the pending ones.
std::vector<Case> cases() {
    const char* env = std::getenv("TABULO_DURABILITY_PENDING");
    const bool all = env != nullptr && std::string(env) != "0";
    std::vector<Case> out;
    const auto list = paths();
    for (std::size_t p = 0; p < list.size(); ++p)
        for (Model m : {Model::kill, Model::fullDisk, Model::fullDiskPastEnd}) {
            const bool pending = std::any_of(std::begin(PENDING), std::end(PENDING), [&](const Pending& c) {
                return c.model == m && std::string(c.path) == list[p].name;
            });
            if (all || !pending) out.push_back({p, m});
        }
    return out;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (char c : std::string(paths()[info.param.path].name))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    static const char* const models[] = {"Kill", "FullDisk", "FullDiskPastEnd"};
    return name + "_" + models[static_cast<int>(info.param.model)];
}

INSTANTIATE_TEST_SUITE_P(Paths, Durability, ::testing::ValuesIn(cases()), caseName);

}  // namespace
