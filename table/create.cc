// Table creation: a new, empty table file from field descriptions, and an
// empty memo file beside it when a field has type M.
//
// Both files are written under temporary names beside their final ones and
// made durable, then renamed over the final names, the table first: every
// state on the way, and so every state a kill can leave, opens as the old
// table with its memo file or as the new table (docs/table.md). What stands
// under the names is held exclusively meanwhile: a table that another handle
// has open, a folder or anything else that is not a file is never replaced.
#include <cstring>
#include <string>

#include "table/dbf.h"
#include "table/memoname.h"
#include "table/sort/journal.h"

namespace {

constexpr int MAX_FIELDS = 127;
constexpr std::uint16_t DATE_LENGTH = 8;
constexpr std::uint16_t LOGICAL_LENGTH = 1;
constexpr std::uint16_t MEMO_LENGTH = 10;  // the block number, right-aligned
constexpr int MEMO_BLOCK = 512;
constexpr unsigned char MEMO_VERSION = 0x03;  // byte 16 of the memo header
// How many temporary names are tried before create gives up.
constexpr int TEMPORARY_TRIES = 100;
// The largest file a create writes: 127 descriptors.
constexpr std::size_t LEFTOVER_LIMIT = 32 * 128 + 2;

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
// length fitting the type. The empty text when it is; else what is wrong.
std::string refusalOf(const FieldSpec* specs, int i) {
    const FieldSpec& f = specs[i];
    const std::size_t nameLength = strnlen(f.name, sizeof f.name);
    const std::string where = "field " + std::to_string(i + 1) + ": ";
    if (nameLength == 0 || nameLength >= sizeof f.name)
        return where + "the name must have 1 to 10 characters";
    const std::string name(f.name, nameLength);
    for (int j = 0; j < i; ++j)
        if (format::sameFieldName(specs[j].name, f.name))
            return where + name + " is the name of an earlier field";
    bool fits = false;
    switch (f.type) {
        case 'C':
            fits = f.length >= 1 && f.length <= format::MAX_FIELD_LENGTH;
            break;
        case 'N':
        case 'F':
            // A number needs a digit before its point and a point. Up to the
            // 255 of the length byte: a number of more digits than the
            // library's number texts is stored and read digit for digit.
            fits = f.length >= 1 && f.length <= format::MAX_FIELD_LENGTH &&
                   (f.decimals == 0 || f.decimals + 2 <= f.length);
            break;
        case 'D':
            fits = f.length == DATE_LENGTH;
            break;
        case 'L':
            fits = f.length == LOGICAL_LENGTH;
            break;
        case 'M':
            fits = f.length == MEMO_LENGTH;
            break;
        default:
            return where + name + ": the type must be C, N, F, D, L or M";
    }
    if (fits) return {};
    return where + name + ": length " + std::to_string(f.length) + " (decimals " +
           std::to_string(f.decimals) + ") does not fit type " + std::string(1, f.type);
}

// The header, the descriptors and the terminator pair of the new table.
std::string tableImage(const FieldSpec* specs, int count, bool withMemo, unsigned char mark) {
    std::uint32_t recordLength = 1;
    for (int i = 0; i < count; ++i) recordLength += specs[i].length;
    const platform::CalendarDate today = platform::currentUtcDate();

    std::string s(static_cast<std::size_t>(format::HEADER_SIZE), '\0');
    s[0] = static_cast<char>(withMemo ? format::VERSION_MEMO : format::VERSION_PLAIN);
    s[1] = static_cast<char>(format::yearByte(static_cast<int>(today.year)));
    s[2] = static_cast<char>(today.month);
    s[3] = static_cast<char>(today.day);
    put16(s, 8, static_cast<std::uint16_t>(format::DESCRIPTOR_SIZE * (count + 1) + 2));
    put16(s, 10, static_cast<std::uint16_t>(recordLength));
    s[29] = static_cast<char>(mark);

    std::uint32_t offset = 1;
    for (int i = 0; i < count; ++i) {
        const FieldSpec& f = specs[i];
        std::string d(static_cast<std::size_t>(format::DESCRIPTOR_SIZE), '\0');
        std::memcpy(d.data(), f.name, strnlen(f.name, sizeof f.name));
        d[11] = f.type;
        put32(d, 12, offset);
        if (format::isNumberType(f.type)) {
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
// With `unfinished` the file carries the unfinished mark, which it keeps
// under the name it is renamed to.
int writeNewFile(const std::string& name, const std::string& bytes, bool unfinished, bool& made) {
    const platform::Handle h =
        platform::createFile(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             CREATE_NEW, FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL);
    made = h != platform::nullHandle;
    if (!made) return 0;
    if (unfinished) platform::markUnfinished(h);
    std::uint32_t written = 0;
    int ok = platform::writeFile(h, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                 &written) &&
             written == bytes.size() && platform::flushFileBuffers(h);
    if (!platform::closeHandle(h)) ok = 0;
    return ok;
}

// An exclusive handle on what stands under a name the create replaces, held
// until the new file has taken the name: while it is held no other handle of
// the file can be open (the share modes, docs/platform.md), so no one can
// write into the old file after it was replaced.
struct Held {
    platform::Handle handle = platform::nullHandle;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (handle != platform::nullHandle) platform::closeHandle(handle);
    }
};

// 1 when nothing stands under `name`, or a file that no other handle has
// open, which `held` then holds exclusively. 0 for a folder, a device, a
// FIFO, a link that leads nowhere, a name that cannot be looked at, and a
// file open elsewhere, in this process or another.
int holdForReplacing(const std::string& name, Held& held, platform::FileInformation& info) {
    const int used = platform::nameInUse(name.c_str());
    if (used <= 0) return used == 0;
    if (!platform::getFileInformationByName(name.c_str(), &info)) return 0;
    if (info.attributes != FILE_ATTRIBUTE_NORMAL && info.attributes != FILE_ATTRIBUTE_HIDDEN)
        return 0;
    held.handle = platform::createFile(name.c_str(), GENERIC_READ, 0, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL);
    return held.handle != platform::nullHandle;
}

// Whether `bytes` are what a create writes under a temporary name, or the
// nothing that stands there before its one write: an empty table (a header
// whose length is the file's, no record, the terminator pair) or an empty
// memo file.
bool madeByCreate(const std::string& bytes, bool memo) {
    if (bytes.empty()) return true;
    if (memo) return bytes == memoImage();
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return bytes.size() >= static_cast<std::size_t>(format::HEADER_SIZE) + 2 &&
           (b[0] == format::VERSION_PLAIN || b[0] == format::VERSION_MEMO) &&
           format::get32(b + 4) == 0 && (b[8] | b[9] << 8) == static_cast<int>(bytes.size()) &&
           b[bytes.size() - 2] == format::TERMINATOR && b[bytes.size() - 1] == 0;
}

// Removes `name` when it holds what a create writes (madeByCreate) and no
// handle has it open: what a create that was killed left behind. Anything
// else under the name stays.
void removeIfLeftOver(const std::string& name, bool memo) {
    const platform::Handle h =
        platform::createFile(name.c_str(), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (h == platform::nullHandle) return;
    std::string bytes(LEFTOVER_LIMIT + 1, '\0');
    std::uint32_t got = 0;
    const bool read = platform::getFileType(h) == FILE_TYPE_DISK &&
                      platform::readFile(h, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &got);
    platform::closeHandle(h);
    bytes.resize(got);
    if (read && got <= LEFTOVER_LIMIT && madeByCreate(bytes, memo)) platform::deleteFile(name.c_str());
}

// Files created on the way, removed again unless they took their names.
struct Scratch {
    std::string table, memo;
    bool tableMade = false, memoMade = false;
    ~Scratch() {
        if (tableMade) platform::deleteFile(table.c_str());
        if (memoMade) platform::deleteFile(memo.c_str());
    }
};

}  // namespace

int dbf::create(const FieldSpec* specs, int count) { return createFiles(specs, count, false); }

int dbf::createFiles(const FieldSpec* specs, int count, bool unfinished) {
    using tabulo::Code;
    if (opened) return fail(Code::badArgument, "the object is open: close it before create");
    if (tablePath.empty()) return fail(Code::notOpen, "the table object has no file name");
    if (count < 0 || count > MAX_FIELDS || (count > 0 && specs == nullptr))
        return fail(Code::badArgument, "a table has 0 to " + std::to_string(MAX_FIELDS) +
                                           " fields, given in an array");
    bool withMemo = false;
    for (int i = 0; i < count; ++i) {
        const std::string refusal = refusalOf(specs, i);
        if (!refusal.empty()) return fail(Code::badArgument, refusal);
        if (specs[i].type == 'M') withMemo = true;
    }
    lastFailure = {};
    return explained(writeTable(specs, count, withMemo, unfinished), tablePath,
                     "the new table cannot be written", true);
}

int dbf::writeTable(const FieldSpec* specs, int count, bool withMemo, bool unfinished) {
    // Why a name cannot be replaced: what stands there, or the system's word.
    const auto refusedName = [this](const std::string& name) {
        platform::FileInformation there{};
        if (platform::getFileInformationByName(name.c_str(), &there)) {
            if (there.attributes & FILE_ATTRIBUTE_DIRECTORY)
                return failOn(name, tabulo::Code::isDirectory, "a folder stands under the name");
            if (there.attributes != FILE_ATTRIBUTE_NORMAL && there.attributes != FILE_ATTRIBUTE_HIDDEN)
                return failOn(name, tabulo::Code::badArgument, "no ordinary file stands under the name");
        }
        if (platform::lastError() == platform::Error::sharingViolation)
            return failOn(name, tabulo::Code::inUse, "the file is open through another handle");
        return failSystem(name, "the file cannot be replaced");
    };

    // A sort of the old table that was cut short is finished first (or its
    // journal dropped), so that a create that fails leaves the old table
    // whole; while it cannot be, the table is not replaced.
    if (!journal::settleBefore(tablePath))
        return fail(tabulo::Code::journalLeft,
                    "the sort's journal beside the old table cannot be finished");

    // What stands under the two names must be files that no other handle has
    // open, and two files: a memo file that is the table itself ("X.DBT", or a
    // link) would be written over it.
    Held oldTable, oldMemo;
    platform::FileInformation tableInfo{}, memoInfo{};
    if (!holdForReplacing(tablePath, oldTable, tableInfo)) return refusedName(tablePath);
    if (withMemo) {
        // The new memo file replaces the old one under whatever spelling it
        // stands: never a second memo file beside the table.
        if (memoname::find(tablePath, memoPath) == memoname::Found::unknown) return 0;
        memoFile->setName(memoPath.c_str());
        if (memoPath == tablePath)
            return fail(tabulo::Code::badArgument, "the memo file's name reaches the table itself");
        if (!holdForReplacing(memoPath, oldMemo, memoInfo)) return refusedName(memoPath);
        if (oldTable.handle != platform::nullHandle && oldMemo.handle != platform::nullHandle &&
            platform::sameFile(tableInfo, memoInfo))
            return fail(tabulo::Code::badArgument, "the memo file's name reaches the table itself");
    }

    // What creates of these names that were killed left under the temporary
    // names goes first.
    for (int n = 0; n < TEMPORARY_TRIES; ++n) {
        const std::string table = tablePath + "." + std::to_string(n) + "~";
        const std::string memo = memoPath + "." + std::to_string(n) + "~";
        const int tableThere = platform::nameInUse(table.c_str());
        const int memoThere = platform::nameInUse(memo.c_str());
        if (tableThere != 1 && memoThere != 1) break;
        if (tableThere == 1) removeIfLeftOver(table, false);
        if (memoThere == 1) removeIfLeftOver(memo, true);
    }

    // The new files under temporary names that nothing else uses, written
    // and made durable.
    Scratch scratch;
    const std::string image = tableImage(specs, count, withMemo, createMark);
    for (int n = 0;; ++n) {
        if (n == TEMPORARY_TRIES) return 0;
        scratch.table = tablePath + "." + std::to_string(n) + "~";
        if (!writeNewFile(scratch.table, image, unfinished, scratch.tableMade)) {
            if (scratch.tableMade || platform::lastError() != platform::Error::exists) return 0;
            continue;
        }
        if (!withMemo) break;
        scratch.memo = memoPath + "." + std::to_string(n) + "~";
        if (writeNewFile(scratch.memo, memoImage(), unfinished, scratch.memoMade)) break;
        if (scratch.memoMade || platform::lastError() != platform::Error::exists) return 0;
        platform::deleteFile(scratch.table.c_str());
        scratch.tableMade = false;
    }

    // The table takes its name first. The new table refers to no memo block,
    // so it opens as a whole table with whatever memo file stands beside it,
    // the old one included; the old table never stands beside the new, empty
    // memo file. A kill between the two renames leaves the new table with
    // the old memo file, whose texts no record refers to.
    // Where nothing stood at the look above, the rename replaces nothing: a
    // file that another program made under the name meanwhile stays, and the
    // create fails.
    auto takeName = [](const std::string& from, const std::string& to, const Held& old) {
        return old.handle != platform::nullHandle ? platform::moveFile(from.c_str(), to.c_str())
                                                  : platform::moveFileNew(from.c_str(), to.c_str());
    };
    if (!takeName(scratch.table, tablePath, oldTable)) return 0;
    scratch.tableMade = false;
    // The folder is made durable before the memo file's rename, so that a
    // power cut cannot keep the second rename without the first.
    if (!platform::flushDirectory(tablePath.c_str())) return 0;
    if (!withMemo) return 1;
    if (!takeName(scratch.memo, memoPath, oldMemo)) return 0;
    scratch.memoMade = false;
    return platform::flushDirectory(memoPath.c_str());
}
