// A small table with a memo field, arbitrary block numbers in its three
// records' memo fields and an arbitrary memo file beside it. Reading every
// record's memo text, storing a text and reading it back must never crash or
// touch memory out of bounds; a text that memoPut reports stored reads back
// whole, and a refused memoPut leaves both files byte-identical.
//
// The input: one byte that chooses the record and the length of the text to
// store, the three memo fields' 10 bytes each, then the memo file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_table.h"
#include "table/dbf.h"

namespace {

using fuzztable::fieldSpec;

constexpr int RECORDS = 3;
constexpr int MEMO_FIELD = 1;
constexpr std::size_t MEMO_WIDTH = 10;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_memo: %s\n", what);
    std::abort();
}

struct Sample {
    std::string path;                  // the table file
    std::string memoPath;              // its memo file
    std::string table;                 // the table's bytes: three blank records
    std::size_t memoAt[RECORDS] = {};  // where each record's memo field starts
};

// The table is made once by the library itself; every run starts from its
// bytes.
Sample makeSample() {
    Sample s;
    s.path = fuzztable::scratchFolder("memo") + "/m.dbf";
    {
        dbf table(s.path.c_str());
        s.memoPath = table.memoFileName();
        const FieldSpec specs[] = {fieldSpec("NAME", 'C', 8), fieldSpec("NOTE", 'M', MEMO_WIDTH),
                                   fieldSpec("QTY", 'N', 5)};
        if (!table.create(specs, 3) || !table.open() || !table.lockFile()) fail("no sample table");
        for (int i = 0; i < RECORDS; ++i)
            if (!table.appendBlank() || !table.writeRecord()) fail("no sample records");
        table.unlockFile();
        for (int r = 0; r < RECORDS; ++r)
            s.memoAt[r] = static_cast<std::size_t>(table.headerLength()) +
                          static_cast<std::size_t>(r * table.recordLength()) +
                          static_cast<std::size_t>(table.fieldOffset(MEMO_FIELD));
    }
    s.table = fuzztable::readFile(s.path);
    if (s.table.size() < s.memoAt[RECORDS - 1] + MEMO_WIDTH) fail("sample table too short");
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Sample sample = makeSample();
    if (size < 1) return 0;
    const std::uint8_t choice = data[0];
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string fields = input.substr(0, RECORDS * MEMO_WIDTH);
    fields.resize(RECORDS * MEMO_WIDTH, ' ');
    const std::string memo = input.size() > fields.size() ? input.substr(fields.size()) : "";

    std::string table = sample.table;
    for (int r = 0; r < RECORDS; ++r)
        table.replace(sample.memoAt[r], MEMO_WIDTH, fields,
                      static_cast<std::size_t>(r) * MEMO_WIDTH, MEMO_WIDTH);
    if (!fuzztable::writeFile(sample.path, table) || !fuzztable::writeFile(sample.memoPath, memo))
        return 0;

    {
        dbf t(sample.path.c_str());
        if (t.open()) {
            t.oemConvert = choice & 4;
            for (t.goTop(); !t.eof(); t.skip(1)) t.memoGet(t.fieldGet(MEMO_FIELD));
            t.memoGet(nullptr);

            // A text of 0 to 1147 characters (longer ones take new blocks),
            // without the bytes that end a memo text.
            t.oemConvert = 0;
            std::string text(static_cast<std::size_t>(choice >> 3) * 37, 'a');
            for (std::size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>('a' + k % 26);
            t.goTo(choice % RECORDS + 1);
            if (t.lockRecord()) {
                const std::string tableBefore = fuzztable::readFile(sample.path);
                const std::string memoBefore = fuzztable::readFile(sample.memoPath);
                if (t.memoPut(MEMO_FIELD, text.c_str()) == 1) {
                    if (t.memoGet(t.fieldGet(MEMO_FIELD)) != text)
                        fail("a stored memo text reads back otherwise");
                } else if (fuzztable::readFile(sample.path) != tableBefore ||
                           fuzztable::readFile(sample.memoPath) != memoBefore) {
                    fail("a refused memoPut changed a file");
                }
                t.unlockFile();
            }
            for (t.goTop(); !t.eof(); t.skip(1)) t.memoGet(t.fieldGet(MEMO_FIELD));
        }
    }
    std::string problem;
    checkTable(sample.path.c_str(), &problem);
    std::remove(sample.path.c_str());
    std::remove(sample.memoPath.c_str());
    return 0;
}
