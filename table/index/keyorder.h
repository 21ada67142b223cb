// The orders an index keeps its keys in, and that locate searches a sorted
// table by: the order of the stored bytes, the accent-folding order and the
// Hungarian alphabetical order, each as the sort applies it (docs/sort.md,
// docs/alphabet.md). Internal to the library.
//
// A key here is either Windows-1250 text converted from the table's code
// page 852 or the stored bytes themselves; an index records which of the two
// its keys are. It is weighed on the stored bytes (converted back, byte for
// byte, since the conversion is a permutation), with the weights of the
// table's code page, so that an index walks in the order a sort of the table
// gives.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace tabulo {

// The key orders, as header byte 580 of an index file records them (the
// sort's setting SET_HUN_CMP names the same orders "0" to "2"): the bytes of
// the keys, as callers see them (what earlier versions knew: for a table that
// converts, the bytes of the Windows-1250 text); the accent-folding order;
// the Hungarian alphabetical order; the stored bytes, the order of the sort's
// "0" (the same as `bytes` for a table that does not convert).
enum class KeyOrderKind : unsigned char { bytes = 0, folded = 1, alphabet = 2, storedBytes = 3 };
inline constexpr unsigned char KEY_ORDER_COUNT = 4;

class KeyOrder {
  public:
    // Byte order.
    KeyOrder() = default;
    // `oemPage`: the stored bytes are code page 852 and weigh by its weights
    // (else by Windows-1250's). `converted`: the keys are Windows-1250 text
    // converted from those stored bytes (only with `oemPage`). `widths`: the
    // stored widths of the key's fields, one after the other (the
    // alphabetical order weighs each field by itself, as the sort does).
    // `markSize`: for an index, its key size: the key of keySize - 1 bytes
    // 0xFF (the high end mark) then weighs above every other key.
    KeyOrder(KeyOrderKind kind, bool oemPage, bool converted, std::vector<int> widths, int markSize = 0);

    KeyOrderKind kind() const { return order; }

    // The most bytes `weigh` and `weighPrefix` write for a key of `length`
    // bytes.
    std::size_t weighedLimit(std::size_t length) const;
    // Writes the weighed form of `key` (up to a zero byte or `length` bytes)
    // to `out`: bytes that compare as the keys do, byte by byte, unsigned, a
    // form that is the beginning of another being the smaller. Returns its
    // length.
    std::size_t weigh(const char* key, std::size_t length, unsigned char* out) const;
    // The form of the beginning of a key: every key that begins with it in
    // this order weighs to a form that begins with this one, and those keys
    // stand together in the order. In byte order a key begins with the
    // bytes; in the folding order with the bytes, accents aside; in the
    // alphabetical order the fields the prefix holds whole are equal and the
    // letters of the last one begin the key's field (accents, case and
    // trailing blanks aside).
    std::size_t weighPrefix(const char* prefix, std::size_t length, unsigned char* out) const;
    // -1, 0 or 1 as key `a` comes before, with or after `b` (each up to a
    // zero byte or `length` bytes, at most 63).
    int compare(const char* a, const char* b, std::size_t length) const;

    // Compares two weighed forms.
    static int compareWeighed(const unsigned char* a, std::size_t na, const unsigned char* b,
                              std::size_t nb);
    // Whether the weighed form `a` begins with `b`.
    static bool beginsWith(const unsigned char* a, std::size_t na, const unsigned char* b,
                           std::size_t nb);

  private:
    std::size_t weighText(const char* key, std::size_t n, bool prefix, unsigned char* out) const;

    KeyOrderKind order = KeyOrderKind::bytes;
    bool oem = false;        // the stored bytes are code page 852
    bool converted = false;  // the keys are Windows-1250 text converted from them
    std::vector<int> fieldWidths;
    int mark = 0;
    // The folding order's weight of each key byte.
    std::array<unsigned char, 256> weights{};
};

}  // namespace tabulo
