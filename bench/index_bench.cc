// Index files on a table of 50,000 records (or --records=N): the build (key
// of two fields, 30 bytes), random lookups by key with seekKey, a walk of
// the whole table in key order, and appends and write-backs with two
// indexes attached and without an index;
// beside them a std::map (a multimap) of the same keys, the tool's in-place
// sort of the same table by the same key, and python3-dbf building its own
// (in-memory) index over the same records (up to 100,000 records, or with
// --python). Each phase prints its time and the calls it made through the
// library's seam to the system (reads, writes, locks, syncs, opens), per
// operation: every system call of the library goes through the seam, and a
// seam read makes at most three (a size and a lock query besides the read).
//
// The table: NAME C 20, CITY C 10, AMOUNT N 10.2, NOTE C 20 (61-byte
// records), random capitalised words in code page 852.
//
//   index_bench [--records=N] [--lookups=N] [--appends=N] [--runs=N] [--python]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "io/platform.h"
#include "table/dbf.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long records = 50000;
long lookups = 100000;
long appends = 2000;
int runs = 3;
bool python = false;

const std::string smallLetters = "a\xA0" "bcde\x82" "fghi\xA1" "jklmno\xA2\x94\x8Bpqrstu\xA3\x81\xFBvwxyz";
const std::string capitalLetters = "A\xB5" "BCDE\x90" "FGHI\xD6" "JKLMNO\xE0\x99\x8APQRSTU\xE9\x9A\xEBVWXYZ";

std::string word(std::mt19937_64& rng, int from, int to, std::size_t width) {
    const int n = from + static_cast<int>(rng() % static_cast<unsigned>(to - from + 1));
    std::string w(1, capitalLetters[rng() % capitalLetters.size()]);
    for (int i = 1; i < n; ++i) w += smallLetters[rng() % smallLetters.size()];
    w.resize(width, ' ');
    return w;
}

void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

void makeTable(const fs::path& path) {
    struct F {
        const char* name;
        char type;
        int length, decimals;
    } fields[] = {{"NAME", 'C', 20, 0}, {"CITY", 'C', 10, 0}, {"AMOUNT", 'N', 10, 2},
                  {"NOTE", 'C', 20, 0}};
    const int nFields = 4, recLength = 61, headLength = 32 + 32 * nFields + 2;
    std::string s(32, '\0');
    s[0] = 0x03;
    s[1] = 26;
    s[2] = 12;
    s[3] = 12;
    put32(s, 4, static_cast<std::uint32_t>(records));
    s[8] = static_cast<char>(headLength & 0xFF);
    s[9] = static_cast<char>(headLength >> 8);
    s[10] = static_cast<char>(recLength);
    int offset = 1;
    for (const F& f : fields) {
        std::string d(32, '\0');
        std::memcpy(d.data(), f.name, std::strlen(f.name));
        d[11] = f.type;
        put32(d, 12, static_cast<std::uint32_t>(offset));
        d[16] = static_cast<char>(f.length);
        d[17] = static_cast<char>(f.decimals);
        s += d;
        offset += f.length;
    }
    s += "\x0D";
    s += '\0';
    std::mt19937_64 rng(42);
    for (long i = 0; i < records; ++i) {
        char amount[16];
        std::snprintf(amount, sizeof amount, "%10.2f", static_cast<double>(rng() % 1000000) / 100);
        s += ' ' + word(rng, 4, 14, 20) + word(rng, 3, 9, 10) + amount + word(rng, 5, 15, 20);
    }
    s += '\x1A';
    std::ofstream(path, std::ios::binary).write(s.data(), static_cast<std::streamsize>(s.size()));
}

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a program and gives its wall time, or -1 when it fails.
double timeProgram(const std::vector<std::string>& argv) {
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double t = secondsSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

std::unique_ptr<IndexFile> describe(const fs::path& path, const char* expression, int keySize) {
    auto ix = std::make_unique<IndexFile>();
    ix->header.setIndexPath(path.c_str());
    ix->header.setKeyExpression(expression);
    ix->header.keySize = keySize;
    ix->header.blockSlots = 1024;
    return ix;
}

// The calls through the seam while `work` runs.
namespace platform = tabulo::platform;
const platform::Op counted[] = {platform::Op::read, platform::Op::write, platform::Op::lock,
                                platform::Op::sync, platform::Op::open, platform::Op::truncate};
template <typename F>
long seamCalls(F&& work) {
    for (platform::Op op : counted) platform::failOperation(op, 1 << 30);
    work();
    long calls = 0;
    for (platform::Op op : counted) calls += platform::faultCalls(op);
    platform::resetFaults();
    return calls;
}

void row(const char* what, double seconds, long n, long calls, const char* unit) {
    std::printf("%-34s %10.3f s  %9.2f us/%s  %8.3f seam calls/%s\n", what, seconds,
                seconds / static_cast<double>(n) * 1e6, unit, static_cast<double>(calls) / static_cast<double>(n),
                unit);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--records=", 10) == 0) records = std::atol(argv[i] + 10);
        if (std::strncmp(argv[i], "--lookups=", 10) == 0) lookups = std::atol(argv[i] + 10);
        if (std::strncmp(argv[i], "--appends=", 10) == 0) appends = std::atol(argv[i] + 10);
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::atoi(argv[i] + 7);
        if (std::strcmp(argv[i], "--python") == 0) python = true;
    }
    python = python || records <= 100000;
    const fs::path dir = fs::temp_directory_path() / ("tabulo-index-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path table = dir / "t.dbf", index = dir / "t.idx", notes = dir / "n.idx", copy = dir / "c.dbf";
    makeTable(table);
    std::printf("records %ld, key NAME+CITY (30 bytes); appends with a second index on NOTE (20 bytes)\n", records);

    dbf t(table.c_str());
    if (!t.open()) return 1;
    std::vector<double> builds;
    long buildCalls = 0;
    for (int r = 0; r < runs; ++r) {
        fs::remove(index);
        auto ix = describe(index, "NAME+CITY", 30);
        const auto start = Clock::now();
        buildCalls = seamCalls([&] {
            if (!t.buildIndex(*ix)) {
                std::fprintf(stderr, "build failed: %s\n", t.failure().message.c_str());
                std::exit(1);
            }
        });
        builds.push_back(secondsSince(start));
    }
    if (!t.attachIndex(describe(index, "", 0))) return 1;
    const IndexFile& ix = *t.currentIndexFile();
    std::printf("index build (median of %d)          %10.3f s  %d blocks, block table %d, %ld bytes, %ld seam calls\n",
                runs, median(builds), ix.header.blocksUsed, ix.header.blockSlots,
                static_cast<long>(fs::file_size(index)), buildCalls);

    // The lookup keys: those of random records, at full length.
    std::vector<std::string> keys;
    {
        std::mt19937_64 rng(7);
        t.setCurrentIndex(nullptr);
        if (!t.lockFile()) return 1;
        for (long i = 0; i < lookups; ++i) {
            t.goTo(static_cast<std::int32_t>(1 + rng() % static_cast<unsigned long>(records)));
            std::string k = t.fieldGet(0);
            keys.push_back(k + t.fieldGet(1));
        }
        t.unlockFile();
        t.setCurrentIndex(const_cast<IndexFile*>(&ix));
    }
    long found = 0;
    // The first lookups read the blocks they meet; the figures are of those
    // that follow, with every block read once.
    for (const std::string& k : keys) found += t.seekKey(k.c_str()) > 0;
    found = 0;
    auto start = Clock::now();
    long calls = seamCalls([&] {
        for (const std::string& k : keys) found += t.seekKey(k.c_str()) > 0;
    });
    row("lookups", secondsSince(start), lookups, calls, "lookup");
    if (!t.lockFile()) return 1;
    start = Clock::now();
    calls = seamCalls([&] {
        for (const std::string& k : keys) found += t.seekKey(k.c_str()) > 0;
    });
    row("lookups, whole-file lock held", secondsSince(start), lookups, calls, "lookup");
    t.unlockFile();

    long walked = 0;
    start = Clock::now();
    calls = seamCalls([&] {
        for (t.goTop(); !t.eof(); t.skip(1)) ++walked;
    });
    row("walk in key order", secondsSince(start), walked, calls, "record");
    long lockedWalk = 0;
    if (!t.lockFile()) return 1;
    start = Clock::now();
    calls = seamCalls([&] {
        for (t.goTop(); !t.eof(); t.skip(1)) ++lockedWalk;
    });
    row("walk in key order, lock held", secondsSince(start), lockedWalk, calls, "record");
    t.unlockFile();
    t.setCurrentIndex(nullptr);
    long natural = 0;
    start = Clock::now();
    calls = seamCalls([&] {
        for (t.goTop(); !t.eof(); t.skip(1)) ++natural;
    });
    row("walk in record order", secondsSince(start), natural, calls, "record");

    // Appends without an index (on a copy of the table), then with the two
    // indexes attached, each append under the whole-file lock of its own.
    auto appendSome = [&](dbf& into, std::mt19937_64& rng) {
        for (long i = 0; i < appends; ++i) {
            const std::string name = word(rng, 4, 14, 20), city = word(rng, 3, 9, 10), note = word(rng, 5, 15, 20);
            if (!into.lockFile() || !into.appendValues(name.c_str(), city.c_str(), "1.00", note.c_str()) ||
                !into.writeRecord()) {
                std::fprintf(stderr, "append failed: %s\n", into.failure().message.c_str());
                std::exit(1);
            }
            into.unlockFile();
        }
    };
    // Write-backs of a random appended record with a new NAME and NOTE (both
    // keys change; the records the lookups look for stay), each under the
    // whole-file lock of its own.
    auto writeBackSome = [&](dbf& into, std::mt19937_64& rng) {
        for (long i = 0; i < appends; ++i) {
            std::string name = word(rng, 4, 14, 20), note = word(rng, 5, 15, 20);
            const auto n = static_cast<std::int32_t>(records + 1 + static_cast<long>(rng() % static_cast<unsigned long>(appends)));
            if (!into.lockFile() || !into.goTo(n) || !into.fieldPut(0, name.data()) ||
                !into.fieldPut(3, note.data()) || !into.writeRecord()) {
                std::fprintf(stderr, "write-back failed: %s\n", into.failure().message.c_str());
                std::exit(1);
            }
            into.unlockFile();
        }
    };
    {
        fs::copy_file(table, copy, fs::copy_options::overwrite_existing);
        dbf plain(copy.c_str());
        if (!plain.open()) return 1;
        std::mt19937_64 rng(99);
        start = Clock::now();
        calls = seamCalls([&] { appendSome(plain, rng); });
        row("appends, no index", secondsSince(start), appends, calls, "append");
        start = Clock::now();
        calls = seamCalls([&] { writeBackSome(plain, rng); });
        row("write-backs, no index", secondsSince(start), appends, calls, "write");
        plain.close();
        fs::remove(copy);
    }
    {
        auto second = describe(notes, "NOTE", 20);
        if (!t.buildIndex(*second) || !t.attachIndex(describe(notes, "", 0))) return 1;
        std::mt19937_64 rng(99);
        start = Clock::now();
        calls = seamCalls([&] { appendSome(t, rng); });
        row("appends, two indexes attached", secondsSince(start), appends, calls, "append");
        start = Clock::now();
        calls = seamCalls([&] { writeBackSome(t, rng); });
        row("write-backs, two indexes attached", secondsSince(start), appends, calls, "write");
    }
    t.close();

    // A std::multimap of the same keys to record numbers.
    {
        std::vector<std::string> all;
        dbf plain(table.c_str());
        if (!plain.open() || !plain.lockFile()) return 1;
        for (plain.goTop(); !plain.eof() && static_cast<long>(all.size()) < records; plain.skip(1)) {
            std::string k = plain.fieldGet(0);
            all.push_back(k + plain.fieldGet(1));
        }
        plain.close();
        std::multimap<std::string, std::int32_t> map;
        start = Clock::now();
        for (std::size_t i = 0; i < all.size(); ++i) map.emplace(all[i], static_cast<std::int32_t>(i + 1));
        const double mapBuild = secondsSince(start);
        long mapFound = 0;
        start = Clock::now();
        for (const std::string& k : keys) mapFound += map.find(k) != map.end();
        const double mapLookups = secondsSince(start);
        start = Clock::now();
        long sum = 0;
        for (const auto& [k, n] : map) sum += n;
        const double mapWalk = secondsSince(start);
        std::printf("std::multimap build                %10.3f s\n", mapBuild);
        std::printf("std::multimap lookups              %10.3f s  %9.2f us/lookup (%ld found)\n", mapLookups,
                    mapLookups / static_cast<double>(lookups) * 1e6, mapFound);
        std::printf("std::multimap walk                 %10.3f s  %9.3f us/record (%ld)\n", mapWalk,
                    mapWalk / static_cast<double>(map.size()) * 1e6, sum > 0 ? static_cast<long>(map.size()) : 0L);
    }

    if (runs > 0 && records <= 1000000) {
        std::vector<double> sorts;
        fs::copy_file(table, copy, fs::copy_options::overwrite_existing);
        sorts.push_back(timeProgram({BENCH_TABULO, copy.string(), "NAME+CITY"}));
        std::printf("tool sort, in place                %10.3f s\n", median(sorts));
    }
    if (python) {
        // Its build, lookups of 10,000 random records' keys (the place in
        // the index, no record read) and a walk of the records in key order.
        const std::string script =
            "import dbf,time,sys,random\n"
            "t=dbf.Table(sys.argv[1], codepage='cp852'); t.open()\n"
            "key=lambda r: (r.name, r.city)\n"
            "s=time.perf_counter(); i=t.create_index(key); b=time.perf_counter()-s\n"
            "random.seed(7); n=len(t); ks=[key(t[random.randrange(n)]) for _ in range(10000)]\n"
            "s=time.perf_counter()\n"
            "for k in ks: i.index_search(k)\n"
            "l=(time.perf_counter()-s)/len(ks)*1e6\n"
            "s=time.perf_counter(); w=0\n"
            "for r in i: w+=1\n"
            "print(b, l, (time.perf_counter()-s)/max(w,1)*1e6)\n";
        double build = -1, lookup = -1, step = -1;
        std::fflush(stdout);
        if (FILE* p = popen(("/usr/bin/python3 -c \"" + script + "\" " + table.string() + " 2>/dev/null").c_str(), "r")) {
            char line[128] = {};
            if (std::fgets(line, sizeof line, p) && std::sscanf(line, "%lf %lf %lf", &build, &lookup, &step) != 3)
                build = lookup = step = -1;
            pclose(p);
        }
        std::printf("python3-dbf index build            %10.3f s  (in memory)\n", build);
        std::printf("python3-dbf lookups                %10.3f us/lookup\n", lookup);
        std::printf("python3-dbf walk in key order      %10.3f us/record\n", step);
    }
    fs::remove_all(dir);
    return found == 2 * lookups && walked == records && lockedWalk == records ? 0 : 1;
}
