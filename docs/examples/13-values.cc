// Field values as numbers, dates and shown texts: a Number adds up the
// amounts, pictures lay the values out, a Date names the day.
#include <tabulo/date/date.h>
#include <tabulo/number/number.h>
#include <tabulo/table/dbf.h>
#include <tabulo/util/picture.h>
#include <tabulo/util/settings.h>

#include <cstdio>
#include <string>

#include "console.h"

int main() {
    dbf table("customers.dbf");
    if (!table.open()) return 1;
    const int name = table.fieldIndex("NAME"), amount = table.fieldIndex("AMOUNT");
    const int born = table.fieldIndex("BORN"), active = table.fieldIndex("ACTIVE");
    Number total;
    char shown[32];
    for (table.goTop(); !table.eof() && table.recNo() <= 4; table.skip()) {
        std::printf("%s", utf8(table.fieldGet(name)).c_str());
        // A Number takes the stored text exactly.
        const Number value(table.fieldGet(amount));
        total += value;
        std::printf("%s", numberPicture(shown, value, "@N 999 999.99"));
        // Dates by SET_DATEFORMAT ("YYYY.MM.DD"), logical values as I or N.
        std::string date = table.fieldGet(born);
        std::printf("  %s", applyPicture(shown, date.data(), "@D", 0));
        std::string yes = table.fieldGet(active);
        std::printf("  %s", applyPicture(shown, yes.data(), "@L", 0));
        const Date d(date.c_str());
        std::printf("  %s\n", utf8(Date::dayName(d.weekday())).c_str());
    }
    std::printf("total %s\n", numberPicture(shown, total, "@N 9 999 999.99"));
    // Another date layout and decimal sign, for this process.
    setting(SET_DATEFORMAT, "DD/MM/YYYY");
    setting(SET_TIZEDESJEL, ",");
    table.goTop();
    std::string date = table.fieldGet(born);
    std::printf("%s", applyPicture(shown, date.data(), "@D", 0));
    std::printf("  %s\n", numberPicture(shown, total, "@N 9 999 999,99"));
}
