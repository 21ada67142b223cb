// Writes and reads tables through the library for the tests with other .dbf
// programs (tests/interop/writers.py). Every text crosses in hexadecimal, in
// the ANSI code page, so any byte survives the pipe.
//
//   table_tool write <table>   commands on standard input, one a line:
//     C <name> <type> <length> <decimals> ...  create with these fields, open
//     O                 open the existing table
//     A <hex> ...       append, store the values into fields 0.., write back
//     F <field> <hex>   store a value into the current record, write back
//     D                 delete the current record
//     U                 recall the current record
//     G <n>             go to record n
//     M <field> <hex>   store a memo text for the current record
//     T <record> <field> <hex>   gather a memo text for a batch
//     B                 write the gathered texts as one batch
//     S <key> <value>   change a setting (settingNamed)
//     P                 packing copy; its file name goes to standard output
//     K                 structure copy; its file name goes to standard output
//     H <hex>           HTML export into the named file
//     I <hex>           append-from the named table or text file
//   table_tool read <table>    one line a record: R, the deletion mark (0/1),
//                              each field's value in hex, a memo field's text
//                              in place of its block number
// Exit status 0 when every command succeeded.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "table/batch.h"
#include "table/dbf.h"
#include "util/settings.h"

namespace {

std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string toHex(const std::string& bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

int write(const char* path) {
    dbf table(path);
    tabulo::RecordBatch batch(table);
    std::string line;
    int n = 0;
    while (std::getline(std::cin, line)) {
        ++n;
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        int ok = 1;
        if (cmd == "C") {
            std::vector<FieldSpec> specs;
            std::string name;
            char type;
            int length, decimals;
            while (in >> name >> type >> length >> decimals) {
                FieldSpec f{};
                std::snprintf(f.name, sizeof f.name, "%s", name.c_str());
                f.type = type;
                f.length = static_cast<std::uint16_t>(length);
                f.decimals = static_cast<std::uint8_t>(decimals);
                specs.push_back(f);
            }
            ok = table.create(specs.data(), static_cast<int>(specs.size())) && table.open();
        } else if (cmd == "O") {
            ok = table.open();
        } else if (cmd == "A") {
            std::vector<std::string> v;
            std::string hex;
            while (in >> hex) v.push_back(hex == "-" ? "" : fromHex(hex));
            v.resize(8);
            ok = table.lockFile() &&
                 table.appendValues(v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].c_str(),
                                    v[4].c_str(), v[5].c_str(), v[6].c_str(), v[7].c_str()) &&
                 table.writeRecord();
            table.unlockFile();
        } else if (cmd == "F") {
            int field;
            std::string hex;
            in >> field >> hex;
            std::string value = fromHex(hex);
            ok = table.lockRecord() && table.fieldPut(field, value.data()) && table.writeRecord();
            table.unlockFile();
        } else if (cmd == "D") {
            ok = table.lockRecord() && table.deleteRecord();
            table.unlockFile();
        } else if (cmd == "G") {
            std::int32_t r = 0;
            in >> r;
            table.goTo(r);
            ok = table.recNo() == r;
        } else if (cmd == "U") {
            ok = table.lockRecord() && table.recallRecord();
            table.unlockFile();
        } else if (cmd == "M") {
            int field;
            std::string hex;
            in >> field >> hex;
            ok = table.lockRecord() && table.memoPut(field, fromHex(hex).c_str()) == 1;
            table.unlockFile();
        } else if (cmd == "T") {
            std::int32_t record = 0;
            int field = 0;
            std::string hex;
            in >> record >> field >> hex;
            batch.memo(record, field, hex == "-" ? "" : fromHex(hex).c_str());
        } else if (cmd == "B") {
            ok = batch.commit();
        } else if (cmd == "S") {
            std::string key, value;
            in >> key >> value;
            settingNamed(key.c_str(), value.c_str());
        } else if (cmd == "P") {
            char name[4096];
            ok = table.packCopy(name, sizeof name);
            if (ok) std::puts(name);
        } else if (cmd == "K") {
            char name[4096];
            ok = table.copyStructure(name, sizeof name);
            if (ok) std::puts(name);
        } else if (cmd == "H") {
            std::string hex;
            in >> hex;
            ok = table.exportHtml(fromHex(hex).c_str(), "table_tool");
        } else if (cmd == "I") {
            std::string hex;
            in >> hex;
            ok = table.appendFrom(fromHex(hex).c_str());
        }
        if (!ok) {
            std::fprintf(stderr, "command %d failed: %s\n", n, line.c_str());
            return 1;
        }
    }
    return 0;
}

int read(const char* path) {
    dbf table(path);
    if (!table.open()) return 1;
    for (std::int32_t r = 1; r <= table.recCount(); ++r) {
        table.goTo(r);
        std::string out = std::string("R ") + (table.isDeleted() ? "1" : "0");
        for (int f = 0; f < table.fieldCount(); ++f) {
            std::string value = table.fieldGet(f);
            if (table.fieldType(f) == 'M') value = table.memoGet(value.c_str());
            out += " " + (value.empty() ? std::string("-") : toHex(value));
        }
        std::puts(out.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (std::strcmp(argv[1], "write") == 0) return write(argv[2]);
    if (std::strcmp(argv[1], "read") == 0) return read(argv[2]);
    return 2;
}
