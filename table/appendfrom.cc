// Append-from: every record of another table (fields matched by name) or
// every line of a fixed-width text file becomes a new record of the open
// table. No code-page conversion is made: bytes move as they are stored.
//
// The whole-file lock of the table is held from start to end. An append-from
// that cannot finish (a failed append, write or memo store, a source that
// cannot be read to its end) takes back everything it added: the record
// count, the table file's length and the memo file's length and next free
// block are put back as they were, so the table is left as it was.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "table/dbf.h"

namespace {

// The longest line taken at once; the rest of a longer line is read as the
// next line.
constexpr int LINE_TAKEN = 512;

struct FieldLink {
    int source;  // the source field of the same name, or -1
    bool targetMemo;
    bool sourceMemo;
};

// After a piece of LINE_TAKEN bytes that holds no line end (readLine puts a
// zero byte over the CR of the end it finds, so a zero byte followed by LF
// marks one): when the line ends right behind the piece, its CR LF is taken
// too, so that a line of exactly LINE_TAKEN bytes gives one record and not
// one more, empty, behind it. 0 when the file cannot be read.
int takeEndBehindPiece(files& source, const char* piece) {
    const char* end = piece + LINE_TAKEN;
    if (std::adjacent_find(piece, end, [](char a, char b) { return a == '\0' && b == '\n'; }) !=
        end)
        return 1;
    char next[2];
    std::uint32_t got = 0;
    if (!source.read(next, sizeof next, &got)) return source.tell() == source.size();
    if (got == 2 && next[0] == '\r' && next[1] == '\n') return 1;
    return source.seek(-static_cast<std::int32_t>(got), FILE_CURRENT) != INVALID_POSITION;
}

}  // namespace

// What append-from may have to take back.
struct dbf::AppendMark {
    std::int32_t count = 0;
    std::uint32_t tableSize = 0;
    std::uint32_t memoSize = 0;
    unsigned char memoHead[4] = {};
    bool memo = false;
};

int dbf::markForAppend(AppendMark& mark) {
    mark.count = recCount();
    mark.tableSize = tableFile->size();
    if (mark.tableSize == INVALID_POSITION) return 0;
    mark.memo = memoFile->isOpen() != 0;
    if (mark.memo) {
        mark.memoSize = memoFile->size();
        std::uint32_t got = 0;
        if (mark.memoSize == INVALID_POSITION) return 0;
        if (mark.memoSize >= sizeof mark.memoHead &&
            (memoFile->seek(0, FILE_BEGIN) != 0 ||
             !memoFile->read(mark.memoHead, sizeof mark.memoHead, &got) ||
             got != sizeof mark.memoHead))
            return 0;
    }
    return 1;
}

void dbf::takeBackAppend(const AppendMark& mark) {
    std::uint32_t done = 0;
    if (tableFile->seek(static_cast<std::int32_t>(mark.tableSize), FILE_BEGIN) == mark.tableSize)
        tableFile->setEnd();
    unsigned char bytes[4];
    format::put32(bytes, mark.count);
    if (tableFile->seek(4, FILE_BEGIN) == 4) tableFile->write(bytes, 4, &done);
    header.setRecordCount(mark.count);
    if (mark.memo) {
        if (memoFile->seek(static_cast<std::int32_t>(mark.memoSize), FILE_BEGIN) == mark.memoSize)
            memoFile->setEnd();
        if (mark.memoSize >= sizeof mark.memoHead && memoFile->seek(0, FILE_BEGIN) == 0)
            memoFile->write(mark.memoHead, sizeof mark.memoHead, &done);
    }
}

int dbf::appendFromTable(dbf& source) {
    source.oemConvert = 0;
    std::vector<FieldLink> links(static_cast<std::size_t>(numFields));
    for (int k = 0; k < numFields; ++k) {
        const std::string name = fieldInfo(k)->name;
        const int s = source.fieldIndex(name.c_str());
        links[static_cast<std::size_t>(k)] = {s, fieldType(k) == 'M',
                                              s >= 0 && source.fieldType(s) == 'M'};
    }
    if (!source.lockFile()) return 0;
    int result = 1;
    for (source.goTop(); !source.eof() && result; source.skip(1)) {
        if (!appendBlank()) {
            result = 0;
            break;
        }
        for (int k = 0; k < numFields && result; ++k) {
            const FieldLink& link = links[static_cast<std::size_t>(k)];
            if (link.source < 0) continue;
            std::string text = source.fieldGet(link.source);
            if (link.sourceMemo) text = source.memoGet(text.c_str());
            if (link.targetMemo)
                result = memoPut(k, text.c_str()) == 1;
            else
                result = fieldPut(k, text.data());
        }
        if (result) result = writeRecord();
    }
    source.unlockFile();
    return result;
}

int dbf::appendFromText(const char* sourceName) {
    files source(sourceName, LINE_TAKEN);
    if (!source.open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                     FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL))
        return 0;
    const std::int32_t remembered = currentRecNo;
    const auto length = static_cast<std::size_t>(header.recordLength());
    std::vector<char> line(LINE_TAKEN + 1);
    int result = 1;
    for (;;) {
        std::uint32_t count = 0;
        if (!source.readLine(line.data(), LINE_TAKEN, &count)) {
            // The end of the file ends the loop; a read that fails before it
            // (bytes locked by another process) fails the whole append.
            const std::uint32_t at = source.tell();
            if (at == INVALID_POSITION || at < source.size()) result = 0;
            break;
        }
        if (count == LINE_TAKEN && !takeEndBehindPiece(source, line.data())) {
            result = 0;
            break;
        }
        if (!appendBlank()) {
            result = 0;
            break;
        }
        // A space for the deletion mark, then the line's bytes over the
        // fields in order; behind a short line the fields keep the spaces of
        // the blank record, and a long line is cut.
        const std::size_t n = std::min(strnlen(line.data(), LINE_TAKEN), length - 1);
        std::memcpy(recordBuffer.data() + 1, line.data(), n);
        for (int k = 0; k < numFields; ++k) {
            const char type = fieldType(k);
            if (type == 'N' || type == 'L' || type == 'D') {
                std::string value = fieldGet(k);
                fieldPut(k, value.data());
            } else if (type == 'M') {
                // No memo text: the field stays blank.
                const auto start =
                    static_cast<std::size_t>(fieldOffsets[static_cast<std::size_t>(k)]);
                std::memset(recordBuffer.data() + start, ' ',
                            static_cast<std::size_t>(storedLength(k)));
            }
        }
        if (!writeRecord()) {
            result = 0;
            break;
        }
    }
    source.close();
    if (result) goTo(remembered);
    return result;
}

int dbf::appendFrom(const char* sourceName) {
    if (!opened || sourceName == nullptr || tablePath == sourceName) return 0;
    const std::int32_t oldConvert = oemConvert;
    oemConvert = 0;
    if (!lockFile()) {
        oemConvert = oldConvert;
        return 0;
    }
    const std::int32_t remembered = currentRecNo;
    AppendMark mark;
    int result = 0;
    if (markForAppend(mark)) {
        dbf source(sourceName);
        result = source.open() ? appendFromTable(source) : appendFromText(sourceName);
        if (!result) {
            takeBackAppend(mark);
            goTo(remembered);
        }
    }
    unlockFile();
    oemConvert = oldConvert;
    return result;
}
