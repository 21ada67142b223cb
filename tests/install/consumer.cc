// A program that links the installed library: creates nothing, opens the
// table named on its command line and prints its record count and first
// field's name. Built by scripts/check-install.sh against an installed
// tabulo, once through CMake and once through pkg-config.
#include <tabulo/table/dbf.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    dbf table(argv[1]);
    if (!table.open()) return 1;
    std::printf("%d %s\n", static_cast<int>(table.recCount()), table.fieldInfo(0)->name);
    return 0;
}
