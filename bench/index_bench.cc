// Index files on a 50,000-record table: the build (key of two fields, 30
// bytes, a block table of 1024 entries), 100,000 random lookups by key with
// seekKey, and one walk of the whole table in key order; beside them the
// tool's in-place sort of the same table by the same key, and python3-dbf
// building its own (in-memory) index over the same records.
//
// The table: NAME C 20, CITY C 10, AMOUNT N 10.2, NOTE C 20 (61-byte
// records), random capitalised words in code page 852.
//
//   index_bench [--records=N] [--lookups=N] [--runs=N]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "table/dbf.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long records = 50000;
long lookups = 100000;
int runs = 5;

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

std::unique_ptr<IndexFile> describe(const fs::path& path) {
    auto ix = std::make_unique<IndexFile>();
    ix->header.setIndexPath(path.c_str());
    ix->header.setKeyExpression("NAME+CITY");
    ix->header.keySize = 30;
    ix->header.blockSlots = 1024;
    return ix;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--records=", 10) == 0) records = std::atol(argv[i] + 10);
        if (std::strncmp(argv[i], "--lookups=", 10) == 0) lookups = std::atol(argv[i] + 10);
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::atoi(argv[i] + 7);
    }
    const fs::path dir = fs::temp_directory_path() / ("tabulo-index-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path table = dir / "t.dbf", index = dir / "t.idx", copy = dir / "c.dbf";
    makeTable(table);

    dbf t(table.c_str());
    if (!t.open()) return 1;
    std::vector<double> builds;
    for (int r = 0; r < runs; ++r) {
        fs::remove(index);
        auto ix = describe(index);
        const auto start = Clock::now();
        if (!t.buildIndex(*ix)) {
            std::fprintf(stderr, "build failed\n");
            return 1;
        }
        builds.push_back(secondsSince(start));
    }
    if (!t.attachIndex(describe(index))) return 1;
    const IndexFile& ix = *t.currentIndexFile();

    // The lookup keys: those of random records, at full length.
    std::vector<std::string> keys;
    {
        std::mt19937_64 rng(7);
        t.setCurrentIndex(nullptr);
        for (long i = 0; i < lookups; ++i) {
            t.goTo(static_cast<std::int32_t>(1 + rng() % static_cast<unsigned long>(records)));
            std::string k = t.fieldGet(0);
            keys.push_back(k + t.fieldGet(1));
        }
        t.setCurrentIndex(const_cast<IndexFile*>(&ix));
    }
    const std::uint64_t readsBefore = t.indexBlockReads();
    long found = 0;
    auto start = Clock::now();
    for (const std::string& k : keys) found += t.seekKey(k.c_str()) > 0;
    const double seekTime = secondsSince(start);
    const double readsPerLookup =
        static_cast<double>(t.indexBlockReads() - readsBefore) / static_cast<double>(lookups);

    start = Clock::now();
    long walked = 0;
    for (t.goTop(); !t.eof(); t.skip(1)) ++walked;
    const double walkTime = secondsSince(start);
    t.setCurrentIndex(nullptr);
    start = Clock::now();
    long natural = 0;
    for (t.goTop(); !t.eof(); t.skip(1)) ++natural;
    const double naturalTime = secondsSince(start);
    t.close();

    std::vector<double> sorts;
    for (int r = 0; r < runs; ++r) {
        fs::copy_file(table, copy, fs::copy_options::overwrite_existing);
        sorts.push_back(timeProgram({BENCH_TABULO, copy.string(), "NAME+CITY"}));
    }
    const std::string script =
        "import dbf,time,sys\n"
        "t=dbf.Table(sys.argv[1], codepage='cp852'); t.open()\n"
        "s=time.perf_counter(); i=t.create_index(lambda r: (r.name, r.city)); "
        "print(time.perf_counter()-s)\n";
    std::string python = "-1";
    if (FILE* p = popen(("/usr/bin/python3 -c \"" + script + "\" " + table.string() + " 2>/dev/null").c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, p) && line[0] != '\0') python = line;
        pclose(p);
        python.erase(python.find_last_not_of("\n") + 1);
    }

    std::printf("records %ld, key NAME+CITY (30 bytes), block table 1024 entries\n", records);
    std::printf("index build             %8.1f ms (median of %d), %d blocks, %zu bytes\n",
                median(builds) * 1e3, runs, ix.header.blocksUsed,
                static_cast<std::size_t>(fs::file_size(index)));
    std::printf("lookups                 %ld, %ld found, %.2f us each\n", lookups, found,
                seekTime / static_cast<double>(lookups) * 1e6);
    std::printf("reads per lookup        1 header and block-table read (%d bytes), %.3f block reads of 4096 bytes\n",
                614 + 136 * 1024, readsPerLookup);
    std::printf("walk in key order       %8.1f ms for %ld records\n", walkTime * 1e3, walked);
    std::printf("walk in record order    %8.1f ms for %ld records\n", naturalTime * 1e3, natural);
    std::printf("tool sort, in place     %8.1f ms (median of %d)\n", median(sorts) * 1e3, runs);
    std::printf("python3-dbf index build %8.1f ms (in-memory index)\n",
                std::atof(python.c_str()) * 1e3);
    fs::remove_all(dir);
    return found == lookups && walked == records ? 0 : 1;
}
