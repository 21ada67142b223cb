// The sort keys of the fields whose stored bytes do not sort as their values
// do: binary numbers and datetimes of other programs' dialects, number texts
// of F fields and of N fields wider than the library's own, and Visual
// FoxPro's nulls. Each such field's value becomes a key of fixed length, no
// zero byte in it, whose bytes sort as the values: nulls and blanks first,
// then numbers from the lowest, datetimes from the earliest
// (docs/sort.md). Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "table/dialect/layout.h"
#include "table/format.h"

namespace tabulo::dialect {

// How a key field's bytes become its sort key.
enum class SortCode : unsigned char {
    bytes = 0,    // the stored bytes, as the library's own text fields
    decimal,      // a number as text (N, F), read digit for digit
    int32le,      // Visual FoxPro's I
    int64le,      // Visual FoxPro's Y
    doublele,     // Visual FoxPro's B
    datetimele,   // Visual FoxPro's T: day and milliseconds
    ordered,      // dBase 7's I, +, O, @: big-endian bytes that sort as their values
};

// A key field's code and where its null flag stands in the record (mask 0:
// the field has none).
struct SortField {
    SortCode code = SortCode::bytes;
    std::uint32_t nullAt = 0;
    unsigned char nullMask = 0;
};

// The sort code of field `field` of a table of `layout`.
SortField sortField(const Layout& layout, const std::vector<FieldDescriptor>& fields,
                    const std::vector<std::int32_t>& offsets, int field);

// The longest key naturalKey makes of a field of `length` bytes.
std::size_t naturalKeyLimit(SortCode code, std::size_t length);
// Writes the key of the field's `length` bytes at `field` into `out`;
// returns its length (naturalKeyLimit(code, length)).
std::size_t naturalKey(SortCode code, const unsigned char* field, std::size_t length,
                       unsigned char* out);

}  // namespace tabulo::dialect
