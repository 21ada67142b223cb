// CRC-32 (the polynomial of zip and Ethernet, reflected, 0xEDB88320) over
// byte ranges, in pieces: crc32(b, crc32(a)) equals crc32 of a then b.
#pragma once

#include <cstddef>
#include <cstdint>

std::uint32_t crc32(const void* data, std::size_t length, std::uint32_t previous = 0);
