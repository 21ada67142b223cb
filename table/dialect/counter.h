// The autoincrement counters of a table of another program's dialect: a
// Visual FoxPro I field flagged 0x0C keeps its next value (4 bytes, little-
// endian) at byte 19 of its field descriptor and its step at byte 23; a
// dBase 7 `+` field keeps its next value (4 bytes, little-endian) at byte
// 40 of its 48-byte descriptor and steps by 1. An appended record takes the
// next value and the counter moves on, in the one write that raises the
// record count (docs/dialects.md, "Autoincrement fields"). Internal to the
// library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/files.h"
#include "table/dialect/dialect.h"
#include "table/format.h"

namespace tabulo::dialect {

// The header bytes an append writes in its one write of the count: the date
// of the last update and the record count (bytes 1 to 7) and, in a table
// with autoincrement fields, every byte on to the last counter's end, so
// that the count and the counters change together or not at all.
class CountedAppend {
public:
    CountedAppend(const Layout& layout, const std::vector<FieldDescriptor>& fields,
                  const std::vector<std::int32_t>& offsets);

    // Whether the table has autoincrement fields.
    bool counters() const { return !counters_.empty(); }

    // Reads the header bytes behind the count up to the last counter's end
    // from `table`; false when they cannot be read.
    bool readCounters(files& table);

    // Gives the `n` record images at `images` (`length` bytes each) their
    // autoincrement values, the first the counter's next value (behind the
    // values this object gave before), each following one step more, and
    // moves the counters on by as many steps for the write. The empty text, or why the records cannot have them (a
    // value beyond 4 bytes, a step of 0), naming the field.
    std::string number(char* images, std::size_t length, std::size_t n);

    // Writes the date and count (`oldDateAndCount` as the file holds them,
    // `newDateAndCount`, 7 bytes each) and the moved counters in one write,
    // as appendsteps::writeSpan: 1 when written; 0 with `kept` telling
    // whether the file holds the old bytes.
    int write(files& table, const unsigned char* oldDateAndCount,
              const unsigned char* newDateAndCount, bool& kept) const;

    // Copies the autoincrement fields' bytes of the record image `from` into
    // `to`: a record image given for an appended record keeps the values
    // the counters gave it.
    void keepNumbers(const char* from, char* to) const;

private:
    struct Counter {
        int field = 0;
        std::string name;
        std::uint32_t at = 0;      // header offset of the next value
        std::uint32_t stepAt = 0;  // header offset of the step; 0: steps by 1
        bool bigEndianValue = false;  // dBase 7 stores its values so
    };
    std::vector<Counter> counters_;
    std::vector<std::int32_t> offsets_;
    std::uint32_t end_ = 0;  // behind the last counter
    std::size_t given_ = 0;  // the values given so far
    // The header bytes from byte 8 (behind the count) to end_, as read and
    // as they are to be written.
    std::vector<unsigned char> old_, new_;
};

// Whether field `field` is an autoincrement field, whose values the table's
// counter gives.
bool autoincrement(const Layout& layout, const FieldDescriptor& field);

}  // namespace tabulo::dialect
