// The key orders of indexes and of locate (table/index/keyorder.h).
#include "table/index/keyorder.h"

#include <algorithm>
#include <cstring>

#include "io/codepage.h"
#include "util/alphabet.h"
#include "util/weights.h"

namespace tabulo {

namespace {

// Longest index key (indexformat::MAX_KEY); compare weighs on the stack.
constexpr std::size_t COMPARE_MAX = 63;

}  // namespace

KeyOrder::KeyOrder(KeyOrderKind kind, bool oemPage, bool convertedKeys, std::vector<int> widths, int markSize)
    : order(kind), oem(oemPage), converted(oemPage && convertedKeys), fieldWidths(std::move(widths)),
      mark(markSize) {
    // The weights of the stored bytes' code page: code page 852's, or
    // Windows-1250's. The stored bytes' order weighs each byte as the byte
    // stored for it.
    const unsigned char* w = oem ? oemWeights() : ansiWeights();
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<unsigned char>(b);
        const unsigned char stored = converted ? codepage::ansiToOem(c) : c;
        weights[static_cast<std::size_t>(b)] = order == KeyOrderKind::storedBytes ? stored : w[stored];
    }
    fieldWidths.erase(std::remove_if(fieldWidths.begin(), fieldWidths.end(), [](int n) { return n <= 0; }),
                      fieldWidths.end());
}

std::size_t KeyOrder::weighedLimit(std::size_t length) const {
    const std::size_t top = static_cast<std::size_t>(mark) + 1;
    if (order != KeyOrderKind::alphabet) return std::max(length, top);
    // One piece per field, and one behind the widths for what they do not
    // cover.
    return std::max(alphabetKeyLimit(length) + 3 * (fieldWidths.size() + 1), top);
}

std::size_t KeyOrder::weigh(const char* key, std::size_t length, unsigned char* out) const {
    const std::size_t n = strnlen(key, length);
    // The high end mark of an index weighs above every key.
    if (mark > 0 && order != KeyOrderKind::bytes && n == static_cast<std::size_t>(mark - 1) &&
        std::all_of(key, key + n, [](char c) { return static_cast<unsigned char>(c) == 0xFF; })) {
        std::memset(out, 0xFF, static_cast<std::size_t>(mark) + 1);
        return static_cast<std::size_t>(mark) + 1;
    }
    return weighText(key, n, false, out);
}

std::size_t KeyOrder::weighPrefix(const char* prefix, std::size_t length, unsigned char* out) const {
    return weighText(prefix, strnlen(prefix, length), true, out);
}

std::size_t KeyOrder::weighText(const char* key, std::size_t n, bool prefix, unsigned char* out) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(key);
    if (order == KeyOrderKind::bytes) {
        std::memcpy(out, bytes, n);
        return n;
    }
    if (order == KeyOrderKind::folded || order == KeyOrderKind::storedBytes) {
        for (std::size_t i = 0; i < n; ++i) out[i] = weights[bytes[i]];
        return n;
    }
    // The alphabetical order: the sort key of each field's text, one behind
    // the other, on the stored bytes.
    std::size_t k = 0;
    std::size_t at = 0;
    std::vector<unsigned char> stored;
    for (std::size_t f = 0; at < n; ++f) {
        const std::size_t width = f < fieldWidths.size() ? static_cast<std::size_t>(fieldWidths[f]) : n - at;
        const std::size_t take = std::min(width, n - at);
        stored.assign(bytes + at, bytes + at + take);
        if (converted)
            for (unsigned char& c : stored) c = codepage::ansiToOem(c);
        const std::size_t made = alphabetKey(stored.data(), take, out + k, oem);
        at += take;
        // The last field of a prefix counts by its letters only: the key's
        // first row, which ends at the first separator byte.
        if (prefix && at >= n) {
            const auto* row = static_cast<const unsigned char*>(std::memchr(out + k, 1, made));
            k += row != nullptr ? static_cast<std::size_t>(row - (out + k)) : made;
            break;
        }
        k += made;
    }
    return k;
}

int KeyOrder::compare(const char* a, const char* b, std::size_t length) const {
    if (order == KeyOrderKind::bytes) {
        const int c = std::strncmp(a, b, length);
        return (c > 0) - (c < 0);
    }
    length = std::min(length, COMPARE_MAX);
    // 9 bytes a key byte at most, 3 a field, and the mark.
    std::array<unsigned char, 9 * COMPARE_MAX + 3 * 66> x{}, y{};
    const std::size_t nx = weigh(a, length, x.data());
    const std::size_t ny = weigh(b, length, y.data());
    return compareWeighed(x.data(), nx, y.data(), ny);
}

int KeyOrder::compareWeighed(const unsigned char* a, std::size_t na, const unsigned char* b,
                             std::size_t nb) {
    const int c = std::memcmp(a, b, std::min(na, nb));
    if (c != 0) return c < 0 ? -1 : 1;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

bool KeyOrder::beginsWith(const unsigned char* a, std::size_t na, const unsigned char* b,
                          std::size_t nb) {
    return na >= nb && std::memcmp(a, b, nb) == 0;
}

}  // namespace tabulo
