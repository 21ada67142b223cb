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
