// Sorts the table in place, as the tool does.
#include <tabulo/table/dbf.h>

#include <cstdio>

#include "console.h"

int main() {
    dbf table("customers.dbf");
    if (!table.open()) return 1;
    // Field names joined by '+'; the Hungarian order by default (SET_HUN_CMP
    // "1": accented vowels weigh as their plain letters). A failed sort
    // leaves the file byte-identical.
    if (!table.sort("CITY+NAME")) {
        std::puts("The sort is unsuccesful.");
        return 1;
    }
    const int city = table.fieldIndex("CITY"), name = table.fieldIndex("NAME");
    for (table.goTop(); !table.eof() && table.recNo() <= 5; table.skip())
        std::printf("%s %s\n", utf8(table.fieldGet(city)).c_str(),
                    utf8(table.fieldGet(name)).c_str());
}
