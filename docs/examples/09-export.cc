// Writes the table as fixed-width text and as an HTML page.
#include <tabulo/table/dbf.h>

#include <cstdio>
#include <fstream>
#include <string>

int main() {
    dbf table("customers.dbf");
    if (!table.open()) return 1;
    // Both take the whole-file lock while they read: 0 if another process
    // holds a lock. The file appears only when it is complete.
    if (!table.exportText("customers.txt")) return 1;
    if (!table.exportHtml("customers.html", "Customers")) return 1;

    // One line a record: the field bytes as stored (code page 852), CR LF.
    std::ifstream text("customers.txt", std::ios::binary);
    std::string line;
    std::getline(text, line);
    std::printf("%zu bytes, AMOUNT to ACTIVE: [%s]\n", line.size(), line.substr(35, 21).c_str());
    // The page, in ISO-8859-2: a row of field names, then a row a record.
    std::ifstream page("customers.html", std::ios::binary);
    int rows = 0;
    while (std::getline(page, line)) {
        if (line.starts_with("<CAPTION>"))
            std::printf("%s\n", line.substr(0, line.size() - 1).c_str());
        if (line.starts_with("<TR><TD>")) ++rows;
    }
    std::printf("%d rows\n", rows);
}
