// The integrity check: reads a table file, and nothing else, and tells
// whether its parts agree with each other.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "io/files.h"
#include "table/dbf.h"
#include "table/dialect/dialect.h"
#include "table/failing.h"
#include "table/format.h"
#include "table/memoname.h"
#include "table/sort/journal.h"

namespace {

constexpr std::size_t CHUNK = 1u << 20;

bool readExact(files& f, void* buffer, std::size_t length) {
    std::uint32_t got = 0;
    return f.read(buffer, static_cast<std::uint32_t>(length), &got) && got == length;
}

// A memo field of the table: where it lies in the record, and its name.
struct MemoField {
    std::size_t offset, length;
    std::string name;
};

// A memo pointer found in a record.
struct MemoPointer {
    std::uint32_t block;
    std::int64_t record;
    const MemoField* field;
};

using format::MEMO_BLOCK;
using format::MEMO_MAX_BLOCK;
constexpr char MEMO_END = format::MEMO_END_BYTE;
// The pieces a text is read in, as the memo reader reads it.
constexpr std::uint32_t FIRST_PIECE = 4096;
constexpr std::uint32_t LARGEST_PIECE = 1u << 20;

// The block number a memo field's `length` bytes hold, as its digits: the
// number may be too large for any integer.
std::string digitsOf(const char* field, std::size_t length) {
    std::size_t i = 0;
    while (i < length && field[i] == ' ') ++i;
    std::size_t n = i;
    while (n < length && field[n] >= '0' && field[n] <= '9') ++n;
    return std::string(field + i, n - i);
}

std::string where(const MemoPointer& p) {
    return "record " + std::to_string(p.record) + ", field " + p.field->name + ": memo block " +
           std::to_string(p.block);
}

// Every memo pointer against the memo file: its text starts inside the file
// and ends with an end byte or a zero byte before the file ends, and the next
// free block in the memo file's header lies behind every text.
bool memoPointersAgree(const std::string& memoPath, std::vector<MemoPointer>& pointers,
                       std::string& why) {
    if (pointers.empty()) return true;
    std::sort(pointers.begin(), pointers.end(),
              [](const MemoPointer& a, const MemoPointer& b) { return a.block < b.block; });
    files memo(memoPath.c_str(), 512);
    if (!memo.open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                   FILE_ATTRIBUTE_NORMAL))
        return why = where(pointers.front()) + ": the memo file cannot be opened", false;
    const std::uint32_t size = memo.size();
    unsigned char head[4];
    if (size == INVALID_POSITION || size < sizeof head || memo.seekTo(0) != 0 ||
        !readExact(memo, head, sizeof head))
        return why = "the memo file's header cannot be read", false;
    const auto nextFree = static_cast<std::uint32_t>(format::get32(head));

    // A text ends where the memo readers stop: at its first end byte 0x1A or
    // zero byte. It is read as memoGet reads it, in pieces growing from 4 KiB
    // to 1 MiB, so the check reads no more of a text than the reader does. A
    // text that runs into the end of the file, or past the longest text the
    // reader takes, without either byte has lost its end: the reader cuts it.
    std::vector<unsigned char> piece;
    std::uint64_t textsEnd = 0;  // the byte behind the last text's end bytes
    std::uint32_t checked = 0;   // the block checked last (pointers repeat)
    for (const MemoPointer& p : pointers) {
        if (p.block == checked) continue;
        checked = p.block;
        const std::uint64_t start = std::uint64_t{p.block} * MEMO_BLOCK;
        if (start >= size)
            return why = where(p) + " lies outside the memo file", false;
        if (memo.seekTo(static_cast<std::uint32_t>(start)) != start)
            return why = where(p) + " cannot be read", false;
        const std::uint64_t searchEnd =
            std::min<std::uint64_t>(size, start + format::MEMO_TEXT_MAX + 1);
        std::uint64_t at = start, end = 0;
        std::uint32_t pieceSize = FIRST_PIECE;
        while (end == 0 && at < searchEnd) {
            const auto want =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(pieceSize, searchEnd - at));
            if (piece.size() < want) piece.resize(want);
            if (!readExact(memo, piece.data(), want))
                return why = where(p) + " cannot be read", false;
            const auto* stop = std::find_if(piece.data(), piece.data() + want, [](unsigned char c) {
                return c == static_cast<unsigned char>(MEMO_END) || c == 0;
            });
            if (stop != piece.data() + want) {
                const auto offset = static_cast<std::uint32_t>(stop - piece.data());
                end = at + offset + 1;
                // The second end byte, when there is one, is the text's too.
                unsigned char next = 0;
                if (*stop == static_cast<unsigned char>(MEMO_END) && end < size) {
                    if (offset + 1 < want)
                        next = piece[offset + 1];
                    else if (memo.seekTo(static_cast<std::uint32_t>(end)) != end ||
                             !readExact(memo, &next, 1))
                        next = 0;
                    if (next == static_cast<unsigned char>(MEMO_END)) ++end;
                }
            }
            at += want;
            pieceSize = std::min(pieceSize * 2, LARGEST_PIECE);
        }
        if (end == 0)
            return why = where(p) +
                         ": the text has no end byte (0x1A or 0x00) before the end of the memo "
                         "file or within the longest text",
                   false;
        textsEnd = std::max(textsEnd, end);
    }
    if (std::uint64_t{nextFree} * MEMO_BLOCK < textsEnd)
        return why = "the memo file's next free block " + std::to_string(nextFree) +
                     " lies below blocks that texts use",
               false;
    return true;
}

// `code` says which kind of fault `why` describes: damaged unless set here.
bool check(const char* path, std::string& why, tabulo::Code& code) {
    using tabulo::Code;
    files table(path, 512);
    if (!table.open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL)) {
        code = tabulo::codeOfSystem(platform::lastError(), false);
        return why = std::string("the file cannot be opened for reading: ") + tabulo::wordsOf(code),
               false;
    }
    const std::uint32_t size = table.size();
    TableHeader header;
    std::uint32_t got = 0;
    if (size == INVALID_POSITION || !table.read(header.bytes.data(), format::HEADER_SIZE, &got)) {
        code = tabulo::codeOfSystem(platform::lastError(), false);
        return why = std::string("the header cannot be read: ") + tabulo::wordsOf(code), false;
    }
    if (got != format::HEADER_SIZE)
        return code = Code::notATable, why = "the header cannot be read whole", false;
    if (header.version() != format::VERSION_PLAIN && header.version() != format::VERSION_MEMO) {
        // Another program's dialect, checked as it lays its parts out.
        dialect::Layout layout;
        if (!dialect::layoutOf(header.version(), layout))
            return code = Code::notATable,
                   why = "the version byte is none of a table this library reads", false;
        why = dialect::checkTable(table, size, header, path, layout);
        if (!why.empty()) return false;
        if (journal::waiting(path))
            return code = tabulo::Code::journalLeft,
                   why = "a sort journal lies beside the table: the next open finishes or drops it",
                   false;
        return tabulo::checkIndexesBeside(path, why);
    }
    const std::int64_t headLength = header.headerLength();
    const std::int64_t recLength = header.recordLength();
    const std::int64_t count = header.recordCount();
    if (headLength < format::HEADER_SIZE + format::DESCRIPTOR_SIZE + 1 || headLength > size)
        return why = "the header length does not fit the file", false;
    if (recLength < 1) return why = "the record length is below 1", false;
    if (count < 0) return why = "the record count is negative", false;

    const std::int64_t fields = (headLength - format::HEADER_SIZE) / format::DESCRIPTOR_SIZE;
    std::int64_t widths = 1;
    std::vector<MemoField> memoFields;
    for (std::int64_t i = 0; i < fields; ++i) {
        FieldDescriptor d;
        if (!readExact(table, d.bytes.data(), format::DESCRIPTOR_SIZE))
            return why = "a field descriptor cannot be read", false;
        const std::string n = "field " + std::to_string(i + 1);
        if (!d.nameTerminated() || d.name()[0] == '\0')
            return why = n + ": the name is empty or not ended by a zero byte", false;
        const int length = format::isNumberType(d.type()) ? d.lengthByte() : d.wideLength();
        if (length < 1 || length > format::MAX_FIELD_LENGTH)
            return why = n + ": the length is out of range", false;
        if (d.type() == 'M')
            memoFields.push_back({static_cast<std::size_t>(widths), static_cast<std::size_t>(length),
                                  std::string(d.name())});
        widths += length;
    }
    unsigned char terminator = 0;
    if (!readExact(table, &terminator, 1) || terminator != format::TERMINATOR)
        return why = "no 0x0D byte behind the last field descriptor", false;
    if (widths != recLength)
        return why = "the field lengths do not add up to the record length", false;

    const std::int64_t end = headLength + count * recLength;
    if (end > size) return why = "the file is shorter than the record count needs", false;
    // Bytes behind the last counted record belong to no record (an
    // end-of-file byte, records of an append that did not come to its count):
    // the next append writes over them.

    // Every record begins with its mark: a space, or '*' when deleted. The
    // records are read in pieces of about CHUNK bytes, a small table at once.
    const std::size_t perChunk = static_cast<std::size_t>(std::min<std::int64_t>(
        count, static_cast<std::int64_t>(CHUNK / static_cast<std::size_t>(recLength) + 1)));
    std::vector<unsigned char> chunk(perChunk * static_cast<std::size_t>(recLength));
    if (table.seekTo(static_cast<std::uint32_t>(headLength)) != headLength)
        return why = "the records cannot be read", false;
    std::vector<MemoPointer> pointers;
    for (std::int64_t r = 0; r < count;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
            count - r, static_cast<std::int64_t>(perChunk)));
        if (!readExact(table, chunk.data(), n * static_cast<std::size_t>(recLength)))
            return why = "the records cannot be read", false;
        for (std::size_t i = 0; i < n; ++i, ++r) {
            const unsigned char mark = chunk[i * static_cast<std::size_t>(recLength)];
            if (mark != format::LIVE_MARK && mark != format::DELETED_MARK)
                return why = "record " + std::to_string(r + 1) + ": the mark is neither ' ' nor '*'",
                       false;
            for (const MemoField& m : memoFields) {
                const char* field = reinterpret_cast<const char*>(
                    &chunk[i * static_cast<std::size_t>(recLength) + m.offset]);
                // Other programs skip deleted records; a live one with text
                // in a memo field makes them refuse the table.
                if (mark == format::LIVE_MARK && !format::memoFieldReadable(field, m.length))
                    return why = "record " + std::to_string(r + 1) + ", field " + m.name +
                                 ": the memo field holds neither a block number nor blanks",
                           false;
                // Read as the memo reader reads it: blanks, or the 0xFE bytes
                // of a deleted record, name no text; a number beyond the last
                // block is reported with the digits the field holds.
                const std::uint32_t block = format::memoBlockNumber(field, m.length);
                if (block > MEMO_MAX_BLOCK)
                    return why = "record " + std::to_string(r + 1) + ", field " + m.name +
                                 ": memo block " + digitsOf(field, m.length) +
                                 " lies outside the memo file",
                           false;
                if (block != 0) pointers.push_back({block, r + 1, &m});
            }
        }
    }
    // The memo file under whatever spelling it stands (table/memoname.h).
    std::string memoPath;
    if (!pointers.empty()) memoname::find(path, memoPath);
    if (!memoPointersAgree(memoPath, pointers, why)) return false;
    if (journal::waiting(path))
        return code = tabulo::Code::journalLeft,
               why = "a sort journal lies beside the table: the next open finishes or drops it",
               false;
    // The indexes built from the table hold its keys as it stands.
    if (!tabulo::checkIndexesBeside(path, why)) return false;
    return true;
}

}  // namespace

int tabulo::checkTable(const char* path, std::string* problem) {
    tabulo::Failure failure;
    const int fine = checkTable(path, failure);
    if (problem) *problem = fine ? std::string() : failure.detail;
    return fine;
}

int tabulo::checkTable(const char* path, tabulo::Failure& failure) {
    failure = {};
    std::string why;
    tabulo::Code code = tabulo::Code::damaged;
    if (path != nullptr && check(path, why, code)) return 1;
    failure.code = path == nullptr ? tabulo::Code::badArgument : code;
    failure.file = path != nullptr ? path : "";
    failure.detail = why.empty() ? "no file named" : why;
    failure.message = path == nullptr ? failure.detail : failure.file + ": " + failure.detail;
    return 0;
}
