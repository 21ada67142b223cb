// The dialects of the table format other programs write: their headers,
// field descriptors, binary fields and memo files (table/dialect/dialect.h,
// docs/dialects.md).
#include "table/dialect/dialect.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "io/platform.h"
#include "table/dialect/bytes.h"
#include "table/memoname.h"

namespace tabulo::dialect {

namespace {

// Visual FoxPro's field flags (descriptor offset 18).
constexpr unsigned char FLAG_NULLABLE = 0x02;
// Visual FoxPro's header flag (byte 28) that says a memo file goes with it.
constexpr unsigned char HEADER_MEMO = 0x02;
// dBase 7: the language driver name and 4 reserved bytes follow the header;
// each field descriptor is 48 bytes long, its name up to 32 bytes.
constexpr int DBASE7_HEADER = 68;
constexpr int DBASE7_DESCRIPTOR = 48;
// The Julian day number of 0001-01-01; Visual FoxPro's datetimes count days
// so.
constexpr std::int64_t MS_PER_DAY = 86400000;

// Reinterprets the 64 bits as a double through memcpy, which keeps the bit pattern as it is.
double asDouble(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// dBase 7 stores its doubles big-endian so that the bytes sort as the
// numbers do: a positive number with its sign bit set, a negative one with
// every bit turned.
double dbase7Double(const unsigned char* p) {
    // A stored positive number has its top bit set, so clearing it restores the number: 1.0 is
    // stored as BF F0 00… and becomes 3F F0 00…. A stored negative number has that bit clear and
    // every bit turned, so turning them back restores it.
    std::uint64_t bits = be64(p);
    bits = (bits & (std::uint64_t{1} << 63)) ? bits & ~(std::uint64_t{1} << 63) : ~bits;
    return asDouble(bits);
}

// The shortest decimal text that reads back as the same double.
std::string doubleText(double d) {
    if (!std::isfinite(d)) return {};
    char text[40];
    // Tries more and more significant digits until strtod gives back the same double. For 0.1 it
    // stops at 1 digit with "0.1", and 17 digits are enough for any finite double.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, d);
        if (std::strtod(text, nullptr) == d) break;
    }
    return text;
}

// "YYYYMMDDhhmmss", with ".mmm" behind it when there are milliseconds, of a
// Julian day number and the milliseconds into that day.
std::string dateTimeText(std::int64_t julianDay, std::int64_t ms) {
    // Day numbers of 0 or below, and milliseconds outside one day, give the empty text.
    if (julianDay <= 0 || ms < 0 || ms >= MS_PER_DAY) return {};
    // Julian day number to the Gregorian calendar.
    const std::int64_t a = julianDay + 32044;
    const std::int64_t b = (4 * a + 3) / 146097;
    const std::int64_t c = a - 146097 * b / 4;
    const std::int64_t d = (4 * c + 3) / 1461;
    const std::int64_t e = c - 1461 * d / 4;
    const std::int64_t m = (5 * e + 2) / 153;
    const std::int64_t day = e - (153 * m + 2) / 5 + 1;
    const std::int64_t month = m + 3 - 12 * (m / 10);
    const std::int64_t year = 100 * b + d - 4800 + m / 10;
    if (year < 1 || year > 9999) return {};
    char text[128];
    // Hours, minutes and seconds come from the milliseconds: 45296789 gives 12, 34 and 56, and the
    // remaining 789 is added below as ".789".
    std::snprintf(text, sizeof text, "%04" PRId64 "%02" PRId64 "%02" PRId64 "%02" PRId64 "%02" PRId64
                  "%02" PRId64,
                  year, month, day, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
    std::string s = text;
    if (ms % 1000 != 0) {
        std::snprintf(text, sizeof text, ".%03" PRId64, ms % 1000);
        s += text;
    }
    return s;
}

std::string hexText(const unsigned char* p, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The length a field of `type` must have in the dialect; 0 when any.
int requiredLength(const Layout& layout, char type) {
    switch (layout.kind) {
        case Kind::visualFoxPro:
            switch (type) {
                case 'I': return 4;
                case 'B': case 'Y': case 'T': return 8;
                case 'D': return 8;
                case 'L': return 1;
                case 'M': case 'G': case 'P': case 'W': return 4;
                default: return 0;
            }
        case Kind::dbase7:
            switch (type) {
                case 'I': case '+': return 4;
                case 'O': case '@': return 8;
                case 'D': return 8;
                case 'L': return 1;
                case 'M': case 'B': case 'G': return 10;
                default: return 0;
            }
        default:
            switch (type) {
                case 'D': return 8;
                case 'L': return 1;
                case 'M': case 'B': case 'G': case 'P': return 10;
                default: return 0;
            }
    }
}

bool knownType(const Layout& layout, char type) {
    const char* common = "CNFDLM";
    // strchr finds the terminator when asked for '\0', so a zero type byte is excluded by hand in
    // each branch.
    if (std::strchr(common, type) != nullptr && type != '\0') return true;
    switch (layout.kind) {
        case Kind::visualFoxPro: return type != '\0' && std::strchr("IBYTGPWVQ0", type) != nullptr;
        case Kind::dbase7: return type != '\0' && std::strchr("I+O@BG", type) != nullptr;
        case Kind::dbase4: return type == 'B' || type == 'G';
        case Kind::foxpro2: return type == 'G' || type == 'P';
        default: return false;
    }
}

}  // namespace

bool layoutOf(unsigned char version, Layout& out) {
    // out is reset first, so for an unknown version byte it holds a default Layout with just that
    // byte, and false is returned.
    out = Layout{};
    out.version = version;
    switch (version) {
        case tabulo::format::VERSION_PLAIN: out.kind = Kind::dbase3; return true;
        case tabulo::format::VERSION_MEMO: out.kind = Kind::dbase3, out.memo = Memo::dbt3; return true;
        case 0x8B: out.kind = Kind::dbase4, out.memo = Memo::dbt4; return true;
        case 0xF5: out.kind = Kind::foxpro2, out.memo = Memo::fpt; return true;
        case 0x30: case 0x31: case 0x32: out.kind = Kind::visualFoxPro; return true;
        case 0x04: out.kind = Kind::dbase7; return true;
        case 0x8C: out.kind = Kind::dbase7, out.memo = Memo::dbt4; return true;
        default: return false;
    }
}

std::string describe(const Layout& layout) {
    const char* name = "a dBase III table";
    switch (layout.kind) {
        case Kind::dbase3: break;
        case Kind::dbase4: name = "a dBase IV table with a memo file"; break;
        case Kind::foxpro2: name = "a FoxPro 2 table with a memo file"; break;
        case Kind::visualFoxPro: name = "a Visual FoxPro table"; break;
        case Kind::dbase7: name = "a dBase 7 table"; break;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%s (version byte 0x%02X)", name, layout.version);
    return text;
}

// Reads with no seek, so the file must stand just behind the first HEADER_SIZE bytes, and head[0]
// is then header byte HEADER_SIZE. Gives the empty text on success and otherwise why the table
// cannot be read.
std::string readDescriptors(files& file, std::uint32_t fileSize, std::int32_t headerLength,
                            Layout& layout, std::vector<FieldDescriptor>& out) {
    const std::string what = describe(layout);
    const bool seven = layout.kind == Kind::dbase7;
    const int first = seven ? DBASE7_HEADER : tabulo::format::HEADER_SIZE;
    const int size = seven ? DBASE7_DESCRIPTOR : tabulo::format::DESCRIPTOR_SIZE;
    // The header must hold at least the fixed part and a terminator byte, and must not reach past
    // the file's end.
    if (headerLength < first + 1 || static_cast<std::uint32_t>(headerLength) > fileSize)
        return what + ", damaged: the header length does not fit the file";
    std::vector<unsigned char> head(static_cast<std::size_t>(headerLength - tabulo::format::HEADER_SIZE));
    std::uint32_t got = 0;
    if (!file.read(head.data(), static_cast<std::uint32_t>(head.size()), &got) || got != head.size())
        return what + ": the field descriptors cannot be read";
    out.clear();
    bool memoFields = false;
    std::size_t at = static_cast<std::size_t>(first - tabulo::format::HEADER_SIZE);
    // The terminator is checked before a descriptor's room, so a terminator standing closer than
    // one full descriptor to the header's end is still accepted.
    for (;; at += static_cast<std::size_t>(size)) {
        if (at >= head.size())
            return what + ", damaged: no 0x0D byte ends the field descriptors within the header";
        if (head[at] == tabulo::format::TERMINATOR) break;
        if (at + static_cast<std::size_t>(size) > head.size())
            return what + ", damaged: a field descriptor runs past the header";
        const unsigned char* d = head.data() + at;
        const int nameBytes = seven ? 32 : tabulo::format::NAME_SIZE;
        const std::size_t nameLength = strnlen(reinterpret_cast<const char*>(d),
                                               static_cast<std::size_t>(nameBytes));
        const std::string field = "field " + std::to_string(out.size() + 1);
        if (nameLength == static_cast<std::size_t>(nameBytes))
            return what + ", damaged: " + field + ": the name is not ended by a zero byte";
        const std::string name(reinterpret_cast<const char*>(d), nameLength);
        // dBase 7 gives names up to 31 bytes, but only names shorter than NAME_SIZE fit the
        // library's descriptor. Longer ones are refused rather than cut.
        if (nameLength >= static_cast<std::size_t>(tabulo::format::NAME_SIZE))
            return what + ": " + field + " " + name +
                   ": a name of more than 10 characters, which this library cannot name";
        // dBase 7 keeps type, length and decimals at bytes 32, 33 and 34; the other dialects keep
        // them at bytes 11, 16 and 17.
        const char type = static_cast<char>(d[seven ? 32 : 11]);
        const int lengthByte = d[seven ? 33 : 16];
        const int decimals = d[seven ? 34 : 17];
        if (!knownType(layout, type))
            return what + ": field " + name + " has the type '" + std::string(1, type) +
                   "', which that dialect does not have";
        // The descriptor is rebuilt in the library's own layout whatever the dialect: name from
        // byte 0, type at 11, length at 16 and decimals at 17.
        FieldDescriptor f;
        std::memcpy(f.bytes.data(), name.data(), nameLength);
        f.bytes[11] = static_cast<unsigned char>(type);
        int length = lengthByte;
        // Outside Visual FoxPro and dBase 7, a C field's decimals byte is the high byte of its
        // length. Length byte 0x2C with decimals 1 gives 44 | 256 = 300, which the next check
        // refuses.
        if (type == 'C' && !seven && layout.kind != Kind::visualFoxPro)
            length = lengthByte | (decimals << 8);  // FoxPro's and dBase's long texts
        if (length > tabulo::format::MAX_FIELD_LENGTH)
            return what + ": field " + name + " is " + std::to_string(length) +
                   " long, longer than this library's 255";
        if (length < 1) return what + ", damaged: field " + name + " has the length 0";
        const int needed = requiredLength(layout, type);
        if (needed != 0 && length != needed && !(layout.kind == Kind::visualFoxPro && type == 'M' && length == 10))
            return what + ", damaged: field " + name + " of type " + std::string(1, type) + " is " +
                   std::to_string(length) + " long, not " + std::to_string(needed);
        f.bytes[16] = static_cast<unsigned char>(length);
        // Decimals are kept at byte 17 only for number types, while byte 19 takes the raw decimals
        // byte for every type.
        f.bytes[17] = tabulo::format::isNumberType(type) ? static_cast<unsigned char>(decimals) : 0;
        // The Visual FoxPro flags byte is carried over because autoincrement and nullBit read
        // their bits from byte 18.
        if (layout.kind == Kind::visualFoxPro) f.bytes[18] = d[18];
        f.bytes[19] = static_cast<unsigned char>(decimals);  // B's and Y's decimals
        if (memoField(layout, type)) memoFields = true;
        out.push_back(f);
        if (out.size() > 1024) return what + ", damaged: too many field descriptors";
    }
    // Visual FoxPro's memo kind is set from the presence of memo-type fields, not from the
    // header's flag.
    if (layout.kind == Kind::visualFoxPro && memoFields) layout.memo = Memo::fpt;
    (void)HEADER_MEMO;
    return {};
}

bool memoField(const Layout& layout, char type) {
    switch (layout.kind) {
        case Kind::visualFoxPro: return type == 'M' || type == 'G' || type == 'P' || type == 'W';
        case Kind::dbase7: case Kind::dbase4: return type == 'M' || type == 'B' || type == 'G';
        case Kind::foxpro2: return type == 'M' || type == 'G' || type == 'P';
        default: return type == 'M';
    }
}

// These are fields whose bytes are not text. In Visual FoxPro, a memo-type field of 4 bytes holds
// a binary block number, while a 10-byte one holds it as text.
bool binaryField(const Layout& layout, char type, int length) {
    switch (layout.kind) {
        case Kind::visualFoxPro:
            return std::strchr("IBYT0Q", type) != nullptr ||
                   (memoField(layout, type) && length == 4);
        case Kind::dbase7: return std::strchr("I+O@", type) != nullptr;
        default: return false;
    }
}

std::string valueText(const Layout& layout, char type, const unsigned char* p, std::size_t length,
                      int decimals) {
    const bool seven = layout.kind == Kind::dbase7;
    // All-zero bytes mean an empty value for a dBase 7 integer and for O, T and @. A real dBase 7
    // integer 0 is stored as 80 00 00 00, so it is never all zero.
    const bool zero = std::all_of(p, p + length, [](unsigned char c) { return c == 0; });
    switch (type) {
        case 'I':
        case '+': {
            if (length != 4) return {};
            if (seven) {
                if (zero) return {};
                // dBase 7 integers are big-endian with the sign bit flipped: 80 00 00 05 gives 5,
                // and 7F FF FF FF gives -1.
                return std::to_string(static_cast<std::int32_t>(be32(p) ^ 0x80000000u));
            }
            return std::to_string(static_cast<std::int32_t>(le32(p)));
        }
        case 'B':
            if (length != 8) return {};
            return doubleText(asDouble(le64(p)));
        case 'O':
            if (length != 8 || zero) return {};
            return doubleText(dbase7Double(p));
        case 'Y': {
            if (length != 8) return {};
            // Currency is an 8-byte integer counting ten-thousandths, so -12345 gives "-1.2345".
            // The magnitude is taken in unsigned arithmetic so that the most negative value has
            // one too.
            const auto v = static_cast<std::int64_t>(le64(p));
            const std::uint64_t magnitude =
                v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
            char text[40];
            std::snprintf(text, sizeof text, "%s%" PRIu64 ".%04" PRIu64, v < 0 ? "-" : "",
                          magnitude / 10000, magnitude % 10000);
            return text;
        }
        case 'T':
            if (length != 8 || zero) return {};
            return dateTimeText(static_cast<std::int64_t>(le32(p)), static_cast<std::int64_t>(le32(p + 4)));
        case '@': {
            if (length != 8 || zero) return {};
            // dBase 7 keeps a timestamp as a double count of milliseconds. It is rounded, then
            // split into a day number for dateTimeText and the milliseconds into that day.
            const double ms = dbase7Double(p);
            if (!std::isfinite(ms) || ms < 0 || ms > 1e15) return {};
            const auto whole = static_cast<std::int64_t>(std::llround(ms));
            return dateTimeText(whole / MS_PER_DAY, whole % MS_PER_DAY);
        }
        case '0':
        case 'Q':
            return hexText(p, length);
        default:
            // A 4-byte memo-type field holds its block number little-endian. Block 0 means no memo
            // and gives the empty text.
            if (memoField(layout, type) && length == 4) {
                const std::uint32_t block = le32(p);
                return block == 0 ? std::string() : std::to_string(block);
            }
            (void)decimals;
            return std::string(reinterpret_cast<const char*>(p), length);
    }
}

// Bits go in field order, skipping the flags field itself: each nullable field takes one bit, then
// each V or Q field takes one more. With A nullable, B a nullable V and C nullable, A gets bit 0,
// B bit 1 (its length bit 2) and C bit 3. A field that cannot be null gets -1.
int nullBit(const std::vector<FieldDescriptor>& fields, int field) {
    int bit = 0;
    for (int k = 0; k < static_cast<int>(fields.size()); ++k) {
        const FieldDescriptor& d = fields[static_cast<std::size_t>(k)];
        if (d.type() == '0') continue;
        const bool nullable = (d.bytes[18] & FLAG_NULLABLE) != 0;
        const bool variable = d.type() == 'V' || d.type() == 'Q';
        if (k == field) return nullable ? bit : -1;
        bit += (nullable ? 1 : 0) + (variable ? 1 : 0);
    }
    return -1;
}

bool fieldValue(const Layout& layout, const std::vector<FieldDescriptor>& fields,
                const std::vector<std::int32_t>& offsets, const char* record, int field,
                std::string& out) {
    const FieldDescriptor& d = fields[static_cast<std::size_t>(field)];
    const auto* bytes = reinterpret_cast<const unsigned char*>(record) +
                        offsets[static_cast<std::size_t>(field)];
    const std::size_t length = d.lengthByte();
    if (layout.kind == Kind::visualFoxPro) {
        // The null flags field: bits in field order, one for each field that
        // may be null and one for each variable-length field.
        int flags = -1;
        // The last field of type '0' is taken as the flags field; without one, no bit reads as
        // set, nor does any bit beyond that field's length.
        for (std::size_t k = 0; k < fields.size(); ++k)
            if (fields[k].type() == '0') flags = static_cast<int>(k);
        const auto bitSet = [&](int bit) {
            if (flags < 0 || bit < 0) return false;
            const FieldDescriptor& f = fields[static_cast<std::size_t>(flags)];
            if (static_cast<std::size_t>(bit / 8) >= f.lengthByte()) return false;
            const auto* flagBytes = reinterpret_cast<const unsigned char*>(record) +
                                    offsets[static_cast<std::size_t>(flags)];
            return ((flagBytes[bit / 8] >> (bit % 8)) & 1) != 0;
        };
        const int bit = nullBit(fields, field);
        if (d.type() != '0' && bitSet(bit)) {
            out.clear();
            return true;
        }
        if (d.type() == 'V' || d.type() == 'Q') {
            // The length bit follows the null bit: when it is set, the
            // field's last byte holds the length of its value.
            int lengthBit = 0;
            // lengthBit counts the bits of every earlier field plus this field's own null bit, so
            // it lands just behind the null bit: bit 2 for B in nullBit's example.
            for (int k = 0; k <= field; ++k) {
                const FieldDescriptor& f = fields[static_cast<std::size_t>(k)];
                if (f.type() == '0') continue;
                if ((f.bytes[18] & FLAG_NULLABLE) != 0) ++lengthBit;
                if (k < field && (f.type() == 'V' || f.type() == 'Q')) ++lengthBit;
            }
            std::size_t used = length;
            // When the length bit is set, the last byte gives the length used, capped at length -
            // 1 so that it never takes in that byte itself. Otherwise the whole field is used.
            if (bitSet(lengthBit) && length > 0) used = std::min<std::size_t>(bytes[length - 1], length - 1);
            out = d.type() == 'Q' ? hexText(bytes, used)
                                  : std::string(reinterpret_cast<const char*>(bytes), used);
            return true;
        }
    }
    if (!binaryField(layout, d.type(), static_cast<int>(length))) return false;
    out = valueText(layout, d.type(), bytes, length, d.bytes[19]);
    return true;
}

std::string memoBlockLength(files& memo, Memo kind, std::uint32_t& blockLength) {
    unsigned char head[32] = {};
    std::uint32_t got = 0;
    if (memo.seekTo(0) != 0 || !memo.read(head, sizeof head, &got) || got < 24)
        return "its memo file's header cannot be read";
    if (kind == Memo::fpt) {
        // An fpt file gives its block size big-endian in bytes 6 and 7. A dbt file gives it
        // little-endian in bytes 20 and 21, where 0 means the default MEMO_BLOCK.
        blockLength = (static_cast<std::uint32_t>(head[6]) << 8) | head[7];
        if (blockLength == 0) return "its memo file gives the block size 0";
    } else {
        blockLength = static_cast<std::uint32_t>(head[20]) | (static_cast<std::uint32_t>(head[21]) << 8);
        if (blockLength == 0) blockLength = tabulo::format::MEMO_BLOCK;
        if (blockLength < 8) return "its memo file gives a block length below 8";
    }
    return {};
}

int readMemo(files& memo, Memo kind, std::uint32_t blockLength, std::uint32_t block,
             std::string& text) {
    text.clear();
    if (block == 0 || blockLength == 0) return 0;
    // A memo's offset is its block number times the block length. Anything past 0x7FFFFFFF gives
    // 0, as do block 0, a failed read and a dbt block without its marker.
    const std::uint64_t start = std::uint64_t{block} * blockLength;
    if (start > 0x7FFFFFFFu) return 0;
    unsigned char head[8];
    std::uint32_t got = 0;
    if (memo.seekTo(static_cast<std::uint32_t>(start)) != start || !memo.read(head, 8, &got) || got != 8)
        return 0;
    std::uint32_t length;
    if (kind == Memo::fpt) {
        // An fpt block's head holds the text length big-endian at bytes 4 to 7.
        length = be32(head + 4);
    } else if (head[0] == 0xFF && head[1] == 0xFF && head[2] == 0x08 && head[3] == 0x00) {
        // A dbt block behind the FF FF 08 00 marker gives its whole length little-endian, the
        // 8-byte head included: 20 means 12 bytes of text.
        const std::uint32_t whole = le32(head + 4);
        if (whole < 8) return 0;
        length = whole - 8;
    } else {
        return 0;
    }
    if (length > tabulo::format::MEMO_TEXT_MAX) return 0;
    text.resize(length);
    if (length > 0 && (!memo.read(text.data(), length, &got) || got != length)) {
        text.clear();
        return 0;
    }
    return 1;
}

std::string findMemoFile(const std::string& tablePath, Memo kind) {
    std::string name;
    const char* extension = kind == Memo::fpt ? "fpt" : "dbt";
    // Only an existing memo file gives its name; any other outcome of memoname::find gives the
    // empty text.
    return memoname::find(tablePath, extension, name) == memoname::Found::existing ? name
                                                                                   : std::string();
}

}  // namespace tabulo::dialect
