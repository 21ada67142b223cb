// Writing the dialects of the table format other programs write: their
// binary fields, null flags and variable fields from a caller's text, their
// blank records, and new texts in their memo files (table/dialect/
// dialect.h, docs/dialects.md).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "io/platform.h"
#include "table/dialect/bytes.h"
#include "table/dialect/counter.h"
#include "table/dialect/dialect.h"

namespace tabulo::dialect {

namespace {

// Visual FoxPro's field flags (descriptor offset 18): may be null, and the
// two bits of an autoincrement field.
constexpr unsigned char FLAG_NULLABLE = 0x02;
constexpr std::int64_t MS_PER_DAY = 86400000;
// dBase IV ends a memo text with this byte behind its length-prefixed bytes.
constexpr char DBT4_END = 0x1F;

std::uint64_t doubleBits(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// dBase 7's doubles: big-endian, a positive number with its sign bit set, a
// negative one with every bit turned, so that the bytes sort as the numbers.
void putDbase7Double(unsigned char* p, double d) {
    std::uint64_t bits = doubleBits(d == 0 ? 0.0 : d);  // -0 stored as 0
    bits = (bits & (std::uint64_t{1} << 63)) ? ~bits : bits | (std::uint64_t{1} << 63);
    putBe64(p, bits);
}

// The text without the spaces around it.
std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A whole number written as decimal digits with an optional sign.
bool wholeNumber(const std::string& text, std::int64_t& out) {
    const char* p = text.data();
    const char* end = p + text.size();
    if (p != end && *p == '+') ++p;
    const auto r = std::from_chars(p, end, out);
    return r.ec == std::errc() && r.ptr == end && p != end;
}

// A number in decimal or exponent notation, read the same in every locale.
bool finiteNumber(const std::string& text, double& out) {
    const char* p = text.data();
    const char* end = p + text.size();
    if (p != end && *p == '+') ++p;
    const auto r = std::from_chars(p, end, out, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == end && p != end && std::isfinite(out);
}

// Currency: ten-thousandths from the decimal digits, rounded half away from
// zero at the fourth decimal; no value passes through a double.
bool currency(const std::string& text, std::int64_t& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint64_t value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true)
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<unsigned>(text[i] - '0'), &value))
            return false;
    int places = 0;
    bool roundUp = false;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true) {
            if (places < 4) {
                if (__builtin_mul_overflow(value, 10u, &value) ||
                    __builtin_add_overflow(value, static_cast<unsigned>(text[i] - '0'), &value))
                    return false;
                ++places;
            } else if (places == 4) {
                roundUp = text[i] >= '5';
                ++places;
            }
        }
    }
    if (!digits || i != text.size()) return false;
    for (; places < 4; ++places)
        if (__builtin_mul_overflow(value, 10u, &value)) return false;
    if (roundUp && __builtin_add_overflow(value, 1u, &value)) return false;
    const auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (value > most + (negative ? 1 : 0)) return false;
    out = negative ? static_cast<std::int64_t>(~value + 1) : static_cast<std::int64_t>(value);
    return true;
}

// A date and time as "YYYYMMDD", "YYYYMMDDhhmm", "YYYYMMDDhhmmss" or
// "YYYYMMDDhhmmss.mmm" (any characters but digits between the parts are
// passed over): its Julian day number and the milliseconds into that day.
bool dateTime(const std::string& text, std::int64_t& julianDay, std::int64_t& ms) {
    std::string digits;
    for (const char c : text)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.size() != 8 && digits.size() != 12 && digits.size() != 14 && digits.size() != 17)
        return false;
    const auto number = [&](std::size_t at, std::size_t n) {
        return at + n <= digits.size() ? std::stoll(digits.substr(at, n)) : 0LL;
    };
    const long long year = number(0, 4), month = number(4, 2), day = number(6, 2);
    const long long hour = number(8, 2), minute = number(10, 2), second = number(12, 2);
    const long long milli = number(14, 3);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > days[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    // The Gregorian calendar to the Julian day number.
    const long long a = (14 - month) / 12;
    const long long y = year + 4800 - a;
    const long long m = month + 12 * a - 3;
    julianDay = day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
    ms = ((hour * 60 + minute) * 60 + second) * 1000 + milli;
    return true;
}

// The bytes that hexadecimal digits stand for.
bool hexBytes(const std::string& text, std::string& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

// The null flags field of a Visual FoxPro table, or -1.
int flagsField(const std::vector<FieldDescriptor>& fields) {
    for (std::size_t k = 0; k < fields.size(); ++k)
        if (fields[k].type() == '0') return static_cast<int>(k);
    return -1;
}

// The length bit of a V or Q field: the bit behind its null bit.
int lengthBit(const std::vector<FieldDescriptor>& fields, int field) {
    int bit = 0;
    for (int k = 0; k <= field; ++k) {
        const FieldDescriptor& f = fields[static_cast<std::size_t>(k)];
        if (f.type() == '0') continue;
        if ((f.bytes[18] & FLAG_NULLABLE) != 0) ++bit;
        if (k < field && (f.type() == 'V' || f.type() == 'Q')) ++bit;
    }
    return bit;
}

// Sets or clears bit `bit` of the null flags; false when the table has no
// flags field that holds it.
bool setFlag(const std::vector<FieldDescriptor>& fields, const std::vector<std::int32_t>& offsets,
             char* record, int bit, bool on) {
    const int flags = flagsField(fields);
    if (flags < 0 || bit < 0) return false;
    const auto f = static_cast<std::size_t>(flags);
    if (static_cast<std::size_t>(bit / 8) >= fields[f].lengthByte()) return false;
    auto& byte = reinterpret_cast<unsigned char*>(record)[offsets[f] + bit / 8];
    const auto mask = static_cast<unsigned char>(1u << (bit % 8));
    byte = static_cast<unsigned char>(on ? byte | mask : byte & ~mask);
    return true;
}

bool isBinaryText(const Layout& layout, char type, std::size_t length) {
    return binaryField(layout, type, static_cast<int>(length)) || type == 'V';
}

}  // namespace

void blankFields(const Layout& layout, const std::vector<FieldDescriptor>& fields,
                 const std::vector<std::int32_t>& offsets, char* record) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const FieldDescriptor& d = fields[k];
        const std::size_t length = d.lengthByte();
        if (binaryField(layout, d.type(), static_cast<int>(length)))
            std::memset(record + offsets[k], 0, length);
    }
}

Put putValue(const Layout& layout, const std::vector<FieldDescriptor>& fields,
             const std::vector<std::int32_t>& offsets, char* record, int field,
             const std::string& text, std::string& why) {
    const FieldDescriptor& d = fields[static_cast<std::size_t>(field)];
    const char type = d.type();
    const std::size_t length = d.lengthByte();
    auto* bytes = reinterpret_cast<unsigned char*>(record) + offsets[static_cast<std::size_t>(field)];
    const bool fox = layout.kind == Kind::visualFoxPro;
    const bool seven = layout.kind == Kind::dbase7;
    const std::string value = trim(text);
    auto refuse = [&](const std::string& reason) {
        why = reason;
        return Put::refused;
    };
    if (fox && type == '0') return refuse("the null flags are set through the values of the fields");
    if (autoincrement(layout, d))
        return refuse("an autoincrement field takes its values from the table's counter");
    const int nullBitOf = fox ? nullBit(fields, field) : -1;
    const bool nullable = nullBitOf >= 0 && flagsField(fields) >= 0;
    if (nullable && value.empty()) {
        // The empty text is the null: the field's blank bytes, its flag set.
        const bool binary = isBinaryText(layout, type, length) || type == 'Q';
        std::memset(bytes, binary ? 0 : ' ', length);
        setFlag(fields, offsets, record, nullBitOf, true);
        if (type == 'V' || type == 'Q') setFlag(fields, offsets, record, lengthBit(fields, field), false);
        return Put::stored;
    }
    std::vector<unsigned char> stored(length, 0);
    const bool blank = value.empty();
    switch (type) {
        case 'I':
        case '+': {
            if (!binaryField(layout, type, static_cast<int>(length))) return Put::asText;
            std::int64_t n = 0;
            if (!blank && !wholeNumber(value, n)) return refuse("not a whole number");
            if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
                return refuse("the number does not fit a 4-byte integer");
            const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(n));
            if (seven) {
                if (!blank) putBe32(stored.data(), u ^ 0x80000000u);  // zero bytes: empty
            } else {
                putLe32(stored.data(), u);
            }
            break;
        }
        case 'B':
        case 'O': {
            if (!binaryField(layout, type, static_cast<int>(length))) return Put::asText;
            double x = 0;
            if (!blank && !finiteNumber(value, x)) return refuse("not a number");
            if (seven) {
                if (!blank) putDbase7Double(stored.data(), x);
            } else {
                putLe64(stored.data(), doubleBits(x));
            }
            break;
        }
        case 'Y': {
            if (!binaryField(layout, type, static_cast<int>(length))) return Put::asText;
            std::int64_t n = 0;
            if (!blank && !currency(value, n)) return refuse("not an amount that currency holds");
            putLe64(stored.data(), static_cast<std::uint64_t>(n));
            break;
        }
        case 'T':
        case '@': {
            if (!binaryField(layout, type, static_cast<int>(length))) return Put::asText;
            if (blank) break;  // zero bytes: no datetime
            std::int64_t day = 0, ms = 0;
            if (!dateTime(value, day, ms)) return refuse("not a date and time (YYYYMMDDhhmmss)");
            if (seven) {
                putDbase7Double(stored.data(), static_cast<double>(day * MS_PER_DAY + ms));
            } else {
                putLe32(stored.data(), static_cast<std::uint32_t>(day));
                putLe32(stored.data() + 4, static_cast<std::uint32_t>(ms));
            }
            break;
        }
        case 'V':
        case 'Q': {
            if (!fox) return Put::asText;
            std::string raw = text;
            if (type == 'Q' && !hexBytes(value, raw)) return refuse("not hexadecimal digits");
            if (raw.size() > length) return refuse("longer than the field");
            // A value shorter than the field keeps its length in the last
            // byte, its length bit set; one that fills the field has none.
            const int bit = lengthBit(fields, field);
            const bool short_ = raw.size() < length;
            if (short_ && (flagsField(fields) < 0 ||
                           static_cast<std::size_t>(bit / 8) >=
                               fields[static_cast<std::size_t>(flagsField(fields))].lengthByte()))
                return refuse("the table has no length flag for the field");
            std::memcpy(stored.data(), raw.data(), raw.size());
            if (short_) stored[length - 1] = static_cast<unsigned char>(raw.size());
            std::memcpy(bytes, stored.data(), length);
            setFlag(fields, offsets, record, bit, short_);
            if (nullable) setFlag(fields, offsets, record, nullBitOf, false);
            return Put::stored;
        }
        default: {
            // Stored as text by the caller (who then calls markNotNull).
            if (!(memoField(layout, type) && binaryField(layout, type, static_cast<int>(length))))
                return Put::asText;
            // A memo field of four bytes holds its block number in binary.
            std::int64_t block = 0;
            if (!blank && (!wholeNumber(value, block) || block < 0 ||
                           block > std::numeric_limits<std::int32_t>::max()))
                return refuse("a memo field holds only a block number: memoPut stores texts");
            putLe32(stored.data(), static_cast<std::uint32_t>(block));
            break;
        }
    }
    std::memcpy(bytes, stored.data(), length);
    if (nullable) setFlag(fields, offsets, record, nullBitOf, false);
    return Put::stored;
}

void markNotNull(const Layout& layout, const std::vector<FieldDescriptor>& fields,
                 const std::vector<std::int32_t>& offsets, char* record, int field) {
    if (layout.kind != Kind::visualFoxPro) return;
    setFlag(fields, offsets, record, nullBit(fields, field), false);
}

std::string structuralIndex(const Layout& layout, const std::string& tablePath,
                            unsigned char headerByte28) {
    const bool fox = layout.kind == Kind::visualFoxPro || layout.kind == Kind::foxpro2;
    if (fox ? (headerByte28 & 0x01) == 0 : headerByte28 != 1) return {};
    const std::size_t slash = tablePath.find_last_of('/');
    const std::size_t dot = tablePath.find_last_of('.');
    const std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? tablePath.substr(0, dot)
                                 : tablePath;
    static const char* const compound[] = {".cdx", ".CDX"};
    static const char* const production[] = {".mdx", ".MDX"};
    for (const char* ext : fox ? compound : production) {
        const std::string name = base + ext;
        if (platform::regularFileAt(name.c_str())) return name;
    }
    return {};
}

std::string appendRefusal(const Layout& layout, const std::vector<FieldDescriptor>& fields) {
    // The counter gives 4-byte integers: a field of another type flagged as
    // an autoincrement field is none the library can number.
    for (const FieldDescriptor& d : fields)
        if (autoincrement(layout, d) && !(d.type() == 'I' || d.type() == '+'))
            return std::string("field ") + d.name() + " of type " + std::string(1, d.type()) +
                   " is flagged as an autoincrement field, which only a 4-byte integer can be: "
                   "appending is refused";
    return {};
}

std::string memoTextBytes(Memo kind, std::uint32_t blockLength, const std::string& text) {
    // The text with its type (1: text) and length before it, big-endian in
    // a .fpt; behind FF FF 08 00 and its length with those 8 bytes, little-
    // endian, and ended by 0x1F in dBase IV's .dbt. Padded to whole blocks.
    std::string bytes(8, '\0');
    auto* h = reinterpret_cast<unsigned char*>(bytes.data());
    if (kind == Memo::fpt) {
        putBe32(h, 1);
        putBe32(h + 4, static_cast<std::uint32_t>(text.size()));
        bytes += text;
    } else {
        h[0] = 0xFF, h[1] = 0xFF, h[2] = 0x08, h[3] = 0x00;
        putLe32(h + 4, static_cast<std::uint32_t>(text.size() + 8));
        bytes += text;
        bytes += DBT4_END;
    }
    bytes.append((blockLength - bytes.size() % blockLength) % blockLength, '\0');
    return bytes;
}

std::uint32_t firstTextBlock(Memo kind, std::uint32_t blockLength) {
    return kind == Memo::fpt ? (512 + blockLength - 1) / blockLength : 1;
}

std::string writeMemoText(files& memo, Memo kind, std::uint32_t blockLength,
                          const std::string& text, PlacedMemo& placed) {
    placed = PlacedMemo{};
    if (blockLength == 0) return "the memo file gives the block size 0";
    unsigned char head[4];
    std::uint32_t got = 0;
    const std::uint32_t size = memo.size();
    if (size == INVALID_POSITION || memo.seekTo(0) != 0 || !memo.read(head, 4, &got) || got != 4)
        return "the memo file's header cannot be read";
    const bool fpt = kind == Memo::fpt;
    std::uint32_t next = fpt ? be32(head) : le32(head);
    // The header's own blocks hold no text.
    next = std::max(next, firstTextBlock(kind, blockLength));
    const std::string bytes = memoTextBytes(kind, blockLength, text);
    const std::uint64_t blocks = bytes.size() / blockLength;
    const std::uint64_t start = std::uint64_t{next} * blockLength;
    if (start + bytes.size() > 0x7FFFFFFFu || next + blocks > 0xFFFFFFFFu)
        return "the memo file has no room left below 2 GiB";
    placed.block = next;
    placed.oldNext = fpt ? be32(head) : le32(head);
    placed.oldSize = size;
    std::uint32_t done = 0;
    const auto at = static_cast<std::uint32_t>(start);
    if (memo.seekTo(at) != at || !memo.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &done) ||
        done != bytes.size()) {
        takeBackMemoText(memo, kind, placed);
        return "the memo text cannot be written";
    }
    // The next free block number rises one changed byte at a time, the most
    // significant first: a write cut short leaves a number no lower than the
    // old one, which never gives blocks in use away again.
    unsigned char raised[4], old[4];
    (fpt ? putBe32 : putLe32)(raised, static_cast<std::uint32_t>(next + blocks));
    (fpt ? putBe32 : putLe32)(old, placed.oldNext);
    placed.raised = true;
    for (int k = 0; k < 4; ++k) {
        const auto i = static_cast<std::uint32_t>(fpt ? k : 3 - k);
        if (raised[i] == old[i]) continue;
        if (memo.seekTo(i) != i || !memo.write(&raised[i], 1, &done) || done != 1) {
            takeBackMemoText(memo, kind, placed);
            return "the memo file's next free block cannot be written";
        }
    }
    return {};
}

void takeBackMemoText(files& memo, Memo kind, const PlacedMemo& placed) {
    if (placed.raised) {
        unsigned char old[4];
        (kind == Memo::fpt ? putBe32 : putLe32)(old, placed.oldNext);
        std::uint32_t done = 0;
        // Should the old number not go back, the text's blocks stay given
        // away and unused.
        if (memo.seekTo(0) != 0 || !memo.write(old, 4, &done) || done != 4) return;
    }
    if (memo.seekTo(placed.oldSize) == placed.oldSize) memo.setEnd();
}

}  // namespace tabulo::dialect
