// Tables written by other .dbf programs, sorted by the tool and read back by
// those programs (tests/interop/peers.py). Skipped where the peers are not
// installed (scripts/install-deps.sh installs them).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/testutil.h"

TEST(Interop, TablesOfOtherProgramsSortAndReadBack) {
    testutil::ScratchDir dir;
    const std::string command = std::string("/usr/bin/python3 ") + TABULO_SOURCE_DIR +
                                "/tests/interop/peers.py " + TABULO_BIN + " " + dir.path().string();
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "python3-dbf or shapelib missing";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Tables created, filled, changed and deleted from by the library, memo texts
// included, read back by python3-dbfread, python3-dbf, dbfdump, ogrinfo and
// LibreOffice Calc; a packing copy and tables filled by append-from read back
// by python3-dbfread; a batch of memo texts read back by python3-dbf and
// python3-dbfread; a table sorted by the tool read back by them; tables
// written by python3-dbf, ogr2ogr and LibreOffice Calc sorted and read here
// (tests/interop/writers.py; it prints how long it took).
TEST(Interop, TablesWrittenHereReadByOtherPrograms) {
    testutil::ScratchDir dir;
    const std::string command = std::string("/usr/bin/python3 ") + TABULO_SOURCE_DIR +
                                "/tests/interop/writers.py " + TABULO_TABLE_TOOL + " " +
                                dir.path().string() + " " + TABULO_BIN;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "python3-dbf, python3-dbfread, shapelib, GDAL or LibreOffice missing";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
