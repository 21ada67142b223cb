// Copies: an empty copy of the structure, a packing copy without the deleted
// records, and appending one table to another.
#include <tabulo/table/dbf.h>

#include <cstdio>

int main() {
    dbf table("customers.dbf");
    if (!table.open()) return 1;
    table.lockFile();
    table.goTo(3);
    table.deleteRecord();
    table.unlockFile();

    char name[64];
    // The copy is named after the table and its field count.
    if (!table.copyStructure(name, sizeof name)) return 1;
    std::printf("structure copy: %s\n", name);
    if (!table.packCopy(name, sizeof name)) return 1;
    std::printf("packing copy: %s\n", name);

    dbf copy(name);
    if (!copy.open()) return 1;
    std::printf("%s holds %d records\n", name, copy.recCount());
    // appendFrom adds every record of another table (fields matched by name),
    // or every line of a fixed-width text file, under the whole-file lock.
    if (!copy.appendFrom("customers.dbf")) return 1;
    std::printf("after appendFrom: %d records\n", copy.recCount());
}
