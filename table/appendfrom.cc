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
constexpr std::size_t LINE_TAKEN = 512;
constexpr char LF = '\n';
constexpr char CR = '\r';
// A text file may end with this byte (an end-of-file mark); it is not read.
constexpr char EOF_MARK = 0x1A;
// A text file is read in pieces of this many bytes.
constexpr std::uint32_t READ_PIECE = 1u << 16;

struct FieldLink {
    int source;  // the source field of the same name, or -1
    bool targetMemo;
    bool sourceMemo;
};

// Whether `bytes`, the start of a file of `size` bytes, begin like a table
// file: a version byte of a table (with or without memo file), a header of
// at least one field descriptor and its terminator, a record length of at
// least the deletion mark, and the header inside the file.
bool looksLikeTable(const std::string& bytes, std::uint32_t size) {
    if (bytes.size() < format::HEADER_SIZE) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto headerLength = static_cast<std::uint16_t>(format::get16(b + 8));
    const auto recordLength = static_cast<std::uint16_t>(format::get16(b + 10));
    return (b[0] == format::VERSION_PLAIN || b[0] == format::VERSION_MEMO) &&
           headerLength >= format::HEADER_SIZE + format::DESCRIPTOR_SIZE + 1 && recordLength >= 2 &&
           headerLength <= size;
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
    // The count first, then the file's length: when the count cannot be
    // written back, the records it counts stay whole. Likewise the memo
    // file's next free block before its length.
    std::uint32_t done = 0;
    unsigned char bytes[4];
    format::put32(bytes, mark.count);
    if (tableFile->seek(4, FILE_BEGIN) == 4 && tableFile->write(bytes, 4, &done) && done == 4) {
        header.setRecordCount(mark.count);
        if (tableFile->seek(static_cast<std::int32_t>(mark.tableSize), FILE_BEGIN) ==
            mark.tableSize)
            tableFile->setEnd();
    }
    if (mark.memo) {
        if (mark.memoSize < sizeof mark.memoHead ||
            (memoFile->seek(0, FILE_BEGIN) == 0 &&
             memoFile->write(mark.memoHead, sizeof mark.memoHead, &done) &&
             done == sizeof mark.memoHead)) {
            if (memoFile->seek(static_cast<std::int32_t>(mark.memoSize), FILE_BEGIN) ==
                mark.memoSize)
                memoFile->setEnd();
        }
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
    MemoWindow window;
    std::string value, text;
    const int result = source.scanRecords([&] {
        if (!appendBlank()) return 0;
        for (int k = 0; k < numFields; ++k) {
            const FieldLink& link = links[static_cast<std::size_t>(k)];
            if (link.source < 0) continue;
            value = source.fieldGet(link.source);
            if (!link.sourceMemo)
                text = value;
            else if (!source.readMemoText(value.c_str(), text, window))
                return 0;
            if (link.targetMemo ? memoPut(k, text.c_str()) != 1 : !fieldPut(k, text.data()))
                return 0;
        }
        return writeRecord();
    });
    source.unlockFile();
    return result;
}

int dbf::appendFromText(const char* sourceName) {
    files source(sourceName, static_cast<int>(LINE_TAKEN));
    if (!source.open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                     FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL))
        return 0;
    const std::int32_t remembered = currentRecNo;
    const auto length = static_cast<std::size_t>(header.recordLength());
    // The file is read in large pieces and the lines are cut from the bytes
    // held, by one rule (docs/copy.md): a line ends with LF, and a CR right
    // before the LF belongs to the end; a line of more than LINE_TAKEN bytes
    // gives its first LINE_TAKEN bytes, and the rest is read as the next
    // line; a last line needs no end; a 0x1A that is the file's last byte is
    // not read. A read that fails before the end of the file (bytes locked by
    // another process, an error) fails the whole append.
    std::vector<char> piece(READ_PIECE);
    std::string held;
    std::size_t at = 0;
    bool ended = false;
    auto readMore = [&] {
        held.erase(0, at);
        at = 0;
        std::uint32_t got = 0;
        if (!source.read(piece.data(), READ_PIECE, &got)) {
            if (!source.atEnd()) return 0;
            got = 0;
        }
        held.append(piece.data(), got);
        ended = got < READ_PIECE;
        if (ended && !held.empty() && held.back() == EOF_MARK) held.pop_back();
        return 1;
    };
    // A table that could not be opened as one (a failed open or read) is
    // not read as text: its header would become records.
    if (!readMore() || looksLikeTable(held, source.size())) {
        source.close();
        return 0;
    }
    int result = 1;
    for (;;) {
        while (!ended && held.size() - at < LINE_TAKEN + 2) {
            if (!readMore()) {
                result = 0;
                break;
            }
        }
        if (!result) break;
        if (ended && at == held.size()) break;
        const char* line = held.data() + at;
        // Up to LINE_TAKEN bytes, then CR LF: the end lies within this window.
        const std::size_t window = std::min<std::size_t>(LINE_TAKEN + 2, held.size() - at);
        const char* lf = std::find(line, line + window, LF);
        std::size_t lineLength = static_cast<std::size_t>(lf - line);
        if (lineLength > 0 && lf != line + window && line[lineLength - 1] == CR) --lineLength;
        std::size_t next = static_cast<std::size_t>(lf - line) + 1;
        if (lf == line + window || lineLength > LINE_TAKEN) {
            // No end within the longest line: its first LINE_TAKEN bytes.
            lineLength = std::min(LINE_TAKEN, window);
            next = lineLength;
        }
        at += next;
        if (!appendBlank()) {
            result = 0;
            break;
        }
        // A space for the deletion mark, then the line's bytes over the
        // fields in order; behind a short line the fields keep the spaces of
        // the blank record, and a long line is cut.
        const std::size_t taken = std::min(lineLength, length - 1);
        std::memcpy(recordBuffer.data() + 1, line, taken);
        for (int k = 0; k < numFields; ++k) {
            const char type = fieldType(k);
            if (type == 'N' || type == 'L' || type == 'D') {
                // A value the field refuses (a number that does not fit)
                // refuses the append, as from a table.
                std::string value = fieldGet(k);
                if (!fieldPut(k, value.data())) {
                    result = 0;
                    break;
                }
            } else if (type == 'M') {
                // No memo text: the field stays blank.
                const auto start =
                    static_cast<std::size_t>(fieldOffsets[static_cast<std::size_t>(k)]);
                std::memset(recordBuffer.data() + start, ' ',
                            static_cast<std::size_t>(storedLength(k)));
            }
        }
        if (!result || !writeRecord()) {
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
