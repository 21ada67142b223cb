// Creates a table with a memo field and stores and reads a memo text.
#include <cstdio>
#include <cstring>
#include <string>

#include <tabulo/table/dbf.h>

#include "console.h"

// One field of a new table: name, type letter, length, decimals.
FieldSpec field(const char* name, char type, int length, int decimals = 0) {
    FieldSpec f{};
    std::snprintf(f.name, sizeof f.name, "%s", name);
    f.type = type;
    f.length = static_cast<std::uint16_t>(length);
    f.decimals = static_cast<std::uint8_t>(decimals);
    return f;
}

int main() {
    const FieldSpec fields[] = {field("TITLE", 'C', 20), field("NOTE", 'M', 10)};
    dbf table("notes.dbf");
    // A memo field makes create write notes.dbt beside the table.
    if (!table.create(fields, 2) || !table.open()) return 1;
    if (!table.lockFile()) return 1;
    table.appendValues(ansi("Első").c_str());
    table.writeRecord();
    const int note = table.fieldIndex("NOTE");
    // memoPut writes the text and the block number into the current record.
    const std::string text = ansi("Szállítás csütörtökön,\nszámla két példányban.");
    std::printf("memoPut: %d\n", table.memoPut(note, text.c_str()));
    table.unlockFile();

    table.goTop();
    // The field holds the number of the text's first block in the memo file;
    // memoGet takes the field's text and gives the memo text.
    std::printf("NOTE field [%s] in %s\n", table.fieldGet(note), table.memoFileName());
    std::printf("%s\n", utf8(table.memoGet(table.fieldGet(note))).c_str());
}
