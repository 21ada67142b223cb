// Structure copy and packing copy: a new table with the fields of the open
// one under a numbered name (the table's file name with a number behind it),
// empty or filled with the records not marked deleted, memo texts included.
//
// Copy names: the number tried first is the field count, and it rises until
// nothing of that name exists. Copies with memo fields take their memo file
// name by the usual rule, the last character replaced by 'T', so CUST.DBF5
// and CUST.DBF6 would both have CUST.DBFT: a number whose memo file name is
// taken is skipped as well, and an earlier copy's memo file is never
// replaced (docs/copy.md).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/codepage.h"
#include "table/dbf.h"
#include "util/registry.h"

namespace {

// The memo file name of a table file name: the last character becomes 'T'.
std::string memoNameOf(std::string name) {
    if (!name.empty()) name.back() = 'T';
    return name;
}

}  // namespace

int dbf::createStructureCopy(char* nameBuffer, std::size_t bufferSize) {
    if (!opened || nameBuffer == nullptr) return 0;
    std::vector<FieldSpec> specs(static_cast<std::size_t>(numFields));
    for (int k = 0; k < numFields; ++k) {
        const FieldInfo info = *fieldInfo(k);
        FieldSpec& s = specs[static_cast<std::size_t>(k)];
        s = FieldSpec{};
        std::memcpy(s.name, info.name, sizeof s.name);
        s.type = info.type;
        s.length = static_cast<std::uint16_t>(info.length);
        s.decimals = info.decimals;
    }
    const bool withMemo = hasMemo() != 0;
    // A name is free only when nothing at all stands under it: a hidden file
    // (".t.dbf2"), a folder or a FIFO takes it as well as a table does.
    std::string name;
    for (long long n = numFields;; ++n) {
        if (n > INT32_MAX) return 0;
        name = tablePath + std::to_string(n);
        int used = platform::nameInUse(name.c_str());
        if (used == 0 && withMemo) used = platform::nameInUse(memoNameOf(name).c_str());
        if (used < 0) return 0;
        if (used == 0) break;
    }
    if (name.size() + 1 > bufferSize) return 0;
    std::memcpy(nameBuffer, name.c_str(), name.size() + 1);
    dbf copy(name.c_str());
    return copy.create(specs.data(), numFields);
}

int dbf::copyStructure(char* nameBuffer, std::size_t bufferSize) {
    if (!lockFile()) return 0;
    const int result = createStructureCopy(nameBuffer, bufferSize);
    unlockFile();
    return result;
}

namespace {

// The gathered bytes are written whenever this much has gathered.
constexpr std::size_t WRITE_PIECE = 1u << 20;

// Writes `bytes` at `at` and moves `at` behind them; empties `bytes`. 1/0.
int writeAt(files& file, std::uint32_t& at, std::string& bytes) {
    if (bytes.empty()) return 1;
    std::uint32_t done = 0;
    const auto n = static_cast<std::uint32_t>(bytes.size());
    if (file.seekTo(at) != at || !file.write(bytes.data(), n, &done) || done != n) return 0;
    at += n;
    bytes.clear();
    return 1;
}

}  // namespace

// Fills the new, empty, locked copy with the records not marked deleted,
// byte for byte as appendBlank, fieldPut (memoPut for a memo field) and
// writeRecord on the copy would, one record after the other, leave it: the
// values pass through fieldGet and the copy's fieldPut, every memo text gets
// blocks of its own from the copy's next free block on (an empty text
// included). The records and texts are gathered in memory and written in
// large pieces, then the record count and the next free block number. 1/0.
int dbf::fillPackCopy(dbf& copy) {
    const auto length = static_cast<std::size_t>(copy.header.recordLength());
    std::uint32_t tableAt = copy.recordPosition(copy.header.recordCount());
    if (tableAt == INVALID_POSITION) return 0;
    const bool memo = copy.memoFile->isOpen() != 0;
    std::uint32_t nextFree = 0;
    if (memo) {
        unsigned char head[4];
        std::uint32_t got = 0;
        if (copy.memoFile->seekTo(0) != 0 || !copy.memoFile->read(head, 4, &got) || got != 4)
            return 0;
        // Block 1 holds no text: the first text starts in block 2.
        nextFree = std::max<std::uint32_t>(static_cast<std::uint32_t>(format::get32(head)), 2);
    }
    std::uint32_t memoAt = nextFree * format::MEMO_BLOCK;
    MemoWindow window;
    std::int32_t count = copy.header.recordCount();
    std::string records, texts;
    const int filled = scanRecords([&] {
        if (isDeleted()) return 1;
        if (count == INT32_MAX || copy.recordPosition(std::int64_t{count} + 1) == INVALID_POSITION)
            return 0;
        std::copy_n(copy.blankRecord.begin(), length, copy.recordBuffer.begin());
        for (int k = 0; k < numFields; ++k) {
            if (fieldType(k) != 'M') {
                std::string value = fieldGet(k);
                if (!copy.fieldPut(k, value.data())) return 0;
                continue;
            }
            std::string text;
            if (!memo || !readMemoText(fieldGet(k), text, window)) return 0;
            if (copy.oemConvert) codepage::ansiToOem(text.data(), text.size());
            const auto blocks =
                static_cast<std::uint32_t>((text.size() + 1) / format::MEMO_BLOCK + 1);
            if (nextFree > format::MEMO_MAX_BLOCK || blocks > format::MEMO_MAX_BLOCK - nextFree)
                return 0;
            const std::int16_t width = copy.storedLength(k);
            char number[16];
            const int digits = std::snprintf(number, sizeof number, "%u", nextFree);
            if (digits > width) return 0;
            char* dest = copy.recordBuffer.data() + copy.fieldOffsets[static_cast<std::size_t>(k)];
            std::memset(dest, ' ', static_cast<std::size_t>(width - digits));
            std::memcpy(dest + width - digits, number, static_cast<std::size_t>(digits));
            // The text at the start of its block; the bytes between texts are
            // zero, as the gaps that memoPut leaves read.
            texts.resize(nextFree * format::MEMO_BLOCK - memoAt, '\0');
            texts += text;
            texts.append(2, format::MEMO_END_BYTE);
            nextFree += blocks;
        }
        records.append(copy.recordBuffer.data(), length);
        ++count;
        if (records.size() >= WRITE_PIECE && !writeAt(*copy.tableFile, tableAt, records)) return 0;
        if (texts.size() >= WRITE_PIECE && !writeAt(*copy.memoFile, memoAt, texts)) return 0;
        return 1;
    });
    if (!filled || !writeAt(*copy.tableFile, tableAt, records) ||
        !writeAt(*copy.memoFile, memoAt, texts))
        return 0;
    unsigned char bytes[4];
    std::uint32_t done = 0;
    format::put32(bytes, count);
    if (copy.tableFile->seekTo(4) != 4 || !copy.tableFile->write(bytes, 4, &done) || done != 4)
        return 0;
    copy.header.setRecordCount(count);
    if (memo && count > 0) {
        format::put32(bytes, static_cast<std::int32_t>(nextFree));
        if (copy.memoFile->seekTo(0) != 0 || !copy.memoFile->write(bytes, 4, &done) || done != 4)
            return 0;
    }
    return 1;
}

int dbf::packCopy(char* nameBuffer, std::size_t bufferSize) {
    if (!lockFile()) return 0;
    if (!createStructureCopy(nameBuffer, bufferSize)) {
        unlockFile();
        return 0;
    }
    const std::string name = nameBuffer;
    int result = 0;
    {
        dbf copy(name.c_str());
        if (copy.open() && copy.lockFile()) {
            const std::int32_t remembered = currentRecNo;
            result = fillPackCopy(copy);
            goTo(remembered);
        }
    }
    // A copy that could not be filled is not left behind half-filled.
    if (!result) {
        platform::deleteFile(name.c_str());
        if (hasMemo()) platform::deleteFile(memoNameOf(name).c_str());
    }
    unlockFile();
    return result;
}

// Memo texts are read through a window of this many bytes of the memo file:
// texts stored one behind the other cost one read a window, not one a text.
constexpr std::uint32_t MEMO_WINDOW = 1u << 16;

int dbf::readMemoText(const char* fieldText, std::string& text, MemoWindow& w) {
    text.clear();
    // The block number as memoGet reads it: blanks or 0 name no text. A
    // number that names a block the memo file cannot hold (at 2 GiB or
    // beyond), or a block at or behind the file's end, or a text in a memo
    // file that is not there, names a text that cannot be read: memoGet gives
    // the empty text for it, and a copy that took that for the text would
    // lose it without a word.
    const std::uint32_t block = format::memoBlockNumber(fieldText, std::strlen(fieldText));
    if (block == 0) return 1;
    if (block > format::MEMO_MAX_BLOCK || !memoFile->isOpen()) return 0;
    const auto at = static_cast<std::uint32_t>(block * format::MEMO_BLOCK);
    auto fill = [&](std::size_t size) {
        w.bytes.resize(size);
        w.start = at;
        std::uint32_t got = 0;
        if (memoFile->seekTo(at) != at) return 0;
        if (!memoFile->read(w.bytes.data(), static_cast<std::uint32_t>(size), &got)) {
            if (!memoFile->atEnd()) return 0;
            got = 0;
        }
        w.bytes.resize(got);
        w.ends = got < size;
        return 1;
    };
    if ((at < w.start || at - w.start >= w.bytes.size()) &&
        (!fill(MEMO_WINDOW) || w.bytes.empty())) {
        w.bytes.clear();  // a failed read, or a block at or behind the end
        return 0;
    }
    for (;;) {
        // Up to the end byte or a zero byte, whichever comes first.
        const char* from = w.bytes.data() + (at - w.start);
        const auto rest = static_cast<std::size_t>(w.bytes.data() + w.bytes.size() - from);
        const auto* endByte =
            static_cast<const char*>(std::memchr(from, format::MEMO_END_BYTE, rest));
        const std::size_t before = endByte ? static_cast<std::size_t>(endByte - from) : rest;
        const auto* zero = static_cast<const char*>(std::memchr(from, '\0', before));
        const std::size_t found = zero ? static_cast<std::size_t>(zero - from) : before;
        if (found < rest || w.ends || found >= format::MEMO_TEXT_MAX) {
            text.assign(from, std::min(found, format::MEMO_TEXT_MAX));
            break;
        }
        if (!fill(std::min(2 * found + MEMO_WINDOW, format::MEMO_TEXT_MAX + 1))) {
            w.bytes.clear();
            return 0;
        }
    }
    if (oemConvert) codepage::oemToAnsi(text.data(), text.size());
    return 1;
}
