// An exported page of Hungarian text opened in a real browser (headless
// Chromium, tests/browser/page_cells.py): the title, the names and every
// cell read back from the browser's document equal the table's values, and
// values that look like markup stay text. Skipped where the browser is not
// installed (scripts/install-deps.sh installs it).
//
// With TABULO_SCREENSHOT set to a file name, the page is also saved there as
// a picture (docs/export-sample.png was made so).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "io/codepage.h"
#include "table/dbf.h"
#include "tests/testutil.h"

namespace {

TEST(Browser, ExportedPageShowsTheTableValues) {
    testutil::ScratchDir dir;
    testutil::TableImage image;
    image.fields = {{"NAME", 'C', 24}, {"CITY", 'C', 10}, {"NOTE", 'C', 70}, {"SUM", 'N', 7, 2}};
    // Windows-1250 texts, stored in code page 852 as a table holds them.
    const char* rows[][4] = {
        {"\xC1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p", "P\xE9" "cs",
         "<script>alert(1)</script>", "  12.50"},
        {"\xD5szi \xD6" "d\xF6n", "Gy\xF5r", "Kiss & T\xE1rsa \"Kft.\" <b>", "  -3.00"},
        {"\x9A\x9D\x9F \x8C\xA5", "",
         "<img src=x onerror=\"document.body.setAttribute('data-ran','1')\">", "   0.00"},
        {"Kov\xE1" "cs \xC9va", "Szeged",
         "<script>document.body.setAttribute('data-ran','1')</script>", ""},
        {"T\xF6r\xF6lt", "", "deleted: never on the page", ""},
    };
    const int widths[] = {24, 10, 70, 7};
    for (const auto& row : rows) {
        std::string record;
        for (int k = 0; k < 4; ++k) {
            std::string v = row[k];
            v.resize(static_cast<std::size_t>(widths[k]), ' ');
            record += v;
        }
        codepage::ansiToOem(record.data(), record.size());
        image.records.push_back(record);
    }
    image.deleted = {false, false, false, false, true};
    const std::string path = dir.file("vevok.dbf");
    testutil::writeAll(path, image.bytes());
    dbf table(path.c_str());
    ASSERT_EQ(table.open(), 1);

    const std::string title = "Vev\xF5k & <b>partnerek</b> \x9A\x9D";
    const std::string page = dir.file("vevok.htm");
    ASSERT_EQ(table.exportHtml(page.c_str(), title.c_str()), 1);

    // The table's own values, as the caller sees them.
    std::string expected = title + "\nNAME\tCITY\tNOTE\tSUM\n";
    for (table.goTop(); !table.eof(); table.skip(1)) {
        if (table.isDeleted()) continue;
        for (int k = 0; k < 4; ++k) expected += std::string(table.fieldGet(k)) + (k < 3 ? "\t" : "\n");
    }
    testutil::writeAll(dir.file("expected"), expected);

    std::string command = std::string("/usr/bin/python3 ") + TABULO_SOURCE_DIR +
                          "/tests/browser/page_cells.py '" + page + "' '" + dir.file("expected") + "'";
    if (const char* shot = std::getenv("TABULO_SCREENSHOT")) command += std::string(" '") + shot + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "chromium missing";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
