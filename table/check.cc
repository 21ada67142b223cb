// The integrity check: reads a table file, and nothing else, and tells
// whether its parts agree with each other.
#include <algorithm>
#include <string>
#include <vector>

#include "io/files.h"
#include "table/dbf.h"
#include "table/format.h"
#include "table/journal.h"

namespace {

constexpr std::size_t CHUNK = 1u << 20;

bool readExact(files& f, void* buffer, std::size_t length) {
    std::uint32_t got = 0;
    return f.read(buffer, static_cast<std::uint32_t>(length), &got) && got == length;
}

// The memo pointers of every record against the memo file. Memo files are
// not kept by the library yet; their check goes here when they are.
bool memoPointersAgree(files& /*table*/, const TableHeader& /*header*/, std::string& /*why*/) {
    return true;
}

bool check(const char* path, std::string& why) {
    files table(path, 512);
    if (!table.open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL))
        return why = "the file cannot be opened for reading", false;
    const std::uint32_t size = table.size();
    TableHeader header;
    if (size == INVALID_POSITION || !readExact(table, header.bytes.data(), format::HEADER_SIZE))
        return why = "the header cannot be read whole", false;
    if (header.version() != format::VERSION_PLAIN && header.version() != format::VERSION_MEMO)
        return why = "the version byte is neither 0x03 nor 0x83", false;
    const std::int64_t headLength = header.headerLength();
    const std::int64_t recLength = header.recordLength();
    const std::int64_t count = header.recordCount();
    if (headLength < format::HEADER_SIZE + format::DESCRIPTOR_SIZE + 1 || headLength > size)
        return why = "the header length does not fit the file", false;
    if (recLength < 1) return why = "the record length is below 1", false;
    if (count < 0) return why = "the record count is negative", false;

    const std::int64_t fields = (headLength - format::HEADER_SIZE) / format::DESCRIPTOR_SIZE;
    std::int64_t widths = 1;
    for (std::int64_t i = 0; i < fields; ++i) {
        FieldDescriptor d;
        if (!readExact(table, d.bytes.data(), format::DESCRIPTOR_SIZE))
            return why = "a field descriptor cannot be read", false;
        const std::string n = "field " + std::to_string(i + 1);
        if (!d.nameTerminated() || d.name()[0] == '\0')
            return why = n + ": the name is empty or not ended by a zero byte", false;
        const int length = d.type() == 'N' ? d.lengthByte() : d.wideLength();
        if (length < 1 || length > (d.type() == 'N' ? format::MAX_NUMBER_LENGTH
                                                     : format::MAX_FIELD_LENGTH))
            return why = n + ": the length is out of range", false;
        widths += length;
    }
    unsigned char terminator = 0;
    if (!readExact(table, &terminator, 1) || terminator != format::TERMINATOR)
        return why = "no 0x0D byte behind the last field descriptor", false;
    if (widths != recLength)
        return why = "the field lengths do not add up to the record length", false;

    const std::int64_t end = headLength + count * recLength;
    if (end > size) return why = "the file is shorter than the record count needs", false;
    if (size - end > 1) return why = "the file holds bytes behind the last record", false;
    if (size - end == 1) {
        unsigned char last = 0;
        if (table.seekTo(size - 1) != size - 1 || !readExact(table, &last, 1) || last != 0x1A)
            return why = "the byte behind the last record is not 0x1A", false;
    }

    // Every record begins with its mark: a space, or '*' when deleted. The
    // records are read in pieces of about CHUNK bytes, a small table at once.
    const std::size_t perChunk = static_cast<std::size_t>(std::min<std::int64_t>(
        count, static_cast<std::int64_t>(CHUNK / static_cast<std::size_t>(recLength) + 1)));
    std::vector<unsigned char> chunk(perChunk * static_cast<std::size_t>(recLength));
    if (table.seekTo(static_cast<std::uint32_t>(headLength)) != headLength)
        return why = "the records cannot be read", false;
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
        }
    }
    if (!memoPointersAgree(table, header, why)) return false;
    if (platform::findOrdinaryFile(journal::nameFor(path).c_str()))
        return why = "a sort journal lies beside the table: the next open finishes or drops it",
               false;
    return true;
}

}  // namespace

int checkTable(const char* path, std::string* problem) {
    std::string why;
    const bool fine = path != nullptr && check(path, why);
    if (problem) *problem = fine ? std::string() : why.empty() ? "no file named" : why;
    return fine ? 1 : 0;
}
