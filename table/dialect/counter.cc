// The autoincrement counters of Visual FoxPro and dBase 7 tables
// (table/dialect/counter.h).
#include "table/dialect/counter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "table/append_steps.h"
#include "table/dialect/bytes.h"

namespace tabulo::dialect {

namespace {

// Visual FoxPro's field flags (descriptor offset 18): the two bits of an
// autoincrement field.
constexpr unsigned char FLAG_AUTOINCREMENT = 0x0C;
// Where the descriptors start and how long each is; where a counter stands
// in its descriptor.
constexpr std::uint32_t FOX_FIRST = 32, FOX_SIZE = 32, FOX_NEXT = 19, FOX_STEP = 23;
constexpr std::uint32_t SEVEN_FIRST = 68, SEVEN_SIZE = 48, SEVEN_NEXT = 40;
// Bytes 1 to 7 of the header: the date of the last update and the count.
constexpr std::uint32_t REST_AT = appendsteps::DATE_AT + appendsteps::DATE_AND_COUNT;

}  // namespace

// Visual FoxPro needs both bits of FLAG_AUTOINCREMENT in the flags byte, so a field with only one
// of them set gets no counter. dBase 7 goes by the `+` type alone.
bool autoincrement(const Layout& layout, const FieldDescriptor& field) {
    return (layout.kind == Kind::visualFoxPro &&
            (field.bytes[18] & FLAG_AUTOINCREMENT) == FLAG_AUTOINCREMENT) ||
           (layout.kind == Kind::dbase7 && field.type() == '+');
}

CountedAppend::CountedAppend(const Layout& layout, const std::vector<FieldDescriptor>& fields,
                             const std::vector<std::int32_t>& offsets) {
    if (layout.kind != Kind::visualFoxPro && layout.kind != Kind::dbase7) return;
    const bool fox = layout.kind == Kind::visualFoxPro;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (!autoincrement(layout, fields[k])) continue;
        Counter c;
        c.field = static_cast<int>(k);
        c.name = fields[k].name();
        const auto index = static_cast<std::uint32_t>(k);
        // This is the header offset of the next value. For field index 1, Visual FoxPro gives 32 +
        // 32 * 1 + 19 = 83 and dBase 7 gives 68 + 48 * 1 + 40 = 156.
        c.at = fox ? FOX_FIRST + FOX_SIZE * index + FOX_NEXT : SEVEN_FIRST + SEVEN_SIZE * index + SEVEN_NEXT;
        // The step byte stands 4 bytes behind the next value in the same descriptor (83 - 19 + 23
        // = 87). dBase 7 gets 0, which number reads as a step of 1.
        c.stepAt = fox ? c.at - FOX_NEXT + FOX_STEP : 0;
        c.bigEndianValue = !fox;
        // end_ is one past the last header byte any counter needs: the step byte for Visual
        // FoxPro, the 4 value bytes for dBase 7.
        end_ = std::max(end_, fox ? c.stepAt + 1 : c.at + 4);
        counters_.push_back(c);
    }
    if (!counters_.empty()) offsets_ = offsets;
}

bool CountedAppend::readCounters(files& table) {
    if (counters_.empty()) return true;
    // old_[0] is header byte REST_AT, just behind the date and count, so header offset x sits at
    // old_[x - REST_AT].
    old_.assign(end_ - REST_AT, 0);
    std::uint32_t got = 0;
    if (table.seekTo(REST_AT) != REST_AT ||
        !table.read(old_.data(), static_cast<std::uint32_t>(old_.size()), &got) || got != old_.size())
        return false;
    new_ = old_;
    return true;
}

std::string CountedAppend::number(char* images, std::size_t length, std::size_t n) {
    // Each call starts again from the bytes as read and counts on by given_, so successive batches
    // continue one sequence. With next value 10 and step 5, three single appends take 10, 15 and
    // 20 and leave 25 in the header.
    new_ = old_;
    for (const Counter& c : counters_) {
        unsigned char* next = new_.data() + (c.at - REST_AT);
        // The stored value is signed: 0xFFFFFFFE reads as -2, so steps of 1 give -2, -1 and 0.
        const std::int64_t first = static_cast<std::int32_t>(le32(next));
        const std::int64_t step = c.stepAt != 0 ? new_[c.stepAt - REST_AT] : 1;
        const std::string field = "field " + c.name + " takes its values from the table's autoincrement counter";
        if (step == 0) return field + ", whose step is 0: appending is refused";
        // This is the counter's value after the batch, computed in 64 bits so that passing the
        // 4-byte range shows. Next value 0x7FFFFFFF with step 1 and one record gives 2^31, which
        // is refused.
        const std::int64_t moved = first + step * static_cast<std::int64_t>(given_ + n);
        if (moved > std::numeric_limits<std::int32_t>::max())
            return field + ", which would pass the largest 4-byte number: appending is refused";
        const auto at = static_cast<std::size_t>(offsets_[static_cast<std::size_t>(c.field)]);
        for (std::size_t i = 0; i < n; ++i) {
            const auto value = static_cast<std::uint32_t>(
                static_cast<std::int32_t>(first + step * static_cast<std::int64_t>(given_ + i)));
            auto* p = reinterpret_cast<unsigned char*>(images + i * length + at);
            // dBase 7 keeps the field's value big-endian with the sign bit flipped, so 5 becomes
            // 80 00 00 05, as valueText reads it back. The header counter stays little-endian.
            if (c.bigEndianValue)
                putBe32(p, value ^ 0x80000000u);
            else
                putLe32(p, value);
        }
        putLe32(next, static_cast<std::uint32_t>(static_cast<std::int32_t>(moved)));
    }
    given_ += n;
    return {};
}

int CountedAppend::write(files& table, const unsigned char* oldDateAndCount,
                         const unsigned char* newDateAndCount, bool& kept) const {
    if (counters_.empty())
        return appendsteps::writeSpan(table, appendsteps::DATE_AT, oldDateAndCount, newDateAndCount,
                                      appendsteps::DATE_AND_COUNT, kept);
    // The date and count end where old_ begins, at REST_AT, so joining them gives one span from
    // DATE_AT to end_. Count and counters thus change in one writeSpan call.
    std::vector<unsigned char> before(oldDateAndCount, oldDateAndCount + appendsteps::DATE_AND_COUNT);
    std::vector<unsigned char> after(newDateAndCount, newDateAndCount + appendsteps::DATE_AND_COUNT);
    before.insert(before.end(), old_.begin(), old_.end());
    after.insert(after.end(), new_.begin(), new_.end());
    return appendsteps::writeSpan(table, appendsteps::DATE_AT, before.data(), after.data(),
                                  static_cast<std::uint32_t>(before.size()), kept);
}

void CountedAppend::keepNumbers(const char* from, char* to) const {
    for (const Counter& c : counters_) {
        const auto at = static_cast<std::size_t>(offsets_[static_cast<std::size_t>(c.field)]);
        std::memcpy(to + at, from + at, 4);
    }
}

}  // namespace tabulo::dialect
