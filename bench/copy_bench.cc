// Export and copying: `exportText`, `exportHtml` and `packCopy` of a table
// with memo texts, beside `cp` of the table file and beside python3-dbf
// exporting the same table to CSV (its own `dbf.export`). Prints the times
// side by side with the ratio to python3-dbf.
//
//   copy_bench [records]                 (default 100000)
//   copy_bench --make <table> <n>        only make the table of n records
//   copy_bench --run <op> <table>        only run one operation over it (text,
//                                        html, pack), for strace or a profiler
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "table/dbf.h"

namespace {

using bench::Clock;
using bench::fieldSpec;
using bench::timed;

const FieldSpec kFields[] = {fieldSpec("NAME", 'C', 25), fieldSpec("QTY", 'N', 10, 2),
                             fieldSpec("CNT", 'N', 5),   fieldSpec("BORN", 'D', 8),
                             fieldSpec("OK", 'L', 1),    fieldSpec("NOTES", 'M', 10)};

// A memo text of 100 to 1,000 bytes with Hungarian letters (ANSI code page).
std::string memoText(int i) {
    static const std::string words = "\xC1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p, ";
    std::string t;
    const std::size_t length = 100 + static_cast<std::size_t>(i % 10) * 100;
    while (t.size() < length) t += words;
    t.resize(length);
    return t;
}

// The table of n records (not timed). None is deleted: python3-dbf's reader
// refuses the 0xFE bytes of a deleted record, and handed only the live
// records its export takes time that grows with the square of their number.
bool makeTable(const std::string& path, int n) {
    dbf table(path.c_str());
    if (!table.create(kFields, 6) || !table.open() || !table.lockFile()) return false;
    for (int i = 0; i < n; ++i) {
        char name[32], qty[16], cnt[8], born[12];
        std::snprintf(name, sizeof name, "\xC1rv\xEDzt\xFBr\xF5 %d", i);
        std::snprintf(qty, sizeof qty, "%.2f", (i % 1000) * -0.25);
        std::snprintf(cnt, sizeof cnt, "%d", i % 100000);
        std::snprintf(born, sizeof born, "%04d%02d%02d", 2000 + i % 20, 1 + i % 12, 1 + i % 28);
        if (!table.appendValues(name, qty, cnt, born, i % 2 == 0 ? "T" : "F") ||
            table.memoPut(5, memoText(i).c_str()) != 1 || !table.writeRecord())
            return false;
    }
    table.unlockFile();
    return true;
}

bool packCopyOf(const std::string& path) {
    dbf table(path.c_str());
    char name[4096];
    if (!table.open() || !table.packCopy(name, sizeof name)) return false;
    std::filesystem::remove(name);
    std::string memo = name;
    memo.back() = 'T';
    std::filesystem::remove(memo);
    return true;
}

// python3-dbf's own CSV export of the table, timed inside Python from the
// open to the closed file: seconds, or -1 when python3-dbf is missing.
double python(const std::string& dir, const std::string& path) {
    const std::string script = dir + "/export.py";
    std::ofstream(script) << R"(import sys, time, dbf
start = time.monotonic()
t = dbf.Table(sys.argv[1], codepage="cp852")
t.open(dbf.READ_ONLY)
dbf.export(t, sys.argv[2], format="csv", encoding="utf-8")
t.close()
print(time.monotonic() - start)
)";
    const std::string command =
        "/usr/bin/python3 " + script + " " + path + " " + dir + "/py.csv 2>/dev/null";
    return bench::reportedSeconds(command);
}

int runOne(const std::string& op, const std::string& path) {
    dbf table(path.c_str());
    if (!table.open()) return 1;
    const std::string out = path + ".out";
    if (op == "text") return table.exportText(out.c_str()) ? 0 : 1;
    if (op == "html") return table.exportHtml(out.c_str(), "Title") ? 0 : 1;
    if (op == "pack") return packCopyOf(path) ? 0 : 1;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0)
        return makeTable(argv[2], std::atoi(argv[3])) ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "--run") == 0) return runOne(argv[2], argv[3]);
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    char pattern[] = "/tmp/tabulo-copy-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;
    // Upper-case names: python3-dbf looks for the memo file as T.DBT.
    const std::string path = dir + "/T.DBF";
    if (!makeTable(path, n)) return 1;

    dbf table(path.c_str());
    if (!table.open()) return 1;
    const double cp =
        timed([&] { return std::system(("cp " + path + " " + dir + "/cp.dbf").c_str()) == 0; });
    const double text = timed([&] { return table.exportText((dir + "/t.txt").c_str()); });
    const double html =
        timed([&] { return table.exportHtml((dir + "/t.html").c_str(), "\xC1rv\xEDzt\xFBr\xF5"); });
    const double pack = timed([&] { return packCopyOf(path); });
    table.close();
    const double py = python(dir, path);

    std::printf(
        "%d records (NAME C25, QTY N10.2, CNT N5, BORN D, OK L, NOTES M: 100-1000 byte "
        "texts)\n",
        n);
    std::printf("table file %ju bytes, memo file %ju bytes\n",
                static_cast<std::uintmax_t>(std::filesystem::file_size(path)),
                static_cast<std::uintmax_t>(std::filesystem::file_size(dir + "/T.DBT")));
    std::printf("%-36s %10s %12s %14s\n", "", "seconds", "us/record", "python3-dbf /");
    auto row = [&](const char* what, double s) {
        std::printf("%-36s %10.3f %12.2f", what, s, s * 1e6 / n);
        if (py > 0) std::printf(" %13.1fx", py / s);
        std::printf("\n");
    };
    row("cp of the table file", cp);
    row("exportText", text);
    row("exportHtml", html);
    row("packCopy (memo texts included)", pack);
    if (py >= 0)
        row("python3-dbf export to CSV", py);
    else
        std::printf("python3-dbf export to CSV: not available\n");
    std::filesystem::remove_all(dir);
    return 0;
}
