// Pictures and number texts: an arbitrary picture and an arbitrary value
// text, under a decimal sign, a date format and SET_DECIMAL chosen by the
// input, through both directions of applyPicture, numberPicture, Number, the
// printing and the reading of number texts. Nothing may crash or write past
// a target of exactly the size the interface names, and the properties the
// interface promises must hold:
// - a number picture of length W shows W - 3 characters, a text picture its
//   width, a logical picture "I" or "N", no picture the source itself;
// - the back direction of "@N" gives a stored number text (an optional '-',
//   digits and '.'), of "@D" digits, of "@S" the source; any other picture
//   leaves the target as it was;
// - numberPicture with a picture of no known kind gives at most 31
//   characters; formatFixed gives fixedText's text when it fits its 31
//   characters and the empty text otherwise (for a finite value);
// - Number reads a text (constructor and operand) as parseReal does, and
//   rounds a floating-point operand to SET_DECIMAL decimals;
// - a number that fits a number picture made of '9's, separators and one
//   decimal sign ('.' or ',') reads back from its shown text as its value
//   rounded to the picture's decimals; an eight-digit date shown in
//   YYYY.MM.DD goes back as itself.
//
// The input: five bytes of choices, then the picture up to the first line
// feed, then the value text up to the next.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "number/number.h"
#include "util/numtext.h"
#include "util/picture.h"
#include "util/settings.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& picture, const std::string& value,
                       const std::string& got) {
    std::fprintf(stderr, "fuzz_picture: %s\n  picture \"%s\" value \"%s\" sign '%s' got \"%s\"\n",
                 what, picture.c_str(), value.c_str(), settingText(SET_TIZEDESJEL), got.c_str());
    std::abort();
}

bool starts(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The width of a text picture, read as the engine reads it.
std::size_t textWidth(std::string_view picture) {
    std::size_t width = 0;
    for (std::size_t k = 2; k < picture.size() && picture[k] >= '0' && picture[k] <= '9'; ++k)
        width =
            std::min<std::size_t>(width * 10 + static_cast<std::size_t>(picture[k] - '0'), INT_MAX);
    return width;
}

// The bytes a display target must hold, as util/picture.h names them; 0 for
// a text picture too wide to try.
std::size_t displaySize(std::string_view picture, std::size_t sourceLength) {
    if (starts(picture, "@D")) return std::strlen(settingText(SET_DATEFORMAT)) + 1;
    if (starts(picture, "@N ")) return picture.size() - 2;
    if (starts(picture, "@L")) return 2;
    if (starts(picture, "@S")) {
        const std::size_t width = textWidth(picture);
        return width > 100000 ? 0 : width + 1;
    }
    return sourceLength + 1;
}

// A target of exactly n bytes, so that AddressSanitizer sees a byte written
// past it; filled with a mark byte.
std::unique_ptr<char[]> area(std::size_t n) {
    auto a = std::make_unique<char[]>(n);
    std::memset(a.get(), '\x7F', n);
    return a;
}

bool isStoredNumber(std::string_view text) {
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (!((c >= '0' && c <= '9') || c == '.' || (c == '-' && k == 0))) return false;
    }
    return true;
}

// For a picture "@N " of '9's and thousands separators, then at most one
// decimal sign and '9's: the positions before the sign and the decimals.
// False for any other picture, and for a decimal sign other than '.' or ','
// (a blank sign cannot be told from the blanks a layout pads with).
bool plainNumberPicture(std::string_view picture, char sign, int& positions, int& decimals) {
    if (!starts(picture, "@N ") || (sign != '.' && sign != ',')) return false;
    const std::string_view separators = sign == ',' ? ". " : ",";
    positions = decimals = 0;
    bool fraction = false;
    for (char c : picture.substr(3)) {
        if (c == '9') {
            ++(fraction ? decimals : positions);
        } else if (c == sign && !fraction) {
            fraction = true;
        } else if (fraction || separators.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

void numberTexts(const std::string& value, std::uint8_t widthChoice, std::uint8_t decimalsChoice) {
    const long double v = parseReal(value.c_str());
    const long double n = static_cast<long double>(Number(value.c_str()));
    if (!(n == v) && !(std::isnan(n) && std::isnan(v)))
        fail("Number reads a text otherwise than parseReal", "", value, "");
    if ((isZero(value.c_str()) != 0) != (v == 0)) fail("isZero of a text", "", value, "");
    // A text operand enters exactly, as a Number does.
    Number sum(v);
    sum += value.c_str();
    if (std::isfinite(v) && !(static_cast<long double>(sum) == v + v))
        fail("a text operand entered otherwise than read", "", value, "");
    sum /= value.c_str();
    sum *= static_cast<double>(v);

    const int width = widthChoice % 81 - 40;
    const int decimals = decimalsChoice % 50 - 2;
    const std::string whole = fixedText(v, width, decimals);
    const std::string fixed = formatFixed(v, width, decimals);
    // (An infinity prints short, but its refusal follows the decimals alone.)
    if (std::isfinite(v) && fixed != (whole.size() < NUMBER_TEXT_SIZE ? whole : ""))
        fail("formatFixed differs from fixedText", "", value, fixed);
    const auto asInt = static_cast<int>(std::fmax(std::fmin(v, INT_MAX), INT_MIN));
    if (std::strlen(formatInteger(std::isnan(v) ? 0 : asInt, width, decimals)) >= NUMBER_TEXT_SIZE)
        fail("formatInteger overran its area", "", value, "");

    // A floating-point operand enters rounded to SET_DECIMAL decimals.
    int places = settingInt(SET_DECIMAL);
    places = places < 0 ? 6 : places;
    if (std::isfinite(v) && std::fabs(v) < 1e15L && places <= 18) {
        const long double rounded = Number::roundDecimal(v);
        const long double bound =
            0.5L * std::pow(10.0L, -places) * (1 + 1e-12L) + std::fabs(v) * std::ldexp(1.0L, -60);
        if (std::fabs(rounded - v) > bound)
            fail("an operand was rounded further than SET_DECIMAL says", "", value,
                 fixedText(rounded, 0, 25));
    }
}

void pictures(const std::string& picture, const std::string& value) {
    const char* pic = picture.c_str();
    const char sign = settingText(SET_TIZEDESJEL)[0];

    // Display.
    if (const std::size_t need = displaySize(picture, value.size())) {
        std::string source = value;  // "@S" with '!' upper-cases it in place
        auto target = area(need);
        applyPicture(target.get(), source.data(), pic, 0);
        const std::string shown(target.get(), strnlen(target.get(), need));
        if (shown.size() >= need) fail("display left its target unended", picture, value, "");
        if (starts(picture, "@N ") && shown.size() != picture.size() - 3)
            fail("a number picture shows another width", picture, value, shown);
        if (starts(picture, "@S") && shown.size() != need - 1)
            fail("a text picture shows another width", picture, value, shown);
        if (starts(picture, "@L") && shown != "I" && shown != "N")
            fail("a logical picture shows neither I nor N", picture, value, shown);
        const bool known = starts(picture, "@D") || starts(picture, "@N ") ||
                           starts(picture, "@L") || starts(picture, "@S");
        if (!known && shown != value) fail("no picture changed the source", picture, value, shown);

        // An eight-digit date in YYYY.MM.DD goes back as itself.
        if (starts(picture, "@D") && std::strcmp(settingText(SET_DATEFORMAT), "YYYY.MM.DD") == 0 &&
            value.size() == 8 && value.find_first_not_of("0123456789") == std::string::npos) {
            auto back = area(shown.size() + 1);
            std::string s = shown;
            applyPicture(back.get(), s.data(), pic, 1);
            if (value != back.get())
                fail("a date does not go back as itself", picture, value, back.get());
        }
    }

    // Back to the stored form.
    {
        std::string source = value;
        auto target = area(value.size() + 1);
        applyPicture(target.get(), source.data(), pic, 1);
        if (starts(picture, "@N") || starts(picture, "@D") || starts(picture, "@S")) {
            const std::string stored(target.get(), strnlen(target.get(), value.size() + 1));
            if (stored.size() > value.size())
                fail("the back direction overran", picture, value, "");
            if (starts(picture, "@N") && !isStoredNumber(stored))
                fail("a number goes back as no stored number text", picture, value, stored);
            if (starts(picture, "@D") &&
                stored.find_first_not_of("0123456789") != std::string::npos)
                fail("a date goes back with other characters than digits", picture, value, stored);
            if (starts(picture, "@S") && stored != value)
                fail("a text goes back changed", picture, value, stored);
        } else if (std::string(target.get(), value.size() + 1) !=
                   std::string(value.size() + 1, '\x7F')) {
            fail("the back direction of no picture wrote its target", picture, value, "");
        }
    }

    // numberPicture.
    const long double v = parseReal(value.c_str());
    const bool known = starts(picture, "@D") || starts(picture, "@N ") || starts(picture, "@L") ||
                       starts(picture, "@S");
    if (const std::size_t need = known ? displaySize(picture, 0) : NUMBER_TEXT_SIZE) {
        auto target = area(need);
        numberPicture(target.get(), Number(v), pic);
        const std::string shown(target.get(), strnlen(target.get(), need));
        if (shown.size() >= need) fail("numberPicture overran its target", picture, value, "");

        // A number that fits the picture reads back as its rounded value.
        int positions = 0, decimals = 0;
        if (std::isfinite(v) && plainNumberPicture(picture, sign, positions, decimals)) {
            const std::string rounded = fixedText(v, 0, decimals);
            const bool negative = rounded[0] == '-';
            const std::size_t point = rounded.find('.');
            const std::size_t digits =
                (point == std::string::npos ? rounded.size() : point) - (negative ? 1 : 0);
            if (digits + (negative ? 1 : 0) <= static_cast<std::size_t>(positions)) {
                auto back = area(shown.size() + 1);
                std::string s = shown;
                applyPicture(back.get(), s.data(), pic, 1);
                if (parseReal(back.get()) != parseReal(rounded.c_str()))
                    fail("a shown number reads back as another value", picture, value,
                         shown + "\" back \"" + back.get());
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    static const char* const signs[] = {".", ",", " ", "N", "@", "-", "9", "'"};
    static const char* const dateFormats[] = {"YYYY.MM.DD", "DD.MM.YYYY", "MM/DD/YY",
                                              "YYYYMMDD",   "D",          "YYYY-MM-DD-YYYY-MM"};
    storeSetting(SET_TIZEDESJEL, signs[data[0] % 8]);
    storeSetting(SET_DATEFORMAT, dateFormats[data[1] % 6]);
    const std::string decimalsSetting = std::to_string(data[2] % 24 - 3);
    storeSetting(SET_DECIMAL, decimalsSetting.c_str());
    const std::uint8_t widthChoice = data[3], decimalsChoice = data[4];

    const std::string_view rest(reinterpret_cast<const char*>(data) + 5, size - 5);
    const std::size_t cut = rest.find('\n');
    // Texts end at their first zero byte, as C texts do.
    std::string picture(rest.substr(0, cut));
    picture.resize(std::strlen(picture.c_str()));
    std::string value(cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1));
    value = value.substr(0, value.find('\n'));
    value.resize(std::strlen(value.c_str()));

    numberTexts(value, widthChoice, decimalsChoice);
    pictures(picture, value);
    return 0;
}
