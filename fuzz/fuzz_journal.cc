// A table with an arbitrary sort journal beside it: the input is a 4-byte
// little-endian length n, n bytes of table file and the journal's bytes.
// Opening (which finishes or drops the journal), the integrity check and a
// walk over the records must never crash or touch memory out of bounds; a
// table that opens must pass no more than what the check says.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_table.h"
#include "table/dbf.h"

namespace {

// The table is t.dbf, the name the seed journals record, in a folder of the
// process's own; syncs cost nothing in a memory-backed folder, where there is
// one.
std::string tablePath() {
    return fuzztable::scratchFolder("journal", fuzztable::memoryBase()) + "/t.dbf";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::size_t tableLength = data[0] | data[1] << 8 | data[2] << 16 |
                              static_cast<std::size_t>(data[3]) << 24;
    data += 4;
    size -= 4;
    if (tableLength > size) tableLength = size;
    static const std::string path = tablePath();
    const std::string journal = path + ".journal";
    if (!fuzztable::writeFile(path, data, tableLength) ||
        !fuzztable::writeFile(journal, data + tableLength, size - tableLength))
        return 0;
    std::string problem;
    checkTable(path.c_str(), &problem);
    {
        dbf table(path.c_str());
        if (table.open()) {
            for (int step = 0; step < 8 && !table.eof(); ++step) {
                table.recordText();
                table.skip(1);
            }
        }
    }
    checkTable(path.c_str(), &problem);
    std::remove(journal.c_str());
    std::remove(path.c_str());
    return 0;
}
