// The in-place sort of tables from 100,000 to 16,000,000 records, measured
// against what any in-place sort must at least do (read the file and write it
// back: the floor), against what a crash-safe one must do (the durable floor:
// the floor with a copy written beside the file and both made durable), and
// against GNU sort over the same bytes as fixed-width lines. At 4,000,000
// records the sort also runs with a 64 MiB memory budget, by runs.
//
// The table: NAME C 20, CITY C 15, AMOUNT N 12.2, BORN D 8, FLAG L 1,
// NOTE C 10 (67-byte records); names and cities are random words of the
// Hungarian alphabet, accented letters included, in code page 852.
// Every run sorts a fresh copy by NAME+CITY; the copy is not timed. The tool's
// peak memory is its maximum resident set size.
//
//   sort_bench [--sizes=N,N,...] [--repetitions=R] [google benchmark flags]
//   sort_bench --records=N --make=<path>   writes the table and ends
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

long recordCount = 1000000;
fs::path workDir;
fs::path master, work, linesMaster, linesWork, linesOut;

// The Hungarian alphabet in code page 852: small letters, then capitals at
// the same places.
const std::string smallLetters =
    "a\xA0"
    "bcde\x82"
    "fghi\xA1"
    "jklmno\xA2\x94\x8Bpqrstu\xA3\x81\xFBvwxyz";
const std::string capitalLetters =
    "A\xB5"
    "BCDE\x90"
    "FGHI\xD6"
    "JKLMNO\xE0\x99\x8APQRSTU\xE9\x9A\xEBVWXYZ";

// A capitalised random word of `from` to `to` letters.
std::string word(std::mt19937_64& rng, int from, int to) {
    const int n = from + static_cast<int>(rng() % static_cast<unsigned>(to - from + 1));
    std::string w(1, capitalLetters[rng() % capitalLetters.size()]);
    for (int i = 1; i < n; ++i) w += smallLetters[rng() % smallLetters.size()];
    return w;
}

std::string pad(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

void makeTable() {
    struct F {
        const char* name;
        char type;
        int length, decimals;
    } fields[] = {{"NAME", 'C', 20, 0}, {"CITY", 'C', 15, 0}, {"AMOUNT", 'N', 12, 2},
                  {"BORN", 'D', 8, 0},  {"FLAG", 'L', 1, 0},  {"NOTE", 'C', 10, 0}};
    const int nFields = 6, recLength = 67, headLength = 32 + 32 * nFields + 2;
    std::string head(32, '\0');
    head[0] = 0x03;
    head[1] = 26;
    head[2] = 12;
    head[3] = 11;
    put32(head, 4, static_cast<std::uint32_t>(recordCount));
    head[8] = static_cast<char>(headLength & 0xFF);
    head[9] = static_cast<char>(headLength >> 8);
    head[10] = recLength;
    int offset = 1;
    for (const F& f : fields) {
        std::string d(32, '\0');
        std::memcpy(d.data(), f.name, std::strlen(f.name));
        d[11] = f.type;
        put32(d, 12, static_cast<std::uint32_t>(offset));
        d[16] = static_cast<char>(f.length);
        d[17] = static_cast<char>(f.decimals);
        head += d;
        offset += f.length;
    }
    head += "\r";
    head += '\0';

    std::mt19937_64 rng(20261211);
    std::string body;
    std::string lines;
    body.reserve(static_cast<std::size_t>(recordCount) * recLength);
    lines.reserve(static_cast<std::size_t>(recordCount) * recLength);
    char buf[64];
    for (long i = 0; i < recordCount; ++i) {
        std::string rec =
            pad(word(rng, 4, 10) + " " + word(rng, 3, 8), 20) + pad(word(rng, 4, 14), 15);
        std::snprintf(buf, sizeof buf, "%12.2f", static_cast<double>(rng() % 10000000) / 100.0);
        rec += buf;
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", 1930 + static_cast<int>(rng() % 80),
                      1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
        rec += buf;
        rec += (rng() & 1) ? 'T' : 'F';
        std::string note(10, ' ');
        for (int k = 0; k < 7; ++k)
            note[static_cast<std::size_t>(k)] = static_cast<char>('a' + rng() % 26);
        rec += note;
        body += ' ';
        body += rec;
        lines += rec;
        lines += '\n';
    }
    std::ofstream(master, std::ios::binary) << head << body << '\x1A';
    std::ofstream(linesMaster, std::ios::binary) << lines;
}

struct ChildResult {
    double seconds;
    double cpuSeconds;
    long maxRssKiB;
    int status;
};

ChildResult runChild(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {std::chrono::duration<double>(end - start).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

void fresh(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

struct Measured {
    std::vector<double> times, cpu;
    long peakKiB = 0;
};
// By table size, then by what ran.
std::map<long, std::map<std::string, Measured>> measured;

void record(benchmark::State& state, const std::string& name, const ChildResult& r) {
    if (r.status != 0) state.SkipWithError(("exit status " + std::to_string(r.status)).c_str());
    state.SetIterationTime(r.seconds);
    Measured& m = measured[recordCount][name];
    m.times.push_back(r.seconds);
    m.cpu.push_back(r.cpuSeconds);
    m.peakKiB = std::max(m.peakKiB, r.maxRssKiB);
    state.counters["peak_MiB"] = static_cast<double>(r.maxRssKiB) / 1024.0;
    state.counters["cpu_s"] = r.cpuSeconds;
}

// The benchmarks of one table size run one after another: the table is made
// when the first of them starts.
long tableMade = 0;
void ensureTable(long n) {
    if (tableMade == n) return;
    for (const fs::path& f : {master, work, linesMaster, linesWork, linesOut}) fs::remove(f);
    recordCount = n;
    makeTable();
    tableMade = n;
}

// The tool in one order; `memory` is its budget, or empty for the default.
void BM_Tool(benchmark::State& state, long n, std::string mode, std::string memory) {
    ensureTable(n);
    for (auto _ : state) {
        state.PauseTiming();
        fresh(master, work);
        state.ResumeTiming();
        std::string name = "tabulo ";
        name += mode;
        if (!memory.empty()) {
            name += ' ';
            name += memory;
        }
        record(state, name,
               runChild({"env", "TABULO_SORT_MEMORY=" + memory, BENCH_TABULO, mode, work.string(),
                         "NAME+CITY"}));
    }
}

void BM_IoFloor(benchmark::State& state, long n, bool durable) {
    ensureTable(n);
    for (auto _ : state) {
        state.PauseTiming();
        fresh(master, work);
        state.ResumeTiming();
        record(state, durable ? "durable floor" : "I/O floor",
               durable ? runChild({BENCH_IO_FLOOR, "--durable", work.string()})
                       : runChild({BENCH_IO_FLOOR, work.string()}));
    }
}

void BM_GnuSort(benchmark::State& state, long n) {
    ensureTable(n);
    for (auto _ : state) {
        state.PauseTiming();
        fresh(linesMaster, linesWork);
        state.ResumeTiming();
        record(state, "GNU sort",
               runChild({"env", "LC_ALL=C", "sort", "-s", "-t", "|", "-k1.1,1.35", "-T",
                         workDir.string(), linesWork.string(), "-o", linesOut.string()}));
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void summary(const std::vector<long>& sizes) {
    std::printf("\nMedians; wall-clock time, CPU time (user + system) in brackets.\n");
    std::printf("%11s %9s %20s %8s %9s %8s %10s %10s\n", "records", "file MiB", "tabulo (fold)",
                "x floor", "x durable", "x GNU", "peak MiB", "limit MiB");
    for (const long n : sizes) {
        auto& m = measured[n];
        const double fileMiB = 67.0 * static_cast<double>(n) / (1 << 20);
        const double t = median(m["tabulo hungarian"].times);
        const double limit = fileMiB + 32.0 * static_cast<double>(n) / (1 << 20) + 16.0;
        std::printf("%11ld %9.1f %10.0f ms [%5.0f] %8.2f %9.2f %8.2f %10.1f %10.1f\n", n, fileMiB,
                    t * 1000, median(m["tabulo hungarian"].cpu) * 1000,
                    t / median(m["I/O floor"].times), t / median(m["durable floor"].times),
                    t / median(m["GNU sort"].times),
                    static_cast<double>(m["tabulo hungarian"].peakKiB) / 1024.0, limit);
    }
    std::printf("\n%11s %16s %16s %16s %16s %16s\n", "records", "I/O floor", "durable floor",
                "GNU sort", "tabulo bytes", "tabulo alphabet");
    for (const long n : sizes) {
        auto& m = measured[n];
        const auto cell = [&](const char* name) {
            char text[64];
            if (m.count(name) == 0 || m[name].times.empty())
                std::snprintf(text, sizeof text, "-");
            else
                std::snprintf(text, sizeof text, "%.0f ms [%.0f]", median(m[name].times) * 1000,
                              median(m[name].cpu) * 1000);
            return std::string(text);
        };
        std::printf("%11ld %16s %16s %16s %16s %16s\n", n, cell("I/O floor").c_str(),
                    cell("durable floor").c_str(), cell("GNU sort").c_str(),
                    cell("tabulo plain").c_str(), cell("tabulo alphabet").c_str());
    }
    for (const long n : sizes) {
        auto& m = measured[n];
        if (m.count("tabulo hungarian 64M") == 0) continue;
        const Measured& runs = m["tabulo hungarian 64M"];
        std::printf("\n%ld records with a 64 MiB budget (by runs): %.0f ms [%.0f], peak %.1f MiB; "
                    "in memory %.0f ms, peak %.1f MiB: %.2f x\n",
                    n, median(runs.times) * 1000, median(runs.cpu) * 1000,
                    static_cast<double>(runs.peakKiB) / 1024.0,
                    median(m["tabulo hungarian"].times) * 1000,
                    static_cast<double>(m["tabulo hungarian"].peakKiB) / 1024.0,
                    median(runs.times) / median(m["tabulo hungarian"].times));
    }
    std::printf(
        "\nThe journal and its syncs: the durable floor less the floor (the copy written and "
        "both files made durable):\n");
    for (const long n : sizes) {
        auto& m = measured[n];
        std::printf("%11ld records: %.0f ms\n", n,
                    (median(m["durable floor"].times) - median(m["I/O floor"].times)) * 1000);
    }
    std::printf(
        "targets: tabulo <= 2.50 x floor at every size; peak <= limit (file + 32 B/record + "
        "16 MiB); the alphabetical order <= 2.00 x the fold order\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    std::string makeOnly;
    std::vector<long> sizes = {100000, 1000000, 4000000, 16000000};
    int repetitions = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--records=", 10) == 0) {
            recordCount = std::atol(argv[i] + 10);
            sizes = {recordCount};
        } else if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
            sizes.clear();
            for (const char* p = argv[i] + 8; *p != '\0';) {
                char* end = nullptr;
                sizes.push_back(std::strtol(p, &end, 10));
                p = *end == ',' ? end + 1 : end;
            }
        } else if (std::strncmp(argv[i], "--repetitions=", 14) == 0) {
            repetitions = std::atoi(argv[i] + 14);
        } else if (std::strncmp(argv[i], "--make=", 7) == 0) {
            makeOnly = argv[i] + 7;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    workDir = fs::temp_directory_path() / ("tabulo-bench-" + std::to_string(getpid()));
    fs::create_directories(workDir);
    master = workDir / "master.dbf";
    work = workDir / "work.dbf";
    linesMaster = workDir / "master.txt";
    linesWork = workDir / "work.txt";
    linesOut = workDir / "sorted.txt";
    if (!makeOnly.empty()) {
        master = makeOnly;
        linesMaster = makeOnly + ".txt";
        makeTable();
        fs::remove(linesMaster);
        fs::remove_all(workDir);
        return 0;
    }
    for (const long n : sizes) {
        // Every run is one child process, timed by hand; medians of seven
        // (three from 4,000,000 records on).
        const int reps = repetitions > 0 ? repetitions : n >= 4000000 ? 3 : 7;
        auto configure = [reps](benchmark::internal::Benchmark* b) {
            b->UseManualTime()->Iterations(1)->Repetitions(reps)->ReportAggregatesOnly(true)->Unit(
                benchmark::kMillisecond);
        };
        std::string size = "/";
        size += std::to_string(n);
        for (const char* mode : {"hungarian", "plain", "alphabet"})
            configure(benchmark::RegisterBenchmark(("tabulo/" + std::string(mode) + size).c_str(),
                                                   BM_Tool, n, std::string(mode), std::string()));
        if (n == 4000000)
            configure(benchmark::RegisterBenchmark(("tabulo/hungarian/64MiB" + size).c_str(),
                                                   BM_Tool, n, std::string("hungarian"),
                                                   std::string("64M")));
        configure(benchmark::RegisterBenchmark(("io_floor" + size).c_str(), BM_IoFloor, n, false));
        configure(
            benchmark::RegisterBenchmark(("io_floor/durable" + size).c_str(), BM_IoFloor, n, true));
        configure(benchmark::RegisterBenchmark(("gnu_sort" + size).c_str(), BM_GnuSort, n));
    }
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary(sizes);
    fs::remove_all(workDir);
    return 0;
}
