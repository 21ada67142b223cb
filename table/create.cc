// Table creation: a new, empty table file from field descriptions, and an
// empty memo file beside it when a field has type M.
//
// Both files are written under temporary names beside their final ones and
// made durable, then moved over the final names. An existing table of the
// same name is therefore replaced whole or not at all: a create that fails
// leaves the old table and memo file byte-identical and no half-made file
// behind. An old memo file is moved aside until the new table is in place,
// so that it can be put back when the last rename fails.
#include <cstring>
#include <string>

#include "table/dbf.h"

namespace {

constexpr int MAX_FIELDS = 127;
constexpr std::uint16_t DATE_LENGTH = 8;
constexpr std::uint16_t LOGICAL_LENGTH = 1;
constexpr std::uint16_t MEMO_LENGTH = 10;  // the block number, right-aligned
constexpr int MEMO_BLOCK = 512;
constexpr unsigned char MEMO_VERSION = 0x03;  // byte 16 of the memo header
// How many temporary names are tried before create gives up.
constexpr int TEMPORARY_TRIES = 100;

void put16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// A field the table can hold and `open` accepts, and that the field values
// can be stored into without loss: a name of 1 to 10 characters that no
// earlier field has (field lookup ignores case), a known type letter, and a
// length fitting the type.
bool acceptable(const FieldSpec* specs, int i) {
    const FieldSpec& f = specs[i];
    const std::size_t nameLength = strnlen(f.name, sizeof f.name);
    if (nameLength == 0 || nameLength >= sizeof f.name) return false;
    for (int j = 0; j < i; ++j)
        if (format::sameFieldName(specs[j].name, f.name)) return false;
    switch (f.type) {
        case 'C':
            return f.length >= 1 && f.length <= format::MAX_FIELD_LENGTH;
        case 'N':
            // A number needs a digit before its point and a point.
            return f.length >= 1 && f.length <= format::MAX_NUMBER_LENGTH &&
                   (f.decimals == 0 || f.decimals + 2 <= f.length);
        case 'D':
            return f.length == DATE_LENGTH;
        case 'L':
            return f.length == LOGICAL_LENGTH;
        case 'M':
            return f.length == MEMO_LENGTH;
        default:
            return false;
    }
}

// The header, the descriptors and the terminator pair of the new table.
std::string tableImage(const FieldSpec* specs, int count, bool withMemo) {
    std::uint32_t recordLength = 1;
    for (int i = 0; i < count; ++i) recordLength += specs[i].length;
    const platform::CalendarDate today = platform::currentUtcDate();

    std::string s(static_cast<std::size_t>(format::HEADER_SIZE), '\0');
    s[0] = static_cast<char>(withMemo ? format::VERSION_MEMO : format::VERSION_PLAIN);
    s[1] = static_cast<char>(today.year % 100);
    s[2] = static_cast<char>(today.month);
    s[3] = static_cast<char>(today.day);
    put16(s, 8, static_cast<std::uint16_t>(format::DESCRIPTOR_SIZE * (count + 1) + 2));
    put16(s, 10, static_cast<std::uint16_t>(recordLength));

    std::uint32_t offset = 1;
    for (int i = 0; i < count; ++i) {
        const FieldSpec& f = specs[i];
        std::string d(static_cast<std::size_t>(format::DESCRIPTOR_SIZE), '\0');
        std::memcpy(d.data(), f.name, strnlen(f.name, sizeof f.name));
        d[11] = f.type;
        put32(d, 12, offset);
        if (f.type == 'N') {
            d[16] = static_cast<char>(f.length & 0xFF);
            d[17] = static_cast<char>(f.decimals);
        } else {
            put16(d, 16, f.length);
        }
        s += d;
        offset += f.length;
    }
    s += static_cast<char>(format::TERMINATOR);
    s += '\0';
    return s;
}

// Block 0 of an empty memo file: next free block 1, version 3.
std::string memoImage() {
    std::string s(static_cast<std::size_t>(MEMO_BLOCK), '\0');
    put32(s, 0, 1);
    s[16] = static_cast<char>(MEMO_VERSION);
    return s;
}

// Writes `bytes` into a new file `name` (which must not exist) and makes it
// durable. 1/0; `made` tells whether the file was created (and is then the
// caller's to remove on failure).
int writeNewFile(const std::string& name, const std::string& bytes, bool& made) {
    const platform::Handle h =
        platform::createFile(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             CREATE_NEW, FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL);
    made = h != platform::nullHandle;
    if (!made) return 0;
    std::uint32_t written = 0;
    int ok = platform::writeFile(h, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                 &written) &&
             written == bytes.size() && platform::flushFileBuffers(h);
    if (!platform::closeHandle(h)) ok = 0;
    return ok;
}

// Puts the old memo file back under its name from where it stepped aside:
// by a rename, or, should renaming fail, by copying its bytes over the name
// and removing the copy's source. 1/0.
int putBack(const std::string& aside, const std::string& name) {
    if (platform::moveFile(aside.c_str(), name.c_str())) return 1;
    const platform::Handle from = platform::createFile(
        aside.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL);
    if (from == platform::nullHandle) return 0;
    const platform::Handle to = platform::createFile(
        name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL);
    int ok = to != platform::nullHandle;
    std::string piece(1u << 16, '\0');
    for (std::uint32_t got = 1; ok && got > 0;) {
        std::uint32_t written = 0;
        ok = platform::readFile(from, piece.data(), static_cast<std::uint32_t>(piece.size()), &got) &&
             (got == 0 || (platform::writeFile(to, piece.data(), got, &written) && written == got));
    }
    ok = ok && platform::flushFileBuffers(to);
    platform::closeHandle(from);
    if (to != platform::nullHandle && !platform::closeHandle(to)) ok = 0;
    return ok && platform::deleteFile(aside.c_str());
}

// Files created on the way, removed again unless the create succeeds.
struct Scratch {
    std::string table, memo;
    bool tableMade = false, memoMade = false;
    ~Scratch() {
        if (tableMade) platform::deleteFile(table.c_str());
        if (memoMade) platform::deleteFile(memo.c_str());
    }
};

}  // namespace

int dbf::create(const FieldSpec* specs, int count) {
    if (opened || tablePath.empty() || count < 0 || count > MAX_FIELDS) return 0;
    if (count > 0 && specs == nullptr) return 0;
    bool withMemo = false;
    for (int i = 0; i < count; ++i) {
        if (!acceptable(specs, i)) return 0;
        if (specs[i].type == 'M') withMemo = true;
    }

    // The new files under temporary names that nothing else uses.
    Scratch scratch;
    const std::string image = tableImage(specs, count, withMemo);
    int n = 0;
    for (;; ++n) {
        if (n == TEMPORARY_TRIES) return 0;
        scratch.table = tablePath + "." + std::to_string(n) + "~";
        if (!writeNewFile(scratch.table, image, scratch.tableMade)) {
            if (scratch.tableMade || platform::lastError() != platform::Error::exists) return 0;
            continue;
        }
        if (!withMemo) break;
        scratch.memo = memoPath + "." + std::to_string(n) + "~";
        if (writeNewFile(scratch.memo, memoImage(), scratch.memoMade)) break;
        if (scratch.memoMade || platform::lastError() != platform::Error::exists) return 0;
        platform::deleteFile(scratch.table.c_str());
        scratch.tableMade = false;
    }

    if (!withMemo) {
        if (!platform::moveFile(scratch.table.c_str(), tablePath.c_str())) return 0;
        scratch.tableMade = false;
        platform::flushDirectory(tablePath.c_str());
        return 1;
    }

    // An old memo file steps aside until the new table is in place.
    const std::string aside = memoPath + "." + std::to_string(n) + "~old";
    bool hadOld = platform::moveFile(memoPath.c_str(), aside.c_str()) != 0;
    if (!hadOld && platform::lastError() != platform::Error::notFound) return 0;
    if (!platform::moveFile(scratch.memo.c_str(), memoPath.c_str())) {
        if (hadOld) putBack(aside, memoPath);
        return 0;
    }
    scratch.memoMade = false;
    if (!platform::moveFile(scratch.table.c_str(), tablePath.c_str())) {
        if (hadOld)
            putBack(aside, memoPath);
        else
            platform::deleteFile(memoPath.c_str());
        return 0;
    }
    scratch.tableMade = false;
    platform::flushDirectory(tablePath.c_str());
    if (hadOld) platform::deleteFile(aside.c_str());
    return 1;
}
