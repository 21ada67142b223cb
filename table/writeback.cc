// The write-back journal (table/writeback.h, docs/journal.md). Every number
// in the file is little-endian; the file ends with a mark and a CRC-32 of
// everything before it, so a journal cut short is told from a whole one.
#include "table/writeback.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "table/dialect/bytes.h"
#include "util/crc32.h"

namespace writeback {

namespace {

constexpr char MAGIC[8] = {'W', 'R', 'I', 'T', 'E', 'J', 'R', '1'};
constexpr std::size_t HEAD_SIZE = 36;
using journal::END_MARK;
using journal::lastComponent;
using journal::NAME_MAX_LENGTH;
using journal::TRAILER_SIZE;
using tabulo::dialect::le32;
using tabulo::dialect::putLe32;
// The largest journal: a batch whose write-backs would need more goes
// without one (docs/journal.md), and a file that claims more is no journal
// of this library's.
constexpr std::uint64_t MAX_SIZE = std::uint64_t{256} << 20;

// The fields of the head, at these offsets.
enum : std::size_t {
    AT_TOTAL = 8,           // u32: the journal's length, trailer included
    AT_HEADER_LENGTH = 12,  // u32
    AT_RECORD_LENGTH = 16,  // u32
    AT_PIECES = 20,         // u32
    AT_NAME_LENGTH = 24,    // u16
    AT_OLD_DATE = 26,       // 3 bytes: the header's date bytes before
    AT_NEW_DATE = 29,       // 3 bytes: ... and as the write-back leaves them
    AT_DONE_COUNT = 32,     // u32: the record count that says the write-back went through
};

std::uint32_t le16(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

// A journal read apart: its pieces point into its bytes.
struct Parsed {
    std::uint32_t headerLength = 0;
    std::uint32_t recordLength = 0;
    const unsigned char* oldDate = nullptr;
    const unsigned char* newDate = nullptr;
    std::uint32_t doneCount = NO_COUNT;
    std::string name;
    std::vector<Piece> pieces;
};

// Reads the `size` bytes of a journal apart; false when they are not a
// complete journal.
bool parse(const unsigned char* b, std::uint64_t size, Parsed& out) {
    if (size < HEAD_SIZE + TRAILER_SIZE || std::memcmp(b, MAGIC, 8) != 0 || le32(b + AT_TOTAL) != size)
        return false;
    const unsigned char* trailer = b + size - TRAILER_SIZE;
    if (std::memcmp(trailer, END_MARK, 8) != 0 || le32(trailer + 12) != 0 ||
        le32(trailer + 8) != crc32(b, static_cast<std::size_t>(size - 8)))
        return false;
    out.headerLength = le32(b + AT_HEADER_LENGTH);
    out.recordLength = le32(b + AT_RECORD_LENGTH);
    const std::uint64_t count = le32(b + AT_PIECES);
    const std::uint64_t nameLength = le16(b + AT_NAME_LENGTH);
    if (out.recordLength == 0 || count == 0 || nameLength == 0 || nameLength > NAME_MAX_LENGTH)
        return false;
    const std::uint64_t listAt = HEAD_SIZE + nameLength;
    std::uint64_t at = listAt + 8 * count;
    if (at + TRAILER_SIZE > size) return false;
    out.doneCount = le32(b + AT_DONE_COUNT);
    out.oldDate = b + AT_OLD_DATE;
    out.newDate = b + AT_NEW_DATE;
    out.name.assign(reinterpret_cast<const char*>(b + HEAD_SIZE), static_cast<std::size_t>(nameLength));
    out.pieces.clear();
    std::uint64_t end = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        const unsigned char* entry = b + listAt + 8 * k;
        const std::uint32_t offset = le32(entry), length = le32(entry + 4);
        if (length == 0 || offset < end || at + 2 * std::uint64_t{length} + TRAILER_SIZE > size)
            return false;
        out.pieces.push_back({offset, reinterpret_cast<const char*>(b + at),
                              reinterpret_cast<const char*>(b + at + length), length});
        end = std::uint64_t{offset} + length;
        at += 2 * std::uint64_t{length};
    }
    return at + TRAILER_SIZE == size;
}

bool readAt(files& f, std::uint32_t at, void* buffer, std::uint32_t length) {
    std::uint32_t done = 0;
    return f.seekTo(at) == at && f.read(buffer, length, &done) && done == length;
}

bool writeAt(files& f, std::uint32_t at, const void* data, std::uint32_t length) {
    std::uint32_t done = 0;
    return f.seekTo(at) == at && f.write(data, length, &done) && done == length;
}

// Writes the old bytes of a journal into the table, and its old date when
// `withDate`, and makes them durable.
bool putBack(files& table, const Parsed& p, bool withDate) {
    for (const Piece& piece : p.pieces)
        if (!writeAt(table, piece.at, piece.old, piece.length)) return false;
    return (!withDate || writeAt(table, 1, p.oldDate, 3)) && table.flush() != 0;
}

}  // namespace

bool isWriteBackJournal(const unsigned char* mark) {
    return std::memcmp(mark, MAGIC, 8) == 0;
}

Journal::Journal(std::string path) : tablePath(std::move(path)), journalName(journal::nameFor(tablePath)) {}

Journal::~Journal() = default;

bool Journal::openFile() {
    // In the table's folder: only there can it later take the journal's name.
    file = std::make_unique<files>(journalName.c_str(), 512);
    // No other handle can reach it, to lock it or else: its writes ask no
    // question about locks.
    if (file->open(GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE)) {
        file->skipLockQuestions();
        return true;
    }
    file.reset();
    return false;
}

bool Journal::prepare(std::uint32_t headerLength, std::uint32_t recordLength,
                      const std::vector<Piece>& pieces, const unsigned char* oldDate,
                      const unsigned char* newDate, std::uint32_t doneCount) {
    prepared = false;
    if (named || pieces.empty()) return !named;
    const std::string name = lastComponent(tablePath);
    std::uint64_t total = HEAD_SIZE + name.size() + 8 * pieces.size() + TRAILER_SIZE;
    for (const Piece& p : pieces) total += 2 * std::uint64_t{p.length};
    if (name.empty() || name.size() > NAME_MAX_LENGTH || total > MAX_SIZE) return true;
    if (!file && (unavailable || !openFile())) {
        unavailable = true;
        return true;
    }
    bytes.assign(static_cast<std::size_t>(total), 0);
    unsigned char* b = bytes.data();
    std::memcpy(b, MAGIC, 8);
    putLe32(b + AT_TOTAL, static_cast<std::uint32_t>(total));
    putLe32(b + AT_HEADER_LENGTH, headerLength);
    putLe32(b + AT_RECORD_LENGTH, recordLength);
    putLe32(b + AT_PIECES, static_cast<std::uint32_t>(pieces.size()));
    b[AT_NAME_LENGTH] = static_cast<unsigned char>(name.size());
    b[AT_NAME_LENGTH + 1] = static_cast<unsigned char>(name.size() >> 8);
    std::memcpy(b + AT_OLD_DATE, oldDate, 3);
    std::memcpy(b + AT_NEW_DATE, newDate, 3);
    putLe32(b + AT_DONE_COUNT, doneCount);
    std::memcpy(b + HEAD_SIZE, name.data(), name.size());
    std::size_t at = HEAD_SIZE + name.size();
    for (const Piece& p : pieces) {
        putLe32(b + at, p.at);
        putLe32(b + at + 4, p.length);
        at += 8;
    }
    for (const Piece& p : pieces) {
        std::memcpy(b + at, p.old, p.length);
        std::memcpy(b + at + p.length, p.now, p.length);
        at += 2 * std::size_t{p.length};
    }
    std::memcpy(b + at, END_MARK, 8);
    putLe32(b + at + 8, crc32(b, at + 8));
    if (!writeAt(*file, 0, b, static_cast<std::uint32_t>(total))) return false;
    // The file keeps the size of the longest journal written into it: after
    // a large batch it is cut back, so that the disk space of a journal that
    // is not needed any more is not held until the handle closes. (A cut that
    // fails only keeps the space; the journal's own length is in its head.)
    if (fileLength > total && fileLength > (std::uint64_t{1} << 20)) {
        if (file->seekTo(static_cast<std::uint32_t>(total)) == total && file->setEnd()) fileLength = total;
    } else {
        fileLength = std::max(fileLength, total);
    }
    prepared = true;
    return true;
}

bool Journal::leave() {
    // A journal held under its name already has it.
    if (!named && !hold()) return false;
    file->flush();
    platform::flushDirectory(journalName.c_str());
    return true;
}

bool Journal::hold() {
    if (!prepared || !file || named) return false;
    // A longer journal of an earlier write-back may lie behind this one:
    // the name is given to exactly this journal.
    if (file->seekTo(static_cast<std::uint32_t>(bytes.size())) != bytes.size() || !file->setEnd() ||
        !file->giveName(journalName.c_str()))
        return false;
    named = true;
    return true;
}

bool Journal::drop() {
    if (!named) return true;
    forget();
    return platform::deleteFile(journalName.c_str()) != 0;
}

bool Journal::settle(files& table) {
    if (!named) return true;
    Parsed p;
    if (!parse(bytes.data(), bytes.size(), p) ||
        !putBack(table, p, std::memcmp(p.oldDate, p.newDate, 3) != 0))
        return false;
    forget();
    platform::deleteFile(journalName.c_str());
    platform::flushDirectory(journalName.c_str());
    return true;
}

void Journal::forget() {
    if (!named) return;
    // A file that once had a name cannot be given one again: the next
    // write-back makes a new one.
    named = false;
    prepared = false;
    file.reset();
    fileLength = 0;
}

journal::Recovery finish(files& j, files& table, const std::string& tablePath) {
    using journal::Recovery;
    const std::uint32_t size = j.size();
    if (size == INVALID_POSITION) return Recovery::failed;
    std::array<unsigned char, HEAD_SIZE> head{};
    if (size < HEAD_SIZE + TRAILER_SIZE) return Recovery::discarded;
    if (!readAt(j, 0, head.data(), HEAD_SIZE)) return Recovery::failed;
    const std::uint32_t total = le32(head.data() + AT_TOTAL);
    if (total > size || total > MAX_SIZE || total < HEAD_SIZE + TRAILER_SIZE) return Recovery::discarded;
    std::vector<unsigned char> b(total);
    Parsed p;
    if (!readAt(j, 0, b.data(), total)) return Recovery::failed;
    if (!parse(b.data(), total, p) || p.name != lastComponent(tablePath)) return Recovery::discarded;

    // The table's header as it lies: the same lengths, and every piece
    // inside its counted records, on their borders.
    std::array<unsigned char, 32> tableHead{};
    if (!readAt(table, 0, tableHead.data(), 32)) return Recovery::failed;
    const std::uint64_t count = le32(tableHead.data() + 4);
    if (le16(tableHead.data() + 8) != p.headerLength || le16(tableHead.data() + 10) != p.recordLength ||
        count > 0x7FFFFFFF)
        return Recovery::discarded;
    // The count the write-back's last step writes is there: it went
    // through, and the journal only waited to be removed.
    if (p.doneCount != NO_COUNT && count == p.doneCount) return Recovery::discarded;
    const std::uint64_t areaEnd = p.headerLength + count * p.recordLength;
    for (const Piece& piece : p.pieces)
        if (piece.at < p.headerLength || (piece.at - p.headerLength) % p.recordLength != 0 ||
            piece.length % p.recordLength != 0 || std::uint64_t{piece.at} + piece.length > areaEnd)
            return Recovery::discarded;

    // Every byte holds the old or the new byte: the write-back cut short,
    // or the old bytes in part put back. Anything else was changed since
    // by a program that knows nothing of the journal.
    const auto eachOldOrNew = [](const unsigned char* there, const unsigned char* old,
                                 const unsigned char* now, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (there[i] != old[i] && there[i] != now[i]) return false;
        return true;
    };
    std::vector<unsigned char> there;
    for (const Piece& piece : p.pieces) {
        there.resize(piece.length);
        if (!readAt(table, piece.at, there.data(), piece.length)) return Recovery::failed;
        if (!eachOldOrNew(there.data(), reinterpret_cast<const unsigned char*>(piece.old),
                          reinterpret_cast<const unsigned char*>(piece.now), piece.length))
            return Recovery::discarded;
    }
    // The date goes back only where the write-back changed it (every byte
    // the old or the new one): another write of the table may have dated
    // it since.
    const bool dated = std::memcmp(p.oldDate, p.newDate, 3) != 0 &&
                       eachOldOrNew(tableHead.data() + 1, p.oldDate, p.newDate, 3);
    return putBack(table, p, dated) ? Recovery::finished : Recovery::failed;
}

}  // namespace writeback
