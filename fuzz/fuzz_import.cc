// Append-from of an arbitrary source into a table with a field of every type
// (and one record with a memo text): a text file of arbitrary lines, or, when
// the bytes open as a table, an arbitrary table with an arbitrary memo file.
// It must never crash or touch memory out of bounds; the table passes the
// integrity check afterwards, and a refused append-from leaves the table and
// its memo file byte-identical.
//
// The input: a 2-byte little-endian length n, n bytes of the source's memo
// file, then the source's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_table.h"
#include "table/dbf.h"

namespace {

using fuzztable::fieldSpec;

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "fuzz_import: %s %s\n", what, detail.c_str());
    std::abort();
}

struct Target {
    std::string path, memoPath, sourcePath, sourceMemoPath;
    std::string table, memo;  // the bytes every run starts from
};

// The target is made once by the library itself.
Target makeTarget() {
    Target t;
    const std::string folder = fuzztable::scratchFolder("import");
    t.path = folder + "/t.dbf";
    t.sourcePath = folder + "/s.dbf";
    dbf table(t.path.c_str());
    dbf source(t.sourcePath.c_str());
    t.memoPath = table.memoFileName();
    t.sourceMemoPath = source.memoFileName();
    const FieldSpec specs[] = {fieldSpec("NAME", 'C', 10),     fieldSpec("CITY", 'C', 6),
                               fieldSpec("AMOUNT", 'N', 8, 2), fieldSpec("COUNT", 'N', 4),
                               fieldSpec("BORN", 'D', 8),      fieldSpec("PAID", 'L', 1),
                               fieldSpec("NOTE", 'M', 10)};
    if (!table.create(specs, 7) || !table.open() || !table.lockFile() ||
        !table.appendValues("Kovacs", "Pecs", "12.5", "3", "19990101", "T") ||
        !table.writeRecord() || table.memoPut(6, "first note") != 1)
        fail("no target table");
    table.close();
    t.table = fuzztable::readFile(t.path);
    t.memo = fuzztable::readFile(t.memoPath);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Target target = makeTarget();
    if (size < 2) return 0;
    std::size_t memoLength = data[0] | static_cast<std::size_t>(data[1]) << 8;
    data += 2;
    size -= 2;
    if (memoLength > size) memoLength = size;
    if (!fuzztable::writeFile(target.path, target.table) ||
        !fuzztable::writeFile(target.memoPath, target.memo) ||
        !fuzztable::writeFile(target.sourceMemoPath, data, memoLength) ||
        !fuzztable::writeFile(target.sourcePath, data + memoLength, size - memoLength))
        return 0;

    {
        dbf table(target.path.c_str());
        if (!table.open()) fail("the target does not open");
        if (table.appendFrom(target.sourcePath.c_str())) {
            const int n = table.fieldCount();
            for (table.goTop(); !table.eof(); table.skip(1)) {
                for (int k = 0; k < n; ++k) table.fieldGet(k);
                table.memoGet(table.fieldGet(6));
            }
        } else if (fuzztable::readFile(target.path) != target.table ||
                   fuzztable::readFile(target.memoPath) != target.memo) {
            fail("a refused append-from changed the table");
        }
    }
    std::string problem;
    if (!checkTable(target.path.c_str(), &problem)) fail("the table fails its check:", problem);
    std::remove(target.path.c_str());
    std::remove(target.memoPath.c_str());
    std::remove(target.sourcePath.c_str());
    std::remove(target.sourceMemoPath.c_str());
    return 0;
}
