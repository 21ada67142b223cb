// The pieces of the record sort (table/sort/sort.cc, table/sort/mergesort.cc): the key
// of a record, its bytes taken twelve at a time, the radix sort of the
// records' items, the keys of the alphabetical order, and the gathering of
// records in sorted order. Internal to the library.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/files.h"
#include "table/dialect/sortkey.h"
#include "table/sort/journal.h"
#include "io/platform.h"
#include "util/alphabet.h"

namespace sorting {

// Longest key the sort accepts, in bytes.
constexpr std::size_t KEY_MAX = 254;
// The records are written in chunks of about this size.
constexpr std::size_t WRITE_CHUNK = 4u << 20;
// Runs up to this length are finished by insertion.
constexpr std::size_t SMALL_RUN = 32;

struct Piece {
    std::size_t offset;
    std::size_t length;
    // How the field's bytes become its key (table/dialect/sortkey.h): a
    // field of another code than bytes, or with a null flag, is sorted by
    // keys built once per record.
    tabulo::dialect::SortField natural{};
};

// Whether the key's fields need keys built for them: a number, datetime or
// null whose bytes do not sort as its values.
inline bool naturalPieces(const std::vector<Piece>& pieces) {
    return std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) {
        return p.natural.code != tabulo::dialect::SortCode::bytes || p.natural.nullMask != 0;
    });
}

// The most bytes pieceKey writes for `piece`.
inline std::size_t pieceKeyLimit(const Piece& piece, bool alphabet) {
    const std::size_t flag = piece.natural.nullMask != 0 ? 1 : 0;
    if (piece.natural.code != tabulo::dialect::SortCode::bytes)
        return flag + tabulo::dialect::naturalKeyLimit(piece.natural.code, piece.length);
    return flag + (alphabet ? alphabetKeyLimit(piece.length) : piece.length);
}

// The built key of one field of `record`: a null as the byte 1 (before any
// value, whose key starts with 2), a number or datetime as its natural key,
// a text as its alphabetical key, or its bytes up to a zero byte weighed by
// `weights` (when given). Returns the key's length; it holds no zero byte.
inline std::size_t pieceKey(const Piece& piece, const unsigned char* record, unsigned char* out,
                            bool alphabet, bool oem, const unsigned char* weights) {
    std::size_t k = 0;
    if (piece.natural.nullMask != 0) {
        if ((record[piece.natural.nullAt] & piece.natural.nullMask) != 0) {
            out[0] = 1;
            return 1;
        }
        out[k++] = 2;
    }
    const unsigned char* p = record + piece.offset;
    if (piece.natural.code != tabulo::dialect::SortCode::bytes)
        return k + tabulo::dialect::naturalKey(piece.natural.code, p, piece.length, out + k);
    if (alphabet) return k + alphabetKey(p, piece.length, out + k, oem);
    for (std::size_t i = 0; i < piece.length && p[i] != 0; ++i) out[k++] = weights ? weights[p[i]] : p[i];
    return k;
}

// Key bytes are taken twelve at a time: the first eight, big-endian, in
// `high`, the next four in `low`. The two order as the bytes do.
constexpr std::size_t GROUP = 12;
struct Group {
    std::uint64_t high;
    std::uint32_t low;
    // Keys hold no zero bytes: a zero last byte means the key ended inside.
    bool ended() const { return (low & 0xFF) == 0; }
    auto operator<=>(const Group&) const = default;
    // Byte b of the twelve, counted from the last (b = 0) to the first (11).
    unsigned byte(int b) const {
        return b < 4 ? (low >> (8 * b)) & 0xFFu
                     : static_cast<unsigned>((high >> (8 * (b - 4))) & 0xFFu);
    }
    // The twelve bytes of a built key from byte `at` on (zeros behind its end
    // already written).
    static Group at(const unsigned char* bytes, std::size_t at) {
        Group g{0, 0};
        for (std::size_t i = 0; i < 8; ++i) g.high = (g.high << 8) | bytes[at + i];
        for (std::size_t i = 8; i < GROUP; ++i)
            g.low = static_cast<std::uint32_t>((g.low << 8) | bytes[at + i]);
        return g;
    }
};

// Two built keys compared from byte `at` on, where their first `at` bytes
// agree: a key that ends first comes first.
inline int compareFrom(const unsigned char* a, std::size_t na, const unsigned char* b, std::size_t nb,
                       std::size_t at) {
    if (at >= na || at >= nb) return (na > at) - (nb > at);
    const int c = std::memcmp(a + at, b + at, std::min(na, nb) - at);
    if (c != 0) return c;
    return (na > nb) - (na < nb);
}

// The key of the records of one table: where its pieces lie and which
// weights apply (none for the plain order).
class KeyShape {
  public:
    KeyShape(std::vector<Piece> p, const unsigned char* w) : pieces(std::move(p)), weights(w) {
        // Key fields that follow each other in the record form one span.
        spanStart = pieces.empty() ? 0 : pieces.front().offset;
        spanLength = 0;
        contiguous = true;
        for (const Piece& piece : pieces) {
            if (piece.offset != spanStart + spanLength) contiguous = false;
            spanLength += piece.length;
        }
    }

    // Twelve key bytes from key position `at`, zero-padded behind the key's
    // end.
    Group group(const unsigned char* record, std::size_t at) const {
        // The usual case: the key fields lie side by side and hold no zero
        // byte, so the key is the span itself.
        if (contiguous && at + GROUP <= spanLength &&
            std::memchr(record + spanStart, 0, at + GROUP) == nullptr)
            return pack(record + spanStart + at);
        return slowGroup(record, at);
    }

    // Where the key's first field starts in the record.
    std::size_t keyStart() const { return spanStart; }
    const std::vector<Piece>& keyPieces() const { return pieces; }

    // The first twelve key bytes, as group(record, 0), with the zero test done
    // on whole words.
    Group firstGroup(const unsigned char* record) const {
        if (contiguous && spanLength >= GROUP) {
            std::uint64_t high;
            std::uint32_t low;
            std::memcpy(&high, record + spanStart, 8);
            std::memcpy(&low, record + spanStart + 8, 4);
            if (((high - 0x0101010101010101ull) & ~high & 0x8080808080808080ull) == 0 &&
                ((low - 0x01010101u) & ~low & 0x80808080u) == 0)
                return pack(record + spanStart);
        }
        return slowGroup(record, 0);
    }

    Group slowGroup(const unsigned char* record, std::size_t at) const {
        unsigned char bytes[GROUP] = {};
        std::size_t got = 0;
        for (const Piece& piece : pieces) {
            const unsigned char* p = record + piece.offset;
            const std::size_t n = pieceLength(p, piece.length);
            if (at >= n) {
                at -= n;
                continue;
            }
            const std::size_t take = std::min(n - at, GROUP - got);
            std::memcpy(bytes + got, p + at, take);
            got += take;
            at = 0;
            if (got == GROUP) break;
        }
        // pack() weighs every byte; the padding stays zero because weights
        // map only the zero byte to zero.
        return pack(bytes);
    }

    // The whole key, at most KEY_MAX bytes.
    std::size_t build(const unsigned char* record, unsigned char* out) const {
        std::size_t k = 0;
        for (const Piece& piece : pieces) {
            const unsigned char* p = record + piece.offset;
            const std::size_t n = pieceLength(p, piece.length);
            for (std::size_t i = 0; i < n && k < KEY_MAX; ++i) out[k++] = weigh(p[i]);
        }
        return k;
    }

    // Compares the keys of two records from key position `at` on.
    int compare(const unsigned char* a, const unsigned char* b, std::size_t at) const {
        for (;; at += GROUP) {
            const Group ga = group(a, at), gb = group(b, at);
            if (ga != gb) return ga < gb ? -1 : 1;
            if (ga.ended()) return 0;
        }
    }

  private:
    // Twelve bytes, weighed, as a group.
    Group pack(const unsigned char* p) const {
        Group g{0, 0};
        for (std::size_t i = 0; i < 8; ++i) g.high = (g.high << 8) | weigh(p[i]);
        for (std::size_t i = 8; i < GROUP; ++i)
            g.low = static_cast<std::uint32_t>((g.low << 8) | weigh(p[i]));
        return g;
    }

    static std::size_t pieceLength(const unsigned char* p, std::size_t length) {
        const void* zero = std::memchr(p, 0, length);
        return zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - p)
                    : length;
    }
    unsigned char weigh(unsigned char c) const { return weights ? weights[c] : c; }

    std::vector<Piece> pieces;
    const unsigned char* weights;
    std::size_t spanStart;
    std::size_t spanLength;
    bool contiguous;
};

// Runs fn(0) to fn(parts - 1) at once, each on a thread of its own (or
// one after another where no thread can be had). fn must not throw.
inline void inParallel(unsigned parts, const std::function<void(unsigned)>& fn,
                       unsigned first = 0) {
    if (parts <= 1) {
        fn(first);
        return;
    }
    const unsigned half = parts / 2;
    platform::runBoth([&] { inParallel(half, fn, first); },
                      [&] { inParallel(parts - half, fn, first + half); });
}

// Tables of fewer records than this are sorted on one thread: starting a
// thread costs more than it saves there.
constexpr std::size_t THREADED_MIN = 50000;

// How many threads sort `n` records: one per processor, up to one per
// THREADED_MIN records; TABULO_SORT_THREADS (1 to 64) overrides it.
unsigned threadsFor(std::size_t n);

struct Item {
    std::uint64_t high;  // the group of key bytes at the current key position
    std::uint32_t low;
    std::uint32_t index;  // record number - 1
    Group group() const { return {high, low}; }
    void setGroup(const Group& g) {
        high = g.high;
        low = g.low;
    }
};

// The keys of the byte and fold orders, read from the records themselves.
class RecordKeys {
  public:
    // The records lie in `records`, `length` bytes each.
    RecordKeys(const KeyShape& s, const unsigned char* records, std::size_t length)
        : shape(s), area(records), recordLength(length) {}

    // No key is longer than this.
    std::size_t limit() const { return KEY_MAX; }
    Group first(std::uint32_t index) const { return shape.firstGroup(record(index)); }
    Group group(std::uint32_t index, std::size_t at) const {
        return shape.group(record(index), at);
    }
    int compare(std::uint32_t a, std::uint32_t b, std::size_t at) const {
        return shape.compare(record(a), record(b), at);
    }
    // Asks for the memory of the key bytes from `at` on.
    void prefetch(std::uint32_t index, std::size_t at) const {
        __builtin_prefetch(record(index) + shape.keyStart() + at);
    }

  private:
    const unsigned char* record(std::uint32_t index) const {
        return area + static_cast<std::size_t>(index) * recordLength;
    }

    const KeyShape& shape;
    const unsigned char* area;
    std::size_t recordLength;
};

// The keys of the alphabetical order (util/alphabet.h), made from a record's
// key fields each time they are asked for, and only as far as they are
// compared: the first twelve bytes for every record, more only where records
// agree on those. No key is held beyond the twelve bytes of its item, so the
// order costs the memory of the others.
class AlphabetRecordKeys {
  public:
    AlphabetRecordKeys(const std::vector<Piece>& p, const unsigned char* records,
                       std::size_t length, bool oem)
        : pieces(p), area(records), recordLength(length), fromOem(oem) {
        room = 0;
        for (const Piece& piece : pieces) room += alphabetKeyLimit(piece.length);
    }

    // Whether a key of `pieces` fits the room kept for it: always for the
    // keys the sort accepts (KEY_MAX bytes of fields).
    static bool fits(const std::vector<Piece>& pieces) {
        std::size_t need = 0;
        for (const Piece& piece : pieces) need += alphabetKeyLimit(piece.length);
        return need <= ROOM;
    }

    std::size_t limit() const { return room + 1; }
    Group first(std::uint32_t index) const { return group(index, 0); }
    Group group(std::uint32_t index, std::size_t at) const {
        std::array<unsigned char, ROOM + GROUP> bytes;
        std::size_t k = build(index, bytes.data(), at + GROUP);
        // Zeros behind the key's end, as far as the group reaches.
        for (; k < at + GROUP; ++k) bytes[k] = 0;
        return Group::at(bytes.data(), at);
    }
    int compare(std::uint32_t a, std::uint32_t b, std::size_t at) const {
        std::array<unsigned char, ROOM> ka, kb;
        const std::size_t na = build(a, ka.data(), ~std::size_t{0});
        const std::size_t nb = build(b, kb.data(), ~std::size_t{0});
        return compareFrom(ka.data(), na, kb.data(), nb, at);
    }
    void prefetch(std::uint32_t index, std::size_t) const {
        if (!pieces.empty()) __builtin_prefetch(record(index) + pieces.front().offset);
    }

  private:
    // The most bytes a key may take: its fields hold at most KEY_MAX bytes.
    static constexpr std::size_t ROOM = alphabetKeyLimit(KEY_MAX) + 3 * 63;

    const unsigned char* record(std::uint32_t index) const {
        return area + static_cast<std::size_t>(index) * recordLength;
    }
    // Writes at least the key's first `want` bytes (all of a shorter key)
    // to `out`; returns how many.
    std::size_t build(std::uint32_t index, unsigned char* out, std::size_t want) const {
        const unsigned char* r = record(index);
        std::size_t k = 0;
        for (const Piece& piece : pieces) {
            if (k >= want) break;
            k += alphabetKeyPrefix(r + piece.offset, piece.length, out + k, fromOem, want - k);
        }
        return k;
    }

    const std::vector<Piece>& pieces;
    const unsigned char* area;
    std::size_t recordLength;
    bool fromOem;
    std::size_t room;
};

// The keys of a key with fields of numbers, datetimes or nulls
// (naturalPieces): each field's key made by pieceKey (text fields in the
// byte, fold or alphabetical order), the whole key made from the record each
// time it is asked for.
class NaturalRecordKeys {
  public:
    NaturalRecordKeys(const std::vector<Piece>& p, const unsigned char* records,
                      std::size_t length, bool alphabetical, bool oem, const unsigned char* w)
        : pieces(p), area(records), recordLength(length), alphabet(alphabetical), fromOem(oem),
          weights(w) {
        room = 0;
        for (const Piece& piece : pieces) room += pieceKeyLimit(piece, alphabet);
    }

    // Whether a key of `pieces` fits the room kept for it: always for the
    // keys the sort accepts (KEY_MAX bytes of fields).
    static bool fits(const std::vector<Piece>& pieces, bool alphabetical) {
        std::size_t need = 0;
        for (const Piece& piece : pieces) need += pieceKeyLimit(piece, alphabetical);
        return need <= ROOM;
    }

    std::size_t limit() const { return room + 1; }
    Group first(std::uint32_t index) const { return group(index, 0); }
    Group group(std::uint32_t index, std::size_t at) const {
        std::array<unsigned char, ROOM + GROUP> bytes{};
        const std::size_t n = build(index, bytes.data());
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, at + GROUP)),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + GROUP), 0);
        return Group::at(bytes.data(), at);
    }
    int compare(std::uint32_t a, std::uint32_t b, std::size_t at) const {
        std::array<unsigned char, ROOM> ka, kb;
        const std::size_t na = build(a, ka.data());
        const std::size_t nb = build(b, kb.data());
        return compareFrom(ka.data(), na, kb.data(), nb, at);
    }
    void prefetch(std::uint32_t index, std::size_t) const {
        if (!pieces.empty()) __builtin_prefetch(record(index) + pieces.front().offset);
    }

  private:
    // The most bytes a key may take: its fields hold at most KEY_MAX bytes,
    // each field's key at most twice its bytes, or its alphabetical key, and
    // a null flag byte.
    static constexpr std::size_t ROOM = alphabetKeyLimit(KEY_MAX) + 3 * 63 + 2 * KEY_MAX + 64;

    const unsigned char* record(std::uint32_t index) const {
        return area + static_cast<std::size_t>(index) * recordLength;
    }
    std::size_t build(std::uint32_t index, unsigned char* out) const {
        const unsigned char* r = record(index);
        std::size_t k = 0;
        for (const Piece& piece : pieces) k += pieceKey(piece, r, out + k, alphabet, fromOem, weights);
        return k;
    }

    const std::vector<Piece>& pieces;
    const unsigned char* area;
    std::size_t recordLength;
    bool alphabet;
    bool fromOem;
    const unsigned char* weights;
    std::size_t room;
};

// Sorts the items of records by their keys, which `Keys` (RecordKeys,
// AlphabetRecordKeys) tells twelve bytes at a time.
template <class Keys>
class RecordSorter {
  public:
    explicit RecordSorter(const Keys& k) : keys(k), keyLimit(k.limit()) {}

    // `scratch` holds as many items as `items`.
    void sort(Item* items, Item* scratch, std::size_t n) { sortRange(items, scratch, n, 0); }

    // The same order, on `threads` threads: the items are distributed by the
    // first byte of their groups on which they differ, each thread counting
    // and distributing its own share of them (its items of a byte after those
    // of the shares before it, as one thread places them), and the buckets
    // are shared out, whole, between the threads, each sorting its own.
    void sort(Item* items, Item* scratch, std::size_t n, unsigned threads) {
        if (threads < 2 || n <= SMALL_RUN) {
            sort(items, scratch, n);
            return;
        }
        const auto shareFrom = [&](unsigned p) { return n * p / threads; };
        std::vector<std::array<std::uint32_t, 256>> counts(threads);
        std::array<std::uint32_t, 256> count{};
        int b = static_cast<int>(GROUP) - 1;
        for (; b >= 0; --b) {
            inParallel(threads, [&](unsigned p) {
                auto& c = counts[p];
                c.fill(0);
                for (std::size_t i = shareFrom(p); i < shareFrom(p + 1); ++i)
                    ++c[items[i].group().byte(b)];
            });
            count.fill(0);
            for (const auto& c : counts)
                for (std::size_t v = 0; v < 256; ++v) count[v] += c[v];
            if (count[items[0].group().byte(b)] != n) break;
        }
        if (b < 0) {
            // The items agree on their whole group: one bucket, left as it is.
            count.fill(0);
            count[0] = static_cast<std::uint32_t>(n);
        } else {
            std::uint32_t sum = 0;
            for (std::size_t v = 0; v < 256; ++v)
                for (auto& c : counts) {
                    const std::uint32_t here = c[v];
                    c[v] = sum;
                    sum += here;
                }
            inParallel(threads, [&](unsigned p) {
                auto& next = counts[p];
                for (std::size_t i = shareFrom(p); i < shareFrom(p + 1); ++i)
                    scratch[next[items[i].group().byte(b)]++] = items[i];
            });
        }
        // Part p takes the buckets from parts[p] to parts[p + 1].
        std::vector<std::size_t> parts(threads + 1, 256);
        parts[0] = 0;
        std::size_t bucket = 0, passed = 0;
        for (unsigned p = 1; p < threads; ++p) {
            while (bucket < 256 && passed < n * p / threads) passed += count[bucket++];
            parts[p] = bucket;
        }
        inParallel(threads, [&](unsigned p) {
            std::size_t from = 0;
            for (std::size_t v = 0; v < parts[p]; ++v) from += count[v];
            const std::size_t start = from;
            std::size_t end = start;
            for (std::size_t v = parts[p]; v < parts[p + 1]; ++v) end += count[v];
            // Its buckets back from the scratch items, where they were distributed.
            if (b >= 0) std::copy(scratch + start, scratch + end, items + start);
            for (std::size_t v = parts[p]; v < parts[p + 1]; ++v) {
                if (b >= 0 && count[v] > 1) radixSort(items + from, scratch + from, count[v], b - 1);
                from += count[v];
            }
            finishRuns(items + start, scratch + start, from - start, 0);
        });
    }

  private:
    void sortRange(Item* a, Item* tmp, std::size_t n, std::size_t at) {
        if (n <= SMALL_RUN) {
            insertionSort(a, n, at);
            return;
        }
        radixSort(a, tmp, n);
        finishRuns(a, tmp, n, at);
    }

    // Runs that agree on the bytes from `at` on and go on behind them are
    // sorted by the next group.
    void finishRuns(Item* a, Item* tmp, std::size_t n, std::size_t at) {
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            while (j < n && a[j].high == a[i].high && a[j].low == a[i].low) ++j;
            if (j - i > 1 && !a[i].group().ended() && at + GROUP < keyLimit) {
                regroup(a + i, j - i, at + GROUP);
                sortRange(a + i, tmp + i, j - i, at + GROUP);
            }
            i = j;
        }
    }

    // Takes the key bytes from `at` on for the items of a run. The records lie
    // all over the record area: ask for those a little ahead while one is read.
    void regroup(Item* a, std::size_t n, std::size_t at) {
        constexpr std::size_t AHEAD = 8;
        for (std::size_t r = 0; r < n; ++r) {
            if (r + AHEAD < n) keys.prefetch(a[r + AHEAD].index, at);
            a[r].setGroup(keys.group(a[r].index, at));
        }
    }

    void insertionSort(Item* a, std::size_t n, std::size_t at) {
        for (std::size_t i = 1; i < n; ++i) {
            const Item x = a[i];
            std::size_t j = i;
            while (j > 0 && less(x, a[j - 1], at)) {
                a[j] = a[j - 1];
                --j;
            }
            a[j] = x;
        }
    }

    bool less(const Item& x, const Item& y, std::size_t at) const {
        const Group gx = x.group(), gy = y.group();
        if (gx != gy) return gx < gy;
        if (gx.ended()) return false;
        return keys.compare(x.index, y.index, at + GROUP) < 0;
    }

    // Stable most-significant-digit radix sort on the groups, from byte
    // `b` down: the items are distributed by one byte into buckets, and each
    // bucket is sorted the same way by the next byte. A byte on which all
    // items of a range agree costs only its count; short buckets are
    // finished by insertion on the whole group.
    static void radixSort(Item* a, Item* tmp, std::size_t n, int b = static_cast<int>(GROUP) - 1) {
        if (n <= SMALL_RUN) {
            for (std::size_t i = 1; i < n; ++i) {
                const Item x = a[i];
                std::size_t j = i;
                for (; j > 0 && x.group() < a[j - 1].group(); --j) a[j] = a[j - 1];
                a[j] = x;
            }
            return;
        }
        std::array<std::uint32_t, 256> count{};
        b = distribute(a, tmp, n, b, count);
        if (b < 0) return;
        std::size_t from = 0;
        for (std::size_t v = 0; v < 256; ++v) {
            if (count[v] > 1) radixSort(a + from, tmp + from, count[v], b - 1);
            from += count[v];
        }
    }

    // Distributes the items by the first byte, from `b` down, on which they
    // differ, and returns that byte (its bucket sizes in `count`), or -1
    // when they agree on all bytes from `b` down (left as they are).
    static int distribute(Item* a, Item* tmp, std::size_t n, int b,
                          std::array<std::uint32_t, 256>& count) {
        for (; b >= 0; --b) {
            count.fill(0);
            for (std::size_t i = 0; i < n; ++i) ++count[a[i].group().byte(b)];
            if (count[a[0].group().byte(b)] != n) break;
        }
        if (b < 0) {
            count.fill(0);
            count[0] = static_cast<std::uint32_t>(n);
            return -1;
        }
        std::array<std::uint32_t, 256> start{};
        std::uint32_t sum = 0;
        for (std::size_t v = 0; v < 256; ++v) {
            start[v] = sum;
            sum += count[v];
        }
        for (std::size_t i = 0; i < n; ++i) tmp[start[a[i].group().byte(b)]++] = a[i];
        std::copy(tmp, tmp + n, a);
        return b;
    }

    const Keys& keys;
    std::size_t keyLimit;
};

// Makes the items of records `from` to `to` - 1: their first key bytes and
// their numbers.
template <class Keys>
void takeFirst(const Keys& keys, Item* items, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        const Group g = keys.first(static_cast<std::uint32_t>(i));
        items[i] = {g.high, g.low, static_cast<std::uint32_t>(i)};
    }
}

// Copies the records of `area` in the order of items[from] to items[to - 1]
// into `out`. The records lie all over the area: the ones a little ahead
// are asked for while one is copied.
inline void gather(const Item* items, std::size_t from, std::size_t to, std::size_t n,
                   const unsigned char* area, std::size_t recordLength, unsigned char* out) {
    constexpr std::size_t AHEAD = 16;
    for (std::size_t j = from; j < to; ++j, out += recordLength) {
        if (j + AHEAD < n) {
            const unsigned char* next =
                area + static_cast<std::size_t>(items[j + AHEAD].index) * recordLength;
            __builtin_prefetch(next);
            __builtin_prefetch(next + recordLength - 1);
        }
        std::memcpy(out, area + static_cast<std::size_t>(items[j].index) * recordLength,
                    recordLength);
    }
}

// Hands the records of `area` in the order of `items` to `sink(bytes,
// length)` in sequential chunks. `spare` is memory the caller no longer
// needs; a chunk is gathered in it when it is large enough. With `overlap`
// the next chunk is gathered on a second thread while the sink takes one
// (the sink runs on the calling thread).
template <class Sink>
bool writeSorted(Sink&& sink, const Item* items, std::size_t n, const unsigned char* area,
                 std::size_t recordLength, platform::LargeBuffer& spare, bool overlap) {
    const std::size_t perChunk = std::max<std::size_t>(1, WRITE_CHUNK / recordLength);
    const std::size_t chunkLength = std::min(perChunk, n) * recordLength;
    overlap = overlap && n > perChunk;
    platform::LargeBuffer first, second;
    unsigned char* current = spare.size() >= chunkLength ? spare.data() : nullptr;
    if (current == nullptr) {
        first = platform::LargeBuffer(chunkLength);
        current = first.data();
    }
    unsigned char* next = nullptr;
    if (overlap) {
        second = platform::LargeBuffer(chunkLength);
        next = second.data();
        overlap = next != nullptr;
    }
    if (current == nullptr) return false;
    gather(items, 0, std::min(n, perChunk), n, area, recordLength, current);
    for (std::size_t i = 0; i < n; i += perChunk) {
        const std::size_t end = std::min(n, i + perChunk);
        const std::size_t following = std::min(n, end + perChunk);
        bool ok = true;
        if (end == n) {
            ok = sink(current, (end - i) * recordLength);
        } else if (overlap) {
            platform::runBoth([&] { ok = sink(current, (end - i) * recordLength); },
                              [&] { gather(items, end, following, n, area, recordLength, next); });
            std::swap(current, next);
        } else {
            ok = sink(current, (end - i) * recordLength);
            gather(items, end, following, n, area, recordLength, current);
        }
        if (!ok) return false;
    }
    return true;
}

// One sort of a table's records, as `dbf::sort` sets it up: the table is
// open for reading and writing and its whole-file lock is held.
struct SortJob {
    files& table;
    std::string tablePath;
    std::vector<unsigned char> head;  // the header, `headLength` bytes
    std::size_t headLength;
    std::size_t recordLength;
    std::size_t count;
    std::vector<Piece> pieces;     // the key fields
    const unsigned char* weights;  // the fold order's weights, or null for the bytes'
    bool alphabet;                 // the alphabetical order
    bool oem;                      // the table's texts are in code page 852
    const char* target;            // another file to write, or null: in place
    bool leftJournal = false;      // the rewrite could be neither finished nor undone
    // Told the phase and its percentage as the sort goes (dbf::sortProgress).
    std::function<void(const char*, int)> progress;

    std::size_t areaLength() const { return count * recordLength; }
};

// The memory one record costs an in-memory sort besides the record itself.
std::size_t memoryPerRecord(const SortJob& job);
// The memory a sort may use: TABULO_SORT_MEMORY when it is set (a number of
// bytes, with K, M or G for binary multiples; at least 1 MiB), otherwise
// half the machine's physical memory.
std::uint64_t memoryBudget();

// Calls fn(keys) with the keys of the job's order (RecordKeys,
// AlphabetRecordKeys, NaturalRecordKeys) over the records of `area`. 1/0
// (0: keys longer than their room, which the key's limit of KEY_MAX bytes of
// fields never gives; fn is not called then).
template <class Fn>
bool withKeys(const SortJob& job, const unsigned char* area, Fn&& fn) {
    if (naturalPieces(job.pieces)) {
        // A key of numbers, datetimes or nulls sorts by their keys.
        if (!NaturalRecordKeys::fits(job.pieces, job.alphabet)) return false;
        fn(NaturalRecordKeys(job.pieces, area, job.recordLength, job.alphabet, job.oem,
                             job.weights));
        return true;
    }
    if (job.alphabet) {
        if (!AlphabetRecordKeys::fits(job.pieces)) return false;
        fn(AlphabetRecordKeys(job.pieces, area, job.recordLength, job.oem));
        return true;
    }
    const KeyShape shape(job.pieces, job.weights);
    fn(RecordKeys(shape, area, job.recordLength));
    return true;
}

// Sorts the `n` records of `area` (original order) in the job's order: the
// items then name the records in sorted order. `scratch` holds n items.
// 1/0 (0: alphabetical keys longer than their room, which the key's limit of
// KEY_MAX bytes of fields never gives).
bool sortItems(const SortJob& job, const unsigned char* area, std::size_t n, Item* items,
               Item* scratch);

// The in-place rewrite with its journal (docs/journal.md): `produce` hands
// the sorted record area to its sink in order, `rewrite` writes it into the
// table at the record area's start, `restore` writes the original records
// there. Returns 1 when the table holds the sorted records, 0 otherwise
// (job.leftJournal set when it holds neither order and the journal stays).
using Sink = std::function<bool(const unsigned char*, std::size_t)>;
int rewriteInPlace(SortJob& job, const std::vector<std::uint32_t>& sectorSums,
                   const std::function<bool(const Sink&)>& produce,
                   const std::function<bool(journal::Writer&)>& rewrite,
                   const std::function<bool()>& restore);

// Writes the whole of `data` at the file's position. 1/0.
bool writeAll(files& out, const void* data, std::size_t length);
// Reads exactly `length` bytes at the file's position. 1/0.
bool readAll(files& in, void* data, std::size_t length);

// The sort of a table larger than the memory budget (table/sort/mergesort.cc).
int sortByRuns(SortJob& job, std::uint64_t budget);

}  // namespace sorting
