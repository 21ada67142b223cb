#include "util/crc32.h"

#include <gtest/gtest.h>

#include <string>

// The check value of the polynomial, and pieces of every length giving the
// same sum as the whole.
TEST(Crc32, CheckValueAndPieces) {
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32("", 0), 0u);
    std::string text;
    for (int i = 0; i < 100; ++i) text += static_cast<char>(i * 37);
    const std::uint32_t whole = crc32(text.data(), text.size());
    for (std::size_t cut = 0; cut <= text.size(); ++cut)
        EXPECT_EQ(crc32(text.data() + cut, text.size() - cut, crc32(text.data(), cut)), whole)
            << cut;
}

// Long ranges take another way through the sum than short ones: every length
// and start agrees with the sum taken one bit at a time.
TEST(Crc32, EveryLengthAgreesWithTheBitwiseSum) {
    const auto bitwise = [](const unsigned char* p, std::size_t n) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    };
    std::string bytes(4200, '\0');
    std::uint32_t seed = 12345;
    for (char& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<char>(seed >> 23);
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t start : {0, 1, 7}) {
        for (std::size_t n = 0; n < 300; ++n) ASSERT_EQ(crc32(p + start, n), bitwise(p + start, n)) << n;
        for (std::size_t n : {1024, 4096 - 7, 4100})
            ASSERT_EQ(crc32(p + start, n), bitwise(p + start, n)) << n;
    }
}
