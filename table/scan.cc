// The walk over every record that the exports and the packing copy make
// under the whole-file lock: the records the cursor would show, in the order
// it would show them, but read many records at a call instead of one record
// (and its header) a move.
//
// While the table is locked nobody else appends, so the record count read at
// the start holds to the end. Without a current index the records are read
// in file order in pieces; each one stands in the record buffer as the
// current record while the visibility rules (SET_DELETED, filterHook) decide
// and while the caller looks at it. A file that ends before its record count
// ends the walk as the end of the table would (a record cut short by the end
// of the file has zero bytes for what is missing, as the cursor reads it); a
// read that fails before the end fails the walk. With a current index the
// walk is the cursor's, in key order.
#include <algorithm>

#include "table/dbf.h"

namespace {

// About this many bytes of records are read at a call.
constexpr std::uint32_t SCAN_PIECE = 1u << 18;

}  // namespace

int dbf::scanRecords(const std::function<int()>& visit) {
    if (!opened) return 0;
    if (currentIndex != nullptr) {
        for (goTop(); !eof(); skip(1))
            if (!visit()) return 0;
        return 1;
    }
    const std::int32_t count = recCount();
    const auto length = static_cast<std::uint32_t>(header.recordLength());
    if (length == 0) return 0;
    const std::uint32_t perPiece = std::max<std::uint32_t>(1, SCAN_PIECE / length);
    std::vector<char> piece(static_cast<std::size_t>(perPiece) * length);
    for (std::int64_t first = 1; first <= count; first += perPiece) {
        const std::uint32_t at = recordPosition(first - 1);
        if (at == INVALID_POSITION || tableFile->seekTo(at) != at) return 0;
        const auto records = static_cast<std::uint32_t>(
            std::min<std::int64_t>(perPiece, std::int64_t{count} - first + 1));
        const std::uint32_t want = records * length;
        std::uint32_t got = 0;
        if (!tableFile->read(piece.data(), want, &got)) return tableFile->atEnd() ? 1 : 0;
        for (std::uint32_t i = 0, start = 0; start < got; ++i, start += length) {
            const std::uint32_t n = std::min(length, got - start);
            std::copy_n(piece.begin() + start, n, recordBuffer.begin());
            std::fill(recordBuffer.begin() + n, recordBuffer.begin() + length, '\0');
            currentRecNo = static_cast<std::int32_t>(first + i);
            atEof = 0;
            if (!hidden() && !visit()) return 0;
        }
        if (got < want) break;
    }
    return 1;
}
