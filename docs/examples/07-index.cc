// Builds an index by city and name, walks the table in its order and
// searches it by key.
#include <tabulo/table/dbf.h>

#include <cstdio>
#include <memory>
#include <string>

#include "console.h"

int main() {
    dbf table("customers.dbf");
    if (!table.open()) return 1;
    auto index = std::make_unique<IndexFile>();
    index->header.setIndexPath("customers.idx");
    index->header.setKeyExpression("CITY+NAME");
    index->header.keySize = table.indexKeyLength("CITY+NAME");  // 15 + 20
    index->header.blockSlots = 16;
    if (!table.buildIndex(*index)) return 1;
    // Attached, the first index becomes the current one: goTop, skip and
    // goBottom follow its key order.
    if (!table.attachIndex(std::move(index))) return 1;

    const int city = table.fieldIndex("CITY"), name = table.fieldIndex("NAME");
    for (table.goTop(); !table.eof(); table.skip())
        std::printf("%2d %s %s\n", table.recNo(), utf8(table.fieldGet(city)).c_str(),
                    utf8(table.fieldGet(name)).c_str());

    // seekKey wants the key at its full length, as fieldGet gives the fields.
    std::string key = ansi("Eger");
    key.resize(15, ' ');
    key += ansi("Balogh Írisz");
    key.resize(35, ' ');
    const int found = table.seekKey(key.c_str());
    std::printf("Eger, Balogh Írisz: record %d\n", found);
    if (found > 0) table.goTo(found);
    table.skip();  // the next in key order
    std::printf("after her: %s\n", utf8(table.fieldGet(name)).c_str());
    key.replace(15, 20, 20, 'X');
    std::printf("a key not there: %d\n", table.seekKey(key.c_str()));
}
