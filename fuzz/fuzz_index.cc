// Feeds arbitrary bytes to the table engine as an index file beside a small
// table: attaching, searching by key, walking in key order both ways, goTo
// and the whole-file lock must never crash or touch memory out of bounds,
// whatever the header, block table and blocks claim.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "table/dbf.h"
#include "fuzz/fuzz_table.h"

namespace {

std::string scratchPath(const char* suffix) {
    return fuzztable::scratchFolder("index") + "/t" + suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string tablePath = [] {
        const std::string p = scratchPath(".dbf");
        fuzztable::writeFile(p, fuzztable::tableBytes());
        return p;
    }();
    const std::string indexPath = scratchPath(".idx");
    fuzztable::writeFile(indexPath, data, size);
    {
        dbf table(tablePath.c_str());
        if (!table.open()) return 0;
        auto ix = std::make_unique<IndexFile>();
        ix->header.setIndexPath(indexPath.c_str());
        if (table.attachIndex(std::move(ix))) {
            for (int i = 1; i <= fuzztable::RECORDS; i += 9)
                table.seekKey(fuzztable::key(i).c_str());
            table.seekKey("");
            table.seekKey("\xFF\xFF\xFF");
            int steps = 0;
            for (table.goTop(); !table.eof() && steps < 300; table.skip(1)) ++steps;
            for (table.goBottom(); !table.bof() && steps < 600; table.skip(-1)) ++steps;
            table.goTo(5);
            table.skip(3);
            table.skip(0);
            if (table.lockFile()) {
                table.seekKey(fuzztable::key(7).c_str());
                table.unlockFile();
            }
            table.closeIndex(table.currentIndexFile());
        }
    }
    std::remove(indexPath.c_str());
    return 0;
}
