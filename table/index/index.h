// Index files: a header, a table of key ranges (the block table) and data
// blocks of 4096 bytes, each holding the sorted key entries (deletion flag,
// record number, key) of one range. docs/index-format.md draws the layout and
// says how a build chooses blocks and how a walk in key order runs.
//
// The records here mirror the file's bytes field by field; they are encoded
// and decoded explicitly, little-endian, never overlaid on the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class files;
namespace tabulo {
// The lock of an index file, and the indexes' part in a write of records
// (table/index/index.cc, table/index/upkeep.h).
class IndexLock;
class IndexUpkeep;
// The order of an index's keys (table/index/keyorder.h).
class KeyOrder;
}  // namespace tabulo

namespace tabulo::indexformat {

inline constexpr int HEADER_SIZE = 614;
inline constexpr int ENTRY_SIZE = 136;   // one block-table entry
inline constexpr int BLOCK_SIZE = 4096;  // one data block
inline constexpr int KEY_FIELD = 64;     // lowKey, highKey, keyExpression
inline constexpr int PATH_FIELD = 256;   // tableName, indexPath
inline constexpr int MAX_KEY = 63;       // longest key and key expression
inline constexpr int MAX_SLOTS = 1024;   // largest block table a build is asked for
// An index whose blocks outgrow 1024 entries gets a larger block table, up to
// what a file below 4 GiB holds (docs/index-format.md, "Growing").
inline constexpr std::int64_t MAX_FILE = 0xFFFFFFFEll;  // the lock byte: every file ends before it
inline constexpr int MAX_GROWN_SLOTS =
    static_cast<int>((MAX_FILE - 614) / (136 + 4096));
inline constexpr int MAX_NAMES = 10;     // names in a key expression
inline constexpr int KEY_OFFSET = 5;     // of the key within a key entry
// Header bytes 578 to 593 (zero in files of earlier versions): what ties the
// index to the state of its table (docs/index-format.md, "Table stamp").
inline constexpr int STAMP_AT = 578;
inline constexpr unsigned char STAMP_MARK = 'S';  // byte 578 of a stamped file
inline constexpr unsigned char STATE_AGREES = 0;    // byte 579: index and table agree
inline constexpr unsigned char STATE_CHANGING = 1;  // a change of both is under way
// Header byte 581: what the bytes of the keys are (docs/index-format.md,
// "Key encoding"). Files of earlier versions hold 0: their keys are as the
// default setting wrote them, Windows-1250 text for a table in code page 852.
inline constexpr unsigned char KEYS_AS_EARLIER = 0;
inline constexpr unsigned char KEYS_CONVERTED = 1;  // Windows-1250 text of a table in code page 852
inline constexpr unsigned char KEYS_STORED = 2;     // the bytes the table stores

// Key entries per block for a key length: 4096 / (keySize + 5), made even.
inline constexpr int entriesPerBlock(int keySize) {
    const int n = BLOCK_SIZE / (keySize + KEY_OFFSET);
    return n % 2 != 0 ? n - 1 : n;
}
// File offset of block 1 for a block-table size.
inline constexpr std::int32_t dataOffset(int blockSlots) {
    return HEADER_SIZE + ENTRY_SIZE * blockSlots;
}

}  // namespace tabulo::indexformat

#ifdef TABULO_INTERNAL_NAMES
// Inside the library, its tests and tools the short name is enough.
namespace indexformat = tabulo::indexformat;
#endif

// The 614-byte header at offset 0 of an index file.
struct IndexHeader {
    char tableName[tabulo::indexformat::PATH_FIELD] = {};     // 0, 256
    char indexPath[tabulo::indexformat::PATH_FIELD] = {};     // 256, 256
    char keyExpression[tabulo::indexformat::KEY_FIELD] = {};  // 512, 64
    // 576, 1 and 577, 1: both 1
    std::uint8_t stampMark = 0;     // 578, 1: STAMP_MARK, or 0 in an unstamped file
    std::uint8_t state = 0;         // 579, 1: STATE_AGREES or STATE_CHANGING
    // 580, 1: the order of the keys, set before buildIndex: 0 their bytes
    // (Windows-1250 for a table that converts), 1 the accent-folding order, 2
    // the Hungarian alphabetical order (the sort's "1" and "2"), 3 the stored
    // bytes (the sort's "0").
    std::uint8_t keyOrder = 0;
    // 581, 1: the bytes of the keys, KEYS_CONVERTED or KEYS_STORED; set
    // before buildIndex, KEYS_AS_EARLIER (0) takes the table's setting
    // (`oemConvert`). 0 in files of earlier versions.
    std::uint8_t keyEncoding = 0;
    std::uint32_t changes = 0;      // 582, 4: counts the changes written to the file
    std::uint64_t tableStamp = 0;   // 586, 8: the table state the keys were taken from
    std::int32_t dataOffset = 0;       // 594, 4
    std::int32_t blockSlots = 0;       // 598, 4
    std::int32_t blocksUsed = 0;       // 602, 4
    std::int32_t keySize = 0;          // 606, 4
    std::int32_t entriesPerBlock = 0;  // 610, 4

    void encode(unsigned char* out) const;
    void decode(const unsigned char* in);
    // Copy a caller's text into a field, cut to fit, zero behind it.
    void setIndexPath(const char* path);
    void setKeyExpression(const char* expression);
};

// The table stamp's part for one record: a hash of its number, its deletion
// mark and its key (up to a zero byte or keySize bytes). The stamp is the sum
// of the parts of all records, so one record's change moves it by the
// difference of that record's parts, and records in another order give
// another sum.
namespace tabulo {
std::uint64_t stampPart(std::int32_t recNo, bool deleted, const char* key, int keySize);
}  // namespace tabulo

// Checks, changing nothing, the index files beside the table at `tablePath`
// that were built from it: `<name>.idx` and `<name>.ndx` (the table's name
// without its extension, the extension in any letter case) whose header
// names a table of the same file name. 1 when each is sound and holds the
// keys of the table as it stands (or there is none); 0 with the file and the
// fault in `why`.
namespace tabulo {
int checkIndexesBeside(const char* tablePath, std::string& why);
}  // namespace tabulo

// One 136-byte block-table entry.
struct BlockEntry {
    char lowKey[tabulo::indexformat::KEY_FIELD] = {};   // 0, 64
    char highKey[tabulo::indexformat::KEY_FIELD] = {};  // 64, 64
    std::int32_t blockNumber = 0;               // 128, 4
    std::int32_t entryCount = 0;                // 132, 4

    void encode(unsigned char* out) const;
    void decode(const unsigned char* in);
};

// An index attached to a table (or being prepared for it). The caller fills
// `header` with indexPath, keyExpression, keySize and blockSlots before
// buildIndex or attachIndex; attaching replaces it with what the file holds.
class IndexFile {
  public:
    IndexFile();
    ~IndexFile();
    IndexFile(const IndexFile&) = delete;
    IndexFile& operator=(const IndexFile&) = delete;

    std::int32_t currentBlock = 0;  // number of the block held in `block`, 0 none
    std::int32_t currentSlot = 0;   // block-table position of the current entry's block
    std::int32_t entryOffset = 0;   // byte offset of the current entry in its block
    std::unique_ptr<files> file;
    IndexHeader header;
    std::vector<BlockEntry> blockTable;
    std::vector<unsigned char> block;
    // Blocks read from the file, by number (from 1; an empty one is not
    // held). They hold while the header reads as it did when they were read:
    // a header that another process changed drops them all.
    std::vector<std::vector<unsigned char>> cached;
    std::size_t cachedCount = 0;
    // Counts the times the header and block table were found changed and
    // read anew.
    std::uint64_t rereads = 0;
    // The number of the table's whole-file lock (dbf::lockNumber) under
    // which the header and block table were last read or written; 0 none.
    std::uint64_t readUnderLock = 0;
    // Set while a search or a walk runs on what is held in memory alone,
    // without the index's lock (docs/index-format.md, "Blocks held in
    // memory"): a block that is not held is then not read, but sets `missed`,
    // and the call is made again under the lock.
    bool heldOnly = false;
    bool missed = false;

    // Block-table positions in key order (ascending lowKey), and for each
    // position its place in that order; made whenever the table is read.
    std::vector<std::int32_t> order;
    std::vector<std::int32_t> orderPlace;
    // How the keys compare (the header's keyOrder, weighed as the table's
    // sort weighs it); made whenever the header is read.
    std::shared_ptr<const tabulo::KeyOrder> ordering;
    // The keys are Windows-1250 text converted from the table's code page
    // 852 (else its stored bytes), as header byte 581 says, whatever the
    // table's `oemConvert`; set whenever the header is read.
    bool keysConverted = false;
    // The header and block-table bytes as last read; a re-read that finds
    // the same bytes has nothing to decode.
    std::vector<unsigned char> rawTable;
    // The table's field numbers of the key expression's names (-1: no field).
    std::vector<int> keyFieldNumbers;
    // The index no longer holds the table's keys (a change of both failed
    // half way, here or in another process): it is not used, and attaching
    // it again builds it anew. `staleWhy` says what happened.
    bool stale = false;
    std::string staleWhy;
    // For a file without a table stamp: the stamp its entries weighed when
    // it was attached, which its first change starts from.
    std::uint64_t entriesStamp = 0;
};
