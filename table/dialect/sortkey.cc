// The sort keys of numbers, datetimes and nulls (table/dialect/sortkey.h).
#include "table/dialect/sortkey.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "table/dialect/dialect.h"

namespace tabulo::dialect {

namespace {

// Bytes of a key, each split into two of its halves plus one: no zero byte,
// the same order.
std::size_t halves(const unsigned char* bytes, std::size_t n, unsigned char* out) {
    // Each byte becomes two bytes, its high nibble plus one and then its low nibble plus one, so
    // every output byte lies in 1..16 and keys compare in the same order as the input. For
    // example, 0x00 gives 1,1, 0xA5 gives 11,6 and 0xFF gives 16,16; the key is twice as long as
    // the input.
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = static_cast<unsigned char>((bytes[i] >> 4) + 1);
        out[2 * i + 1] = static_cast<unsigned char>((bytes[i] & 15) + 1);
    }
    return 2 * n;
}

// Writes the low n bytes of v, the most significant first, so that a byte-by-byte comparison
// matches the numeric order.
void bigEndian(std::uint64_t v, unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
}

// Reads n bytes with p[0] as the least significant. The loop runs from the last byte down so that
// each earlier byte is shifted in below the later ones.
std::uint64_t littleEndian(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// A number text's key: its class (blank 1, negative 2, zero 3, positive 4),
// the place of its point in two bytes, and its digits two to a byte (2 to
// 101), padded with 1; a negative number's bytes behind the class turned, so
// that the larger magnitude sorts first.
constexpr int POINT_BIAS = 16384;
// The key is 3 + ceil(length / 2) bytes: the class byte, two point bytes, and one byte for each
// pair of digits. For a 40-byte text that is 23 bytes, the same for every value, because the
// buffer is filled to its full size whatever the input.
std::size_t decimalKey(const unsigned char* p, std::size_t length, unsigned char* out) {
    const std::size_t size = 3 + (length + 1) / 2;
    // Padding with 1 sorts below any digit pair (2 to 101), so "1.5" (pair 15, then 1) sorts
    // before "1.55" (pairs 15, 52). An unset class byte of 1 puts blanks before negatives.
    std::fill(out, out + size, static_cast<unsigned char>(1));
    std::size_t i = 0;
    while (i < length && p[i] == ' ') ++i;
    bool negative = false;
    if (i < length && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
    std::string digits;
    long long point = 0;
    bool any = false;
    // point counts the integer digits, so it is the position of the decimal point relative to the
    // first digit of the digit string.
    for (; i < length && p[i] >= '0' && p[i] <= '9'; ++i, any = true) {
        digits += static_cast<char>(p[i]);
        ++point;
    }
    if (i < length && p[i] == '.')
        for (++i; i < length && p[i] >= '0' && p[i] <= '9'; ++i, any = true)
            digits += static_cast<char>(p[i]);
    // An exponent is read only after at least one digit. It is capped at 100000 so that e * 10
    // cannot overflow, and the result is clamped later anyway.
    if (any && i < length && (p[i] == 'e' || p[i] == 'E')) {
        ++i;
        bool down = false;
        if (i < length && (p[i] == '-' || p[i] == '+')) down = p[i++] == '-';
        long long e = 0;
        for (; i < length && p[i] >= '0' && p[i] <= '9'; ++i) e = std::min(e * 10 + (p[i] - '0'), 100000LL);
        point += down ? -e : e;
    }
    if (!any) return size;  // blank, or no number: first
    const std::size_t first = digits.find_first_not_of('0');
    // When every digit is zero the class is 3 whatever the sign, so "-0", "0" and "0.00" all give
    // the key 3 followed by 1s.
    if (first == std::string::npos) {
        out[0] = 3;
        return size;
    }
    // Leading zeros move the point left. "0.000001" gives the digits "0000001" with point 1, and
    // first = 6 makes the point -5, the same as "1e-6" (digits "1", point 1 - 6).
    point -= static_cast<long long>(first);
    digits = digits.substr(first);
    // Trailing zeros are dropped so that "1.5" and "1.500" give the same digit pairs.
    digits.erase(digits.find_last_not_of('0') + 1);
    if (digits.size() % 2) digits += '0';
    out[0] = negative ? 2 : 4;
    // The clamped point plus the bias lies in 384..32384 and is written in base 254 with 1 added
    // to each byte. For "10" (point 2), e = 16386, which gives the bytes 65 and 131; the pair "10"
    // then gives 12.
    const long long e = std::clamp(point, -16000LL, 16000LL) + POINT_BIAS;
    out[1] = static_cast<unsigned char>(e / 254 + 1);
    out[2] = static_cast<unsigned char>(e % 254 + 1);
    for (std::size_t k = 0; k + 1 < digits.size() && 3 + k / 2 < size; k += 2)
        out[3 + k / 2] = static_cast<unsigned char>((digits[k] - '0') * 10 + (digits[k + 1] - '0') + 2);
    // The bytes after the class are reflected as 255 - b. The bytes range from 1 to 254, so the
    // result stays nonzero, and a larger magnitude now sorts lower.
    if (negative)
        for (std::size_t k = 1; k < size; ++k) out[k] = static_cast<unsigned char>(0xFF - out[k]);
    return size;
}

}  // namespace

SortField sortField(const Layout& layout, const std::vector<FieldDescriptor>& fields,
                    const std::vector<std::int32_t>& offsets, int field) {
    SortField s;
    const FieldDescriptor& d = fields[static_cast<std::size_t>(field)];
    const char type = d.type();
    const int length = d.lengthByte();
    // An F field always sorts as a number text. An N field does so unless the table is dBase III
    // and the field is no wider than format::MAX_NUMBER_LENGTH.
    if (type == 'F' || (type == 'N' && (layout.kind != Kind::dbase3 || length > format::MAX_NUMBER_LENGTH)))
        s.code = SortCode::decimal;
    if (layout.kind == Kind::visualFoxPro) {
        if (type == 'I' && length == 4) s.code = SortCode::int32le;
        if (type == 'Y' && length == 8) s.code = SortCode::int64le;
        if (type == 'B' && length == 8) s.code = SortCode::doublele;
        if (type == 'T' && length == 8) s.code = SortCode::datetimele;
        // The null flags field itself has no null bit. For any other field, a negative bit from
        // nullBit skips the search.
        const int bit = type == '0' ? -1 : nullBit(fields, field);
        // Looks for a '0' field long enough to hold byte bit / 8. The flag's absolute record
        // offset and its mask are stored; if several fields qualify, the last one wins.
        for (std::size_t k = 0; bit >= 0 && k < fields.size(); ++k) {
            if (fields[k].type() != '0' || static_cast<std::size_t>(bit / 8) >= fields[k].lengthByte()) continue;
            s.nullAt = static_cast<std::uint32_t>(offsets[k] + bit / 8);
            s.nullMask = static_cast<unsigned char>(1u << (bit % 8));
        }
    }
    // dBase 7 binary fields are already big-endian and sortable, so they only need their zero
    // bytes removed.
    if (layout.kind == Kind::dbase7 && binaryField(layout, type, length)) s.code = SortCode::ordered;
    return s;
}

std::size_t naturalKeyLimit(SortCode code, std::size_t length) {
    switch (code) {
        case SortCode::bytes: return length;
        case SortCode::decimal: return 3 + (length + 1) / 2;
        // Every binary code passes through halves, which doubles the length: an 8-byte T field
        // gives a 16-byte key.
        default: return 2 * length;
    }
}

std::size_t naturalKey(SortCode code, const unsigned char* p, std::size_t length, unsigned char* out) {
    // The scratch buffer holds at most 8 big-endian bytes, which is why n is capped at 8.
    unsigned char b[8] = {};
    const std::size_t n = std::min<std::size_t>(length, 8);
    switch (code) {
        case SortCode::bytes:
            std::memcpy(out, p, length);
            return length;
        case SortCode::decimal:
            return decimalKey(p, length, out);
        case SortCode::int32le:
        case SortCode::int64le: {
            // Two's complement with the sign bit turned sorts as unsigned.
            const std::uint64_t sign = std::uint64_t{1} << (8 * n - 1);
            // Flipping the top bit maps signed values onto unsigned ones in the same order. For 4
            // bytes, -1 (0xFFFFFFFF) becomes 0x7FFFFFFF and 0 becomes 0x80000000.
            bigEndian(littleEndian(p, n) ^ sign, b, n);
            return halves(b, n, out);
        }
        case SortCode::doublele: {
            std::uint64_t bits = littleEndian(p, n);
            if (bits == std::uint64_t{1} << 63) bits = 0;  // -0 is 0
            // A negative double has all its bits inverted and a positive one gains the sign bit.
            // So -2.5 (0xC004…) becomes 0x3FFB…, below 1.0 (0x3FF0…), which becomes 0xBFF0….
            bits = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
            bigEndian(bits, b, n);
            return halves(b, n, out);
        }
        case SortCode::datetimele:
            // The day, then the milliseconds into it; all zero (no
            // datetime) first.
            bigEndian(littleEndian(p, 4), b, 4);
            // The second word (milliseconds) is converted only when the field has 8 bytes; the day
            // always comes first.
            if (n == 8) bigEndian(littleEndian(p + 4, 4), b + 4, 4);
            return halves(b, n, out);
        case SortCode::ordered:
            return halves(p, length, out);
    }
    // Reached only for a value outside the listed codes; it yields an empty key.
    return 0;
}

}  // namespace tabulo::dialect
