// The process-wide settings: hide deleted records, choose the sort order,
// and put a value back as it was.
#include <tabulo/table/dbf.h>
#include <tabulo/util/settings.h>

#include <cstdio>
#include <string>

#include "console.h"

int main() {
    dbf table("customers.dbf");
    if (!table.open()) return 1;
    table.lockFile();
    table.goTo(1);
    table.deleteRecord();
    table.unlockFile();

    // setting() returns the value before the call; a new value replaces it.
    std::printf("SET_DELETED was \"%s\"\n", setting(SET_DELETED, "1"));
    int visible = 0;
    for (table.goTop(); !table.eof(); table.skip()) ++visible;
    std::printf("visible records: %d of %d\n", visible, table.recCount());
    setting(SET_DELETED, "0");

    // "0": byte order, "1": accented vowels as plain letters (the default),
    // "2": the Hungarian alphabetical order (cs after c, ö after o).
    const std::string kept = settingNamed("SET_HUN_CMP", "0");
    table.sort("NAME");
    std::printf("byte order:");
    for (table.goTop(); !table.eof() && table.recNo() <= 4; table.skip())
        std::printf(" %s", utf8(std::string(table.fieldGet(0), 6).c_str()).c_str());
    std::printf(" ...");
    for (table.goTo(8); !table.eof() && table.recNo() <= 11; table.skip())
        std::printf(" %s", utf8(std::string(table.fieldGet(0), 6).c_str()).c_str());
    settingNamed("SET_HUN_CMP", kept.c_str());
    std::printf("\nSET_HUN_CMP is \"%s\" again\n", setting(SET_HUN_CMP));
}
