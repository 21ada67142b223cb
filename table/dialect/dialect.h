// The dialects of the table format that other programs write besides the
// dBase III layout of version 0x03 and 0x83: dBase IV with its memo file
// (0x8B), FoxPro 2 with its memo file (0xF5), Visual FoxPro (0x30, 0x31,
// 0x32) and dBase 7 (0x04, 0x8C). How each lays out its header, its field
// descriptors, its binary fields and its memo file; docs/dialects.md
// describes them. Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/files.h"
#include "table/dialect/layout.h"
#include "table/format.h"

namespace tabulo::dialect {


// The layout a version byte stands for; false for a version no dialect here
// has. A Visual FoxPro table has a memo file when a field needs one (decided
// by readDescriptors).
bool layoutOf(unsigned char version, Layout& out);

// "a Visual FoxPro table (version byte 0x30)": what the table is, for every
// reason given about it.
std::string describe(const Layout& layout);

// The field descriptors of a table of `layout` (not the library's own
// layout), read from `file` standing behind the 32-byte header, turned into
// 32-byte descriptors of the library's layout (name, type, length, decimals;
// Visual FoxPro's flags at offset 18). The empty text, or why the table
// cannot be opened. Sets layout.memo for a Visual FoxPro table with memo
// fields.
std::string readDescriptors(files& file, std::uint32_t fileSize, std::int32_t headerLength,
                            Layout& layout, std::vector<FieldDescriptor>& out);

// Whether a field of this type is stored in binary rather than as text, in
// this dialect.
bool binaryField(const Layout& layout, char type, int length);
// Whether the field names a memo text, and how: a binary block number
// (four bytes, little-endian) or decimal digits.
bool memoField(const Layout& layout, char type);

// The field's value as text (docs/dialects.md): binary integers and
// doubles as decimal numbers, currency with four decimals, datetimes as
// "YYYYMMDDhhmmss" (with ".mmm" when there are milliseconds), the empty text
// for a null; a memo field's block number as decimal digits.
std::string valueText(const Layout& layout, char type, const unsigned char* bytes,
                      std::size_t length, int decimals);

// The value of field `field` of the record image `record` (its fields at
// `offsets`) when the dialect stores it otherwise than as its text: a binary
// field's value as valueText gives it, the empty text for a field whose
// null flag is set, the text of a variable-length field up to its stored
// length. False when the stored bytes are the value as they stand.
bool fieldValue(const Layout& layout, const std::vector<FieldDescriptor>& fields,
                const std::vector<std::int32_t>& offsets, const char* record, int field,
                std::string& out);

// The bit of Visual FoxPro's null flags field (type 0) that says field
// `field` is null, or -1 when the field has none.
int nullBit(const std::vector<FieldDescriptor>& fields, int field);

// The memo file of a table: its block length from the memo file's header
// (`blockLength`), or why it cannot be read.
std::string memoBlockLength(files& memo, Memo kind, std::uint32_t& blockLength);
// The text at block `block`: 1 with `text`; 0 when there is none or it
// cannot be read whole.
int readMemo(files& memo, Memo kind, std::uint32_t blockLength, std::uint32_t block,
             std::string& text);

// The integrity check of a table of `layout` (table/dialect/check.cc): the
// empty text when its parts agree, otherwise what does not. `table` is open
// for reading, `size` its size, `header` its 32 bytes.
std::string checkTable(files& table, std::uint32_t size, const TableHeader& header,
                       const std::string& tablePath, Layout layout);

// Writing (table/dialect/write.cc).

// Fills the fields of the blank record `record` as the dialect blanks them:
// spaces for the fields stored as text, zero bytes for the binary ones (a
// number 0, an empty datetime, no memo text, no null flag set).
void blankFields(const Layout& layout, const std::vector<FieldDescriptor>& fields,
                 const std::vector<std::int32_t>& offsets, char* record);

// How putValue dealt with a value.
enum class Put {
    asText,   // stored as the library's own tables store the type: the caller does
    stored,   // stored into the record image
    refused,  // refused: `why` says why
};

// Stores `text` into field `field` of the record image `record` when the
// dialect stores it otherwise than as text (docs/dialects.md): a binary
// number, currency, datetime or block number from its digits, a variable
// field with its length, the empty text as a null where the field may be
// null. A field stored as text is left to the caller (Put::asText), who
// calls markNotNull once it is stored. Nothing changes when the value is
// refused.
Put putValue(const Layout& layout, const std::vector<FieldDescriptor>& fields,
             const std::vector<std::int32_t>& offsets, char* record, int field,
             const std::string& text, std::string& why);

// Clears the null flag of field `field` (Visual FoxPro), if it has one.
void markNotNull(const Layout& layout, const std::vector<FieldDescriptor>& fields,
                 const std::vector<std::int32_t>& offsets, char* record, int field);

// The structural index beside the table `tablePath` that a write would leave
// wrong (the header's byte 28 says one goes with the table: bit 0 and a .cdx
// for FoxPro, 1 and a .mdx for dBase IV and 7), or the empty text.
std::string structuralIndex(const Layout& layout, const std::string& tablePath,
                            unsigned char headerByte28);

// Why a record may not be appended to a table of these fields (a field
// flagged as an autoincrement field that is no 4-byte integer, which no
// counter can number), or the empty text.
std::string appendRefusal(const Layout& layout, const std::vector<FieldDescriptor>& fields);

// A memo text written behind the blocks in use: where it went and what the
// memo file held before, so that it can be taken back.
struct PlacedMemo {
    std::uint32_t block = 0;     // its first block
    std::uint32_t oldNext = 0;   // the next free block before
    std::uint32_t oldSize = 0;   // the memo file's size before
    bool raised = false;         // the next free block number was written
};

// A memo text of `kind` as it is laid into its blocks: behind its type and
// length (.fpt) or FF FF 08 00 and its length and ended by 0x1F (dBase IV
// .dbt), padded to whole blocks of `blockLength`.
std::string memoTextBytes(Memo kind, std::uint32_t blockLength, const std::string& text);
// The first block behind a memo file's header, where texts may start.
std::uint32_t firstTextBlock(Memo kind, std::uint32_t blockLength);

// Writes `text` as a new memo text of `kind` into `memo` at its next free
// block (padded to whole blocks), then raises the next free block number in
// the memo file's header. The empty text, or what failed (the memo file is
// then as it was, where it could be put back).
std::string writeMemoText(files& memo, Memo kind, std::uint32_t blockLength,
                          const std::string& text, PlacedMemo& placed);
// Takes back a text writeMemoText placed: the next free block number as it
// was, the file cut back to its old size.
void takeBackMemoText(files& memo, Memo kind, const PlacedMemo& placed);

// The memo file's name beside `tablePath` for a memo file of `kind` (the
// table's extension replaced: .fpt for FoxPro, .dbt otherwise), in whatever
// spelling stands there, as memoname::find finds it. Empty when none stands.
std::string findMemoFile(const std::string& tablePath, Memo kind);

}  // namespace tabulo::dialect
