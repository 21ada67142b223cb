// The table file format: the 32-byte header and the 32-byte field
// descriptors, kept as the byte images read from the file and decoded field by
// field, little-endian. docs/table-format.md draws the layout.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tabulo::format {

inline constexpr int HEADER_SIZE = 32;
inline constexpr int DESCRIPTOR_SIZE = 32;
inline constexpr unsigned char VERSION_PLAIN = 0x03;  // table without memo file
inline constexpr unsigned char VERSION_MEMO = 0x83;   // table with a memo file
inline constexpr unsigned char TERMINATOR = 0x0D;     // behind the last descriptor
inline constexpr char DELETED_MARK = '*';
inline constexpr char LIVE_MARK = ' ';
inline constexpr int NAME_SIZE = 11;          // 10 characters and a zero byte
inline constexpr int MAX_NUMBER_LENGTH = 20;  // the widest N the library sorts by its text
inline constexpr int MAX_FIELD_LENGTH = 255;  // every other type

// Number fields: N, and F (floating), as other programs write them. Their
// length is the one byte at descriptor offset 16 (so at most 255: other
// programs write N fields up to that, such as N 24.15 for every real number)
// and offset 17 holds the decimals. Their stored form is the same decimal
// text, right-aligned.
inline bool isNumberType(char type) {
    return type == 'N' || type == 'F';
}

// The code page mark (header byte 29, the language driver byte) says which
// code page a table's text is in (docs/table-format.md). Tables created here
// are marked as code page 852; an unmarked table (0) is taken for code page
// 852 too, as tables were written before they were marked.
inline constexpr unsigned char MARK_NONE = 0x00;
inline constexpr unsigned char MARK_852 = 0x64;   // OEM Eastern European
inline constexpr unsigned char MARK_1250 = 0xC8;  // Windows Eastern European

enum class CodePage {
    oem852,    // code page 852: converted to and from the callers' Windows-1250
    ansi1250,  // Windows-1250, the callers' own: nothing to convert
    unknown,   // any other: read byte for byte, never converted or weighed
};

// The code page a mark stands for. Besides MARK_852, the older marks of
// code page 852 for Czech, Hungarian, Polish and Romanian text count as 852.
inline CodePage codePageOf(unsigned char mark) {
    switch (mark) {
        case MARK_NONE:
        case MARK_852:
        case 0x1F:  // Czech
        case 0x22:  // Hungarian
        case 0x23:  // Polish
        case 0x40:  // Romanian
            return CodePage::oem852;
        case MARK_1250:
            return CodePage::ansi1250;
        default:
            return CodePage::unknown;
    }
}

// The year of the last update (header byte 1) is written as the years since
// 1900 (126 for 2026), which every reader takes for the right year.
inline unsigned char yearByte(int year) {
    return static_cast<unsigned char>(year - 1900);
}

// Memo files (table/memo.cc, docs/memo-format.md): 512-byte blocks, a text
// ends with two end bytes, block starts stay below 2 GiB, and the longest
// text stored and read back whole.
inline constexpr std::uint32_t MEMO_BLOCK = 512;
inline constexpr char MEMO_END_BYTE = 0x1A;
inline constexpr std::uint32_t MEMO_MAX_BLOCK = 0x7FFFFFFFu / MEMO_BLOCK;
inline constexpr std::size_t MEMO_TEXT_MAX = 16u << 20;

// The block number a memo field's `length` bytes name: spaces skipped, then
// the digits up to the first other byte; 0 when there are none (no text). A
// number beyond MEMO_MAX_BLOCK, which names no block, comes back as
// MEMO_MAX_BLOCK + 1.
inline std::uint32_t memoBlockNumber(const char* bytes, std::size_t length) {
    std::size_t i = 0;
    while (i < length && bytes[i] == ' ') ++i;
    std::uint32_t n = 0;
    for (; i < length && bytes[i] >= '0' && bytes[i] <= '9'; ++i)
        n = std::min(n * 10 + static_cast<std::uint32_t>(bytes[i] - '0'), MEMO_MAX_BLOCK + 1);
    return n;
}

// Whether a memo field's `length` bytes are what a memo field may hold:
// blanks (spaces or zero bytes), or spaces, a block number and spaces or zero
// bytes behind it, as readers of memo fields take them; or the 0xFE bytes that
// a deleted (and perhaps recalled) record carries. Any other text would be
// read as a block number by some readers and refused by others.
inline bool memoFieldReadable(const char* bytes, std::size_t length) {
    if (std::all_of(bytes, bytes + length, [](char c) { return c == '\xFE'; })) return true;
    std::size_t i = 0;
    while (i < length && bytes[i] == ' ') ++i;
    while (i < length && bytes[i] >= '0' && bytes[i] <= '9') ++i;
    return std::all_of(bytes + i, bytes + length, [](char c) { return c == ' ' || c == '\0'; });
}

// Field names compare without regard to the case of the letters a-z.
inline bool sameFieldName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        auto ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 32);
        if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 32);
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

inline std::int16_t get16(const unsigned char* p) {
    return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}
inline std::int32_t get32(const unsigned char* p) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}
inline void put32(unsigned char* p, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

}  // namespace tabulo::format

#ifdef TABULO_INTERNAL_NAMES
// Inside the library, its tests and tools the short name is enough.
namespace format = tabulo::format;
#endif

// The header at offset 0 of a table file.
struct TableHeader {
    std::array<unsigned char, tabulo::format::HEADER_SIZE> bytes{};

    unsigned char version() const { return bytes[0]; }                     // 0, 1
    std::int32_t recordCount() const { return tabulo::format::get32(&bytes[4]); }  // 4, 4
    void setRecordCount(std::int32_t n) { tabulo::format::put32(&bytes[4], n); }
    std::int16_t headerLength() const { return tabulo::format::get16(&bytes[8]); }   // 8, 2
    std::int16_t recordLength() const { return tabulo::format::get16(&bytes[10]); }  // 10, 2
    // 1 when a production index file (the table's name with .mdx) goes with
    // the table, as later dBase-compatible programs mark it.
    bool productionIndexFlag() const { return bytes[28] == 1; }  // 28, 1
    unsigned char codePageMark() const { return bytes[29]; }     // 29, 1
};

// One field descriptor, 32 bytes, from offset 32 on.
struct FieldDescriptor {
    std::array<unsigned char, tabulo::format::DESCRIPTOR_SIZE> bytes{};

    // The name bytes (offset 0, 11 bytes); zero-terminated in a valid table.
    const char* name() const { return reinterpret_cast<const char*>(bytes.data()); }
    bool nameTerminated() const {
        return std::memchr(bytes.data(), 0, tabulo::format::NAME_SIZE) != nullptr;
    }
    char type() const { return static_cast<char>(bytes[11]); }  // 11, 1
    unsigned char lengthByte() const { return bytes[16]; }      // 16, 1
    unsigned char decimalsByte() const { return bytes[17]; }    // 17, 1
    // The 16-bit signed length of a non-N field: offset 16 low, 17 high.
    std::int16_t wideLength() const { return tabulo::format::get16(&bytes[16]); }
};
