// Feeds arbitrary bytes to the table engine as a table file: opening, the
// field lookups, the cursor, field values, memo texts and the sort must never
// crash or touch memory out of bounds, whatever the header claims. The bytes
// behind a line "--memo--" in the input are the memo file, under each name a
// dialect looks for (.dbt, .fpt): every dialect's header and memo file are
// fuzzed (seeds in fuzz/corpus, from tests/dialects), and so are their
// writes and checkTable.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_table.h"
#include "table/dbf.h"

namespace {

// The sort syncs its journal and the table: a memory-backed folder keeps
// the iterations fast.
std::string scratchPath(const char* suffix) {
    return fuzztable::scratchFolder("open", fuzztable::memoryBase()) + "/t" + suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratchPath(".dbf");
    const std::string target = scratchPath(".out");
    const std::string memoNames[] = {scratchPath(".dbt"), scratchPath(".fpt")};
    static const char MARK[] = "\n--memo--\n";
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t mark = input.find(MARK);
    const std::string tableBytes = input.substr(0, mark);
    if (!fuzztable::writeFile(path, reinterpret_cast<const std::uint8_t*>(tableBytes.data()),
                              tableBytes.size()))
        return 0;
    for (const std::string& name : memoNames) {
        std::remove(name.c_str());
        if (mark != std::string::npos) {
            const std::string memo = input.substr(mark + sizeof MARK - 1);
            fuzztable::writeFile(name, reinterpret_cast<const std::uint8_t*>(memo.data()),
                                 memo.size());
        }
    }
    {
        dbf table(path.c_str());
        if (table.open()) {
            const int n = table.fieldCount();
            std::string key;
            for (int i = 0; i <= n; ++i) {
                FieldInfo info = *table.fieldInfo(i);
                table.fieldIndex(info.name);
                table.fieldOffset(i);
                table.fieldType(i);
                if (i < n && i < 3) key += std::string(key.empty() ? "" : "+") + info.name;
            }
            for (int step = 0; step < 16 && !table.eof(); ++step) {
                for (int i = 0; i < n; ++i) {
                    const std::string value = table.fieldGet(i);
                    if (table.fieldType(i) == 'M') table.memoGet(value.c_str());
                }
                table.recordText();
                table.skip(1);
            }
            table.goBottom();
            table.skip(-2);
            table.goTo(3);
            if (table.lockRecord()) table.unlockFile();
            // Every value stored back as read, a memo text, an append, a
            // delete and a recall, in whatever dialect the header claims.
            if (table.lockFile()) {
                table.goTo(1);
                for (int i = 0; i < n; ++i) {
                    std::string value = table.fieldGet(i);
                    table.fieldPut(i, value.data());
                }
                table.writeRecord();
                for (int i = 0; i < n; ++i)
                    if (table.fieldType(i) == 'M') table.memoPut(i, "fuzzed text");
                if (table.appendBlank()) {
                    table.deleteRecord();
                    table.recallRecord();
                }
                table.unlockFile();
            }
            checkTable(path.c_str());
            table.sort(key.c_str(), target.c_str());
            table.sort(key.c_str());
        }
    }
    std::remove(path.c_str());
    std::remove(target.c_str());
    std::remove((path.substr(0, path.size() - 1) + "T").c_str());
    for (const std::string& name : memoNames) std::remove(name.c_str());
    return 0;
}
