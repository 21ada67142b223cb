#include "tests/testutil.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "table/dbf.h"

namespace testutil {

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
    std::filesystem::remove_all(dir, ec);
}

std::vector<std::string> filesIn(const ScratchDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string pathOfLength(const ScratchDir& dir, std::size_t length, const std::string& tail) {
    std::string path = dir.path().string();
    // Folders of up to 200 characters until what is left fits one more
    // folder name (at least one character) and the tail.
    while (path.size() + 1 + tail.size() < length) {
        const std::size_t left = length - path.size() - 1 - tail.size();
        const std::size_t folder = left > 201 ? std::min<std::size_t>(200, left - 3) : left - 1;
        path += "/" + std::string(folder, 'd');
        std::filesystem::create_directory(path);
    }
    return path + "/" + tail;
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int TableImage::recordLength() const {
    int n = 1;
    for (const auto& f : fields) n += f.length;
    return n;
}

int TableImage::headerLength() const {
    return 32 + 32 * static_cast<int>(fields.size()) + (terminatorPair ? 2 : 1);
}

static void put16(std::string& s, std::size_t at, int v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

std::string TableImage::bytes() const {
    std::string s(32, '\0');
    s[0] = static_cast<char>(version);
    s[1] = 26;
    s[2] = 12;
    s[3] = 11;
    std::int64_t count = recordCount >= 0 ? recordCount : static_cast<std::int64_t>(records.size());
    for (int i = 0; i < 4; ++i) s[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    put16(s, 8, headerLength());
    put16(s, 10, recordLength());
    int offset = 1;
    for (const auto& f : fields) {
        std::string d(32, '\0');
        std::memcpy(d.data(), f.name.data(), std::min<std::size_t>(f.name.size(), 11));
        d[11] = f.type;
        for (int i = 0; i < 4; ++i) d[12 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
        d[16] = static_cast<char>(f.length & 0xFF);
        d[17] = static_cast<char>(f.type == 'N' ? f.decimals : (f.length >> 8) & 0xFF);
        s += d;
        offset += f.length;
    }
    s += '\x0D';
    if (terminatorPair) s += '\0';
    int len = recordLength();
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string r = records[i];
        r.resize(static_cast<std::size_t>(len - 1), ' ');
        bool del = i < deleted.size() && deleted[i];
        s += (del ? '*' : ' ');
        s += r;
    }
    s += trailer;
    return s;
}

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

RecordLockInOtherProcess::~RecordLockInOtherProcess() {
    if (releaseFd >= 0) {
        const char c = 'x';
        (void)!write(releaseFd, &c, 1);
        ::close(releaseFd);
    }
    if (child > 0) waitpid(child, nullptr, 0);
}

FieldSpec fieldSpec(const char* name, char type, int length, int decimals) {
    FieldSpec f{};
    std::snprintf(f.name, sizeof f.name, "%s", name);
    f.type = type;
    f.length = static_cast<std::uint16_t>(length);
    f.decimals = static_cast<std::uint8_t>(decimals);
    return f;
}

}  // namespace testutil
