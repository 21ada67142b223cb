// Index files: encoding of the header and block table, the build, attaching,
// the search by key and the walk in key order.
//
// The build holds every block in memory and writes the finished file once,
// to a new file that replaces the target only when it is complete, so a
// failed build leaves nothing behind and an existing file as it was. The
// bytes are those of a build that writes each block as it leaves memory.
#include "table/index/index.h"
#include "table/index/upkeep.h"
#include "table/index/keyorder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "io/codepage.h"
#include "io/files.h"
#include "io/platform.h"
#include "table/dbf.h"
#include "table/textcode.h"
#include "table/format.h"
#include "util/settings.h"
#include "util/text.h"

namespace {

using namespace indexformat;

void putText(unsigned char* out, const char* text, int size) {
    std::memset(out, 0, static_cast<std::size_t>(size));
    std::memcpy(out, text, strnlen(text, static_cast<std::size_t>(size - 1)));
}

void getText(char* out, const unsigned char* in, int size) {
    std::memcpy(out, in, static_cast<std::size_t>(size - 1));
    out[size - 1] = '\0';
}

void setText(char* field, const char* text, int size) {
    std::memset(field, 0, static_cast<std::size_t>(size));
    if (text != nullptr) std::memcpy(field, text, strnlen(text, static_cast<std::size_t>(size - 1)));
}

// Keys compare in the index's key order (header byte 580), over at most
// keySize bytes; a zero byte ends a key early.
int compareKeys(const tabulo::KeyOrder& ordering, const char* a, const char* b, int keySize) {
    return ordering.compare(a, b, static_cast<std::size_t>(keySize));
}

// Whether two keys are the same bytes (what an entry stores and the stamp
// weighs), whatever the order makes of them.
bool sameKey(const char* a, const char* b, int keySize) {
    return std::strncmp(a, b, static_cast<std::size_t>(keySize)) == 0;
}

// Copies a key of at most keySize bytes into a 64-byte range field.
void setRangeKey(char* field, const char* key, int keySize) {
    std::memset(field, 0, KEY_FIELD);
    std::memcpy(field, key, strnlen(key, static_cast<std::size_t>(keySize)));
}

// The key text of an entry, zero-terminated even at full length.
struct EntryKey {
    char text[MAX_KEY + 1];
    EntryKey(const unsigned char* entry, int keySize) {
        std::memcpy(text, entry + KEY_OFFSET, static_cast<std::size_t>(keySize));
        text[keySize] = '\0';
    }
};

// The range rule, used alike by the build and the search: of the blocks in
// key order, the last whose lowKey is not above the key. A key inside a
// block's range finds that block; a key between two ranges finds the block
// below it. -1 when the key is below every range (a damaged file only, since
// block 1's lowKey is the empty key).
int rangePlace(const tabulo::KeyOrder& ordering, const std::vector<BlockEntry>& table,
               const std::vector<std::int32_t>& order, const char* key, int keySize) {
    int low = 0, high = static_cast<int>(order.size()) - 1, found = -1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        if (compareKeys(ordering, table[static_cast<std::size_t>(order[static_cast<std::size_t>(mid)])].lowKey,
                        key, keySize) <= 0) {
            found = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    return found;
}

// The block-table size for `blocks` blocks in an index with `slots` entries:
// those while they are enough; doubled (at least to `blocks`) up to the 1024
// of the documented layout; beyond it half as many again as the blocks, so
// that the table, and the blocks behind it, move seldom. 0 when a file of
// that many blocks would reach 4 GiB.
std::int32_t slotsFor(std::int64_t blocks, std::int32_t slots) {
    std::int64_t want = slots;
    if (blocks > slots)
        want = blocks <= MAX_SLOTS ? std::min<std::int64_t>(MAX_SLOTS, std::max<std::int64_t>(blocks, 2 * std::int64_t{slots}))
                                   : std::min<std::int64_t>(MAX_GROWN_SLOTS, blocks + blocks / 2);
    if (blocks > want || dataOffset(1) + ENTRY_SIZE * (want - 1) + blocks * BLOCK_SIZE > MAX_FILE) return 0;
    return static_cast<std::int32_t>(want);
}

// The keys of every record for a build from scratch: collected as the blocks
// hold their entries, then put in key order (equal keys in record-number
// order, as the records come) between the two end marks and packed into
// full blocks.
class PackedKeys {
  public:
    PackedKeys(int size, tabulo::KeyOrder keyOrder)
        : keySize(size), entrySize(size + KEY_OFFSET), perBlock(entriesPerBlock(size)),
          ordering(std::move(keyOrder)) {}

    void reserve(std::int64_t records) {
        entries.reserve(static_cast<std::size_t>(std::max<std::int64_t>(records, 0)) *
                        static_cast<std::size_t>(entrySize));
    }
    void add(const char* key, std::int32_t recNo, bool deleted) {
        const std::size_t at = entries.size();
        entries.resize(at + static_cast<std::size_t>(entrySize), 0);
        entries[at] = deleted ? 1 : 0;
        format::put32(&entries[at + 1], recNo);
        std::memcpy(&entries[at + KEY_OFFSET], key, strnlen(key, static_cast<std::size_t>(keySize)));
    }
    std::int64_t count() const { return static_cast<std::int64_t>(entries.size()) / entrySize; }
    std::int32_t blocks() const { return static_cast<std::int32_t>((count() + 2 + perBlock - 1) / perBlock); }

    // Writes the blocks into `out` (blocks() × BLOCK_SIZE bytes, zero) and
    // their block-table entries, in key order, into `table`.
    void pack(unsigned char* out, std::vector<BlockEntry>& table) const {
        const auto n = static_cast<std::size_t>(count());
        auto keyOf = [&](std::uint32_t i) {
            return reinterpret_cast<const char*>(&entries[i * static_cast<std::size_t>(entrySize) + KEY_OFFSET]);
        };
        std::vector<std::uint32_t> sorted(n);
        for (std::size_t i = 0; i < n; ++i) sorted[i] = static_cast<std::uint32_t>(i);
        // The weighted orders weigh every key once: their weighed forms,
        // one behind the other, compare as the keys do.
        const auto size = static_cast<std::size_t>(keySize);
        const bool weighed = ordering.kind() != tabulo::KeyOrderKind::bytes;
        std::vector<unsigned char> forms;
        std::vector<std::size_t> formAt;
        std::vector<unsigned char> one(ordering.weighedLimit(size));
        if (weighed) {
            formAt.reserve(n + 1);
            for (std::size_t i = 0; i < n; ++i) {
                formAt.push_back(forms.size());
                const std::size_t made = ordering.weigh(keyOf(static_cast<std::uint32_t>(i)), size, one.data());
                forms.insert(forms.end(), one.begin(), one.begin() + static_cast<std::ptrdiff_t>(made));
            }
            formAt.push_back(forms.size());
        }
        auto before = [&](std::uint32_t a, std::uint32_t b) {
            if (!weighed) return compareKeys(ordering, keyOf(a), keyOf(b), keySize) < 0;
            return tabulo::KeyOrder::compareWeighed(forms.data() + formAt[a], formAt[a + 1] - formAt[a],
                                                    forms.data() + formAt[b], formAt[b + 1] - formAt[b]) < 0;
        };
        std::stable_sort(sorted.begin(), sorted.end(), before);
        // The low end mark is all zeros; the high one stands in front of the
        // first key not below its own, as a key stored by the range rule
        // goes behind it.
        std::vector<unsigned char> high(static_cast<std::size_t>(entrySize), 0);
        std::memset(&high[KEY_OFFSET], 0xFF, static_cast<std::size_t>(keySize - 1));
        const char* highKey = reinterpret_cast<const char*>(&high[KEY_OFFSET]);
        const std::size_t highLength = ordering.weigh(highKey, size, one.data());
        const auto highAt = static_cast<std::size_t>(
            std::lower_bound(sorted.begin(), sorted.end(), highKey,
                             [&](std::uint32_t i, const char* k) {
                                 if (!weighed) return compareKeys(ordering, keyOf(i), k, keySize) < 0;
                                 return tabulo::KeyOrder::compareWeighed(forms.data() + formAt[i],
                                                                         formAt[i + 1] - formAt[i], one.data(),
                                                                         highLength) < 0;
                             }) -
            sorted.begin());
        const std::vector<unsigned char> low(static_cast<std::size_t>(entrySize), 0);
        auto entryAt = [&](std::size_t k) -> const unsigned char* {
            if (k == 0) return low.data();
            if (k == highAt + 1) return high.data();
            const std::size_t i = k <= highAt ? k - 1 : k - 2;
            return &entries[sorted[i] * static_cast<std::size_t>(entrySize)];
        };
        const std::size_t total = n + 2, per = static_cast<std::size_t>(perBlock);
        table.clear();
        for (std::size_t first = 0; first < total; first += per) {
            const std::size_t last = std::min(total, first + per) - 1;
            unsigned char* block = out + (first / per) * BLOCK_SIZE;
            for (std::size_t k = first; k <= last; ++k)
                std::memcpy(block + (k - first) * static_cast<std::size_t>(entrySize), entryAt(k),
                            static_cast<std::size_t>(entrySize));
            BlockEntry b;
            setRangeKey(b.lowKey, EntryKey(entryAt(first), keySize).text, keySize);
            setRangeKey(b.highKey, EntryKey(entryAt(last), keySize).text, keySize);
            b.blockNumber = static_cast<std::int32_t>(first / per + 1);
            b.entryCount = static_cast<std::int32_t>(last - first + 1);
            table.push_back(b);
        }
    }

  private:
    int keySize, entrySize, perBlock;
    tabulo::KeyOrder ordering;
    std::vector<unsigned char> entries;
};

// Writes `length` bytes at `at` of a file in pieces of at most 64 KiB: 1/0.
// The system keeps the bytes of one write in memory as one piece (a folio)
// as large as the write, up to 2 MiB, and every later write into such a
// piece, however small, walks all of it: on a file written whole, the few
// bytes of each change of an index cost four times as much as on one
// written in 64 KiB pieces.
bool writeInPieces(files& f, std::uint32_t at, const unsigned char* bytes, std::size_t length) {
    constexpr std::size_t PIECE = 64 * 1024;
    for (std::size_t done = 0; done < length;) {
        const std::size_t n = std::min(length - done, PIECE);
        const auto to = at + static_cast<std::uint32_t>(done);
        std::uint32_t wrote = 0;
        if (f.seekTo(to) != to || !f.write(bytes + done, static_cast<std::uint32_t>(n), &wrote) || wrote != n)
            return false;
        done += n;
    }
    return true;
}

}  // namespace

// The lock that keeps the changes of an index file (and the reading that
// must see none half made) one at a time, across processes: one byte far
// behind any data. A change holds it for a few writes, so a request that
// finds it held waits for it, a while.
constexpr std::uint32_t LOCK_AT = 0xFFFFFFFEu;
constexpr int LOCK_WAIT_MS = 5000;

namespace tabulo {

class IndexLock {
  public:
    explicit IndexLock(files& file) : f(file) {
        for (int waited = 0, step = 1;; waited += step, step = std::min(step * 2, 50)) {
            if (f.lock(LOCK_AT, 1)) {
                held = true;
                return;
            }
            if (platform::lastError() != platform::Error::lockViolation || waited >= LOCK_WAIT_MS)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(step));
        }
    }
    ~IndexLock() {
        if (held) f.unlock(LOCK_AT, 1);
    }
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;
    explicit operator bool() const { return held; }

  private:
    files& f;
    bool held = false;
};

}  // namespace tabulo

using tabulo::IndexLock;
using tabulo::stampPart;

namespace {

// The blocks of an index and its block table as a change of records edits
// them: a key is stored by the range rule behind the equal keys there are, a
// full block splits in halves.
// An edit fetches each block it touches from the file and marks the blocks
// and block-table entries it changes. (A build from scratch packs its blocks
// full: PackedKeys.)
class KeyBlocks {
  public:
    using Fetch = std::function<bool(std::int32_t number, std::vector<unsigned char>& data)>;
    enum class Result { done, noRoom, readFailed, notFound };

    // The index that `h`, `blockTable` and `keyOrder` describe, its keys in
    // the order `ko`; its blocks
    // come from `fetch`.
    KeyBlocks(const IndexHeader& h, tabulo::KeyOrder ko, std::vector<BlockEntry> blockTable,
              std::vector<std::int32_t> keyOrder, Fetch fetch)
        : keySize(h.keySize),
          entrySize(h.keySize + KEY_OFFSET),
          perBlock(h.entriesPerBlock),
          slots(h.blockSlots),
          ordering(std::move(ko)),
          table(std::move(blockTable)),
          order(std::move(keyOrder)),
          fetchBlock(std::move(fetch)) {}

    Result insertKey(const char* key, std::int32_t recNo, bool deleted) {
        for (;;) {
            int place = rangePlace(ordering, table, order, key, keySize);
            if (place < 0) return Result::readFailed;
            // Equal keys stand in record-number order, also across blocks: a
            // record below the first of the equal keys of this block goes to
            // the block before, when that one reaches the key.
            while (place > 0 &&
                   compareKeys(ordering, table[static_cast<std::size_t>(order[static_cast<std::size_t>(place - 1)])].highKey,
                               key, keySize) >= 0) {
                const int here = order[static_cast<std::size_t>(place)];
                std::vector<unsigned char>* first = blockOf(here);
                if (first == nullptr) return Result::readFailed;
                if (table[static_cast<std::size_t>(here)].entryCount > 0) {
                    const unsigned char* e = at(*first, 0);
                    if (compareKeys(ordering, reinterpret_cast<const char*>(e + KEY_OFFSET), key, keySize) != 0 ||
                        format::get32(e + 1) < recNo)
                        break;
                }
                --place;
            }
            const int s = order[static_cast<std::size_t>(place)];
            std::vector<unsigned char>* data = blockOf(s);
            if (data == nullptr) return Result::readFailed;
            BlockEntry& entry = table[static_cast<std::size_t>(s)];
            if (entry.entryCount < perBlock) {
                const int from = store(entry, *data, key, recNo, deleted);
                touch(s, from * entrySize, entry.entryCount * entrySize);
                return Result::done;
            }
            if (static_cast<std::int64_t>(table.size()) >= slots) {
                // The block table is full: it grows, and the blocks behind
                // it move when the file is written.
                const std::int32_t more = slotsFor(static_cast<std::int64_t>(table.size()) + 1, slots);
                if (more == 0) return Result::noRoom;
                slots = more;
            }
            split(s, place);
        }
    }

    // Removes the entry of record `recNo` under `key` (the same flag or not).
    Result removeKey(const char* key, std::int32_t recNo) {
        int place = rangePlace(ordering, table, order, key, keySize);
        if (place < 0) return Result::notFound;
        // Equal keys may begin in blocks before the one the range rule gives.
        while (place > 0 && compareKeys(ordering, table[static_cast<std::size_t>(order[static_cast<std::size_t>(place - 1)])].highKey,
                                        key, keySize) >= 0)
            --place;
        for (; place < static_cast<int>(order.size()); ++place) {
            const std::int32_t s = order[static_cast<std::size_t>(place)];
            BlockEntry& entry = table[static_cast<std::size_t>(s)];
            if (compareKeys(ordering, entry.lowKey, key, keySize) > 0) break;
            std::vector<unsigned char>* data = blockOf(s);
            if (data == nullptr) return Result::readFailed;
            for (int i = 0; i < entry.entryCount; ++i) {
                unsigned char* e = at(*data, i);
                const int c = compareKeys(ordering, reinterpret_cast<const char*>(e + KEY_OFFSET), key, keySize);
                if (c > 0) break;
                if (c == 0 && format::get32(e + 1) == recNo) {
                    std::memmove(e, e + entrySize,
                                 static_cast<std::size_t>(entry.entryCount - i - 1) *
                                     static_cast<std::size_t>(entrySize));
                    --entry.entryCount;
                    std::memset(at(*data, entry.entryCount), 0, static_cast<std::size_t>(entrySize));
                    touch(s, i * entrySize, (entry.entryCount + 1) * entrySize);
                    return Result::done;
                }
            }
        }
        return Result::notFound;
    }

    std::int32_t blocksUsed() const { return static_cast<std::int32_t>(table.size()); }
    // The block-table size, larger than the file's when a split outgrew it.
    std::int32_t blockSlots() const { return slots; }
    const std::vector<BlockEntry>& blockTable() const { return table; }
    const std::vector<std::int32_t>& keyOrder() const { return order; }
    // Block n (from 1) as held; every block of a build is held.
    const std::vector<unsigned char>& blockData(std::int32_t n) { return blocks[n]; }
    const std::set<std::int32_t>& changedBlocks() const { return changed; }
    // The bytes of changed block n that differ from the file's: [first, second).
    std::pair<int, int> changedBytes(std::int32_t n) const { return dirty.at(n); }
    // The block-table positions changed.
    const std::set<std::int32_t>& changedSlots() const { return slotsChanged; }
    // The block table and key order, given back to the index they came from.
    std::vector<BlockEntry> takeTable() { return std::move(table); }
    std::vector<std::int32_t> takeOrder() { return std::move(order); }

  private:
    unsigned char* at(std::vector<unsigned char>& data, int i) const {
        return data.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(entrySize);
    }

    std::vector<unsigned char>* blockOf(int s) {
        const std::int32_t n = table[static_cast<std::size_t>(s)].blockNumber;
        auto found = blocks.find(n);
        if (found != blocks.end()) return &found->second;
        std::vector<unsigned char> data(BLOCK_SIZE, 0);
        if (!fetchBlock || !fetchBlock(n, data)) return nullptr;
        return &(blocks[n] = std::move(data));
    }

    // Block-table entry s and the bytes [from, to) of its block changed.
    void touch(int s, int from, int to) {
        const std::int32_t n = table[static_cast<std::size_t>(s)].blockNumber;
        changed.insert(n);
        slotsChanged.insert(s);
        const auto [at, made] = dirty.try_emplace(n, from, to);
        if (!made) at->second = {std::min(at->second.first, from), std::max(at->second.second, to)};
    }

    // Behind the last entry whose key is not greater and, among equal keys,
    // whose record number is lower, so equal keys stand in record-number
    // order (as a build, which stores them in that order, leaves them). The
    // place of the new entry.
    int store(BlockEntry& entry, std::vector<unsigned char>& data, const char* key,
               std::int32_t recNo, bool deleted) {
        int low = 0, high = entry.entryCount;
        while (low < high) {
            const int mid = low + (high - low) / 2;
            const unsigned char* e = at(data, mid);
            int c = compareKeys(ordering, reinterpret_cast<const char*>(e + KEY_OFFSET), key, keySize);
            // End marks stand for no record and keep their places.
            if (c == 0 && format::get32(e + 1) != 0) c = format::get32(e + 1) > recNo ? 1 : -1;
            if (c > 0)
                high = mid;
            else
                low = mid + 1;
        }
        unsigned char* slot = at(data, low);
        std::memmove(slot + entrySize, slot,
                     static_cast<std::size_t>(entry.entryCount - low) *
                         static_cast<std::size_t>(entrySize));
        std::memset(slot, 0, static_cast<std::size_t>(entrySize));
        slot[0] = deleted ? 1 : 0;
        format::put32(slot + 1, recNo);
        std::memcpy(slot + KEY_OFFSET, key, strnlen(key, static_cast<std::size_t>(keySize)));
        ++entry.entryCount;
        // A key above the range (between two ranges) widens it, so that the
        // range holds every key its block holds.
        if (compareKeys(ordering, key, entry.highKey, keySize) > 0) setRangeKey(entry.highKey, key, keySize);
        return low;
    }

    void split(int s, int place) {
        const int count = table[static_cast<std::size_t>(s)].entryCount;
        const int half = count / 2;
        const std::int32_t number = blocksUsed() + 1;
        std::vector<unsigned char>& upper = blocks[number];
        upper.assign(BLOCK_SIZE, 0);
        std::vector<unsigned char>& full = *blockOf(s);
        const std::size_t halfBytes =
            static_cast<std::size_t>(half) * static_cast<std::size_t>(entrySize);
        const std::size_t upperBytes =
            static_cast<std::size_t>(count - half) * static_cast<std::size_t>(entrySize);
        std::memcpy(upper.data(), full.data() + halfBytes, upperBytes);
        BlockEntry t;
        BlockEntry& low = table[static_cast<std::size_t>(s)];
        setRangeKey(low.highKey, EntryKey(at(full, half - 1), keySize).text, keySize);
        setRangeKey(t.lowKey, EntryKey(at(full, half), keySize).text, keySize);
        setRangeKey(t.highKey, EntryKey(at(full, count - 1), keySize).text, keySize);
        low.entryCount = half;
        t.entryCount = count - half;
        t.blockNumber = number;
        std::fill(full.begin() + static_cast<std::ptrdiff_t>(halfBytes), full.end(), 0);
        table.push_back(t);
        order.insert(order.begin() + place + 1, static_cast<std::int32_t>(table.size() - 1));
        touch(s, half * entrySize, BLOCK_SIZE);
        // A new block is written whole: it may lengthen the file.
        touch(static_cast<int>(table.size() - 1), 0, BLOCK_SIZE);
    }

    int keySize, entrySize, perBlock, slots;
    tabulo::KeyOrder ordering;
    std::vector<BlockEntry> table;
    std::vector<std::int32_t> order;
    std::map<std::int32_t, std::vector<unsigned char>> blocks;
    std::set<std::int32_t> changed, slotsChanged;
    std::map<std::int32_t, std::pair<int, int>> dirty;
    Fetch fetchBlock;
};

// Splits a key expression at '+'. False for more than MAX_NAMES names.
bool splitNames(const char* expression, std::vector<std::string>& names) {
    std::string name;
    for (const char* p = expression;; ++p) {
        if (*p == '+' || *p == '\0') {
            names.push_back(name);
            name.clear();
            if (*p == '\0') break;
        } else {
            name += *p;
        }
    }
    return names.size() <= static_cast<std::size_t>(MAX_NAMES);
}

// Validates a header read from a file of `fileSize` bytes.
bool headerSound(const IndexHeader& h, std::uint32_t fileSize) {
    if (h.keySize < 1 || h.keySize > MAX_KEY) return false;
    if (h.blockSlots < 1 || h.blockSlots > MAX_GROWN_SLOTS) return false;
    if (h.blocksUsed < 1 || h.blocksUsed > h.blockSlots) return false;
    if (h.dataOffset != dataOffset(h.blockSlots)) return false;
    if (h.entriesPerBlock < 2 || h.entriesPerBlock > entriesPerBlock(h.keySize)) return false;
    if (h.keyOrder >= tabulo::KEY_ORDER_COUNT) return false;
    if (h.keyEncoding > KEYS_STORED) return false;
    const std::int64_t needed =
        static_cast<std::int64_t>(h.dataOffset) + static_cast<std::int64_t>(h.blocksUsed) * BLOCK_SIZE;
    return fileSize != INVALID_POSITION && needed <= static_cast<std::int64_t>(fileSize);
}

// Whether the keys of the index that `h` describes are Windows-1250 text
// converted from the code page 852 of table `t` (else the stored bytes), as
// its byte 581 says; a file of an earlier version holds them as the default
// setting (`oemConvert` 1) wrote them: converted when the table is in code
// page 852. Never the table's own setting: the index is the same bytes for
// every handle.
bool keysConvertedIn(const IndexHeader& h, const dbf& t) {
    if (h.keyEncoding == KEYS_AS_EARLIER) return textcode::of(t) == format::CodePage::oem852;
    return h.keyEncoding == KEYS_CONVERTED;
}

// Header byte 581 as a change or a build records it: the encoding written
// out, KEYS_CONVERTED or KEYS_STORED.
std::uint8_t encodingByte(bool converted) {
    return converted ? KEYS_CONVERTED : KEYS_STORED;
}

// The order of the keys that `h` describes for table `t`, whose key fields
// have the stored `widths`: weighed by the table's code page (its mark),
// whatever the table's `oemConvert`.
std::shared_ptr<const tabulo::KeyOrder> orderingOf(const IndexHeader& h, const dbf& t, std::vector<int> widths) {
    return std::make_shared<const tabulo::KeyOrder>(static_cast<tabulo::KeyOrderKind>(h.keyOrder),
                                                    textcode::of(t) == format::CodePage::oem852,
                                                    keysConvertedIn(h, t), std::move(widths), h.keySize);
}

// Whether a key holds a byte above 127: only there do the two encodings of
// code page 852 differ.
bool beyondAscii(const char* key, std::size_t length) {
    for (std::size_t i = 0; i < length && key[i] != '\0'; ++i)
        if (static_cast<unsigned char>(key[i]) > 127) return true;
    return false;
}

}  // namespace

std::vector<int> dbf::keyFieldWidths(const char* expression) const {
    std::vector<int> widths;
    for (int field : keyFieldNumbers(expression)) widths.push_back(field >= 0 ? storedLength(field) : 0);
    return widths;
}

void IndexHeader::encode(unsigned char* out) const {
    std::memset(out, 0, HEADER_SIZE);
    putText(out, tableName, PATH_FIELD);
    putText(out + 256, indexPath, PATH_FIELD);
    putText(out + 512, keyExpression, KEY_FIELD);
    out[576] = 1;
    out[577] = 1;
    out[STAMP_AT] = stampMark;
    out[STAMP_AT + 1] = state;
    out[STAMP_AT + 2] = keyOrder;
    out[STAMP_AT + 3] = keyEncoding;
    format::put32(out + STAMP_AT + 4, static_cast<std::int32_t>(changes));
    format::put32(out + STAMP_AT + 8, static_cast<std::int32_t>(tableStamp & 0xFFFFFFFFu));
    format::put32(out + STAMP_AT + 12, static_cast<std::int32_t>(tableStamp >> 32));
    format::put32(out + 594, dataOffset);
    format::put32(out + 598, blockSlots);
    format::put32(out + 602, blocksUsed);
    format::put32(out + 606, keySize);
    format::put32(out + 610, entriesPerBlock);
}

void IndexHeader::decode(const unsigned char* in) {
    getText(tableName, in, PATH_FIELD);
    getText(indexPath, in + 256, PATH_FIELD);
    getText(keyExpression, in + 512, KEY_FIELD);
    stampMark = in[STAMP_AT];
    state = in[STAMP_AT + 1];
    keyOrder = in[STAMP_AT + 2];
    keyEncoding = in[STAMP_AT + 3];
    changes = static_cast<std::uint32_t>(format::get32(in + STAMP_AT + 4));
    tableStamp = static_cast<std::uint32_t>(format::get32(in + STAMP_AT + 8)) |
                 static_cast<std::uint64_t>(static_cast<std::uint32_t>(format::get32(in + STAMP_AT + 12)))
                     << 32;
    dataOffset = format::get32(in + 594);
    blockSlots = format::get32(in + 598);
    blocksUsed = format::get32(in + 602);
    keySize = format::get32(in + 606);
    entriesPerBlock = format::get32(in + 610);
}

void IndexHeader::setIndexPath(const char* path) {
    setText(indexPath, path, PATH_FIELD);
}

void IndexHeader::setKeyExpression(const char* expression) {
    setText(keyExpression, expression, KEY_FIELD);
}

void BlockEntry::encode(unsigned char* out) const {
    std::memset(out, 0, ENTRY_SIZE);
    std::memcpy(out, lowKey, KEY_FIELD);
    std::memcpy(out + 64, highKey, KEY_FIELD);
    format::put32(out + 128, blockNumber);
    format::put32(out + 132, entryCount);
}

void BlockEntry::decode(const unsigned char* in) {
    getText(lowKey, in, KEY_FIELD);
    getText(highKey, in + 64, KEY_FIELD);
    blockNumber = format::get32(in + 128);
    entryCount = format::get32(in + 132);
}

std::uint64_t tabulo::stampPart(std::int32_t recNo, bool deleted, const char* key, int keySize) {
    // FNV-1a over the number, the mark and the key, then a finishing mix so
    // that the sums of many parts spread over all 64 bits.
    std::uint64_t h = 0xCBF29CE484222325u;
    auto add = [&h](unsigned char b) {
        h ^= b;
        h *= 0x100000001B3u;
    };
    const auto n = static_cast<std::uint32_t>(recNo);
    for (int i = 0; i < 4; ++i) add(static_cast<unsigned char>(n >> (8 * i)));
    add(deleted ? 1 : 0);
    for (int i = 0; i < keySize && key[i] != '\0'; ++i) add(static_cast<unsigned char>(key[i]));
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9u;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBu;
    h ^= h >> 31;
    return h;
}

IndexFile::IndexFile() = default;
IndexFile::~IndexFile() = default;

// The key of the record image `record` (deletion mark first): the bytes of
// the key fields, one behind the other, cut to keySize bytes; `converted`:
// as Windows-1250 text (the table is in code page 852). `out` holds MAX_KEY
// + 1 bytes.
void dbf::recordKey(const char* record, const std::vector<int>& fields, int keySize, bool converted,
                    char* out) const {
    int length = 0;
    for (int field : fields) {
        if (field < 0) continue;
        const auto start = static_cast<std::size_t>(fieldOffsets[static_cast<std::size_t>(field)]);
        const int width = storedLength(field);
        const char* bytes = record + start;
        for (int i = 0; i < width && length < keySize && bytes[i] != '\0'; ++i)
            out[length++] =
                converted ? static_cast<char>(codepage::oemToAnsi(static_cast<unsigned char>(bytes[i]))) : bytes[i];
        if (length >= keySize) break;
    }
    out[length] = '\0';
}

std::vector<int> dbf::keyFieldNumbers(const char* expression) const {
    std::vector<std::string> names;
    std::vector<int> fields;
    if (!splitNames(expression, names)) return fields;
    for (const std::string& name : names) fields.push_back(fieldIndex(name.c_str()));
    return fields;
}

int dbf::eachRecordKey(const std::vector<int>& fields, int keySize, bool converted,
                       const std::function<bool(std::int32_t, const char*, bool)>& take) {
    // The records are read in large pieces; the cursor is left alone.
    if (!writeStaged()) return 0;
    const std::uint32_t remembered = tableFile->tell();
    const std::int64_t length = header.recordLength();
    const std::uint32_t size = tableFile->size();
    std::int64_t count = recCount();
    if (size == INVALID_POSITION) return failSystem(tablePath, "the size cannot be read");
    const std::int64_t held = (static_cast<std::int64_t>(size) - header.headerLength() + length - 1) / length;
    count = std::clamp<std::int64_t>(count, 0, std::max<std::int64_t>(held, 0));
    const std::int64_t perRead = std::max<std::int64_t>(1, (1 << 16) / length);
    std::vector<char> chunk(static_cast<std::size_t>(perRead * length));
    char key[MAX_KEY + 1];
    bool ok = tableFile->seek(header.headerLength(), FILE_BEGIN) != INVALID_POSITION;
    for (std::int64_t first = 0; ok && first < count; first += perRead) {
        const std::int64_t n = std::min(perRead, count - first);
        const auto want = static_cast<std::uint32_t>(n * length);
        std::uint32_t got = 0;
        if (!tableFile->read(chunk.data(), want, &got)) {
            ok = failSystem(tablePath, "the records cannot be read") != 0;
            break;
        }
        std::fill(chunk.begin() + got, chunk.begin() + want, '\0');
        for (std::int64_t i = 0; ok && i < n; ++i) {
            const char* record = chunk.data() + i * length;
            recordKey(record, fields, keySize, converted, key);
            ok = take(static_cast<std::int32_t>(first + i + 1), key, record[0] == format::DELETED_MARK);
        }
    }
    tableFile->seekTo(remembered);
    return ok ? 1 : 0;
}

int dbf::indexAgrees(IndexFile& ix, std::string& why, bool entriesToo) {
    const int keySize = ix.header.keySize;
    std::uint64_t table = 0;
    bool upper = false;  // a key holds a byte above 127
    if (!eachRecordKey(ix.keyFieldNumbers, keySize, ix.keysConverted,
                       [&](std::int32_t recNo, const char* key, bool deleted) {
                           table += stampPart(recNo, deleted, key, keySize);
                           upper = upper || beyondAscii(key, static_cast<std::size_t>(keySize));
                           return true;
                       }))
        return -1;
    // A file of an earlier version does not say whether its keys are
    // Windows-1250 text or the stored bytes, and earlier versions wrote
    // either, by the setting of each handle. On a table in code page 852
    // where the two differ (a byte above 127 in a key or a block's range)
    // it is not guessed at: attaching builds it anew.
    auto unrecorded = [&] {
        if (entriesToo || ix.header.keyEncoding != KEYS_AS_EARLIER ||
            textcode::of(*this) != format::CodePage::oem852)
            return false;
        const std::string mark(static_cast<std::size_t>(keySize - 1), '\xFF');
        for (const BlockEntry& b : ix.blockTable)
            for (const char* range : {b.lowKey, b.highKey})
                if (mark.compare(0, mark.size(), range, strnlen(range, static_cast<std::size_t>(keySize))) != 0 &&
                    beyondAscii(range, static_cast<std::size_t>(keySize)))
                    return true;
        return upper;
    };
    const char* unrecordedWhy =
        "an earlier version wrote the index without saying whether its keys are Windows-1250 text or "
        "the stored bytes, and they differ for this table";
    const bool stamped = ix.header.stampMark == STAMP_MARK;
    if (stamped) {
        if (ix.header.state != STATE_AGREES)
            return why = "a change of the table and the index was not finished", 0;
        if (ix.header.tableStamp != table)
            return why = "the index was built from another state of the table", 0;
        if (!entriesToo) {
            if (unrecorded()) return why = unrecordedWhy, 0;
            return ix.entriesStamp = table, 1;
        }
    }
    // A file of an earlier version carries no stamp: its entries are weighed
    // as the table's records are.
    std::uint64_t entries = 0;
    const int entrySize = keySize + KEY_OFFSET;
    for (const BlockEntry& b : ix.blockTable) {
        if (!loadIndexBlock(ix, b.blockNumber)) return -1;
        for (int i = 0; i < b.entryCount; ++i) {
            const unsigned char* e = &ix.block[static_cast<std::size_t>(i * entrySize)];
            const std::int32_t recNo = format::get32(e + 1);
            if (recNo != 0) entries += stampPart(recNo, e[0] != 0, EntryKey(e, keySize).text, keySize);
        }
    }
    if (entries != table)
        return why = stamped ? "damaged: the entries of the blocks are not the keys of the table"
                             : "the index was built from another state of the table",
               0;
    if (unrecorded()) return why = unrecordedWhy, 0;
    ix.entriesStamp = table;
    return 1;
}

int tabulo::checkIndexesBeside(const char* tablePath, std::string& why) {
    const std::string path = tablePath;
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    const std::string stem = dot != std::string::npos && dot > nameAt ? path.substr(0, dot) : path;
    const std::string tableName = path.substr(nameAt);
    for (const char* extension : {".idx", ".ndx"}) {
        std::vector<std::string> found;
        platform::spellingsOf((stem + extension).c_str(), stem.size(), found);
        for (const std::string& name : found) {
            if (!platform::regularFileAt(name.c_str())) continue;
            IndexFile ix;
            ix.file = std::make_unique<files>(name.c_str(), 0);
            // Opened for writing only to take the lock that keeps out a
            // change half made; a file that may only be read is read as is.
            const bool writable = ix.file->open(GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL) != 0;
            if (!writable && !ix.file->open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL))
                continue;
            // Only an index of this table counts; any other file of the name
            // is no business of the table's.
            unsigned char head[HEADER_SIZE];
            std::uint32_t got = 0;
            if (!ix.file->read(head, HEADER_SIZE, &got) || got != HEADER_SIZE) continue;
            IndexHeader h;
            h.decode(head);
            const std::string builtFrom = h.tableName;
            const std::size_t cut = builtFrom.find_last_of("/\\");
            if (builtFrom.substr(cut == std::string::npos ? 0 : cut + 1) != tableName) continue;
            dbf table(tablePath);
            if (!table.open()) return why = "the table cannot be opened to check " + name, 0;
            std::string fault;
            int agrees = -1;
            if (table.loadIndexHeader(ix) && table.loadIndexBlock(ix, ix.blockTable[0].blockNumber)) {
                ix.keyFieldNumbers = table.keyFieldNumbers(ix.header.keyExpression);
                if (writable) {
                    const IndexLock held(*ix.file);
                    agrees = held ? table.indexAgrees(ix, fault, true) : -1;
                } else {
                    agrees = table.indexAgrees(ix, fault, true);
                }
            } else {
                fault = "damaged: the file is too short or its header or block table is out of range";
                agrees = 0;
            }
            if (agrees < 0) return why = "the index " + name + " cannot be read", 0;
            if (agrees == 0) return why = "the index " + name + ": " + fault, 0;
        }
    }
    return 1;
}

int dbf::buildIndex(IndexFile& index) {
    using tabulo::Code;
    IndexHeader& h = index.header;
    if (!opened) return fail(Code::notOpen, "the table is not open");
    if (h.keySize < 1 || h.keySize > MAX_KEY || h.blockSlots < 1)
        return failOn(h.indexPath, Code::badArgument,
                      "the key size must be 1 to " + std::to_string(MAX_KEY) +
                          " and the block slots at least 1");
    if (strnlen(h.keyExpression, KEY_FIELD) > static_cast<std::size_t>(MAX_KEY) ||
        h.keyExpression[0] == '\0' || h.indexPath[0] == '\0')
        return failOn(h.indexPath, Code::badArgument,
                      "the index needs a file name and a key expression of 1 to " +
                          std::to_string(MAX_KEY) + " characters");
    const std::vector<int> fields = keyFieldNumbers(h.keyExpression);
    if (fields.empty()) {
        failOn(h.indexPath, Code::unknownField,
               std::string("the key expression ") + h.keyExpression + " names no field");
        lastFailure.detail = h.keyExpression;
        return 0;
    }
    // Every part must name a field: a part that names none (a misspelt name,
    // or a blank beside the '+') would give every record the same blank key
    // there, and the index would find nothing by it.
    std::vector<std::string> names;
    splitNames(h.keyExpression, names);
    for (std::size_t i = 0; i < fields.size() && i < names.size(); ++i) {
        if (fields[i] >= 0) continue;
        const bool blank = names[i].find(' ') != std::string::npos;
        failOn(h.indexPath, Code::unknownField,
               std::string("the key expression ") + h.keyExpression + ": \"" + names[i] + "\" " +
                   (blank ? "holds a blank" : "names no field"));
        lastFailure.detail = names[i];
        return 0;
    }

    if (h.keyOrder >= tabulo::KEY_ORDER_COUNT)
        return failOn(h.indexPath, Code::badArgument,
                      "the key order must be 0 (the keys' bytes), 1 (folding accents), 2 "
                      "(alphabetical) or 3 (the stored bytes)");
    // The weighted orders weigh characters as the sort does: a table in a
    // code page this library does not know cannot be weighed.
    if ((h.keyOrder == 1 || h.keyOrder == 2) && codePageRefusal() != nullptr)
        return failOn(h.indexPath, Code::codePageCannotSort,
                      std::string("the keys cannot be weighed: ") + codePageRefusal());
    // The keys' bytes are recorded: as this handle reads the table unless
    // the caller (or the file built again) names them.
    if (h.keyEncoding == KEYS_AS_EARLIER) h.keyEncoding = encodingByte(textcode::converts(*this));
    if (h.keyEncoding > KEYS_STORED ||
        (h.keyEncoding == KEYS_CONVERTED && textcode::of(*this) != format::CodePage::oem852))
        return failOn(h.indexPath, Code::badArgument,
                      "the key encoding must be 1 (Windows-1250 text of a table in code page 852) or 2 "
                      "(the stored bytes)");

    h.blockSlots = std::min(h.blockSlots, MAX_SLOTS);
    h.entriesPerBlock = entriesPerBlock(h.keySize);
    setText(h.tableName, tablePath.c_str(), PATH_FIELD);

    // The records are read under the whole-file lock, unless this handle
    // holds a lock already: taking it finishes a sort's journal that waits
    // beside the table, whose records would otherwise be indexed half
    // rewritten, and no other handle writes meanwhile.
    const bool ownLock = lockLength == 0;
    if (ownLock && !lockFile()) return 0;
    lastFailure = {};
    struct Release {
        dbf& table;
        bool on;
        ~Release() {
            if (on) table.unlockFile();
        }
    } release{*this, ownLock};

    // Every record, in physical order, deleted and filtered ones included.
    std::vector<unsigned char> image;
    if (!buildImage(h, fields, image)) return 0;
    ++h.changes;
    h.encode(image.data());
    return explained(writeWhole(h.indexPath, image) ? 1 : 0, h.indexPath,
                     "the index file cannot be written", true);
}

// The file of a build from scratch as `h` describes it (keySize, blockSlots
// as asked for): the keys of every record packed into full blocks, the block
// table grown where they need more entries. `h` takes the block table's
// size, the blocks and the stamp (its `changes` as it was). 1/0.
int dbf::buildImage(IndexHeader& h, const std::vector<int>& fields, std::vector<unsigned char>& image) {
    PackedKeys keys(h.keySize, *orderingOf(h, *this, keyFieldWidths(h.keyExpression)));
    keys.reserve(recCount());
    std::uint64_t stamp = 0;
    const int read = eachRecordKey(fields, h.keySize, keysConvertedIn(h, *this), [&](std::int32_t recNo, const char* key, bool deleted) {
        stamp += stampPart(recNo, deleted, key, h.keySize);
        keys.add(key, recNo, deleted);
        return true;
    });
    if (!read) return explained(0, tablePath, "the records cannot be read");
    const std::int32_t slots = slotsFor(keys.blocks(), h.blockSlots);
    if (slots == 0)
        return failOn(h.indexPath, tabulo::Code::noRoom,
                      "the index of " + std::to_string(keys.count()) + " keys would reach 4 GiB");
    h.stampMark = STAMP_MARK;
    h.state = STATE_AGREES;
    h.tableStamp = stamp;
    h.blockSlots = slots;
    h.dataOffset = dataOffset(slots);
    h.entriesPerBlock = entriesPerBlock(h.keySize);
    h.blocksUsed = keys.blocks();
    image.assign(static_cast<std::size_t>(h.dataOffset) + static_cast<std::size_t>(h.blocksUsed) * BLOCK_SIZE, 0);
    std::vector<BlockEntry> table;
    keys.pack(image.data() + h.dataOffset, table);
    h.encode(image.data());
    for (std::size_t i = 0; i < table.size(); ++i) table[i].encode(image.data() + HEADER_SIZE + i * ENTRY_SIZE);
    return 1;
}

// Writes `image` as the file `path`: into a new file beside it, made durable,
// then renamed over the target. An existing target must not be open
// elsewhere (it is held without sharing meanwhile). On failure the new file
// is removed and the target is as it was.
bool dbf::writeWhole(const char* path, const std::vector<unsigned char>& image) {
    files guard(path, 0);
    if (platform::nameInUse(path) != 0 &&
        !guard.open(GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                    FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL))
        return false;
    // The new file takes a name of its own: a file already called
    // `<path>.new` is left alone.
    const std::unique_ptr<files> out =
        createUnderFreeName(std::string(path) + ".new", FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL);
    if (!out) return false;
    bool ok = writeInPieces(*out, 0, image.data(), image.size()) && out->flush();
    out->close();
    ok = ok && platform::moveFile(out->name(), path);
    if (!ok) {
        platform::deleteFile(out->name());
        return false;
    }
    platform::clearUnfinished(path);
    platform::flushDirectory(path);
    return true;
}

namespace {

// Blocks held in memory at most, per index: 256 MiB. Past it the blocks held
// are let go and the index is read again as it is walked.
constexpr std::size_t MAX_CACHED = 65536;

void dropIndexBlocks(IndexFile& index) {
    index.currentBlock = 0;
    index.cached.clear();
    index.cachedCount = 0;
}

// Holds the bytes of block n as the file has them now.
void keepIndexBlock(IndexFile& index, std::int32_t n, const std::vector<unsigned char>& data) {
    const auto i = static_cast<std::size_t>(n - 1);
    if (index.cached.size() <= i) index.cached.resize(std::max<std::size_t>(i + 1, static_cast<std::size_t>(index.header.blocksUsed)));
    if (index.cached[i].empty()) {
        if (index.cachedCount >= MAX_CACHED) dropIndexBlocks(index);
        if (index.cached.size() <= i) index.cached.resize(i + 1);
        ++index.cachedCount;
    }
    index.cached[i] = data;
}

}  // namespace

int dbf::loadIndexHeader(IndexFile& index) {
    if (!index.file) return 0;
    // A stamped file counts its changes in the header: a header as it was
    // read last means a block table and blocks as they were.
    if (index.rawTable.size() > HEADER_SIZE && index.header.stampMark == STAMP_MARK) {
        unsigned char head[HEADER_SIZE];
        std::uint32_t got = 0;
        if (index.file->seek(0, FILE_BEGIN) != 0 || !index.file->read(head, HEADER_SIZE, &got) ||
            got != HEADER_SIZE)
            return 0;
        if (std::equal(head, head + HEADER_SIZE, index.rawTable.begin())) return 1;
    }
    // Header and block table in one read when the table's size is known.
    const int known = std::clamp(index.header.blockSlots, 0, MAX_GROWN_SLOTS);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(dataOffset(known)));
    std::uint32_t got = 0;
    if (index.file->seek(0, FILE_BEGIN) != 0 ||
        !index.file->read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &got) ||
        got < HEADER_SIZE)
        return 0;
    IndexHeader h;
    h.decode(bytes.data());
    if (!headerSound(h, index.file->size())) return 0;
    // Windows-1250 keys belong to a table in code page 852 only.
    if (h.keyEncoding == KEYS_CONVERTED && textcode::of(*this) != format::CodePage::oem852) return 0;
    const auto need = static_cast<std::uint32_t>(h.dataOffset);
    if (got < need || bytes.size() != need) {
        bytes.resize(need);
        if (got < need) {
            std::uint32_t more = 0;
            if (index.file->seek(static_cast<std::int32_t>(got), FILE_BEGIN) != got ||
                !index.file->read(bytes.data() + got, need - got, &more) || more != need - got)
                return 0;
        }
    }
    if (bytes == index.rawTable) return 1;
    std::vector<BlockEntry> table(static_cast<std::size_t>(h.blocksUsed));
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i].decode(bytes.data() + HEADER_SIZE + i * ENTRY_SIZE);
        if (table[i].blockNumber < 1 || table[i].blockNumber > h.blocksUsed ||
            table[i].entryCount < 0 || table[i].entryCount > h.entriesPerBlock)
            return 0;
    }
    std::shared_ptr<const tabulo::KeyOrder> ordering = orderingOf(h, *this, keyFieldWidths(h.keyExpression));
    // Key order: ascending lowKey, then highKey, then the order of making.
    std::vector<std::int32_t> order(table.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    const int keySize = h.keySize;
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        const BlockEntry& x = table[static_cast<std::size_t>(a)];
        const BlockEntry& y = table[static_cast<std::size_t>(b)];
        int c = compareKeys(*ordering, x.lowKey, y.lowKey, keySize);
        if (c == 0) c = compareKeys(*ordering, x.highKey, y.highKey, keySize);
        return c < 0;
    });
    // Another process changed the index (or made a new file under the
    // name): the blocks held are read again when they are needed.
    dropIndexBlocks(index);
    ++index.rereads;
    index.rawTable = std::move(bytes);
    index.header = h;
    index.blockTable = std::move(table);
    index.order = std::move(order);
    index.ordering = std::move(ordering);
    index.keysConverted = keysConvertedIn(h, *this);
    index.orderPlace.assign(index.order.size(), 0);
    for (std::size_t i = 0; i < index.order.size(); ++i)
        index.orderPlace[static_cast<std::size_t>(index.order[i])] = static_cast<std::int32_t>(i);
    if (index.currentSlot >= index.header.blocksUsed) {
        index.currentSlot = 0;
        index.entryOffset = 0;
    }
    return 1;
}

// Reads block n into `block` (the header and table are read by the callers
// that need them fresh).
int dbf::loadIndexBlock(IndexFile& index, std::int32_t n) {
    if (n == index.currentBlock && n != 0) return 1;
    index.currentBlock = 0;
    if (n < 1 || n > index.header.blocksUsed) return 0;
    const auto at = static_cast<std::uint32_t>(index.header.dataOffset) +
                    static_cast<std::uint32_t>(n - 1) * std::uint32_t{BLOCK_SIZE};
    const auto i = static_cast<std::size_t>(n - 1);
    if (i < index.cached.size() && !index.cached[i].empty()) {
        index.block = index.cached[i];
    } else if (index.heldOnly) {
        index.missed = true;
        return 0;
    } else {
        index.block.assign(BLOCK_SIZE, 0);
        std::uint32_t got = 0;
        if (index.file->seekTo(at) != at || !index.file->read(index.block.data(), BLOCK_SIZE, &got) ||
            got != BLOCK_SIZE)
            return 0;
        ++blockReads;
        keepIndexBlock(index, n, index.block);
    }
    index.currentBlock = n;
    return 1;
}

namespace {

// Opens the index file at `path` for shared reading and writing; a missing
// file is not created.
bool openIndexFile(IndexFile& index, const std::string& path) {
    index.file = std::make_unique<files>(path.c_str(), 0);
    dropIndexBlocks(index);
    index.currentSlot = 0;
    index.entryOffset = 0;
    index.rawTable.clear();
    // Nothing locks an index file's bytes but its lock byte, which stands
    // behind every byte it may hold: its reads and writes need not ask.
    return index.file->open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL) != 0 &&
           index.file->skipLockQuestions() != 0;
}

// The definition of an index whose header says a change of it was under
// way (the mark, header bytes 578 and 579) when its other bytes cannot be
// trusted: the key expression, key size, key order and key encoding, which
// a change writes as they were, and the block-table size brought into
// range. False, the reason left as it was, for any other file.
bool markedDefinition(files& f, IndexHeader& h) {
    unsigned char head[HEADER_SIZE];
    std::uint32_t got = 0;
    if (f.seek(0, FILE_BEGIN) != 0 || !f.read(head, HEADER_SIZE, &got) || got != HEADER_SIZE) return false;
    h.decode(head);
    const std::size_t expression = strnlen(h.keyExpression, KEY_FIELD);
    if (head[576] != 1 || head[577] != 1 || h.stampMark != STAMP_MARK || h.state != STATE_CHANGING ||
        h.keySize < 1 || h.keySize > MAX_KEY || expression == 0 || expression > MAX_KEY ||
        h.keyOrder >= tabulo::KEY_ORDER_COUNT || h.keyEncoding > KEYS_STORED)
        return false;
    h.blockSlots = std::clamp(h.blockSlots, 1, MAX_GROWN_SLOTS);
    return true;
}

}  // namespace

int dbf::attachIndex(std::unique_ptr<IndexFile> index) {
    if (!opened) return fail(tabulo::Code::notOpen, "the table is not open");
    if (!index) return fail(tabulo::Code::badArgument, "no index given");
    if (!writeStaged()) return 0;
    // The header read from the file replaces the caller's, whose path is
    // where the file stands now.
    const std::string path = index->header.indexPath;
    // The file must exist: opening does not create an empty index.
    if (!openIndexFile(*index, path))
        return failSystem(path, "the index file cannot be opened");
    // The same file attached twice, under any name, would take every change
    // of the table twice.
    platform::FileInformation mine{}, theirs{};
    if (!index->file->information(&mine)) return failSystem(path, "the index file cannot be opened");
    for (const auto& held : indexStore)
        if (held->file && held->file->isOpen() && held->file->information(&theirs) &&
            platform::sameFile(mine, theirs)) {
            index->file->close();
            return failOn(path, tabulo::Code::badArgument,
                          "the index file is attached to this table already, as " +
                              std::string(held->header.indexPath,
                                          strnlen(held->header.indexPath, PATH_FIELD)));
        }
    auto load = [&] {
        if (!loadIndexHeader(*index) || !loadIndexBlock(*index, index->blockTable[0].blockNumber))
            return failOn(path, tabulo::Code::damaged,
                          "damaged: the index file is too short or its header or first block is "
                          "out of range");
        index->keyFieldNumbers = keyFieldNumbers(index->header.keyExpression);
        return 1;
    };
    // An index that does not hold the keys of the table as it stands (built
    // from another state of it, or left in the middle of a change) is built
    // again from the table; one that cannot be is refused.
    std::string why;
    int agrees = -1;
    if (!load()) {
        // A change whose write was cut short (a full disk that took part of
        // it) can leave its header or block table torn, the mark still on:
        // it is built again from what no change alters.
        IndexHeader marked;
        if (!markedDefinition(*index->file, marked) ||
            (marked.keyEncoding == KEYS_CONVERTED && textcode::of(*this) != format::CodePage::oem852))
            return 0;
        index->header = marked;
        index->keysConverted = keysConvertedIn(marked, *this);
        why = "a change of the table and the index was not finished";
        agrees = 0;
    } else {
        const IndexLock held(*index->file);
        if (!held) return failSystem(path, "the index file cannot be locked");
        agrees = indexAgrees(*index, why);
    }
    if (agrees < 0) return explained(0, path, "the index cannot be checked against the table");
    if (agrees == 0) {
        index->file->close();
        index->header.setIndexPath(path.c_str());
        // Built again with its keys' bytes as the file holds them.
        index->header.keyEncoding = encodingByte(index->keysConverted);
        if (!buildIndex(*index)) {
            const Failure cause = lastFailure;
            failOn(path, cause.code == tabulo::Code::none ? tabulo::Code::damaged : cause.code,
                   "stale: " + why + ", and it cannot be built again: " + cause.message);
            lastFailure.detail = why;
            return 0;
        }
        if (!openIndexFile(*index, path)) return failSystem(path, "the index file cannot be opened");
        if (!load()) return 0;
    }
    index->header.setIndexPath(path.c_str());
    IndexFile* added = index.get();
    indexStore.push_back(std::move(index));
    if (indexes.count() == 0) currentIndex = added;
    indexes.append(added);
    return 1;
}

int dbf::setCurrentIndex(IndexFile* index) {
    if (index != nullptr && !indexes.contains(index)) return 0;
    currentIndex = index;
    return 1;
}

int dbf::closeIndex(IndexFile* index) {
    if (index == nullptr || !indexes.contains(index)) return 0;
    if (currentIndex == index) currentIndex = nullptr;
    const int result = indexes.remove(index);
    for (auto it = indexStore.begin(); it != indexStore.end(); ++it)
        if (it->get() == index) {
            (*it)->file->close();
            indexStore.erase(it);
            break;
        }
    return result;
}

void dbf::closeIndexes() {
    currentIndex = nullptr;
    indexes.clear();
    for (auto& index : indexStore) index->file->close();
    indexStore.clear();
}

namespace {

// Where an entry stands: its place in key order and its number in the block.
struct EntryPlace {
    int place = -1;
    int entry = -1;
};

// The first entry, end marks passed over, that is not before `probe` (a
// weighed form): before it stand the keys that weigh less and, with
// `throughPrefix`, also those whose form begins with `probe`. `load` reads a
// block into `ix.block`. False when a block cannot be read; `found.place` is
// -1 when no entry is left.
bool firstNotBefore(IndexFile& ix, const std::function<bool(std::int32_t)>& load,
                    const unsigned char* probe, std::size_t probeLength, bool throughPrefix,
                    EntryPlace& found) {
    using tabulo::KeyOrder;
    const tabulo::KeyOrder& ordering = *ix.ordering;
    const int keySize = ix.header.keySize;
    const int entrySize = keySize + KEY_OFFSET;
    std::vector<unsigned char> weighed(ordering.weighedLimit(static_cast<std::size_t>(keySize)));
    auto before = [&](const char* key) {
        const std::size_t n = ordering.weigh(key, static_cast<std::size_t>(keySize), weighed.data());
        return KeyOrder::compareWeighed(weighed.data(), n, probe, probeLength) < 0 ||
               (throughPrefix && KeyOrder::beginsWith(weighed.data(), n, probe, probeLength));
    };
    // The blocks before the last one whose lowKey stands before the probe
    // hold only keys before it.
    int low = 0, high = static_cast<int>(ix.order.size()) - 1, place = 0;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        if (before(ix.blockTable[static_cast<std::size_t>(ix.order[static_cast<std::size_t>(mid)])].lowKey)) {
            place = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    found = {};
    for (; place < static_cast<int>(ix.order.size()); ++place) {
        const BlockEntry& b = ix.blockTable[static_cast<std::size_t>(ix.order[static_cast<std::size_t>(place)])];
        if (b.entryCount == 0) continue;
        if (!load(b.blockNumber)) return false;
        auto keyAt = [&](int i) {
            return reinterpret_cast<const char*>(&ix.block[static_cast<std::size_t>(i * entrySize + KEY_OFFSET)]);
        };
        int first = 0, last = b.entryCount;
        while (first < last) {
            const int mid = first + (last - first) / 2;
            if (before(keyAt(mid)))
                first = mid + 1;
            else
                last = mid;
        }
        for (; first < b.entryCount; ++first) {
            if (format::get32(&ix.block[static_cast<std::size_t>(first * entrySize + 1)]) == 0) continue;
            found = {place, first};
            return true;
        }
    }
    return true;
}

// The entry before `at` in key order (`at.place` -1: the last entry), end
// marks passed over; `at.place` -1 when there is none.
bool entryBefore(IndexFile& ix, const std::function<bool(std::int32_t)>& load, EntryPlace& at) {
    const int entrySize = ix.header.keySize + KEY_OFFSET;
    int place = at.place, entry = at.entry;
    if (place < 0) {
        place = static_cast<int>(ix.order.size()) - 1;
        entry = ix.blockTable[static_cast<std::size_t>(ix.order[static_cast<std::size_t>(place)])].entryCount;
    }
    at = {};
    for (;;) {
        while (entry <= 0) {
            if (--place < 0) return true;
            entry = ix.blockTable[static_cast<std::size_t>(ix.order[static_cast<std::size_t>(place)])].entryCount;
        }
        --entry;
        const BlockEntry& b = ix.blockTable[static_cast<std::size_t>(ix.order[static_cast<std::size_t>(place)])];
        if (!load(b.blockNumber)) return false;
        if (format::get32(&ix.block[static_cast<std::size_t>(entry * entrySize + 1)]) == 0) continue;
        at = {place, entry};
        return true;
    }
}

}  // namespace

// The search of the current index: the entry of the first key that weighs
// as `key` does (`prefix`: the first, or with `last` the last, key that
// begins with it); its record number, or -1. The found entry becomes the
// index's current entry.
int dbf::indexSeek(const char* key, bool prefix, bool last) {
    if (currentIndex == nullptr) {
        goTop();
        return currentRecNo;
    }
    IndexFile& ix = *currentIndex;
    if (key == nullptr) return -1;
    // A record appended by this handle that waits for its write-back goes to
    // the file blank first, its blank key into the indexes: a search sees
    // the table as this handle has it.
    if (!writeStaged()) return -1;
    int found = -1;
    // Another process may be changing the index: the search runs on what is
    // held while the header reads as it did, else under the index's lock,
    // unless the whole-file lock keeps every other writer out.
    if (!fileLocked && indexHeldOnly([&] { found = indexSearch(ix, key, prefix, last); })) return found;
    std::optional<IndexLock> held;
    if (!fileLocked) {
        held.emplace(*ix.file);
        if (!*held || !loadIndexHeader(ix)) return -1;
    }
    if (!indexUsable(ix)) return -1;
    return indexSearch(ix, key, prefix, last);
}

int dbf::indexSearch(IndexFile& ix, const char* key, bool prefix, bool last) {
    const tabulo::KeyOrder& ordering = *ix.ordering;
    const auto keySize = static_cast<std::size_t>(ix.header.keySize);
    // The caller's key is text as this handle reads the table; the index's
    // keys are the bytes its file records.
    std::string given(key, strnlen(key, keySize));
    if (textcode::converts(*this) != ix.keysConverted) {
        if (ix.keysConverted)
            codepage::oemToAnsi(given.data(), given.size());
        else
            codepage::ansiToOem(given.data(), given.size());
    }
    std::vector<unsigned char> probe(ordering.weighedLimit(keySize));
    const std::size_t n = prefix ? ordering.weighPrefix(given.c_str(), keySize, probe.data())
                                 : ordering.weigh(given.c_str(), keySize, probe.data());
    const auto load = [&](std::int32_t number) { return loadIndexBlock(ix, number) != 0; };
    EntryPlace at;
    if (!firstNotBefore(ix, load, probe.data(), n, last, at)) return -1;
    if (last && !entryBefore(ix, load, at)) return -1;
    if (at.place < 0) return -1;
    const std::int32_t slot = ix.order[static_cast<std::size_t>(at.place)];
    if (!loadIndexBlock(ix, ix.blockTable[static_cast<std::size_t>(slot)].blockNumber)) return -1;
    const int entrySize = ix.header.keySize + KEY_OFFSET;
    const unsigned char* e = &ix.block[static_cast<std::size_t>(at.entry * entrySize)];
    std::vector<unsigned char> weighed(ordering.weighedLimit(keySize));
    const std::size_t m =
        ordering.weigh(reinterpret_cast<const char*>(e + KEY_OFFSET), keySize, weighed.data());
    const bool match = prefix ? tabulo::KeyOrder::beginsWith(weighed.data(), m, probe.data(), n)
                              : tabulo::KeyOrder::compareWeighed(weighed.data(), m, probe.data(), n) == 0;
    if (!match) return -1;
    ix.currentSlot = slot;
    ix.entryOffset = at.entry * entrySize;
    return format::get32(e + 1);
}

int dbf::seekKey(const char* key) {
    return indexSeek(key, false, false);
}

int dbf::seekPrefix(const char* prefix, int last) {
    return indexSeek(prefix, true, last != 0);
}

// One step in key order from the current entry of the current index, over
// end marks, entries whose record number is out of the table and records
// hidden by the visibility rules. On success the record is read and the entry
// is current. At the end of the index nothing changes (the current record is
// read again) and the result is 0.
int dbf::indexMove(int dir, bool fromOutside) {
    IndexFile& ix = *currentIndex;
    const int entrySize = ix.header.keySize + KEY_OFFSET;
    const std::int32_t savedSlot = ix.currentSlot;
    const std::int32_t savedOffset = ix.entryOffset;
    const std::int32_t savedRecNo = currentRecNo;
    // Records appended by another process since the count was read are
    // looked up when an entry names one.
    std::int32_t count = header.recordCount();
    const int places = static_cast<int>(ix.order.size());
    int place;
    int entry;
    if (fromOutside) {
        place = dir > 0 ? 0 : places - 1;
        entry = dir > 0 ? -1
                        : ix.blockTable[static_cast<std::size_t>(ix.order[static_cast<std::size_t>(place)])]
                              .entryCount;
    } else {
        place = ix.orderPlace[static_cast<std::size_t>(ix.currentSlot)];
        entry = ix.entryOffset / entrySize;
    }
    // At the end (or at a block not held, when only held blocks may be
    // used) the current entry and record stay as they were.
    auto stay = [&] {
        ix.currentSlot = savedSlot;
        ix.entryOffset = savedOffset;
        if (savedRecNo >= 1 && savedRecNo <= count)
            readAt(savedRecNo);
        else
            tableFile->seekTo(recordPosition(std::max(savedRecNo, 0)));
        currentRecNo = savedRecNo;
        return 0;
    };
    for (;;) {
        entry += dir;
        const BlockEntry* b = &ix.blockTable[static_cast<std::size_t>(ix.order[static_cast<std::size_t>(place)])];
        while (entry < 0 || entry >= b->entryCount) {
            place += dir;
            if (place < 0 || place >= places) return stay();
            b = &ix.blockTable[static_cast<std::size_t>(ix.order[static_cast<std::size_t>(place)])];
            entry = dir > 0 ? 0 : b->entryCount - 1;
        }
        if (!loadIndexBlock(ix, b->blockNumber)) {
            if (ix.missed) return stay();
            continue;
        }
        const std::int32_t recNo =
            format::get32(&ix.block[static_cast<std::size_t>(entry * entrySize + 1)]);
        if (recNo > count) count = recCount();
        if (recNo < 1 || recNo > count) continue;
        ix.currentSlot = ix.order[static_cast<std::size_t>(place)];
        ix.entryOffset = entry * entrySize;
        if (!readAt(recNo) || hidden()) continue;
        return 1;
    }
}

// Makes the current index as the file holds it, for a walk: it is read
// again under its lock, which `held` keeps for the walk, unless the
// whole-file lock keeps every other writer out. When another process changed
// it, the walk goes on from the current record's entry. 0 when the index
// cannot be used.
int dbf::indexFresh(std::optional<IndexLock>& held) {
    IndexFile& ix = *currentIndex;
    if (!fileLocked) {
        const std::uint64_t before = ix.rereads;
        held.emplace(*ix.file);
        if (!*held || !loadIndexHeader(ix)) return 0;
        if (ix.rereads != before && currentRecNo >= 1 && indexUsable(ix)) {
            readAt(currentRecNo);
            indexPositionOn(currentRecNo);
        }
    }
    return indexUsable(ix);
}

// Whether an index may be used: not when it holds the keys of another state
// of the table (a change of both that was not finished), with the reason.
int dbf::indexUsable(IndexFile& ix) {
    if (!ix.stale && ix.header.stampMark == STAMP_MARK && ix.header.state != STATE_AGREES) {
        ix.stale = true;
        ix.staleWhy = "a change of the table and the index was not finished";
    }
    if (!ix.stale) return 1;
    return failOn(ix.file->name(), tabulo::Code::damaged,
                  "stale: " + ix.staleWhy + "; attaching it again builds it anew");
}

void dbf::indexSkip(int n) {
    if (!opened || currentIndex == nullptr || n == 0) return;
    // A waiting appended record goes in blank before the walk (as for a
    // search), whose entry is then the current one.
    if (!writeStaged()) return;
    const int dir = n > 0 ? 1 : -1;
    auto steps = [&] {
        for (long long i = 0, count = n > 0 ? n : -static_cast<long long>(n); i < count; ++i) {
            if (!indexMove(dir, false)) {
                if (!currentIndex->missed) (dir > 0 ? atEof : atBof) = 1;
                return;
            }
            atEof = 0;
            atBof = 0;
        }
    };
    if (!fileLocked && indexHeldOnly(steps)) return;
    std::optional<IndexLock> held;
    if (!indexFresh(held)) {
        (n > 0 ? atEof : atBof) = 1;
        return;
    }
    steps();
}

// Runs a search or the steps of a walk on the header, block table and
// blocks held in memory, without the index's lock, and keeps what it did
// when the header, read once afterwards, still reads as they were read
// with: no change was under way or made since, so every entry and every
// record the run read were of one state of the index and the table. True
// then; false (the index's current entry, the cursor and the end flags put
// back) when the run needed a block that is not held or the header reads
// otherwise, and the caller runs it again under the lock.
bool dbf::indexHeldOnly(const std::function<void()>& run) {
    IndexFile& ix = *currentIndex;
    if (ix.stale || ix.header.stampMark != STAMP_MARK || ix.header.state != STATE_AGREES ||
        ix.rawTable.size() <= HEADER_SIZE || ix.cachedCount == 0)
        return false;
    const std::int32_t slot = ix.currentSlot, offset = ix.entryOffset, recNo = currentRecNo;
    const std::int32_t eof = atEof, bof = atBof;
    ix.heldOnly = true;
    ix.missed = false;
    run();
    ix.heldOnly = false;
    const bool missed = std::exchange(ix.missed, false);
    if (!missed) {
        unsigned char head[HEADER_SIZE];
        std::uint32_t got = 0;
        if (ix.file->seekTo(0) == 0 && ix.file->read(head, HEADER_SIZE, &got) && got == HEADER_SIZE &&
            std::equal(head, head + HEADER_SIZE, ix.rawTable.begin()))
            return true;
    }
    ix.currentSlot = slot;
    ix.entryOffset = offset;
    if (currentRecNo != recNo) {
        if (recNo >= 1 && recNo <= header.recordCount())
            readAt(recNo);
        else
            tableFile->seekTo(recordPosition(std::max(recNo, 0)));
        currentRecNo = recNo;
    }
    atEof = eof;
    atBof = bof;
    return false;
}

void dbf::indexPositionOn(std::int32_t n) {
    IndexFile& ix = *currentIndex;
    const int keySize = ix.header.keySize;
    const int entrySize = keySize + KEY_OFFSET;
    char key[MAX_KEY + 1];
    recordKey(recordBuffer.data(), ix.keyFieldNumbers, keySize, ix.keysConverted, key);
    int place = rangePlace(*ix.ordering, ix.blockTable, ix.order, key, keySize);
    if (place < 0) return;
    // Equal keys may begin in blocks before the one the range rule gives.
    while (place > 0 &&
           compareKeys(*ix.ordering, ix.blockTable[static_cast<std::size_t>(ix.order[static_cast<std::size_t>(place - 1)])]
                           .highKey,
                       key, keySize) >= 0)
        --place;
    for (; place < static_cast<int>(ix.order.size()); ++place) {
        const std::int32_t slot = ix.order[static_cast<std::size_t>(place)];
        const BlockEntry& b = ix.blockTable[static_cast<std::size_t>(slot)];
        if (!loadIndexBlock(ix, b.blockNumber)) return;
        for (int i = 0; i < b.entryCount; ++i) {
            const unsigned char* e = &ix.block[static_cast<std::size_t>(i * entrySize)];
            const int c = compareKeys(*ix.ordering, reinterpret_cast<const char*>(e + KEY_OFFSET), key, keySize);
            if (c > 0) return;
            if (c == 0 && format::get32(e + 1) == n) {
                ix.currentSlot = slot;
                ix.entryOffset = i * entrySize;
                return;
            }
        }
    }
}

// goTop and goBottom in key order: the first or last visible record. With
// none, both end flags are set and the cursor stays.
int dbf::indexEnd(int dir) {
    // A waiting appended record goes in blank first (as for a search); a
    // failure to write it ends the move as the end of the table would.
    if (!writeStaged()) {
        atEof = 1;
        return 1;
    }
    bool moved = false;
    if (fileLocked || !indexHeldOnly([&] { moved = indexMove(dir, true) != 0; })) {
        std::optional<IndexLock> held;
        moved = indexFresh(held) && indexMove(dir, true);
    }
    atEof = moved ? 0 : 1;
    atBof = moved ? 0 : 1;
    return 1;
}

// ---- Upkeep: the indexes follow every write of records ----

namespace {

// Changed block-table entries this close to each other (or to the header)
// are written in one write with the bytes between them: copying 4 KiB costs
// less than a call to the system.
constexpr std::size_t MERGED_GAP = 4096;

// Writes `length` bytes at `at` of an index file: 1/0.
bool writeIndexBytes(files& f, std::uint32_t at, const unsigned char* bytes, std::size_t length) {
    return writeInPieces(f, at, bytes, length);
}

// Makes `raw`, the header and block-table bytes of an index as last read or
// written, those of `h` and `table`: the header, and the entries from
// `first` to `last` (the others are as they were; zeros behind the table's
// last entry).
void encodeTable(std::vector<unsigned char>& raw, const IndexHeader& h, const std::vector<BlockEntry>& table,
                 std::size_t first, std::size_t last) {
    raw.resize(static_cast<std::size_t>(h.dataOffset), 0);
    h.encode(raw.data());
    for (std::size_t i = first; i <= last && i < table.size(); ++i)
        table[i].encode(raw.data() + HEADER_SIZE + i * ENTRY_SIZE);
}

// Moves `length` bytes of an index file from `from` to the later offset
// `to`, the last piece first, so that no byte is written over before it is
// read.
bool moveLater(files& f, std::uint32_t from, std::uint32_t to, std::uint32_t length) {
    std::vector<unsigned char> piece(std::min<std::uint32_t>(length, 1u << 20));
    for (std::uint32_t left = length; left > 0;) {
        const auto n = std::min(left, static_cast<std::uint32_t>(piece.size()));
        left -= n;
        std::uint32_t got = 0;
        if (f.seekTo(from + left) != from + left || !f.read(piece.data(), n, &got) || got != n ||
            !writeIndexBytes(f, to + left, piece.data(), n))
            return false;
    }
    return true;
}

}  // namespace

namespace tabulo {

struct IndexUpkeep::Work {
    IndexFile* ix = nullptr;
    std::unique_ptr<IndexLock> lock;
    std::unique_ptr<KeyBlocks> blocks;
    std::uint64_t stamp = 0;
    unsigned char oldMark[2] = {0, 0};  // header bytes 578 and 579 before the mark
    bool rebuild = false;
    bool lost = false;  // an entry to change was not there: the index was stale
    bool marked = false;
    bool returned = false;  // the block table went back to the index
};

IndexUpkeep::IndexUpkeep(dbf& t) : table(t) {}

IndexUpkeep::~IndexUpkeep() {
    if (ended) return;
    // Not committed: the table is as it was, and so are the indexes, but
    // for their marks, which go.
    for (auto& w : work)
        if (w->marked) writeIndexBytes(*w->ix->file, STAMP_AT, w->oldMark, 2);
    for (auto& w : work) giveBack(*w, false);
}

// The work borrows its index's block table and key order (copying them for
// every write would cost as much as the table is long); they go back to the
// index when it ends. When the changes were not written the index is read
// again as its file holds it.
void IndexUpkeep::giveBack(Work& w, bool written) {
    if (!w.blocks || w.returned) return;
    w.returned = true;
    IndexFile& ix = *w.ix;
    ix.blockTable = w.blocks->takeTable();
    ix.order = w.blocks->takeOrder();
    if (written) {
        // Only a split changes the order of the blocks (it adds one).
        if (ix.orderPlace.size() != ix.order.size()) {
            ix.orderPlace.assign(ix.order.size(), 0);
            for (std::size_t i = 0; i < ix.order.size(); ++i)
                ix.orderPlace[static_cast<std::size_t>(ix.order[i])] = static_cast<std::int32_t>(i);
        }
        return;
    }
    ix.rawTable.clear();
    if (!table.loadIndexHeader(ix)) {
        ix.stale = true;
        ix.staleWhy = "the index cannot be read again";
    }
}

IndexUpkeep::Work* IndexUpkeep::workFor(IndexFile* ix, bool& failed) {
    failed = false;
    for (auto& w : work)
        if (w->ix == ix) return w.get();
    if (ix->stale) return nullptr;
    const std::string path = ix->file->name();
    auto w = std::make_unique<Work>();
    w->ix = ix;
    w->lock = std::make_unique<IndexLock>(*ix->file);
    if (!*w->lock) {
        failed = true;
        table.failSystem(path, "the index file cannot be locked");
        return nullptr;
    }
    // Another process may have changed the index since it was read, unless
    // it was read or written under the whole-file lock this handle holds:
    // no other handle writes the table meanwhile, and so none changes its
    // indexes (a change is made only with a write of the table, and a build
    // refuses a file that another handle holds open).
    const bool held = table.fileLocked && ix->readUnderLock == table.lockNumber;
    if (!held && !table.loadIndexHeader(*ix)) {
        failed = true;
        table.failOn(path, tabulo::Code::damaged, "the index's header cannot be read again");
        return nullptr;
    }
    ix->readUnderLock = table.fileLocked ? table.lockNumber : 0;
    const bool stamped = ix->header.stampMark == STAMP_MARK;
    if (stamped && ix->header.state != STATE_AGREES) {
        ix->stale = true;
        ix->staleWhy = "a change of the table and the index was not finished";
        return nullptr;
    }
    w->stamp = stamped ? ix->header.tableStamp : ix->entriesStamp;
    w->oldMark[0] = ix->header.stampMark;
    w->oldMark[1] = ix->header.state;
    IndexFile* index = ix;
    w->blocks = std::make_unique<KeyBlocks>(
        ix->header, *ix->ordering, std::move(ix->blockTable), std::move(ix->order),
        [index](std::int32_t n, std::vector<unsigned char>& data) {
            const auto i = static_cast<std::size_t>(n - 1);
            if (i < index->cached.size() && !index->cached[i].empty()) {
                data = index->cached[i];
                return true;
            }
            const std::int64_t at = static_cast<std::int64_t>(index->header.dataOffset) +
                                    static_cast<std::int64_t>(n - 1) * BLOCK_SIZE;
            std::uint32_t got = 0;
            return at + BLOCK_SIZE <= 0xFFFFFFFFll &&
                   index->file->seekTo(static_cast<std::uint32_t>(at)) == at &&
                   index->file->read(data.data(), BLOCK_SIZE, &got) && got == BLOCK_SIZE;
        });
    work.push_back(std::move(w));
    return work.back().get();
}

int IndexUpkeep::change(std::int32_t recNo, const char* before, const char* after) {
    for (auto& held : table.indexStore) {
        IndexFile* ix = held.get();
        const int keySize = ix->header.keySize;
        char oldKey[MAX_KEY + 1] = {}, newKey[MAX_KEY + 1];
        if (before != nullptr) table.recordKey(before, ix->keyFieldNumbers, keySize, ix->keysConverted, oldKey);
        table.recordKey(after, ix->keyFieldNumbers, keySize, ix->keysConverted, newKey);
        const bool oldDeleted = before != nullptr && before[0] == format::DELETED_MARK;
        const bool newDeleted = after[0] == format::DELETED_MARK;
        if (before != nullptr && oldDeleted == newDeleted && sameKey(oldKey, newKey, keySize))
            continue;
        bool failed = false;
        Work* w = workFor(ix, failed);
        if (failed) return 0;
        if (w == nullptr || w->rebuild || w->lost) continue;
        const std::string path = ix->file->name();
        if (before != nullptr) {
            const KeyBlocks::Result r = w->blocks->removeKey(oldKey, recNo);
            if (r == KeyBlocks::Result::readFailed)
                return table.failSystem(path, "the index's blocks cannot be read");
            if (r == KeyBlocks::Result::notFound) {
                w->lost = true;
                continue;
            }
            w->stamp -= stampPart(recNo, oldDeleted, oldKey, keySize);
        }
        const KeyBlocks::Result r = w->blocks->insertKey(newKey, recNo, newDeleted);
        if (r == KeyBlocks::Result::noRoom)
            return table.failOn(path, tabulo::Code::noRoom,
                                "the index would reach 4 GiB with the key of record " + std::to_string(recNo));
        if (r != KeyBlocks::Result::done)
            return table.failSystem(path, "the index's blocks cannot be read");
        w->stamp += stampPart(recNo, newDeleted, newKey, keySize);
    }
    return 1;
}

int IndexUpkeep::appended(std::int32_t first, std::int32_t n) {
    if (table.indexStore.empty() || n <= 0) return 1;
    const std::int64_t length = table.header.recordLength();
    const std::int32_t perRead = static_cast<std::int32_t>(std::max<std::int64_t>(1, (1 << 16) / length));
    std::vector<char> chunk(static_cast<std::size_t>(perRead * length));
    for (std::int32_t at = 0; at < n; at += perRead) {
        const std::int32_t m = std::min(perRead, n - at);
        const std::uint32_t from = table.recordPosition(first + at) - static_cast<std::uint32_t>(length);
        const auto want = static_cast<std::uint32_t>(m * length);
        std::uint32_t got = 0;
        if (table.tableFile->seekTo(from) != from || !table.tableFile->read(chunk.data(), want, &got) ||
            got != want)
            return table.failSystem(table.tablePath, "the appended records cannot be read");
        for (std::int32_t i = 0; i < m; ++i)
            if (!change(first + at + i, nullptr, chunk.data() + i * length)) return 0;
    }
    return 1;
}

int IndexUpkeep::rebuildAll() {
    for (auto& held : table.indexStore) {
        bool failed = false;
        Work* w = workFor(held.get(), failed);
        if (failed) return 0;
        if (w != nullptr) w->rebuild = true;
    }
    return 1;
}

int IndexUpkeep::begin() {
    for (auto& w : work) {
        const unsigned char mark[2] = {STAMP_MARK, STATE_CHANGING};
        if (!writeIndexBytes(*w->ix->file, STAMP_AT, mark, 2)) {
            const int why = table.failSystem(w->ix->file->name(), "the index file cannot be written");
            for (auto& back : work)
                if (back->marked) writeIndexBytes(*back->ix->file, STAMP_AT, back->oldMark, 2);
            for (auto& back : work) back->marked = false;
            return why;
        }
        w->marked = true;
    }
    begun = true;
    return 1;
}

void IndexUpkeep::keepMarks() {
    ended = true;
    for (auto& w : work) {
        giveBack(*w, false);
        w->ix->stale = true;
        w->ix->staleWhy = "the table was left part rewritten";
    }
}

void IndexUpkeep::commit() {
    ended = true;
    for (auto& w : work) {
        IndexFile& ix = *w->ix;
        if (w->lost) {
            giveBack(*w, false);
            ix.stale = true;
            ix.staleWhy = "the index did not hold a record's key";
            continue;
        }
        IndexHeader h = ix.header;
        h.stampMark = STAMP_MARK;
        h.state = STATE_AGREES;
        // A file of an earlier version says from now on what its keys are.
        h.keyEncoding = encodingByte(ix.keysConverted);
        ++h.changes;
        bool ok = true;
        KeyBlocks* blocks = w->blocks.get();
        // The header and table bytes held are made those written; should a
        // write fail, the index is not used any more and they are read anew.
        std::vector<unsigned char>& raw = ix.rawTable;
        auto blockAt = [&](std::int32_t n) {
            return static_cast<std::uint32_t>(h.dataOffset) + static_cast<std::uint32_t>(n - 1) * BLOCK_SIZE;
        };
        // The blocks first, then the block table, then the header, which
        // takes the mark away: a kill before that leaves the mark.
        if (w->rebuild) {
            // The records changed their places: the file is made anew from
            // the table, as a build makes it, and written over the old one,
            // cut behind its last block.
            std::vector<unsigned char> image;
            ok = table.buildImage(h, ix.keyFieldNumbers, image) != 0;
            ok = ok && writeIndexBytes(*ix.file, HEADER_SIZE, image.data() + HEADER_SIZE, image.size() - HEADER_SIZE);
            const std::uint32_t end = blockAt(h.blocksUsed + 1);
            ok = ok && ix.file->seekTo(end) == end && ix.file->setEnd();
            if (ok) raw.assign(image.begin(), image.begin() + h.dataOffset);
        } else {
            h.tableStamp = w->stamp;
            h.blocksUsed = blocks->blocksUsed();
            const bool grown = blocks->blockSlots() != h.blockSlots;
            // Runs of changed block-table entries, [first, last).
            std::vector<std::pair<std::size_t, std::size_t>> runs;
            for (std::int32_t slot : blocks->changedSlots()) {
                const auto i = static_cast<std::size_t>(slot);
                if (!runs.empty() && runs.back().second == i)
                    runs.back().second = i + 1;
                else
                    runs.push_back({i, i + 1});
            }
            if (grown) {
                // The block table outgrew its place: the blocks as the file
                // holds them move behind the larger one, which is written
                // whole.
                h.blockSlots = blocks->blockSlots();
                h.dataOffset = dataOffset(h.blockSlots);
                ok = moveLater(*ix.file, static_cast<std::uint32_t>(ix.header.dataOffset),
                               static_cast<std::uint32_t>(h.dataOffset),
                               static_cast<std::uint32_t>(ix.header.blocksUsed) * BLOCK_SIZE);
                runs = {{0, static_cast<std::size_t>(h.blockSlots)}};
            }
            // Of each block the bytes that changed (a new block whole).
            for (std::int32_t n : blocks->changedBlocks()) {
                const auto [from, to] = blocks->changedBytes(n);
                if (ok && to > from)
                    ok = writeIndexBytes(*ix.file, blockAt(n) + static_cast<std::uint32_t>(from),
                                         blocks->blockData(n).data() + from, static_cast<std::size_t>(to - from));
            }
            // The changed entries, in as few writes as the bytes between
            // them allow: entries that stand close together are written with
            // the unchanged bytes between them, which the file holds already.
            encodeTable(raw, h, blocks->blockTable(), 0, 0);
            std::vector<std::pair<std::size_t, std::size_t>> spans;
            for (const auto& [first, last] : runs) {
                encodeTable(raw, h, blocks->blockTable(), first, last - 1);
                const std::size_t from = HEADER_SIZE + first * ENTRY_SIZE;
                const std::size_t to = HEADER_SIZE + last * ENTRY_SIZE;
                if (!spans.empty() && from <= spans.back().second + MERGED_GAP)
                    spans.back().second = std::max(spans.back().second, to);
                else
                    spans.push_back({from, to});
            }
            // The header (with the mark still on) goes in the same write as
            // the entries near it when it keeps the sizes it had: a write
            // cut short then leaves a header that still describes the file.
            // A header with more blocks or a larger table is written after
            // the entries and blocks it counts.
            const bool sameSizes = !grown && h.blocksUsed == ix.header.blocksUsed;
            if (sameSizes && !spans.empty() && spans.front().first <= HEADER_SIZE + MERGED_GAP)
                spans.front().first = 0;
            else
                spans.push_back({0, HEADER_SIZE});
            ok = ok && raw.size() >= HEADER_SIZE;
            if (ok) raw[STAMP_AT + 1] = STATE_CHANGING;
            for (const auto& [from, to] : spans)
                if (ok) ok = writeIndexBytes(*ix.file, static_cast<std::uint32_t>(from), raw.data() + from, to - from);
            if (raw.size() >= HEADER_SIZE) raw[STAMP_AT + 1] = STATE_AGREES;
        }
        if (w->rebuild) {
            // The header with the mark still on.
            std::vector<unsigned char> marked(raw.begin(), raw.begin() + std::min<std::size_t>(raw.size(), HEADER_SIZE));
            ok = ok && marked.size() == HEADER_SIZE;
            if (ok) marked[STAMP_AT + 1] = STATE_CHANGING;
            ok = ok && writeIndexBytes(*ix.file, 0, marked.data(), HEADER_SIZE);
        }
        // Then the mark is taken away in a write of its own: a header write
        // cut short leaves the mark.
        const unsigned char agrees = STATE_AGREES;
        ok = ok && writeIndexBytes(*ix.file, STAMP_AT + 1, &agrees, 1);
        if (!ok) {
            giveBack(*w, false);
            ix.stale = true;
            ix.staleWhy = "the index could not be written with the table";
            continue;
        }
        ix.header = h;
        if (w->rebuild) {
            // Read again as the file now holds it.
            dropIndexBlocks(ix);
            giveBack(*w, false);
            if (ix.stale) continue;
        } else {
            for (std::int32_t n : blocks->changedBlocks()) keepIndexBlock(ix, n, blocks->blockData(n));
            giveBack(*w, true);
        }
        ix.currentBlock = 0;
        ix.currentSlot = 0;
        ix.entryOffset = 0;
        if (table.currentIndex == &ix && table.currentRecNo >= 1) table.indexPositionOn(table.currentRecNo);
    }
    work.clear();
}

}  // namespace tabulo
