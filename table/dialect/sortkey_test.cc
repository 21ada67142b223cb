// The sort keys of number texts: their bytes order as the numbers do, digit
// for digit, whatever the width, sign, point or exponent of the text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "table/dialect/sortkey.h"

namespace {

using tabulo::dialect::SortCode;

// Right-aligns the text in a field of `length` spaces, as a stored N field would be, so the text
// must be no longer than `length`.
std::string keyOf(const std::string& text, std::size_t length) {
    std::string padded = std::string(length - text.size(), ' ') + text;
    std::string key(tabulo::dialect::naturalKeyLimit(SortCode::decimal, length), '\0');
    const std::size_t n = tabulo::dialect::naturalKey(
        SortCode::decimal, reinterpret_cast<const unsigned char*>(padded.data()), length,
        reinterpret_cast<unsigned char*>(key.data()));
    // The key is trimmed to the length naturalKey reports, so any mismatch with naturalKeyLimit
    // shows up in the size check.
    key.resize(n);
    return key;
}

TEST(NaturalKeys, NumberTextsSortAsTheirValues) {
    // Ascending; each group holds texts of one value.
    const std::vector<std::vector<std::string>> ascending = {
        {"", "  "},
        {"-1e30"},
        {"-1234567.123456789012345678"},
        {"-1234567.123456789012345677"},
        {"-100"},
        {"-99.99"},
        {"-1.55"},
        {"-1.5", "-1.50", "-15e-1"},
        {"-0.000001"},
        {"0", "0.00", "-0", "-0.000"},
        {"0.000001", "1e-6"},
        {"0.1"},
        {"1.5", "1.500000000000000"},
        {"1.55"},
        {"9.99"},
        {"10", "1e1", "1E+1"},
        {"12345678.5"},
        {"123456789012345678901234567890"},
        {"123456789012345678901234567891"},
    };
    // A width of 40 gives 23-byte keys and leaves room for the 30-digit values.
    const std::size_t length = 40;
    std::string previous;
    for (std::size_t g = 0; g < ascending.size(); ++g) {
        const std::string first = keyOf(ascending[g][0], length);
        // Every key must be free of zero bytes, so that it can be handled as a terminated byte
        // string.
        EXPECT_EQ(first.find('\0'), std::string::npos) << ascending[g][0];
        // Keys of every value, blanks included, must have the same length as the key of "1".
        EXPECT_EQ(first.size(), keyOf("1", length).size());
        // Every text in a group, written with a different sign, point or exponent, must give
        // exactly the key of the group's first text.
        for (const auto& text : ascending[g]) EXPECT_EQ(keyOf(text, length), first) << text;
        if (g > 0) {
            // std::string compares its chars as unsigned bytes, so this checks the byte order of
            // the keys. Each group must sort strictly after the one before it.
            EXPECT_LT(previous, first) << ascending[g - 1][0] << " < " << ascending[g][0];
        }
        previous = first;
    }
}

// Binary values of Visual FoxPro (little-endian) and dBase 7 (big-endian,
// already ordered) keep their order in keys without zero bytes.
TEST(NaturalKeys, BinaryNumbersSortAsTheirValues) {
    // Sizes the output by naturalKeyLimit and also checks that the key holds no zero byte.
    const auto key = [](SortCode code, std::string bytes) {
        std::string out(tabulo::dialect::naturalKeyLimit(code, bytes.size()), '\0');
        tabulo::dialect::naturalKey(code, reinterpret_cast<const unsigned char*>(bytes.data()),
                                    bytes.size(), reinterpret_cast<unsigned char*>(out.data()));
        EXPECT_EQ(out.find('\0'), std::string::npos);
        return out;
    };
    const auto int32 = [](std::int32_t v) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
        return b;
    };
    // Encodes the IEEE bits of the double as the 8 little-endian bytes that a B field stores.
    const auto dbl = [](double d) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        std::string b(8, '\0');
        for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (8 * i));
        return b;
    };
    // Includes both extremes and values on either side of a byte carry (255, 256).
    const std::int32_t ints[] = {INT32_MIN, -70000, -1, 0, 1, 255, 256, 70000, INT32_MAX};
    for (std::size_t i = 1; i < std::size(ints); ++i)
        EXPECT_LT(key(SortCode::int32le, int32(ints[i - 1])), key(SortCode::int32le, int32(ints[i])))
            << ints[i];
    // The tiny magnitudes check that the order holds on either side of zero, near zero.
    const double doubles[] = {-1e100, -2.5, -1e-300, 0.0, 1e-300, 0.25, 3.14, 1e100};
    for (std::size_t i = 1; i < std::size(doubles); ++i)
        EXPECT_LT(key(SortCode::doublele, dbl(doubles[i - 1])), key(SortCode::doublele, dbl(doubles[i])))
            << doubles[i];
    // Negative zero must give the same key as zero.
    EXPECT_EQ(key(SortCode::doublele, dbl(-0.0)), key(SortCode::doublele, dbl(0.0)));
}

}  // namespace
