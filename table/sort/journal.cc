// The sort's journal (docs/journal.md). Every number in the file is
// little-endian; the file ends with a marker and a CRC-32 of everything before
// it, so a journal cut short or torn by a crash is told from a whole one.
#include "table/sort/journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "table/writeback.h"
#include "util/crc32.h"

namespace journal {

namespace {

constexpr char MAGIC[8] = {'S', 'O', 'R', 'T', 'J', 'R', 'N', '1'};
constexpr std::size_t HEAD_SIZE = 64;
constexpr std::uint64_t SECTOR = 512;
// Recovery reads and writes this much at a time; a multiple of SECTOR.
constexpr std::size_t CHUNK = 1u << 20;

// The fields of the head, at these offsets.
enum : std::size_t {
    AT_AREA_POSITION = 8,  // u32: where the sorted record area starts in the journal
    AT_TABLE_SIZE = 12,    // u32
    AT_TABLE_TIME = 16,    // i64: modification time, seconds since 1970
    AT_AREA_OFFSET = 24,   // u32: the table's header length
    AT_AREA_LENGTH = 28,   // u32
    AT_SECTORS = 32,       // u32: sector checksums that follow the name
    AT_NAME_LENGTH = 36,   // u16
};

void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t get64(const unsigned char* p) {
    return static_cast<std::uint64_t>(get32(p)) | static_cast<std::uint64_t>(get32(p + 4)) << 32;
}

// The 512-byte sectors of the table file that the record area [offset,
// offset + length) touches.
std::uint64_t sectorCount(std::uint64_t offset, std::uint64_t length) {
    return length == 0 ? 0 : (offset + length - 1) / SECTOR - offset / SECTOR + 1;
}

// Calls fn(from, to) for each sector piece of the record area, with positions
// counted from the area's start.
template <class Fn>
void forEachSector(std::uint64_t offset, std::uint64_t from, std::uint64_t to, Fn fn) {
    for (std::uint64_t pos = offset + from, end = offset + to; pos < end;) {
        const std::uint64_t next = std::min(end, (pos / SECTOR + 1) * SECTOR);
        fn(pos - offset, next - offset);
        pos = next;
    }
}

bool readExact(files& f, void* buffer, std::size_t length) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        std::uint32_t got = 0;
        if (!f.read(p, static_cast<std::uint32_t>(length), &got) || got == 0) return false;
        p += got;
        length -= got;
    }
    return true;
}

bool writeExact(files& f, const void* data, std::size_t length) {
    std::uint32_t done = 0;
    const auto n = static_cast<std::uint32_t>(length);
    return f.write(data, n, &done) && done == n;
}

bool seekTo(files& f, std::uint64_t position) {
    return position < INVALID_POSITION &&
           f.seekTo(static_cast<std::uint32_t>(position)) == position;
}

// A journal's head, as read back and checked for its own consistency.
struct Head {
    std::uint32_t areaPosition, tableSize, areaOffset, areaLength, sectors, nameLength;
    std::int64_t tableTime;
    std::uint64_t end() const { return std::uint64_t{areaPosition} + areaLength; }
};

bool parseHead(const unsigned char* h, std::uint64_t journalSize, Head& out) {
    if (std::memcmp(h, MAGIC, sizeof MAGIC) != 0) return false;
    out.areaPosition = get32(h + AT_AREA_POSITION);
    out.tableSize = get32(h + AT_TABLE_SIZE);
    out.tableTime = static_cast<std::int64_t>(get64(h + AT_TABLE_TIME));
    out.areaOffset = get32(h + AT_AREA_OFFSET);
    out.areaLength = get32(h + AT_AREA_LENGTH);
    out.sectors = get32(h + AT_SECTORS);
    out.nameLength = h[AT_NAME_LENGTH] | static_cast<std::uint32_t>(h[AT_NAME_LENGTH + 1]) << 8;
    if (out.nameLength == 0 || out.nameLength > NAME_MAX_LENGTH) return false;
    if (std::uint64_t{out.areaOffset} + out.areaLength > out.tableSize) return false;
    if (out.sectors != sectorCount(out.areaOffset, out.areaLength)) return false;
    const std::uint64_t position =
        HEAD_SIZE + std::uint64_t{out.areaOffset} + out.nameLength + 4 * std::uint64_t{out.sectors};
    return position == out.areaPosition && journalSize == out.end() + TRAILER_SIZE;
}

// The answer to a question about the journal; a read that failed answers
// neither yes nor no.
enum class Fit { yes, no, readFailed };

// Reads the journal `j` through and tells whether its trailer and checksum
// make it whole.
Fit sealedWhole(files& j, const Head& head, std::vector<unsigned char>& buffer) {
    if (!seekTo(j, 0)) return Fit::readFailed;
    std::uint32_t sum = 0;
    for (std::uint64_t left = head.end(); left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK));
        if (!readExact(j, buffer.data(), n)) return Fit::readFailed;
        sum = crc32(buffer.data(), n, sum);
        left -= n;
    }
    unsigned char trailer[TRAILER_SIZE];
    if (!readExact(j, trailer, TRAILER_SIZE)) return Fit::readFailed;
    if (std::memcmp(trailer, END_MARK, sizeof END_MARK) != 0) return Fit::no;
    return get32(trailer + 8) == crc32(trailer, sizeof END_MARK, sum) ? Fit::yes : Fit::no;
}

// Whether the journal was made for this table as it lies now: the same name,
// size and header bytes, not modified before the journal was, and every
// sector of its record area either as it was before the rewrite or as the
// journal has it.
Fit madeForTable(files& j, files& table, const std::string& tablePath, const Head& head,
                 std::vector<unsigned char>& journalBytes, std::vector<unsigned char>& tableBytes) {
    const std::uint32_t size = table.size();
    if (size == INVALID_POSITION) return Fit::readFailed;
    if (size != head.tableSize) return Fit::no;
    platform::FileInformation info{};
    if (!table.information(&info)) return Fit::readFailed;
    if (info.modifiedTime < head.tableTime) return Fit::no;
    // The record area is the one the table's header describes: it starts at
    // the header length and holds the counted records. Any other place
    // would write over the header or shift the records.
    unsigned char fixed[12];
    if (size < sizeof fixed) return Fit::no;
    if (!seekTo(table, 0) || !readExact(table, fixed, sizeof fixed)) return Fit::readFailed;
    const std::uint32_t headerLength = fixed[8] | static_cast<std::uint32_t>(fixed[9]) << 8;
    const std::uint32_t recordLength = fixed[10] | static_cast<std::uint32_t>(fixed[11]) << 8;
    if (head.areaOffset != headerLength ||
        head.areaLength != std::uint64_t{get32(fixed + 4)} * recordLength)
        return Fit::no;

    std::vector<unsigned char> recorded(std::size_t{head.areaOffset} + head.nameLength);
    std::vector<unsigned char> current(head.areaOffset);
    if (!seekTo(j, HEAD_SIZE) || !readExact(j, recorded.data(), recorded.size()))
        return Fit::readFailed;
    if (!seekTo(table, 0) || !readExact(table, current.data(), current.size()))
        return Fit::readFailed;
    if (!std::equal(current.begin(), current.end(), recorded.begin())) return Fit::no;
    const std::string name = lastComponent(tablePath);
    if (std::string(recorded.begin() + head.areaOffset, recorded.end()) != name) return Fit::no;

    std::vector<unsigned char> sums(4 * std::size_t{head.sectors});
    if (!readExact(j, sums.data(), sums.size())) return Fit::readFailed;
    // A write cut short by a kill may have copied part of one sector: one
    // sector that is neither is the rewrite's own; more are another's doing.
    std::size_t sector = 0, torn = 0;
    for (std::uint64_t from = 0; from < head.areaLength;) {
        const std::uint64_t to = std::min<std::uint64_t>(
            head.areaLength, ((head.areaOffset + from) / CHUNK + 1) * CHUNK - head.areaOffset);
        const auto n = static_cast<std::size_t>(to - from);
        if (!seekTo(j, head.areaPosition + from) || !readExact(j, journalBytes.data(), n) ||
            !seekTo(table, head.areaOffset + from) || !readExact(table, tableBytes.data(), n))
            return Fit::readFailed;
        forEachSector(head.areaOffset, from, to, [&](std::uint64_t a, std::uint64_t b) {
            const auto at = static_cast<std::size_t>(a - from);
            const auto len = static_cast<std::size_t>(b - a);
            const bool sorted = std::memcmp(journalBytes.data() + at, tableBytes.data() + at, len) == 0;
            if (!sorted && crc32(tableBytes.data() + at, len) != get32(sums.data() + 4 * sector))
                ++torn;
            ++sector;
        });
        if (torn > 1) return Fit::no;
        from = to;
    }
    return Fit::yes;
}

// Writes the journal's record area into the table and makes it durable.
bool rewriteTable(files& j, files& table, const Head& head, std::vector<unsigned char>& buffer) {
    if (!seekTo(j, head.areaPosition) || !seekTo(table, head.areaOffset)) return false;
    for (std::uint64_t left = head.areaLength; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK));
        if (!readExact(j, buffer.data(), n) || !writeExact(table, buffer.data(), n)) return false;
        left -= n;
    }
    return table.flush() != 0;
}

Recovery settle(files& table, const std::string& tablePath, const std::string& name) {
    files j(name.c_str(), 512);
    if (!j.open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                FILE_ATTRIBUTE_NORMAL))
        return Recovery::failed;
    auto discard = [&] {
        j.close();
        platform::deleteFile(name.c_str());
        platform::flushDirectory(name.c_str());
        return Recovery::discarded;
    };

    std::array<unsigned char, HEAD_SIZE> bytes{};
    const std::uint32_t size = j.size();
    if (size == INVALID_POSITION) return Recovery::failed;
    // A write-back's journal (table/writeback.h) has a mark of its own.
    if (size >= 8) {
        if (!readExact(j, bytes.data(), 8)) return Recovery::failed;
        if (writeback::isWriteBackJournal(bytes.data())) {
            const Recovery done = writeback::finish(j, table, tablePath);
            if (done != Recovery::finished) return done == Recovery::discarded ? discard() : done;
            j.close();
            platform::deleteFile(name.c_str());
            platform::flushDirectory(name.c_str());
            return done;
        }
        if (!seekTo(j, 0)) return Recovery::failed;
    }
    Head head{};
    if (size < HEAD_SIZE) return discard();
    if (!readExact(j, bytes.data(), HEAD_SIZE)) return Recovery::failed;
    if (!parseHead(bytes.data(), size, head)) return discard();

    std::vector<unsigned char> journalBytes(CHUNK), tableBytes(CHUNK);
    for (const auto check : {0, 1}) {
        const Fit fit = check == 0 ? sealedWhole(j, head, journalBytes)
                                   : madeForTable(j, table, tablePath, head, journalBytes,
                                                  tableBytes);
        if (fit == Fit::no) return discard();
        if (fit == Fit::readFailed) return Recovery::failed;
    }
    if (!rewriteTable(j, table, head, journalBytes)) return Recovery::failed;
    j.close();
    // A journal that stays because its removal failed fits the sorted table
    // and is written once more by the next open: harmless.
    platform::deleteFile(name.c_str());
    platform::flushDirectory(name.c_str());
    return Recovery::finished;
}

}  // namespace

std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string nameFor(const std::string& tablePath) {
    return tablePath + ".journal";
}

bool waiting(const std::string& tablePath) {
    return platform::regularFileAt(nameFor(tablePath).c_str()) != 0;
}

bool settleBefore(const std::string& tablePath) {
    if (!waiting(tablePath)) return true;
    files table(tablePath.c_str(), 512);
    // Without its table a journal can be finished into nothing, and fits no
    // table made under the name later (that one holds no records).
    if (!table.open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL))
        return !platform::regularFileAt(tablePath.c_str());
    return recover(table, tablePath) != Recovery::failed;
}

Recovery recover(files& table, const std::string& tablePath) {
    const std::string name = nameFor(tablePath);
    if (!platform::regularFileAt(name.c_str())) return Recovery::none;
    const std::uint32_t size = table.size();
    if (size == INVALID_POSITION) return Recovery::failed;
    // The whole-file lock: while a sort runs its journal is not touched, and
    // no other process reads or writes the table while it is finished here.
    const std::uint32_t lockLength = std::max<std::uint32_t>(size, 1);
    if (!table.lock(0, lockLength)) return Recovery::failed;
    Recovery result;
    try {
        result = settle(table, tablePath, name);
    } catch (const std::bad_alloc&) {
        result = Recovery::failed;
    }
    table.unlock(0, lockLength);
    if (table.seek(0, FILE_BEGIN) != 0) return Recovery::failed;
    return result;
}

Writer::Writer(const std::string& tablePath)
    : name(nameFor(tablePath)), tableName(lastComponent(tablePath)), file(name.c_str(), 512) {}

Writer::~Writer() {
    if (!created || kept) return;
    file.close();
    platform::deleteFile(name.c_str());
}

void SectorSums::add(const unsigned char* data, std::size_t length) {
    while (length > 0) {
        const auto room = static_cast<std::size_t>(SECTOR - position % SECTOR);
        const std::size_t take = std::min(room, length);
        sum = crc32(data, take, sum);
        open = true;
        data += take;
        length -= take;
        position += take;
        if (position % SECTOR == 0) {
            sums.push_back(sum);
            sum = 0;
            open = false;
        }
    }
}

std::vector<std::uint32_t> SectorSums::finish() {
    if (open) sums.push_back(sum);
    open = false;
    sum = 0;
    return std::move(sums);
}

void WriteBehind::wrote(std::size_t length) {
    constexpr std::uint64_t STEP = 16u << 20;
    at += length;
    if (at - started < STEP || at > INVALID_POSITION) return;
    // Only advice: when it fails, the flush does all the work.
    file.startWriteBack(static_cast<std::uint32_t>(started), static_cast<std::uint32_t>(at - started));
    started = at;
}

bool Writer::begin(files& table, const unsigned char* head, std::size_t headLength,
                   const unsigned char* area, std::size_t areaLength) {
    SectorSums sums(headLength);
    sums.add(area, areaLength);
    return begin(table, head, headLength, sums.finish(), areaLength);
}

bool Writer::begin(files& table, const unsigned char* head, std::size_t headLength,
                   const std::vector<std::uint32_t>& sectorSums, std::size_t areaLength) {
    const std::uint32_t tableSize = table.size();
    platform::FileInformation info{};
    if (tableSize == INVALID_POSITION || !table.information(&info)) return false;
    if (tableName.empty() || tableName.size() > NAME_MAX_LENGTH) return false;
    const std::uint64_t sectors = sectorCount(headLength, areaLength);
    if (sectorSums.size() != sectors) return false;
    // The head, the header and the name; the checksums follow in pieces.
    std::vector<unsigned char> bytes(HEAD_SIZE + headLength + tableName.size());
    const std::uint64_t areaPosition = bytes.size() + 4 * sectors;
    if (areaPosition + areaLength + TRAILER_SIZE >= INVALID_POSITION) return false;
    std::memcpy(bytes.data(), MAGIC, sizeof MAGIC);
    put32(&bytes[AT_AREA_POSITION], static_cast<std::uint32_t>(areaPosition));
    put32(&bytes[AT_TABLE_SIZE], tableSize);
    put64(&bytes[AT_TABLE_TIME], static_cast<std::uint64_t>(info.modifiedTime));
    put32(&bytes[AT_AREA_OFFSET], static_cast<std::uint32_t>(headLength));
    put32(&bytes[AT_AREA_LENGTH], static_cast<std::uint32_t>(areaLength));
    put32(&bytes[AT_SECTORS], static_cast<std::uint32_t>(sectors));
    bytes[AT_NAME_LENGTH] = static_cast<unsigned char>(tableName.size());
    bytes[AT_NAME_LENGTH + 1] = static_cast<unsigned char>(tableName.size() >> 8);
    std::memcpy(bytes.data() + HEAD_SIZE, head, headLength);
    std::memcpy(bytes.data() + HEAD_SIZE + headLength, tableName.data(), tableName.size());

    if (!file.open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                   FILE_ATTRIBUTE_NORMAL))
        return false;
    created = true;
    sum = 0;
    written = 0;
    expectedEnd = areaLength;
    areaStart = areaPosition;
    behind = std::make_unique<WriteBehind>(file, areaPosition);
    // The checksums follow the name, written in pieces of about 64 KiB with
    // the head in the first.
    constexpr std::size_t PIECE = 1u << 16;
    for (std::size_t i = 0;;) {
        for (; bytes.size() < PIECE && i < sectorSums.size(); ++i) {
            bytes.resize(bytes.size() + 4);
            put32(&bytes[bytes.size() - 4], sectorSums[i]);
        }
        sum = crc32(bytes.data(), bytes.size(), sum);
        if (!writeExact(file, bytes.data(), bytes.size())) return false;
        if (i == sectorSums.size()) return true;
        bytes.clear();
    }
}

bool Writer::append(const unsigned char* data, std::size_t length) {
    if (!created || written + length > expectedEnd) return false;
    sum = crc32(data, length, sum);
    written += length;
    if (!writeExact(file, data, length)) return false;
    behind->wrote(length);
    return true;
}

bool Writer::seal() {
    if (!created || written != expectedEnd) return false;
    unsigned char trailer[TRAILER_SIZE] = {};
    std::memcpy(trailer, END_MARK, sizeof END_MARK);
    put32(trailer + 8, crc32(trailer, sizeof END_MARK, sum));
    return writeExact(file, trailer, TRAILER_SIZE) && file.flush() && file.close() &&
           platform::flushDirectory(name.c_str());
}

bool Writer::writeInto(files& table) {
    if (!created || written != expectedEnd) return false;
    files j(name.c_str(), 512);
    if (!j.open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                FILE_ATTRIBUTE_NORMAL) ||
        !seekTo(j, areaStart))
        return false;
    std::vector<unsigned char> buffer(std::min<std::uint64_t>(CHUNK, expectedEnd) + 1);
    WriteBehind tableBehind(table, table.tell());
    for (std::uint64_t left = expectedEnd; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK));
        if (!readExact(j, buffer.data(), n) || !writeExact(table, buffer.data(), n)) return false;
        tableBehind.wrote(n);
        left -= n;
    }
    return true;
}

bool Writer::remove() {
    file.close();
    if (!platform::deleteFile(name.c_str())) return false;
    created = false;
    // Were the removal lost in a power cut, the journal would only be
    // written into the sorted table once more.
    platform::flushDirectory(name.c_str());
    return true;
}

}  // namespace journal
