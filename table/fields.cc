// Field values: copying a field of the current record out as text and
// storing a caller's text in the stored form of the field's type. Neither
// touches the file; the record buffer reaches the file through a write of the
// whole record.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "date/date.h"
#include "io/codepage.h"
#include "table/dbf.h"
#include "table/dialect/dialect.h"
#include "table/textcode.h"
#include "util/numtext.h"

namespace {

// A number cut text holds at most this many characters.
constexpr std::size_t NUMBER_TEXT_MAX = 25;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The digits of a number text read as parseReal reads it (white space, a
// sign, digits with an optional '.', an optional exponent), kept as decimal
// digits so that no value passes through a binary number.
struct DecimalText {
    bool negative = false;
    std::string digits;   // leading zeros removed; empty for zero
    long long point = 0;  // the value is 0.<digits> * 10^point
};

DecimalText readDecimal(const char* text) {
    DecimalText d;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '+' || *p == '-') d.negative = (*p++ == '-');
    std::string digits;
    long long integerDigits = 0;
    for (; isDigit(*p); ++p, ++integerDigits) digits += *p;
    if (*p == '.')
        for (++p; isDigit(*p); ++p) digits += *p;
    if (digits.empty()) return {};  // no number: zero
    long long exponent = 0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        bool negativeExponent = false;
        if (*q == '+' || *q == '-') negativeExponent = (*q++ == '-');
        // Far beyond any field either way; the cap keeps the count in range.
        constexpr long long cap = 1000000;
        for (; isDigit(*q); ++q) exponent = std::min(exponent * 10 + (*q - '0'), cap);
        if (negativeExponent) exponent = -exponent;
    }
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return {};
    d.digits = digits.substr(first);
    d.point = integerDigits - static_cast<long long>(first) + exponent;
    return d;
}

// |value| * 10^places rounded half away from zero, as decimal digits without
// leading zeros ("" for zero). `maxDigits` bounds the result: a value with
// more integer digits gives a text longer than that, never a long one.
std::string scaledRounded(const DecimalText& d, int places, int maxDigits) {
    if (d.digits.empty()) return {};
    const long long kept = d.point + places;  // digits before the rounding place
    if (kept > maxDigits) return std::string(static_cast<std::size_t>(maxDigits) + 1, '9');
    if (kept < 0) return {};
    const auto k = static_cast<std::size_t>(kept);
    std::string result = d.digits.substr(0, std::min(k, d.digits.size()));
    if (result.size() < k) result.append(k - result.size(), '0');
    if (k < d.digits.size() && d.digits[k] >= '5') {
        std::size_t i = result.size();
        while (i > 0 && result[i - 1] == '9') result[--i] = '0';
        if (i == 0)
            result.insert(0, 1, '1');
        else
            ++result[i - 1];
    }
    const std::size_t nonzero = result.find_first_not_of('0');
    return nonzero == std::string::npos ? std::string() : result.substr(nonzero);
}

// The stored form of a number in an N field of `length` characters with
// `decimals` decimals, right-aligned; the empty text when the value does not
// fit. The value is rounded from its decimal digits, half away from zero, to
// the field's decimals; without decimals it is rounded to six decimals and
// then cut toward zero. A value that rounds to zero has no sign.
std::string numberFieldText(const char* text, int length, int decimals) {
    const DecimalText d = readDecimal(text);
    const int places = decimals > 0 ? decimals : 6;
    std::string scaled = scaledRounded(d, places, length + places);
    std::string whole, fraction;
    const auto p = static_cast<std::size_t>(places);
    if (scaled.size() > p) whole = scaled.substr(0, scaled.size() - p);
    if (decimals > 0) {
        fraction = scaled.size() >= p ? scaled.substr(scaled.size() - p)
                                      : std::string(p - scaled.size(), '0') + scaled;
    }
    const bool zero = whole.empty() && fraction.find_first_not_of('0') == std::string::npos;
    std::string rendered = (d.negative && !zero) ? "-" : "";
    rendered += whole.empty() ? "0" : whole;
    if (decimals > 0) rendered += "." + fraction;
    const auto width = static_cast<std::size_t>(std::max(length, 0));
    // A value below 1 that fits only without its leading "0" is stored so
    // (".50" in a field of three with two decimals).
    if (rendered.size() > width && whole.empty() && decimals > 0)
        rendered.erase(rendered.find('0'), 1);
    if (rendered.size() > width) return {};
    return std::string(width - rendered.size(), ' ') + rendered;
}

}  // namespace

char* dbf::fieldGet(int field) {
    // The object's own buffer: a value another object (or thread) reads
    // never overwrites it.
    valueBuffer.resize(FIELD_VALUE_SIZE);
    valueBuffer[0] = '\0';
    if (!opened || field < 0 || field >= numFields) return valueBuffer.data();
    const auto length = static_cast<std::size_t>(storedLength(field));
    const auto start = static_cast<std::size_t>(fieldOffsets[static_cast<std::size_t>(field)]);
    // Fields lie inside the record (checked by open) and are at most 255 long.
    std::memcpy(valueBuffer.data(), recordBuffer.data() + start, length);
    valueBuffer[length] = '\0';
    std::string value;
    if (layout.kind != dialect::Kind::dbase3 &&
        dialect::fieldValue(layout, descriptors, fieldOffsets, recordBuffer.data(), field, value)) {
        // The value as the dialect means it (a binary number as its digits,
        // a null as the empty text).
        const std::size_t n = std::min(value.size(), FIELD_VALUE_SIZE - 1);
        std::memcpy(valueBuffer.data(), value.data(), n);
        valueBuffer[n] = '\0';
        if (!dialect::binaryField(layout, fieldType(field), static_cast<int>(length)) &&
            textcode::converts(*this))
            codepage::oemToAnsi(valueBuffer.data());
        return valueBuffer.data();
    }
    if (textcode::converts(*this)) codepage::oemToAnsi(valueBuffer.data());
    return valueBuffer.data();
}

void dbf::dateDigits(const char* text, char* out) {
    int n = 0;
    for (; text != nullptr && *text != '\0' && n < 8; ++text)
        if (*text >= '0' && *text <= '9') out[n++] = *text;
    out[n] = '\0';
}

int dbf::numberToField(int field, char* text, char* out) {
    out[0] = '\0';
    if (!opened) return fail(tabulo::Code::notOpen, "the table is not open");
    if (field < 0 || field >= numFields)
        return fail(tabulo::Code::unknownField, "no field number " + std::to_string(field));
    if (text == nullptr) return fail(tabulo::Code::badArgument, "no text given", field);
    const FieldInfo info = *fieldInfo(field);
    // The number is read before the caller's text is cut.
    const std::string rendered = numberFieldText(text, info.length, info.decimals);
    if (std::strlen(text) > NUMBER_TEXT_MAX) text[NUMBER_TEXT_MAX] = '\0';
    if (rendered.empty() || rendered.size() >= FIELD_SCRATCH_SIZE)
        return fail(tabulo::Code::valueDoesNotFit,
                    "the number does not fit the field's length and decimals", field,
                    currentRecNo);
    std::memcpy(out, rendered.c_str(), rendered.size() + 1);
    return 1;
}

int dbf::fieldPut(int field, char* callerText) {
    if (!opened) return fail(tabulo::Code::notOpen, "the table is not open");
    if (field < 0 || field >= numFields)
        return fail(tabulo::Code::unknownField, "no field number " + std::to_string(field));
    // The caller's text is converted and cut in a copy: the same text stored
    // into several records (or fields) stores the same value each time.
    std::string copy = callerText != nullptr ? callerText : "";
    char* text = copy.data();
    const FieldInfo info = *fieldInfo(field);
    const auto length = static_cast<std::size_t>(storedLength(field));
    char fieldScratch[FIELD_SCRATCH_SIZE];
    std::memset(fieldScratch, ' ', length);
    fieldScratch[length] = '\0';
    if (textcode::refuses(*this, text, copy.size()))
        return fail(tabulo::Code::codePageCannotConvert,
                    std::string("the text holds characters above 127: ") + codePageRefusal(), field,
                    currentRecNo);
    if (textcode::converts(*this)) codepage::ansiToOem(text);
    if (layout.kind != dialect::Kind::dbase3) {
        // Another program's dialect stores some types in binary, and nulls.
        std::string why;
        const dialect::Put put = dialect::putValue(layout, descriptors, fieldOffsets,
                                                   recordBuffer.data(), field, text, why);
        if (put == dialect::Put::refused)
            return fail(tabulo::Code::valueDoesNotFit, why, field, currentRecNo);
        if (put == dialect::Put::stored) return 1;
    }

    switch (info.type) {
        case 'N':
        case 'F':
            // A value that does not fit the field is refused: storing it cut
            // or rounded to the field's width would store another number.
            if (!numberToField(field, text, fieldScratch)) return 0;
            break;
        case 'L': {
            const char c = text[0];
            fieldScratch[0] = (c == 'y' || c == 'Y' || c == 't' || c == 'T') ? 'T' : 'F';
            break;
        }
        case 'D': {
            char digits[9];
            dateDigits(text, digits);
            Date date(0u);
            date = digits;
            if (date.isValid()) {
                // Eight digits of a valid date are the date as the caller
                // wrote it, and stored so: reading them as a date would give
                // years 0000 to 0099 a century. A shorter text is stored as
                // the eight digits of the date it reads as.
                if (std::strlen(digits) == 8)
                    std::memcpy(fieldScratch, digits, 8);
                else
                    std::snprintf(fieldScratch, FIELD_SCRATCH_SIZE, "%s", date.toText());
            }
            break;
        }
        case 'C': {
            const std::size_t n = strnlen(text, length);
            std::memcpy(fieldScratch, text, n);
            break;
        }
        case 'M': {
            // A memo field holds the number of its text's first block, or
            // blanks: a text is stored with memoPut. Any other text would be
            // taken for a block number by some readers and refused by others.
            // Stored as memoPut stores it: the digits at the right, spaces
            // in front; a blank text leaves the field blank.
            const std::size_t n = std::strlen(text);
            if (n > length || !format::memoFieldReadable(text, n))
                return fail(tabulo::Code::valueDoesNotFit,
                            "a memo field holds only a block number: memoPut stores texts",
                            field, currentRecNo);
            const char* end = text + n;
            const char* first = std::find_if(static_cast<const char*>(text), end,
                                             [](char c) { return c != ' '; });
            const char* last =
                std::find_if(first, end, [](char c) { return c < '0' || c > '9'; });
            const auto digits = static_cast<std::size_t>(last - first);
            std::memcpy(fieldScratch + length - digits, first, digits);
            break;
        }
        default: {
            const std::size_t n = strnlen(text, length);
            std::memcpy(fieldScratch, text, n);
            std::memset(fieldScratch + n, '\0', length - n);
            break;
        }
    }
    // Into the record: at most the field's length, up to the scratch's first
    // zero byte, zero bytes for the rest.
    char* dest = recordBuffer.data() + fieldOffsets[static_cast<std::size_t>(field)];
    const std::size_t n = strnlen(fieldScratch, length);
    std::memcpy(dest, fieldScratch, n);
    std::memset(dest + n, '\0', length - n);
    if (layout.kind != dialect::Kind::dbase3)
        dialect::markNotNull(layout, descriptors, fieldOffsets, recordBuffer.data(), field);
    return 1;
}

char* dbf::recordText() {
    static char empty[1] = "";
    if (!opened) return empty;
    const auto length = static_cast<std::size_t>(header.recordLength());
    recordBuffer[length] = '\0';
    if (textcode::converts(*this)) codepage::oemToAnsi(recordBuffer.data() + 1);
    return recordBuffer.data() + 1;
}

int dbf::setRecordImage(char* text) {
    if (!opened) return fail(tabulo::Code::notOpen, "the table is not open");
    if (text == nullptr) return fail(tabulo::Code::badArgument, "no record image given");
    const auto length = static_cast<std::size_t>(header.recordLength());
    text[length] = '\0';
    if (textcode::refuses(*this, text, strnlen(text, length)))
        return fail(tabulo::Code::codePageCannotConvert,
                    std::string("the record holds characters above 127: ") + codePageRefusal(), -1,
                    currentRecNo);
    if (textcode::converts(*this)) codepage::ansiToOem(text);
    const std::size_t n = strnlen(text, length);
    std::memcpy(recordBuffer.data(), text, n);
    std::memset(recordBuffer.data() + n, '\0', length - n);
    return 1;
}
