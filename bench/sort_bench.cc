// The in-place sort of tables from 100,000 to 16,000,000 records, measured
// against what any in-place sort must at least do (read the file and write it
// back: the floor), against what a crash-safe one must do (the durable floor:
// read, write a copy beside the file and make it and its folder durable,
// write back and make it durable, remove the copy), and against GNU sort over
// the same bytes as fixed-width lines. At 4,000,000 records both weighted
// orders also run with a 64 MiB memory budget, by runs.
//
// The table: NAME C 20, CITY C 15, AMOUNT N 12.2, BORN D 8, FLAG L 1,
// NOTE C 10 (67-byte records); names and cities are random words of the
// Hungarian alphabet, accented letters included, in code page 852. Every run
// sorts a fresh copy by NAME+CITY (the copy is not timed) in a child process;
// its peak memory is the child's maximum resident set size (getrusage).
//
// The runs go in rounds: each round runs every contender once, back to back,
// in an order that turns by one each round, so that the floors and the sorts
// meet the same load. The ratio to a floor is the median of the rounds'
// ratios.
//
//   sort_bench [--sizes=N,N,...] [--rounds=R] [--only=name,name,...]
//   sort_bench --records=N --make=<path>   writes the table and ends
//
// Contenders (--only): floor, durable, fold, alphabet, bytes, gnu, runs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

long recordCount = 1000000;
fs::path workDir;
fs::path master, work, linesMaster, linesWork, linesOut;

constexpr int RECORD_LENGTH = 67;
constexpr int HEAD_LENGTH = 32 + 32 * 6 + 2;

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
    std::string head(32, '\0');
    head[0] = 0x03;
    head[1] = 26;
    head[2] = 12;
    head[3] = 11;
    put32(head, 4, static_cast<std::uint32_t>(recordCount));
    head[8] = static_cast<char>(HEAD_LENGTH & 0xFF);
    head[9] = static_cast<char>(HEAD_LENGTH >> 8);
    head[10] = RECORD_LENGTH;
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
    body.reserve(static_cast<std::size_t>(recordCount) * RECORD_LENGTH);
    lines.reserve(static_cast<std::size_t>(recordCount) * RECORD_LENGTH);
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

// One thing that runs in every round.
struct Contender {
    std::string name;   // for --only
    std::string label;  // in the tables
    bool lines;         // works on the text lines, not the table
    std::vector<std::string> command;
};

std::vector<Contender> contendersFor(long n, const std::set<std::string>& only) {
    const std::string table = work.string();
    const auto tool = [&](const char* order, const char* memory) {
        return std::vector<std::string>{"env", std::string("TABULO_SORT_MEMORY=") + memory,
                                        BENCH_TABULO, order, table, "NAME+CITY"};
    };
    std::vector<Contender> all = {
        {"floor", "I/O floor", false, {BENCH_IO_FLOOR, table}},
        {"durable", "durable floor", false, {BENCH_IO_FLOOR, "--durable", table}},
        {"fold", "fold", false, tool("hungarian", "")},
        {"alphabet", "alphabet", false, tool("alphabet", "")},
        {"bytes", "bytes", false, tool("plain", "")},
        {"gnu",
         "GNU sort",
         true,
         {"env", "LC_ALL=C", "sort", "-s", "-t", "|", "-k1.1,1.35", "-T", workDir.string(),
          linesWork.string(), "-o", linesOut.string()}},
    };
    if (n == 4000000) {
        all.push_back({"runs", "fold 64M", false, tool("hungarian", "64M")});
        all.push_back({"runs", "alphabet 64M", false, tool("alphabet", "64M")});
    }
    std::vector<Contender> chosen;
    for (Contender& c : all)
        if (only.empty() || only.count(c.name)) chosen.push_back(std::move(c));
    return chosen;
}

struct Measured {
    std::vector<double> times, cpu;
    long peakKiB = 0;
};
// By table size, then by label.
std::map<long, std::map<std::string, Measured>> measured;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The median over the rounds of a's time over b's time in the same round.
double ratio(const Measured& a, const Measured& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.times.size() && i < b.times.size(); ++i)
        r.push_back(a.times[i] / b.times[i]);
    return median(r);
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void runRounds(long n, int rounds, const std::set<std::string>& only) {
    for (const fs::path& f : {master, work, linesMaster, linesWork, linesOut}) fs::remove(f);
    recordCount = n;
    makeTable();
    const std::vector<Contender> contenders = contendersFor(n, only);
    std::printf("%ld records, %d rounds, load average before: %s\n", n, rounds,
                loadAverage().c_str());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const Contender& c = contenders[(k + static_cast<std::size_t>(r)) % contenders.size()];
            if (c.lines)
                fresh(linesMaster, linesWork);
            else
                fresh(master, work);
            const ChildResult got = runChild(c.command);
            if (got.status != 0) {
                std::fprintf(stderr, "%s: exit status %d\n", c.label.c_str(), got.status);
                std::exit(1);
            }
            Measured& m = measured[n][c.label];
            m.times.push_back(got.seconds);
            m.cpu.push_back(got.cpuSeconds);
            m.peakKiB = std::max(m.peakKiB, got.maxRssKiB);
            std::printf("  round %d %-14s %8.0f ms [%5.0f] peak %6.1f MiB\n", r + 1,
                        c.label.c_str(), got.seconds * 1000, got.cpuSeconds * 1000,
                        static_cast<double>(got.maxRssKiB) / 1024.0);
            std::fflush(stdout);
        }
    }
    std::printf("load average after: %s\n", loadAverage().c_str());
}

void summary(const std::vector<long>& sizes) {
    std::printf("\nMedians; wall-clock time, CPU time (user + system) in brackets; x durable and "
                "x floor are medians of the rounds' ratios.\n");
    std::printf("%10s %-13s %18s %10s %8s %9s %10s %7s\n", "records", "order", "time",
                "x durable", "x floor", "peak MiB", "budget MiB", "x GNU");
    for (const long n : sizes) {
        auto& m = measured[n];
        const double fileMiB =
            (HEAD_LENGTH + static_cast<double>(n) * RECORD_LENGTH + 1) / (1 << 20);
        const double budget = fileMiB + 32.0 * static_cast<double>(n) / (1 << 20) + 16.0;
        for (const char* label : {"I/O floor", "durable floor", "GNU sort", "fold", "alphabet",
                                  "bytes", "fold 64M", "alphabet 64M"}) {
            if (m.count(label) == 0) continue;
            const Measured& x = m[label];
            char time[32], durable[16] = "-", floor[16] = "-", gnu[16] = "-", peak[32];
            std::snprintf(time, sizeof time, "%.0f ms [%.0f]", median(x.times) * 1000,
                          median(x.cpu) * 1000);
            const bool sort = std::strcmp(label, "fold") == 0 ||
                              std::strcmp(label, "alphabet") == 0 ||
                              std::strcmp(label, "bytes") == 0 ||
                              std::strstr(label, "64M") != nullptr;
            if (sort && m.count("durable floor"))
                std::snprintf(durable, sizeof durable, "%.2f", ratio(x, m["durable floor"]));
            if (sort && m.count("I/O floor"))
                std::snprintf(floor, sizeof floor, "%.2f", ratio(x, m["I/O floor"]));
            if (sort && m.count("GNU sort"))
                std::snprintf(gnu, sizeof gnu, "%.2f", ratio(x, m["GNU sort"]));
            std::snprintf(peak, sizeof peak, "%.1f", static_cast<double>(x.peakKiB) / 1024.0);
            std::printf("%10ld %-13s %18s %10s %8s %9s %10.1f %7s\n", n, label, time, durable,
                        floor, peak, budget, gnu);
        }
    }
    std::printf("\nThe copy and its syncs: the durable floor less the floor:\n");
    for (const long n : sizes) {
        auto& m = measured[n];
        if (m.count("durable floor") == 0 || m.count("I/O floor") == 0) continue;
        std::printf("%10ld records: %.0f ms\n", n,
                    (median(m["durable floor"].times) - median(m["I/O floor"].times)) * 1000);
    }
    std::printf(
        "targets: every order <= 1.20 x the durable floor; peak <= budget (file + 32 B/record + "
        "16 MiB) in memory, and 64 MiB by runs\n");
}

std::vector<long> numbers(const char* text) {
    std::vector<long> out;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        out.push_back(std::strtol(p, &end, 10));
        if (end == p) break;
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string makeOnly;
    std::vector<long> sizes = {100000, 1000000, 4000000, 16000000};
    std::set<std::string> only;
    int rounds = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--records=", 10) == 0) {
            recordCount = std::atol(argv[i] + 10);
            sizes = {recordCount};
        } else if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
            sizes = numbers(argv[i] + 8);
        } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::atoi(argv[i] + 9);
        } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
            std::stringstream list(argv[i] + 7);
            for (std::string name; std::getline(list, name, ',');) only.insert(name);
        } else if (std::strncmp(argv[i], "--make=", 7) == 0) {
            makeOnly = argv[i] + 7;
        } else {
            std::fprintf(stderr,
                         "usage: sort_bench [--sizes=N,N,...] [--rounds=R] [--only=name,...]\n"
                         "       sort_bench --records=N --make=<path>\n");
            return 2;
        }
    }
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
        // Seven rounds, three from 4,000,000 records on.
        runRounds(n, rounds > 0 ? rounds : n >= 4000000 ? 3 : 7, only);
    }
    summary(sizes);
    fs::remove_all(workDir);
    return 0;
}
