/*
 * Helpers shared by the tests: scratch directories that remove themselves, a builder of raw .dbf
 * byte images, readers of tables and whole folders, a child process that holds a record lock,
 * timing of the tool's sort runs, and a driver that makes each platform call of an operation fail
 * in turn. In faultAtEveryCall, each run calls prepare, then the operation, then finish. It first
 * counts the calls of each kind with a fault that never fires. It then fails the nth call, once or
 * from then on, and compares the folder with the image of a success or of the state before.
 */
#include "tests/testutil.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "table/dbf.h"
#include "table/utf8.h"

namespace testutil {

// Runs the tool on path with the argument "K", its output and errors sent to /dev/null; a child
// whose exec fails exits with 127, and the caller gets the child's pid.
pid_t startSortTool(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(TABULO_BIN, TABULO_BIN, path.c_str(), "K", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Polls every 50 microseconds until the journal is exactly `size` bytes (true) or the child has
// exited (false), so a sort that ends before the journal is seen whole gives false.
bool awaitWholeJournal(pid_t pid, const std::string& journal, std::uintmax_t size) {
    for (;;) {
        std::error_code ec;
        if (std::filesystem::file_size(journal, ec) == size && !ec) return true;
        if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
        usleep(50);
    }
}

// Each attempt first writes the original bytes back, so every sort starts from the same table.
// Only attempts that saw the whole journal count, and at most 20*runs attempts are made (100 for
// runs 5). Each figure is the largest seen: whole runs from the start to the full journal, rewrite
// from then until the tool has exited.
SortRunTimes timeSortRuns(const std::string& path, const std::string& original,
                          const std::string& journal, std::uintmax_t size, int runs) {
    using Clock = std::chrono::steady_clock;
    const auto micros = [](Clock::time_point from) {
        return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
    };
    SortRunTimes times;
    int seen = 0;
    for (int attempt = 0; seen < runs && attempt < 20 * runs; ++attempt) {
        writeAll(path, original);
        const auto start = Clock::now();
        const pid_t pid = startSortTool(path);
        const bool whole = awaitWholeJournal(pid, journal, size);
        const auto sealed = Clock::now();
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << "the sort ended with status " << status;
            return times;
        }
        if (!whole) continue;
        ++seen;
        times.whole = std::max(times.whole, micros(start));
        times.rewrite = std::max(times.rewrite, micros(sealed));
    }
    if (seen < runs) ADD_FAILURE() << "the whole journal was seen in " << seen << " runs of " << 20 * runs;
    return times;
}

// Fills only the path, key expression, key size and slot count in the header of a new IndexFile.
std::unique_ptr<IndexFile> describeIndex(const std::string& path, const char* expression,
                                         int keySize, int slots) {
    auto ix = std::make_unique<IndexFile>();
    ix->header.setIndexPath(path.c_str());
    ix->header.setKeyExpression(expression);
    ix->header.keySize = keySize;
    ix->header.blockSlots = slots;
    return ix;
}

// The name joins the process id and a random number; create_directory returns false when the name
// exists, so 100 names are tried before giving up with an exception.
ScratchDir::ScratchDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("tabulo-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            dir = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create scratch directory");
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir, ec);
}

std::vector<std::string> filesIn(const ScratchDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // Sorted because directory order is unspecified and the tests compare these lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::string inCodePage(const std::string& text, format::CodePage page) {
    std::string out, refused;
    // A conversion that refuses characters is recorded as a test failure naming them, and the
    // output is still returned.
    EXPECT_TRUE(utf8text::fromUtf8(text, page, out, refused)) << refused;
    return out;
}

std::string oem(const std::string& text) {
    return inCodePage(text, format::CodePage::oem852);
}

std::string ansi(const std::string& text) {
    return inCodePage(text, format::CodePage::ansi1250);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Walks top to bottom, then bottom to top; the backward list is reversed so that both read in the
// same order and can be compared directly.
Walks walkBothWays(dbf& table) {
    Walks w;
    for (table.goTop(); !table.eof(); table.skip(1)) {
        w.forwards.push_back(table.record());
        w.recNos.push_back(table.recNo());
    }
    for (table.goBottom(); !table.bof(); table.skip(-1)) w.backwards.push_back(table.record());
    std::reverse(w.backwards.begin(), w.backwards.end());
    return w;
}

std::vector<std::string> recordsOf(const std::string& path) {
    dbf table(path.c_str());
    std::vector<std::string> records;
    if (table.open() != 1) return records;
    for (table.goTop(); !table.eof(); table.skip(1)) records.push_back(table.record());
    return records;
}

std::string pathOfLength(const ScratchDir& dir, std::size_t length, const std::string& tail) {
    std::string path = dir.path().string();
    // Folders of up to 200 characters until what is left fits one more
    // folder name (at least one character) and the tail.
    while (path.size() + 1 + tail.size() < length) {
        // Example: a 20-character scratch path, tail of 5, length 300: left is 274, so a folder of
        // 200 (path 221); then left is 73, a folder of 72 (path 294); 294+1+5 reaches 300 and the
        // loop stops. Above 201 it leaves at least 2 for one more folder of at least 1 character.
        const std::size_t left = length - path.size() - 1 - tail.size();
        const std::size_t folder = left > 201 ? std::min<std::size_t>(200, left - 3) : left - 1;
        path += "/" + std::string(folder, 'd');
        std::filesystem::create_directory(path);
    }
    return path + "/" + tail;
}

void writeAll(const std::string& path, const std::string& bytes) {
    // trunc replaces any earlier content, so a shorter image leaves no old bytes behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int TableImage::recordLength() const {
    // Starts at 1 for the deletion mark that precedes the field data.
    int n = 1;
    for (const auto& f : fields) n += f.length;
    return n;
}

int TableImage::headerLength() const {
    // 32 bytes of header, 32 per field descriptor, then the 0x0D terminator and, with
    // terminatorPair, a 0 byte. One field: 32+32+1 = 65.
    return 32 + 32 * static_cast<int>(fields.size()) + (terminatorPair ? 2 : 1);
}

// Little-endian, as the header's 16-bit lengths are stored.
static void put16(std::string& s, std::size_t at, int v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

std::string TableImage::bytes() const {
    std::string s(32, '\0');
    s[0] = static_cast<char>(version);
    const platform::CalendarDate today = platform::currentUtcDate();
    s[1] = static_cast<char>(today.year - 1900);
    s[2] = static_cast<char>(today.month);
    s[3] = static_cast<char>(today.day);
    // A three-byte lastUpdate replaces today's year, month and day.
    if (lastUpdate.size() == 3) s.replace(1, 3, lastUpdate);
    // A negative recordCount writes the true count; any other value is written as given, so a
    // header can disagree with the records that follow.
    std::int64_t count = recordCount >= 0 ? recordCount : static_cast<std::int64_t>(records.size());
    for (int i = 0; i < 4; ++i) s[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    put16(s, 8, headerLength());
    put16(s, 10, recordLength());
    // Offsets start at 1, past the deletion mark.
    int offset = 1;
    for (const auto& f : fields) {
        std::string d(32, '\0');
        std::memcpy(d.data(), f.name.data(), std::min<std::size_t>(f.name.size(), 11));
        d[11] = f.type;
        for (int i = 0; i < 4; ++i) d[12 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
        d[16] = static_cast<char>(f.length & 0xFF);
        const bool number = f.type == 'N' || f.type == 'F';
        // N and F fields keep their decimals in byte 17; other types use it as the high byte of
        // the length, so a 300-byte C field writes 44 and 1.
        d[17] = static_cast<char>(number ? f.decimals : (f.length >> 8) & 0xFF);
        s += d;
        offset += f.length;
    }
    s += '\x0D';
    if (terminatorPair) s += '\0';
    int len = recordLength();
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string r = records[i];
        // Each record is padded with spaces or cut to recordLength()-1, the length without its
        // deletion mark.
        r.resize(static_cast<std::size_t>(len - 1), ' ');
        bool del = i < deleted.size() && deleted[i];
        s += (del ? '*' : ' ');
        s += r;
    }
    // trailer is appended as given after the records.
    s += trailer;
    return s;
}

// The child opens the table and locks its current record, reports '1' or '0' through ready, and
// then blocks reading release so the lock stays held. The parent closes the ends it does not use;
// locked is true only when the child reported '1'.
RecordLockInOtherProcess::RecordLockInOtherProcess(const std::string& path) {
    int ready[2], release[2];
    if (pipe(ready) != 0) return;
    if (pipe(release) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    child = fork();
    if (child == 0) {
        dbf other(path.c_str());
        char c = other.open() && other.lockRecord() ? '1' : '0';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    locked = child > 0 && read(ready[0], &c, 1) == 1 && c == '1';
    ::close(ready[0]);
    releaseFd = release[1];
}

// One byte on release wakes the child, which exits; waiting for it means the lock is gone when the
// destructor returns.
RecordLockInOtherProcess::~RecordLockInOtherProcess() {
    if (releaseFd >= 0) {
        const char c = 'x';
        (void)!write(releaseFd, &c, 1);
        ::close(releaseFd);
    }
    if (child > 0) waitpid(child, nullptr, 0);
}

// Only regular files are kept, keyed by file name, so subfolders do not count.
FolderImage folderImage(const ScratchDir& dir) {
    FolderImage image;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.is_regular_file()) image[e.path().filename().string()] = readAll(e.path().string());
    return image;
}

// Lists names as "a.dbf differs from byte 10 (100 bytes, then 96)", "x missing" or "y added",
// separated by commas; empty when the images match.
std::string folderDifference(const FolderImage& a, const FolderImage& b) {
    std::string names;
    auto add = [&](const std::string& name, const std::string& how) {
        names += (names.empty() ? "" : ", ") + name + how;
    };
    for (const auto& [name, bytes] : a) {
        const auto other = b.find(name);
        if (other == b.end())
            add(name, " missing");
        else if (other->second != bytes) {
            const auto at = std::mismatch(bytes.begin(), bytes.end(), other->second.begin(),
                                          other->second.end());
            add(name, " differs from byte " + std::to_string(at.first - bytes.begin()) + " (" +
                          std::to_string(bytes.size()) + " bytes, then " +
                          std::to_string(other->second.size()) + ")");
        }
    }
    for (const auto& [name, bytes] : b)
        if (a.find(name) == a.end()) add(name, " added");
    return names;
}

// Copies the after image into a fresh scratch folder, opens and closes the table there, and tells
// whether opening alone turns that folder into expected.
bool openedBecomes(const FolderImage& after, const FolderImage& expected, const std::string& table) {
    ScratchDir tried;
    for (const auto& [name, bytes] : after) writeAll(tried.file(name), bytes);
    {
        dbf t(tried.file(table).c_str());
        if (!t.open()) return false;
    }
    return folderImage(tried) == expected;
}

int tablesPass(const ScratchDir& dir, std::string* problem) {
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        std::string ext = e.path().extension().string();
        // Lower-cased so that .DBF files are checked too; the first table that fails ends the scan
        // with its name and reason.
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".dbf") continue;
        std::string why;
        if (!checkTable(e.path().string().c_str(), &why)) {
            if (problem) *problem = e.path().filename().string() + ": " + why;
            return 0;
        }
    }
    return 1;
}

const char* opName(platform::Op op) {
    static const char* const names[] = {"open", "read",     "write",  "seek",  "lock",
                                        "sync", "truncate", "rename", "remove"};
    // Indexed by the value of the Op, so the order of names must follow the order of platform::Op.
    return names[static_cast<int>(op)];
}

std::string Fault::where() const {
    // For example "write 3 once" or "sync 1 on".
    return std::string(opName(op)) + " " + std::to_string(nth) + (persistent ? " on" : " once");
}

FaultFigures faultAtEveryCall(const ScratchDir& dir, const FaultRun& run) {
    FaultFigures figures;
    auto finish = [&] {
        if (run.finish) run.finish();
    };
    platform::resetFaults();
    run.prepare();
    // A run without any fault must succeed; its folder image is what every later run that reports
    // success must produce.
    EXPECT_NE(run.operation(), 0) << "the operation without a fault";
    finish();
    const FolderImage done = folderImage(dir);
    std::string problem;
    EXPECT_EQ(tablesPass(dir, &problem), 1) << "without a fault: " << problem;
    for (platform::Op op : run.ops) {
        // A run with the kind armed but never failing counts its calls.
        run.prepare();
        // A fault at call 1<<30 is never reached, so this run only counts how many calls of this
        // kind the operation makes.
        platform::failOperation(op, 1 << 30);
        run.operation();
        const int calls = platform::faultCalls(op);
        platform::resetFaults();
        finish();
        figures.calls[op] = calls;
        figures.failed[op] = 0;
        // Every call from 1 to calls is failed twice: once alone, and persistently, failing that
        // call and all later ones.
        for (bool persistent : {false, true}) {
            for (int nth = 1; nth <= calls; ++nth) {
                const Fault fault{op, nth, persistent};
                run.prepare();
                const FolderImage before = folderImage(dir);
                platform::failOperation(op, nth, persistent);
                const int result = run.operation();
                platform::resetFaults();
                ++figures.runs;
                if (!result) ++figures.failed[op];
                const FolderImage after = folderImage(dir);
                if (run.afterEach) run.afterEach(fault, result);
                finish();
                // A reported success must leave the folder as the faultless run did, and a
                // reported failure as it was before; accepted may allow other outcomes.
                const FolderImage& expected = result ? done : before;
                EXPECT_TRUE(after == expected ||
                            (run.accepted && run.accepted(fault, result, expected, after)))
                    << fault.where() << (result ? ": reported success" : ": reported failure")
                    << ", but " << folderDifference(expected, after);
            }
        }
    }
    return figures;
}

}  // namespace testutil
