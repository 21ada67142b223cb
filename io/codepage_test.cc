/*
 * Tests the byte conversions between code pages 852 and 1250, the upper-casing of 1250, and its
 * mapping to ISO-8859-2 and to code points. Each byte form is checked over all 256 values. Two
 * tests check the high half against the iconv command through iconvBytes, which converts bytes
 * 0x80 to 0xFF one per line. Those tests skip when iconv or the code pages are missing.
 */
#include "io/codepage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/testutil.h"

namespace {

// seen[a] counts how often each ANSI byte is produced.
TEST(CodepageTest, ConversionIsALosslessPermutation) {
    std::vector<int> seen(256, 0);
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<unsigned char>(b);
        const unsigned char a = codepage::oemToAnsi(c);
        ++seen[a];
        EXPECT_EQ(codepage::ansiToOem(a), c) << b;
        EXPECT_EQ(codepage::oemToAnsi(codepage::ansiToOem(c)), c) << b;
        if (b < 0x80) {
            EXPECT_EQ(a, c) << b;
        }
    }
    // Every count being exactly 1 means no two OEM bytes share an ANSI byte, so the mapping is a
    // permutation and ansiToOem can invert it.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(seen[b], 1) << b;

    // Every byte string, zero bytes included, survives a round trip.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::string data = all;
    // The buffer form takes an explicit size, so the zero byte and everything after it are
    // converted too.
    codepage::oemToAnsi(data.data(), data.size());
    // The buffer must really change, or the round trip below would also pass for a conversion that
    // does nothing.
    EXPECT_NE(data, all);
    codepage::ansiToOem(data.data(), data.size());
    EXPECT_EQ(data, all);
}

TEST(CodepageTest, TextFormsStopAtTheTerminator) {
    char text[] = "\xA0\xB5\0\xA0";  // 852: a-acute, A-acute; then behind the end
    // The string form returns its argument and stops at the first zero byte, so the 0xA0 behind it
    // must stay 852.
    EXPECT_EQ(codepage::oemToAnsi(text), text);
    EXPECT_EQ(std::string(text, 4), std::string("\xE1\xC1\0\xA0", 4));
    codepage::ansiToOem(text);
    EXPECT_EQ(std::string(text, 4), std::string("\xA0\xB5\0\xA0", 4));
}

// Converts each byte 0x80-0xFF with iconv, one per line; bytes iconv cannot
// convert come back as empty lines.
bool iconvBytes(const char* from, const char* to, std::vector<std::string>& out) {
    // A nonzero status means iconv is not found; false makes the caller skip.
    if (std::system("command -v iconv >/dev/null 2>&1") != 0) return false;
    testutil::ScratchDir dir;
    std::string input;
    for (int b = 0x80; b < 0x100; ++b) {
        input.push_back(static_cast<char>(b));
        input.push_back('\n');
    }
    testutil::writeAll(dir.file("in"), input);
    // With -c, a byte that has no counterpart in the target is dropped, leaving an empty line.
    // Line i still belongs to byte 0x80 + i.
    const std::string command = std::string("iconv -c -f ") + from + " -t " + to + " < '" +
                                dir.file("in") + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    std::string output;
    char chunk[512];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    ::pclose(pipe);
    out.clear();
    std::size_t start = 0;
    for (std::size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(output.substr(start, nl - start));
    // Any other line count, for example when iconv printed nothing, makes the comparison
    // meaningless.
    return out.size() == 128;
}

TEST(CodepageTest, SharedCharactersAgreeWithIconv) {
    std::vector<std::string> toAnsi, toOem;
    if (!iconvBytes("CP852", "CP1250", toAnsi) || !iconvBytes("CP1250", "CP852", toOem))
        GTEST_SKIP() << "iconv with CP852 and CP1250 is not available";
    int shared = 0;
    for (int i = 0; i < 128; ++i) {
        const auto b = static_cast<unsigned char>(0x80 + i);
        const unsigned char a = codepage::oemToAnsi(b);
        // A single output byte means both code pages have this character.
        if (toAnsi[i].size() == 1) {
            ++shared;
            EXPECT_EQ(static_cast<unsigned char>(toAnsi[i][0]), a) << "852 byte " << int(b);
        } else {
            // A character only 852 has pairs with one only 1250 has.
            EXPECT_TRUE(toOem[a - 0x80].empty()) << "852 byte " << int(b);
        }
        if (toOem[i].size() == 1) {
            EXPECT_EQ(static_cast<unsigned char>(toOem[i][0]), codepage::ansiToOem(b))
                << "1250 byte " << int(b);
        }
    }
    // Guards against a run where iconv produced mostly empty lines.
    EXPECT_GT(shared, 90);
}

TEST(CodepageTest, UpperCasingOfWindows1250) {
    std::vector<unsigned char> expected(256);
    for (int b = 0; b < 256; ++b) expected[b] = static_cast<unsigned char>(b);
    for (int b = 'a'; b <= 'z'; ++b) expected[b] = static_cast<unsigned char>(b - 32);
    // s-caron, s-acute, t-caron, z-caron, z-acute, l-stroke, a-ogonek,
    // s-cedilla, l-caron, z-dot.
    const int pairs[][2] = {{0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F},
                            {0xB3, 0xA3}, {0xB9, 0xA5}, {0xBA, 0xAA}, {0xBE, 0xBC}, {0xBF, 0xAF}};
    for (const auto& p : pairs) expected[p[0]] = static_cast<unsigned char>(p[1]);
    // 0xE0 to 0xFE become 0xC0 to 0xDE, for example 0xE1 becomes 0xC1. 0xFF is outside the loop
    // and stays.
    for (int b = 0xE0; b <= 0xFE; ++b)
        if (b != 0xF7) expected[b] = static_cast<unsigned char>(b - 0x20);  // not the division sign
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(codepage::upperAnsi(static_cast<unsigned char>(b)), expected[b]) << b;
    // sharp s, micro sign and dot above stay.
    char text[] = "\xDF\xB5\xFF\xE1rv\xED\xBE";
    // 0xED becomes 0xCD, 0xBE (l-caron) becomes 0xBC, and the ASCII "rv" becomes "RV".
    EXPECT_STREQ(codepage::upperAnsi(text), "\xDF\xB5\xFF\xC1RV\xCD\xBC");
}

// The characters of Windows-1250 in ISO-8859-2, and their code points (the
// numeric character references of the HTML export), against iconv.
TEST(CodepageTest, Windows1250InLatin2AgreesWithIconv) {
    std::vector<std::string> latin2, utf8;
    if (!iconvBytes("CP1250", "ISO-8859-2", latin2) || !iconvBytes("CP1250", "UTF-8", utf8))
        GTEST_SKIP() << "iconv with CP1250 and ISO-8859-2 is not available";
    for (int b = 0; b < 0x80; ++b) {
        EXPECT_EQ(codepage::ansiToLatin2(static_cast<unsigned char>(b)), b);
        EXPECT_EQ(codepage::ansiCodePoint(static_cast<unsigned char>(b)), b);
    }
    int lacking = 0;
    for (int i = 0; i < 128; ++i) {
        const auto b = static_cast<unsigned char>(0x80 + i);
        const unsigned char l = codepage::ansiToLatin2(b);
        if (latin2[i].size() == 1) {
            EXPECT_EQ(static_cast<unsigned char>(latin2[i][0]), l) << "1250 byte " << int(b);
        } else {
            // A 1250 byte that Latin-2 lacks maps to 0.
            EXPECT_EQ(l, 0) << "1250 byte " << int(b);
            ++lacking;
        }
        // Decode the UTF-8 form (two or three bytes here).
        const std::string& u = utf8[i];
        char32_t point = 0xFFFD;
        // Two-byte UTF-8: the low 5 bits of the lead byte, then 6 bits. For example, C3 A1 gives
        // 0x3 << 6 | 0x21 = 0xE1. Lines of any other length keep 0xFFFD.
        if (u.size() == 2) point = (u[0] & 0x1Fu) << 6 | (u[1] & 0x3Fu);
        if (u.size() == 3) point = (u[0] & 0x0Fu) << 12 | (u[1] & 0x3Fu) << 6 | (u[2] & 0x3Fu);
        EXPECT_EQ(codepage::ansiCodePoint(b), point) << "1250 byte " << int(b);
    }
    // Exactly 32 of the 128 high bytes have no Latin-2 counterpart.
    EXPECT_EQ(lacking, 32);
    // Letters that differ between the two: s-caron, t-caron, z-acute, S-acute, A-ogonek.
    const int pairs[][2] = {{0x9A, 0xB9}, {0x9D, 0xBB}, {0x9F, 0xBC}, {0x8C, 0xA6}, {0xA5, 0xA1}};
    // These letters exist in both encodings but at different bytes, for example s-caron is 0x9A in
    // 1250 and 0xB9 in Latin-2.
    for (const auto& p : pairs)
        EXPECT_EQ(codepage::ansiToLatin2(static_cast<unsigned char>(p[0])), p[1]) << p[0];
}

}  // namespace
