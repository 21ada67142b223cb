// Walks the table forwards and backwards with the record cursor.
#include <tabulo/table/dbf.h>

#include <cstdio>

#include "console.h"

int main() {
    dbf table("customers.dbf");
    if (!table.open()) return 1;
    const int name = table.fieldIndex("NAME");
    // open() placed the cursor on record 1.
    for (table.goTop(); !table.eof(); table.skip()) {
        if (table.recNo() > 3) break;
        std::printf("%2d %s\n", table.recNo(), utf8(table.fieldGet(name)).c_str());
    }
    table.goBottom();
    std::printf("last: %d %s\n", table.recNo(), utf8(table.fieldGet(name)).c_str());
    table.skip(-2);
    std::printf("two back: %d\n", table.recNo());
    table.goTo(7);
    std::printf("record 7: %s\n", utf8(table.fieldGet(name)).c_str());
    // A move past the end sets eof() and leaves the cursor where it was.
    table.goBottom();
    table.skip();
    std::printf("eof %d, still on %d\n", table.eof(), table.recNo());
}
