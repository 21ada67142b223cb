// Append-from: every record of another table (fields matched by name) or
// every line of a fixed-width text file becomes a new record of the open
// table. Bytes move as they are stored, but for the text of a table in
// another code page: between code page 852 and Windows-1250 it is converted,
// and a table in a code page this library cannot convert, into a table in
// another one, is refused.
//
// The whole-file lock of the table is held from start to end. The new
// records are written behind the last counted record and the new memo texts
// behind the memo file's next free block, where no reader takes them, and
// made durable; then the memo file's next free block is raised and, last,
// the record count: one write of the count makes every new record part of
// the table at once. An append-from that cannot finish (a failed write, memo
// text or value, a source that cannot be read to its end) cuts what it wrote
// and puts back the bytes it wrote over, so the table is left as it was; a
// kill before the count leaves the table as it was but for bytes behind its
// records and texts, which no reader counts and the next append writes over.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "io/codepage.h"
#include "table/access.h"
#include "table/append_steps.h"
#include "table/dbf.h"
#include "table/dialect/bytes.h"
#include "table/dialect/counter.h"
#include "table/index/upkeep.h"
#include "table/textcode.h"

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
// New records and texts are written in pieces of about this many bytes.
constexpr std::size_t WRITE_PIECE = 1u << 20;
// Bytes behind the last record (or text) that the append writes over are
// kept to be put back when there are at most this many; more (the records of
// an append that a kill cut short) are dropped on a failure: they belong to
// no record.
constexpr std::uint32_t KEEP_AT_MOST = 1u << 20;
constexpr std::uint32_t BLOCK = format::MEMO_BLOCK;
constexpr unsigned char MEMO_VERSION = 0x03;

// The bytes of `f` from `at` to `size`, when they are at most KEEP_AT_MOST:
// 1; 0 when they cannot be read. `kept` says whether they were kept.
int keepBytes(files& f, std::uint32_t at, std::uint32_t size, std::string& bytes, bool& kept) {
    kept = size <= at || size - at <= KEEP_AT_MOST;
    if (size <= at || !kept) return 1;
    bytes.resize(size - at);
    std::uint32_t got = 0;
    return f.seekTo(at) == at && f.read(bytes.data(), size - at, &got) && got == size - at;
}

// A memo file's next free block number in its header's byte order: big-
// endian in a .fpt, little-endian otherwise.
void nextFreeBytes(bool bigEndian, std::uint32_t block, unsigned char* out) {
    if (bigEndian)
        tabulo::dialect::putBe32(out, block);
    else
        tabulo::dialect::putLe32(out, block);
}

// A value that a field refused refuses the whole append: the failure names
// the source's record or line that holds it, rather than the table's
// current record (the new record has no number yet).
int namedInSource(tabulo::Failure& f, const std::string& source, const char* unit,
                  std::int32_t number) {
    const std::string current = " (record " + std::to_string(f.record) + ")";
    if (f.record > 0 && f.message.size() >= current.size() &&
        f.message.compare(f.message.size() - current.size(), current.size(), current) == 0)
        f.message.erase(f.message.size() - current.size());
    f.message += std::string(" (") + unit + " " + std::to_string(number) + " of " + source + ")";
    f.record = std::string(unit) == "record" ? number : 0;
    return 0;
}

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

// What append-from has written and may have to take back.
struct dbf::AppendMark {
    // The table: the records counted before, where the first new record
    // goes, the file's length and its bytes from there on.
    std::int32_t count = 0;
    unsigned char dateAndCount[appendsteps::DATE_AND_COUNT] = {};  // as the file held them
    std::uint32_t recordsAt = 0;
    std::uint32_t tableSize = 0;
    std::string covered;
    bool coveredKept = true;
    std::int32_t added = 0;    // new records
    std::uint32_t written = 0;  // bytes of them written
    std::string pending;        // bytes of them not yet written
    bool countClaims = false;   // a count that could not be put back may count them
    // The memo file, once the first text is placed: its block 0 is locked.
    bool memoHeld = false;
    bool memoFresh = false;  // the file was empty: block 0 is written last
    std::uint32_t memoSize = 0;
    std::uint32_t oldNextFree = 0, nextFree = 0;
    std::uint32_t textsFrom = 0;  // the first block the texts take
    std::uint32_t textsAt = 0;
    std::string memoCovered;
    bool memoCoveredKept = true;
    std::uint32_t memoWritten = 0;
    std::string memoPending;
    // Another program's dialect: the autoincrement counters the new
    // records take their values from, written with the count.
    std::optional<tabulo::dialect::CountedAppend> counted;

    int writeRecords(files& table) {
        if (!appendsteps::writeAt(table, recordsAt + written, pending.data(), pending.size()))
            return 0;
        written += static_cast<std::uint32_t>(pending.size());
        pending.clear();
        return 1;
    }
    int writeTexts(files& memo) {
        if (!appendsteps::writeAt(memo, textsAt + memoWritten, memoPending.data(),
                                  memoPending.size()))
            return 0;
        memoWritten += static_cast<std::uint32_t>(memoPending.size());
        memoPending.clear();
        return 1;
    }
};

int dbf::markForAppend(AppendMark& mark) {
    // Another program's dialect is refused where any write is (a structural
    // index beside it).
    if (!dialectWritable(true)) return 0;
    if (!writeStaged()) return 0;
    // The date of the last update and the count as the file holds them:
    // another process may have appended.
    std::uint32_t got = 0;
    countHeld = false;
    if (tableFile->seekTo(appendsteps::DATE_AT) != appendsteps::DATE_AT ||
        !tableFile->read(mark.dateAndCount, appendsteps::DATE_AND_COUNT, &got) ||
        got != appendsteps::DATE_AND_COUNT)
        return 0;
    if (layout.kind != dialect::Kind::dbase3) {
        mark.counted.emplace(layout, descriptors, fieldOffsets);
        if (!mark.counted->readCounters(*tableFile)) return 0;
    }
    mark.count = format::get32(mark.dateAndCount + 3);
    header.setRecordCount(mark.count);
    mark.recordsAt = recordPosition(mark.count);
    mark.tableSize = tableFile->size();
    // A count that claims records the file does not hold is refused, as by
    // appendBlank.
    if (mark.count < 0 || mark.recordsAt == INVALID_POSITION ||
        mark.tableSize == INVALID_POSITION || mark.tableSize < mark.recordsAt)
        return 0;
    return keepBytes(*tableFile, mark.recordsAt, mark.tableSize, mark.covered, mark.coveredKept);
}

void dbf::takeBackAppend(const AppendMark& mark) {
    // Nothing was counted: the bytes written behind the records and texts go,
    // and those they covered come back.
    header.setRecordCount(mark.count);
    if (mark.countClaims) return;
    if (mark.written > 0) {
        if (mark.coveredKept)
            appendsteps::putBack(*tableFile, mark.recordsAt, mark.covered, mark.tableSize);
        else if (tableFile->seekTo(mark.recordsAt) == mark.recordsAt)
            tableFile->setEnd();
    }
    if (mark.memoHeld && mark.memoWritten > 0) {
        if (mark.memoCoveredKept)
            appendsteps::putBack(*memoFile, mark.textsAt, mark.memoCovered, mark.memoSize);
        else if (memoFile->seekTo(mark.textsAt) == mark.textsAt)
            memoFile->setEnd();
    }
}

// The record in the buffer joins the new records, behind the last counted
// one.
int dbf::addAppended(AppendMark& mark) {
    const std::int64_t total = std::int64_t{mark.count} + mark.added + 1;
    if (total > INT32_MAX || recordPosition(total) == INVALID_POSITION) return 0;
    // An autoincrement field takes its counter's next value.
    if (mark.counted && mark.counted->counters()) {
        const std::string why =
            mark.counted->number(recordBuffer.data(), static_cast<std::size_t>(header.recordLength()), 1);
        if (!why.empty()) return fail(tabulo::Code::notWritable, dialect::describe(layout) + ": " + why);
    }
    mark.pending.append(recordBuffer.data(), static_cast<std::size_t>(header.recordLength()));
    ++mark.added;
    return mark.pending.size() < WRITE_PIECE || mark.writeRecords(*tableFile);
}

// `text` becomes a new memo text behind the memo file's next free block, and
// field `field` of the record in the buffer names it, as memoPut would store
// it. The first text locks block 0 of the memo file until the append ends.
int dbf::placeAppendedText(AppendMark& mark, int field, const std::string& text) {
    if (layout.kind != dialect::Kind::dbase3) {
        // Another program's memo file: the text laid out as memoPut lays it
        // in that dialect (docs/dialects.md), the record naming it in four
        // binary bytes (Visual FoxPro) or ten digits.
        const std::uint32_t blockLength = memoBlockLength;
        if (!mark.memoHeld) {
            if (!memoFile->isOpen() || !memoFile->lock(0, BLOCK)) return 0;
            mark.memoHeld = true;
            mark.memoSize = memoFile->size();
            unsigned char head[4];
            std::uint32_t got = 0;
            if (mark.memoSize == INVALID_POSITION || memoFile->seekTo(0) != 0 ||
                !memoFile->read(head, 4, &got) || got != 4)
                return 0;
            mark.oldNextFree = layout.memo == dialect::Memo::fpt ? dialect::be32(head) : dialect::le32(head);
            mark.nextFree = std::max(mark.oldNextFree, dialect::firstTextBlock(layout.memo, blockLength));
            mark.textsFrom = mark.nextFree;
            if (std::uint64_t{mark.nextFree} * blockLength > 0x7FFFFFFFu) return 0;
            mark.textsAt = mark.nextFree * blockLength;
            if (!keepBytes(*memoFile, mark.textsAt, mark.memoSize, mark.memoCovered,
                           mark.memoCoveredKept))
                return 0;
        }
        const auto length = static_cast<std::size_t>(storedLength(field));
        char* dest = recordBuffer.data() + fieldOffsets[static_cast<std::size_t>(field)];
        const bool binary = dialect::binaryField(layout, 'M', static_cast<int>(length));
        // The empty text is no text: the field names no block, as memoPut
        // leaves it.
        if (text.empty()) {
            std::memset(dest, binary ? '\0' : ' ', length);
            dialect::markNotNull(layout, descriptors, fieldOffsets, recordBuffer.data(), field);
            return 1;
        }
        if (text.size() > format::MEMO_TEXT_MAX) return 0;
        const std::string bytes = dialect::memoTextBytes(layout.memo, blockLength, text);
        const std::uint64_t at = std::uint64_t{mark.nextFree} * blockLength;
        if (at + bytes.size() > 0x7FFFFFFFu) return 0;
        if (binary) {
            dialect::putLe32(reinterpret_cast<unsigned char*>(dest), mark.nextFree);
        } else {
            char number[16];
            const int digits = std::snprintf(number, sizeof number, "%u", mark.nextFree);
            if (static_cast<std::size_t>(digits) > length) return 0;
            std::memset(dest, ' ', length - static_cast<std::size_t>(digits));
            std::memcpy(dest + length - static_cast<std::size_t>(digits), number,
                        static_cast<std::size_t>(digits));
        }
        dialect::markNotNull(layout, descriptors, fieldOffsets, recordBuffer.data(), field);
        const std::uint32_t pendingEnd =
            mark.textsAt + mark.memoWritten + static_cast<std::uint32_t>(mark.memoPending.size());
        mark.memoPending.append(static_cast<std::size_t>(at - pendingEnd), '\0');
        mark.memoPending.append(bytes);
        mark.nextFree += static_cast<std::uint32_t>(bytes.size() / blockLength);
        return mark.memoPending.size() < WRITE_PIECE || mark.writeTexts(*memoFile);
    }
    if (!mark.memoHeld) {
        letMemoGo();
        if (!memoFile->isOpen() || !memoFile->lock(0, BLOCK)) return 0;
        mark.memoHeld = true;
        mark.memoSize = memoFile->size();
        if (mark.memoSize == INVALID_POSITION) return 0;
        mark.memoFresh = mark.memoSize == 0;
        mark.oldNextFree = 1;  // what a new memo file's block 0 holds
        if (!mark.memoFresh) {
            unsigned char head[4];
            std::uint32_t got = 0;
            if (memoFile->seekTo(0) != 0 || !memoFile->read(head, 4, &got) || got != 4) return 0;
            mark.oldNextFree = static_cast<std::uint32_t>(format::get32(head));
        }
        // Block 1 holds no text: the first text starts in block 2.
        mark.nextFree = std::max<std::uint32_t>(mark.oldNextFree, 2);
        mark.textsFrom = mark.nextFree;
        if (mark.nextFree > format::MEMO_MAX_BLOCK) return 0;
        mark.textsAt = mark.nextFree * BLOCK;
        if (!keepBytes(*memoFile, mark.textsAt, mark.memoSize, mark.memoCovered,
                       mark.memoCoveredKept))
            return 0;
    }
    // A text memoPut would not store whole is not stored: one longer than the
    // longest text, or one holding the end byte, which would end it early.
    if (text.size() > format::MEMO_TEXT_MAX ||
        text.find(format::MEMO_END_BYTE) != std::string::npos)
        return 0;
    const auto blocks = static_cast<std::uint32_t>((text.size() + 1) / BLOCK + 1);
    if (mark.nextFree > format::MEMO_MAX_BLOCK || blocks > format::MEMO_MAX_BLOCK - mark.nextFree)
        return 0;
    const std::int16_t length = storedLength(field);
    char number[16];
    const int digits = std::snprintf(number, sizeof number, "%u", mark.nextFree);
    if (digits > length) return 0;
    const std::uint32_t at = mark.nextFree * BLOCK;
    const std::uint32_t pendingEnd =
        mark.textsAt + mark.memoWritten + static_cast<std::uint32_t>(mark.memoPending.size());
    mark.memoPending.append(at - pendingEnd, '\0');
    mark.memoPending.append(text).append(2, format::MEMO_END_BYTE);
    mark.nextFree += blocks;
    char* dest = recordBuffer.data() + fieldOffsets[static_cast<std::size_t>(field)];
    std::memset(dest, ' ', static_cast<std::size_t>(length - digits));
    std::memcpy(dest + length - digits, number, static_cast<std::size_t>(digits));
    return mark.memoPending.size() < WRITE_PIECE || mark.writeTexts(*memoFile);
}

// The new records and texts written and made durable, then the memo file's
// next free block, then the count. 1 when the count holds the new records.
int dbf::finishAppend(AppendMark& mark) {
    if (!mark.writeRecords(*tableFile)) return 0;
    const bool texts = mark.memoHeld && mark.nextFree > mark.textsFrom;
    const bool bigEndian = layout.memo == dialect::Memo::fpt;
    if (texts && (!mark.writeTexts(*memoFile) || !memoFile->flush())) return 0;
    if (mark.added > 0 && !tableFile->flush()) return 0;
    bool kept = true;
    if (texts) {
        if (mark.memoFresh) {
            unsigned char first[BLOCK] = {};
            format::put32(first, static_cast<std::int32_t>(mark.nextFree));
            first[16] = MEMO_VERSION;
            if (!appendsteps::writeAt(*memoFile, 0, reinterpret_cast<const char*>(first), BLOCK))
                return 0;
        } else {
            unsigned char oldBytes[4], newBytes[4];
            nextFreeBytes(bigEndian, mark.oldNextFree, oldBytes);
            nextFreeBytes(bigEndian, mark.nextFree, newBytes);
            if (!appendsteps::writeSpan(*memoFile, 0, oldBytes, newBytes, 4, kept)) return 0;
        }
    }
    // The attached indexes take the new records' keys with the count.
    tabulo::IndexUpkeep upkeep(*this);
    if (!upkeep.appended(mark.count + 1, mark.added) || !upkeep.begin()) {
        if (texts && !mark.memoFresh) {
            unsigned char old[4];
            nextFreeBytes(bigEndian, mark.oldNextFree, old);
            appendsteps::writeAt(*memoFile, 0, reinterpret_cast<const char*>(old), 4);
        }
        return 0;
    }
    // The count, and with it in one write the date of the last update.
    unsigned char stamped[appendsteps::DATE_AND_COUNT];
    appendsteps::stampCount(mark.count + mark.added, stamped);
    const bool countWritten =
        mark.added == 0 ||
        (mark.counted ? mark.counted->write(*tableFile, mark.dateAndCount, stamped, kept)
                      : appendsteps::writeSpan(*tableFile, appendsteps::DATE_AT, mark.dateAndCount,
                                               stamped, appendsteps::DATE_AND_COUNT, kept));
    if (!countWritten) {
        // A count that could not be put back may claim new records, which
        // are whole and durable, their texts too: they stay. Otherwise the
        // texts' blocks go back.
        mark.countClaims = !kept;
        if (kept && texts && !mark.memoFresh) {
            unsigned char old[4];
            nextFreeBytes(bigEndian, mark.oldNextFree, old);
            appendsteps::writeAt(*memoFile, 0, reinterpret_cast<const char*>(old), 4);
        }
        return 0;
    }
    header.setRecordCount(mark.count + mark.added);
    if (mark.added > 0) std::copy_n(stamped, 3, header.bytes.begin() + appendsteps::DATE_AT);
    upkeep.commit();
    // Bytes behind the new records belong to no record: they go.
    const std::uint32_t end = mark.recordsAt + mark.written;
    if (mark.added > 0 && mark.tableSize > end && tableFile->seekTo(end) == end)
        tableFile->setEnd();
    return 1;
}

int dbf::appendFromTable(dbf& source, AppendMark& mark) {
    source.oemConvert = 0;
    // The text of C fields and memo texts goes into this table's code page.
    // Between a code page this library cannot convert and another one only
    // plain ASCII goes over.
    const format::CodePage from = textcode::of(source), to = textcode::of(*this);
    const bool unknown = from == format::CodePage::unknown || to == format::CodePage::unknown;
    const auto recode = [&](std::string& text) {
        if (from == to) return true;
        if (unknown)
            return std::none_of(text.begin(), text.end(),
                                [](char c) { return static_cast<unsigned char>(c) > 127; });
        if (from == format::CodePage::oem852)
            codepage::oemToAnsi(text.data(), text.size());
        else
            codepage::ansiToOem(text.data(), text.size());
        return true;
    };
    std::vector<FieldLink> links(static_cast<std::size_t>(numFields));
    for (int k = 0; k < numFields; ++k) {
        const std::string name = fieldInfo(k)->name;
        // An autoincrement field takes its counter's values, not the source's.
        const int s = dialect::autoincrement(layout, descriptors[static_cast<std::size_t>(k)])
                          ? -1
                          : source.fieldIndex(name.c_str());
        links[static_cast<std::size_t>(k)] = {s, fieldType(k) == 'M',
                                              s >= 0 && source.fieldType(s) == 'M'};
    }
    if (!source.lockFile()) return 0;
    const auto length = static_cast<std::size_t>(header.recordLength());
    MemoWindow window;
    std::string value, text;
    const int result = source.scanRecords([&] {
        std::copy_n(blankRecord.begin(), length, recordBuffer.begin());
        for (int k = 0; k < numFields; ++k) {
            const FieldLink& link = links[static_cast<std::size_t>(k)];
            if (link.source < 0) continue;
            value = source.fieldGet(link.source);
            if (!link.sourceMemo)
                text = value;
            else if (!source.readMemoText(value.c_str(), text, window))
                return 0;
            if ((link.sourceMemo || source.fieldType(link.source) == 'C') && !recode(text))
                return failOn(source.fileName(), tabulo::Code::codePageCannotConvert,
                              "a text above 127 cannot go between the two tables' code pages", k,
                              source.recNo());
            if (link.targetMemo) {
                if (!placeAppendedText(mark, k, text)) return 0;
            } else if (!fieldPut(k, text.data())) {
                return namedInSource(lastFailure, source.fileName(), "record", source.recNo());
            }
        }
        return addAppended(mark);
    });
    source.unlockFile();
    return result;
}

int dbf::appendFromText(const char* sourceName, AppendMark& mark) {
    files source(sourceName, static_cast<int>(LINE_TAKEN));
    if (!source.open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                     FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL))
        return 0;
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
    // Another program's dialect stores some fields in binary and has null
    // flags: each field's text from the line goes in through fieldPut, as
    // a value the caller gives, over the dialect's blank record. Character
    // fields keep the line's bytes; memo fields, the null flags and an
    // autoincrement field (its counter gives it) keep their blank.
    std::int32_t lineNumber = 0;
    const auto textIntoDialect = [&](std::size_t recordLength) {
        const std::string lineBytes(recordBuffer.data(), recordLength);
        std::copy_n(blankRecord.begin(), recordLength, recordBuffer.begin());
        for (int k = 0; k < numFields; ++k) {
            const FieldDescriptor& d = descriptors[static_cast<std::size_t>(k)];
            const auto start = static_cast<std::size_t>(fieldOffsets[static_cast<std::size_t>(k)]);
            const auto width = static_cast<std::size_t>(storedLength(k));
            if (d.type() == 'C') {
                std::memcpy(recordBuffer.data() + start, lineBytes.data() + start, width);
                dialect::markNotNull(layout, descriptors, fieldOffsets, recordBuffer.data(), k);
                continue;
            }
            if (dialect::memoField(layout, d.type()) || d.type() == '0' ||
                dialect::autoincrement(layout, d))
                continue;
            std::string value = lineBytes.substr(start, width);
            value.erase(value.find_last_not_of(' ') + 1);
            if (!fieldPut(k, value.data())) return 0;
        }
        return 1;
    };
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
        std::copy_n(blankRecord.begin(), length, recordBuffer.begin());
        // A space for the deletion mark, then the line's bytes over the
        // fields in order; behind a short line the fields keep the spaces of
        // the blank record, and a long line is cut.
        const std::size_t taken = std::min(lineLength, length - 1);
        std::memcpy(recordBuffer.data() + 1, line, taken);
        ++lineNumber;
        if (layout.kind != dialect::Kind::dbase3) {
            if (!textIntoDialect(length)) {
                namedInSource(lastFailure, sourceName, "line", lineNumber);
                result = 0;
                break;
            }
            if (!addAppended(mark)) {
                result = 0;
                break;
            }
            continue;
        }
        for (int k = 0; k < numFields; ++k) {
            const char type = fieldType(k);
            if (format::isNumberType(type) || type == 'L' || type == 'D') {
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
        if (!result || !addAppended(mark)) {
            result = 0;
            break;
        }
    }
    source.close();
    return result;
}

int dbf::appendFrom(const char* sourceName) {
    if (!opened) return fail(tabulo::Code::notOpen, "the table is not open");
    if (!namesAnotherFile(sourceName))
        return failOn(sourceName ? sourceName : "", tabulo::Code::badArgument,
                      "the source reaches the table, its memo file or an index");
    const std::int32_t oldConvert = oemConvert;
    oemConvert = 0;
    if (!lockFile()) {
        oemConvert = oldConvert;
        return 0;
    }
    const std::int32_t remembered = currentRecNo;
    AppendMark mark;
    int result = 0;
    lastFailure = {};
    if (markForAppend(mark)) {
        dbf source(sourceName);
        const bool fromTable = source.open() != 0;
        result = fromTable ? appendFromTable(source, mark) : appendFromText(sourceName, mark);
        if (result) result = finishAppend(mark);
        if (!result && !lastFailure && fromTable && source.failure()) lastFailure = source.failure();
        explained(result, sourceName, "the records cannot be appended");
        if (!result) takeBackAppend(mark);
        // From a table the cursor stays on the last record appended, from a
        // text file it goes back to where it was.
        goTo(result && fromTable && mark.added > 0 ? mark.count + mark.added : remembered);
    }
    if (mark.memoHeld) memoFile->unlock(0, BLOCK);
    unlockFile();
    oemConvert = oldConvert;
    return result;
}

// The modern interface's appends (table/access.h): each record image with
// its memo texts, added as append-from adds a source's records, so that all
// of them are counted or none, and a failure takes back every byte written.
int EngineAccess::appendAll(dbf& table, const std::vector<AppendedRecord>& records) {
    if (!table.opened) return table.fail(tabulo::Code::notOpen, "the table is not open");
    if (!table.fileLocked)
        return table.fail(tabulo::Code::noLock, "appending needs the whole-file lock (lockFile)");
    const auto length = static_cast<std::size_t>(table.header.recordLength());
    const std::int32_t remembered = table.currentRecNo;
    dbf::AppendMark mark;
    int result = 0;
    table.lastFailure = {};
    if (table.markForAppend(mark)) {
        result = 1;
        for (const AppendedRecord& r : records) {
            if (r.image.size() < length) {
                result = table.fail(tabulo::Code::badArgument, "a record image is too short");
                break;
            }
            std::copy_n(r.image.begin(), length, table.recordBuffer.begin());
            for (const auto& [field, text] : r.memos) {
                if (!table.placeAppendedText(mark, field, text)) {
                    if (!table.lastFailure && (text.size() > format::MEMO_TEXT_MAX ||
                                               text.find(format::MEMO_END_BYTE) != std::string::npos))
                        table.fail(tabulo::Code::valueDoesNotFit,
                                   "a memo text cannot hold the end byte 0x1A nor be longer than " +
                                       std::to_string(format::MEMO_TEXT_MAX) + " bytes",
                                   field, mark.count + mark.added + 1);
                    result = 0;
                    break;
                }
            }
            if (!result || !table.addAppended(mark)) {
                result = 0;
                break;
            }
        }
        if (result) result = table.finishAppend(mark);
    }
    table.explained(result, table.tablePath, "the records cannot be appended");
    if (!result) table.takeBackAppend(mark);
    if (mark.memoHeld) table.memoFile->unlock(0, BLOCK);
    table.goTo(result && mark.added > 0 ? mark.count + mark.added : remembered);
    return result;
}
