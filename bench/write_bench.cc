// Writing tables: appending and writing back records (one whole-file lock for
// all, one lock per record, and one batch), storing memo texts of 1 KiB (one
// memoPut each, and one batch of them all), beside plain write calls of the
// same bytes (one a record or text, and one for all), shapelib writing the
// same records, ogr2ogr making the table from a CSV file and python3-dbf
// appending them, and what an append that commits each record cannot go
// below without the library (the record and the count in two pwrite calls,
// and the same under a lock of its own after a read of the count); and a
// lock with its release alone, record and whole file.
// Prints the times side by side and, counted with strace, the system calls
// per record (per text for the memo phases, per lock and release for the
// lock phases). The values' texts are made before the timing starts.
//
//   write_bench [records]          (default 100000)
//   write_bench --run <mode> <dir> <records>   one phase alone, for strace
#include <fcntl.h>
#include <shapefil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "table/batch.h"
#include "table/dbf.h"

namespace {

using bench::Clock;
using bench::fieldSpec;
using bench::straceCalls;
using bench::timed;

const FieldSpec kFields[] = {fieldSpec("NAME", 'C', 25), fieldSpec("QTY", 'N', 10, 2),
                             fieldSpec("CNT", 'N', 5), fieldSpec("BORN", 'D', 8),
                             fieldSpec("OK", 'L', 1)};
const FieldSpec kMemoFields[] = {fieldSpec("ID", 'N', 8), fieldSpec("NOTES", 'M', 10)};

// The values of record i, in the ANSI code page.
struct Values {
    char name[32], qty[16], cnt[8], born[12], ok[2];
};
Values valuesOf(int i) {
    Values v{};
    std::snprintf(v.name, sizeof v.name, "\xC1rv\xEDzt\xFBr\xF5 %d", i);  // Árvíztűrő
    std::snprintf(v.qty, sizeof v.qty, "%.2f", i * 0.25);
    std::snprintf(v.cnt, sizeof v.cnt, "%d", i % 100000);
    std::snprintf(v.born, sizeof v.born, "%04d%02d%02d", 2000 + i % 20, 1 + i % 12, 1 + i % 28);
    std::snprintf(v.ok, sizeof v.ok, "%s", i % 2 == 0 ? "T" : "F");
    return v;
}

// The values of the first records, made before any phase is timed: every
// writer (the library, shapelib, the plain writes) starts from texts at hand,
// so the figures compare the writing and not the bench's own formatting.
std::vector<Values> gValues;
void prepareValues(int n) {
    gValues.clear();
    for (int i = 0; i < std::max(n, 100); ++i) gValues.push_back(valuesOf(i));
}
const Values& valuesAt(int i) {
    return gValues[static_cast<std::size_t>(i)];
}

std::string memoText(int i) {
    std::string t(1024, ' ');
    for (std::size_t j = 0; j < t.size(); ++j) t[j] = static_cast<char>('a' + (i + j) % 26);
    return t;
}

bool appendRecords(const std::string& path, int n, bool lockEach) {
    dbf table(path.c_str());
    if (!table.create(kFields, 5) || !table.open()) return false;
    if (!lockEach && !table.lockFile()) return false;
    for (int i = 0; i < n; ++i) {
        const Values& v = valuesAt(i);
        if (lockEach && !table.lockFile()) return false;
        if (!table.appendValues(v.name, v.qty, v.cnt, v.born, v.ok) || !table.writeRecord())
            return false;
        if (lockEach) table.unlockFile();
    }
    if (!lockEach) table.unlockFile();
    return true;
}

// Record i made in the table's record buffer with fieldPut.
bool fillRecord(dbf& table, const std::string& blank, int i) {
    Values v = valuesAt(i);
    std::string image = blank;
    return table.setRecordImage(image.data()) && table.fieldPut(0, v.name) &&
           table.fieldPut(1, v.qty) && table.fieldPut(2, v.cnt) && table.fieldPut(3, v.born) &&
           table.fieldPut(4, v.ok);
}

// The same records as one batch into the empty table `path` (made first,
// not timed): each made with fieldPut, all appended by one commit under one
// lock.
bool appendBatch(const std::string& path, int n) {
    dbf table(path.c_str());
    if (!table.open()) return false;
    const std::string blank(static_cast<std::size_t>(table.recordLength()) + 1, ' ');
    tabulo::RecordBatch batch(table);
    for (int i = 0; i < n; ++i) {
        if (!fillRecord(table, blank, i)) return false;
        batch.append();
    }
    return batch.commit() == 1;
}

// What a batch cannot do without: the same records made with fieldPut, and
// one write() of them all into a plain file.
bool fieldPutOneWrite(const std::string& path, const std::string& dir, int n) {
    dbf table(path.c_str());
    if (!table.open()) return false;
    const std::string blank(static_cast<std::size_t>(table.recordLength()) + 1, ' ');
    std::string all;
    for (int i = 0; i < n; ++i) {
        if (!fillRecord(table, blank, i)) return false;
        all.append(table.record(), static_cast<std::size_t>(table.recordLength()));
    }
    const int fd = ::open((dir + "/plain-batch.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool ok = fd >= 0 && ::write(fd, all.data(), all.size()) == static_cast<ssize_t>(all.size());
    if (fd >= 0) ::close(fd);
    return ok;
}

bool emptyTable(const std::string& path) {
    dbf table(path.c_str());
    return table.create(kFields, 5) != 0;
}

// shapelib writing the same records (the library keeps the current record
// in memory and writes it through stdio).
bool shapelibRecords(const std::string& path, int n) {
    DBFHandle h = DBFCreateEx(path.c_str(), "LDID/100");
    if (h == nullptr) return false;
    bool ok = DBFAddField(h, "NAME", FTString, 25, 0) >= 0 && DBFAddField(h, "QTY", FTDouble, 10, 2) >= 0 &&
              DBFAddField(h, "CNT", FTInteger, 5, 0) >= 0 && DBFAddNativeFieldType(h, "BORN", 'D', 8, 0) >= 0 &&
              DBFAddNativeFieldType(h, "OK", 'L', 1, 0) >= 0;
    for (int i = 0; ok && i < n; ++i) {
        const Values& v = valuesAt(i);
        ok = DBFWriteStringAttribute(h, i, 0, v.name) && DBFWriteDoubleAttribute(h, i, 1, i * 0.25) &&
             DBFWriteIntegerAttribute(h, i, 2, i % 100000) && DBFWriteStringAttribute(h, i, 3, v.born) &&
             DBFWriteLogicalAttribute(h, i, 4, v.ok[0]);
    }
    DBFClose(h);
    return ok;
}

// ogr2ogr making a table from a CSV file of the same values (the program's
// start included; the CSV file is written first, not timed): seconds or -1.
double ogrFromCsv(const std::string& dir, int n) {
    {
        std::ofstream csv(dir + "/in.csv");
        csv << "NAME,QTY,CNT,BORN,OK\n";
        for (int i = 0; i < n; ++i) {
            const Values v = valuesOf(i);
            csv << "name " << i << ',' << v.qty << ',' << v.cnt << ',' << v.born << ',' << v.ok << '\n';
        }
    }
    const std::string command = "ogr2ogr -f 'ESRI Shapefile' " + dir + "/ogr.dbf " + dir +
                                "/in.csv >/dev/null 2>&1";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// n locks of the first record (or of the whole file) and their release, on
// a table of 100 records made first when it is not there. Each lock also
// looks for a sort's journal beside the table.
bool lockAndUnlock(const std::string& path, int n, bool wholeFile) {
    if (!std::filesystem::exists(path) && !appendRecords(path, 100, false)) return false;
    dbf table(path.c_str());
    if (!table.open() || !table.goTop()) return false;
    for (int i = 0; i < n; ++i) {
        if (!(wholeFile ? table.lockFile() : table.lockRecord())) return false;
        table.unlockFile();
    }
    return true;
}

// A table of n records with empty memo fields (not timed).
bool memoTable(const std::string& path, int n) {
    dbf table(path.c_str());
    if (!table.create(kMemoFields, 2) || !table.open() || !table.lockFile()) return false;
    for (int i = 0; i < n; ++i) {
        const std::string id = std::to_string(i + 1);
        if (!table.appendValues(id.c_str()) || !table.writeRecord()) return false;
    }
    table.unlockFile();
    return true;
}

bool storeMemos(const std::string& path, int n) {
    dbf table(path.c_str());
    if (!table.open() || !table.lockFile()) return false;
    table.goTop();
    for (int i = 0; i < n; ++i, table.skip(1))
        if (table.memoPut(1, memoText(i).c_str()) != 1) return false;
    table.unlockFile();
    return true;
}

// The same texts as one batch into the table `path` of n records: each
// text made and gathered (made inside the phase, as memoPut's are), all
// written by one commit under one lock.
bool storeMemoBatch(const std::string& path, int n) {
    dbf table(path.c_str());
    if (!table.open()) return false;
    tabulo::RecordBatch batch(table);
    for (int i = 0; i < n; ++i) batch.memo(i + 1, 1, memoText(i).c_str());
    return batch.commit() == 1;
}

// The same record bytes as the table holds, one write call each (or one for
// all of them).
bool plainRecords(const std::string& dir, const std::string& table, int n, bool oneWrite = false) {
    std::ifstream in(table, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int fd = ::open((dir + "/plain.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || n == 0) return false;
    const std::size_t length = (bytes.size() - 194) / static_cast<std::size_t>(n);
    bool ok = ::write(fd, bytes.data(), 194) == 194;
    if (oneWrite) {
        const std::size_t all = length * static_cast<std::size_t>(n);
        ok = ok && ::write(fd, bytes.data() + 194, all) == static_cast<ssize_t>(all);
        ::close(fd);
        return ok;
    }
    for (int i = 0; ok && i < n; ++i)
        ok = ::write(fd, bytes.data() + 194 + length * static_cast<std::size_t>(i), length) ==
             static_cast<ssize_t>(length);
    ::close(fd);
    return ok;
}

// What an append that commits each record must do, without the library: the
// same record bytes, each written at its place and then the count that
// claims it (two pwrite calls a record); with `locked`, each pair under an
// open file description lock of the whole file, after a read of the count
// (the lock, the read, the two writes and the release: five calls).
bool recordsAndCount(const std::string& dir, const std::string& table, int n, bool locked) {
    std::ifstream in(table, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int fd = ::open((dir + "/counted.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || n == 0) return false;
    const std::size_t length = (bytes.size() - 194) / static_cast<std::size_t>(n);
    std::string head = bytes.substr(0, 194);
    head.replace(4, 4, 4, '\0');  // no record yet
    bool ok = ::write(fd, head.data(), 194) == 194;
    struct flock whole {};
    whole.l_whence = SEEK_SET;
    for (int i = 0; ok && i < n; ++i) {
        std::uint32_t count = static_cast<std::uint32_t>(i);
        if (locked) {
            whole.l_type = F_WRLCK;
            ok = ::fcntl(fd, F_OFD_SETLK, &whole) == 0 && ::pread(fd, &count, 4, 4) == 4;
        }
        if (count >= static_cast<std::uint32_t>(n)) {
            ok = false;
            break;
        }
        const off_t at = 194 + static_cast<off_t>(length) * count;
        ++count;
        ok = ok && ::pwrite(fd, bytes.data() + at, length, at) == static_cast<ssize_t>(length) &&
             ::pwrite(fd, &count, 4, 4) == 4;
        if (locked) {
            whole.l_type = F_UNLCK;
            ok = ok && ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
        }
    }
    ::close(fd);
    return ok;
}

// 1 KiB texts with their end bytes, one write call each at its block.
bool plainMemos(const std::string& dir, int n) {
    const int fd = ::open((dir + "/plain.dbt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (int i = 0; ok && i < n; ++i) {
        const std::string t = memoText(i) + "\x1A\x1A";
        ok = ::pwrite(fd, t.data(), t.size(), static_cast<off_t>(2 + 3 * i) * 512) ==
             static_cast<ssize_t>(t.size());
    }
    ::close(fd);
    return ok;
}

// The same texts laid out as in the memo file, each on its block boundary,
// in one write call.
bool plainMemosOneWrite(const std::string& dir, int n) {
    std::string all(static_cast<std::size_t>(n) * 3 * 512, '\0');
    for (int i = 0; i < n; ++i) {
        const std::string t = memoText(i) + "\x1A\x1A";
        all.replace(static_cast<std::size_t>(i) * 3 * 512, t.size(), t);
    }
    const int fd = ::open((dir + "/plain-one.dbt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = ::pwrite(fd, all.data(), all.size(), 2 * 512) == static_cast<ssize_t>(all.size());
    ::close(fd);
    return ok;
}

double python(const std::string& dir, int n) {
    const std::string script = dir + "/append.py";
    std::ofstream(script) << R"(import datetime, sys, time, dbf
n = int(sys.argv[2])
t = dbf.Table(sys.argv[1], "NAME C(25); QTY N(10,2); CNT N(5,0); BORN D; OK L",
              dbf_type="db3", codepage="cp852")
t.open(dbf.READ_WRITE)
start = time.monotonic()
for i in range(n):
    t.append(("\u00c1rv\u00edzt\u0171r\u0151 %d" % i, i * 0.25, i % 100000,
              datetime.date(2000 + i % 20, 1 + i % 12, 1 + i % 28), i % 2 == 0))
t.close()
print(time.monotonic() - start)
)";
    const std::string command =
        "/usr/bin/python3 " + script + " " + dir + "/py.dbf " + std::to_string(n) + " 2>/dev/null";
    return bench::reportedSeconds(command);
}

int runMode(const std::string& mode, const std::string& dir, int n) {
    if (mode == "one-lock") return appendRecords(dir + "/s1.dbf", n, false) ? 0 : 1;
    if (mode == "lock-each") return appendRecords(dir + "/s2.dbf", n, true) ? 0 : 1;
    if (mode == "batch") return emptyTable(dir + "/s3.dbf") && appendBatch(dir + "/s3.dbf", n) ? 0 : 1;
    if (mode == "memo") return storeMemos(dir + "/sm.dbf", n) ? 0 : 1;
    if (mode == "memo-batch") return storeMemoBatch(dir + "/sm.dbf", n) ? 0 : 1;
    if (mode == "memo-table") return memoTable(dir + "/sm.dbf", n) ? 0 : 1;
    if (mode == "lock-record") return lockAndUnlock(dir + "/l.dbf", n, false) ? 0 : 1;
    if (mode == "lock-file") return lockAndUnlock(dir + "/l.dbf", n, true) ? 0 : 1;
    if (mode == "setup") return 0;
    return 2;
}

// System calls of one phase per record: strace counts the phase with n and
// with 0 records, and the difference is divided by n.
double syscallsPerRecord(const char* self, const std::string& mode, const std::string& dir, int n) {
    auto count = [&](int records) -> long {
        return straceCalls(self, mode, dir, records, dir + "/strace.txt");
    };
    if (mode == "memo" || mode == "memo-batch") {
        // The memo table is made first; the phase stores into its records.
        std::system(
            (std::string(self) + " --run memo-table " + dir + " " + std::to_string(n)).c_str());
        const long with = count(n);
        std::system(
            (std::string(self) + " --run memo-table " + dir + " " + std::to_string(n)).c_str());
        const long without = count(0);
        return with < 0 || without < 0 ? -1 : static_cast<double>(with - without) / n;
    }
    const long with = count(n), without = count(0);
    return with < 0 || without < 0 ? -1 : static_cast<double>(with - without) / n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0) {
        prepareValues(std::atoi(argv[4]));
        return runMode(argv[2], argv[3], std::atoi(argv[4]));
    }
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    prepareValues(n);
    char pattern[] = "/tmp/tabulo-write-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;

    const double oneLock = timed([&] { return appendRecords(dir + "/a.dbf", n, false); });
    const double lockEach = timed([&] { return appendRecords(dir + "/b.dbf", n, true); });
    if (!emptyTable(dir + "/c.dbf") || !emptyTable(dir + "/d.dbf")) return 1;
    const double batch = timed([&] { return appendBatch(dir + "/c.dbf", n); });
    const double putOneWrite = timed([&] { return fieldPutOneWrite(dir + "/d.dbf", dir, n); });
    const double plain = timed([&] { return plainRecords(dir, dir + "/a.dbf", n); });
    const double plainOne = timed([&] { return plainRecords(dir, dir + "/a.dbf", n, true); });
    const double counted = timed([&] { return recordsAndCount(dir, dir + "/a.dbf", n, false); });
    const double countedLocked = timed([&] { return recordsAndCount(dir, dir + "/a.dbf", n, true); });
    const double shp = timed([&] { return shapelibRecords(dir + "/shp.dbf", n); });
    const double ogr = ogrFromCsv(dir, n);
    if (!memoTable(dir + "/m.dbf", n)) return 1;
    const double memos = timed([&] { return storeMemos(dir + "/m.dbf", n); });
    const double plainMemo = timed([&] { return plainMemos(dir, n); });
    if (!memoTable(dir + "/mb.dbf", n)) return 1;
    const double memoBatch = timed([&] { return storeMemoBatch(dir + "/mb.dbf", n); });
    const double plainMemoOne = timed([&] { return plainMemosOneWrite(dir, n); });
    const double py = python(dir, n);
    if (!lockAndUnlock(dir + "/l.dbf", 0, false)) return 1;
    const double lockRecord = timed([&] { return lockAndUnlock(dir + "/l.dbf", n, false); });
    const double lockFile = timed([&] { return lockAndUnlock(dir + "/l.dbf", n, true); });

    std::printf("%d records (NAME C25, QTY N10.2, CNT N5, BORN D, OK L; record 50 bytes)\n", n);
    std::printf("%-44s %10s %12s\n", "", "seconds", "us/record");
    auto row = [&](const char* what, double s) {
        std::printf("%-44s %10.3f %12.2f\n", what, s, s * 1e6 / n);
    };
    row("append+write, one lock for all", oneLock);
    row("append+write, one lock per record", lockEach);
    row("batch of appends (fieldPut, one commit)", batch);
    row("fieldPut'd records, one plain write", putOneWrite);
    row("shapelib, same records", shp);
    if (ogr >= 0) row("ogr2ogr from CSV (program start included)", ogr);
    row("plain write calls, same bytes", plain);
    row("one plain write of the same bytes", plainOne);
    row("record and count, two pwrite calls", counted);
    row("lock, count read, record, count, release", countedLocked);
    std::printf("lock per record / shapelib: %.2fx; one lock / plain writes: %.2fx; "
                "batch / fieldPut'd records in one write: %.2fx\n",
                lockEach / shp, oneLock / plain, batch / putOneWrite);
    std::printf("one lock / record and count: %.2fx; lock per record / the same with a lock: %.2fx; "
                "record and count / plain writes: %.2fx\n",
                oneLock / counted, lockEach / countedLocked, counted / plain);
    if (py >= 0) {
        row("python3-dbf append", py);
        std::printf("python3-dbf / one lock: %.1fx; / lock per record: %.1fx\n", py / oneLock,
                    py / lockEach);
    }
    row("memoPut of 1 KiB texts, one lock", memos);
    row("plain write calls of the same texts", plainMemo);
    row("batch of the same texts (one commit)", memoBatch);
    row("one plain write of the same texts", plainMemoOne);
    std::printf("memoPut / plain writes: %.2fx; memoPut / batch: %.2fx; batch / one plain write: %.2fx\n",
                memos / plainMemo, memos / memoBatch, memoBatch / plainMemoOne);
    row("lockRecord + unlockFile (per call)", lockRecord);
    row("lockFile + unlockFile (per call)", lockFile);

    const int sample = std::min(n, 10000);
    std::printf("system calls per record (strace, %d records):\n", sample);
    for (const char* mode : {"one-lock", "lock-each", "batch", "memo", "memo-batch", "lock-record", "lock-file"}) {
        const double calls = syscallsPerRecord(argv[0], mode, dir, sample);
        if (calls < 0)
            std::printf("  %-12s (strace not available)\n", mode);
        else
            std::printf("  %-12s %6.2f\n", mode, calls);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
