/* The date of a table's last update as shapelib reads it from the header:
 * DBFOpen fills nUpdateYearSince1900, nUpdateMonth and nUpdateDay, which
 * shapelib's own tools never print. Prints "YYYY-MM-DD", the year as
 * 1900 + nUpdateYearSince1900, as shapelib's users compute it.
 *   shapelib_date <table.dbf>
 * Exit status 0: printed; 1: shapelib could not open the table; 2: usage. */
#include <shapefil.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <table.dbf>\n", argv[0]);
        return 2;
    }
    DBFHandle table = DBFOpen(argv[1], "rb");
    if (table == NULL) {
        fprintf(stderr, "%s: shapelib cannot open it\n", argv[1]);
        return 1;
    }
    printf("%04d-%02d-%02d\n", 1900 + table->nUpdateYearSince1900, table->nUpdateMonth,
           table->nUpdateDay);
    DBFClose(table);
    return 0;
}
