// Indexes in the three key orders of the sort: the walk in key order (both
// ways) gives the records as the table sorted in the same order holds them,
// names stand where a Hungarian reader looks for them, a beginning of a key
// finds the first and the last key that begins with it, and the order is
// recorded in the file and kept when the index is built again.
#include "table/index/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "io/codepage.h"
#include "table/dbf.h"
#include "table/format.h"
#include "table/utf8.h"
#include "tests/testutil.h"
#include "util/text.h"
#include "util/settings.h"

namespace {

using testutil::ScratchDir;
using testutil::TableImage;

using testutil::ansi;
using testutil::oem;
std::string padded(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

class KeyOrderTest : public ::testing::Test {
  protected:
    void TearDown() override {
        setting(SET_HUN_CMP, "1");
        setting(SET_DELETED, "0");
    }
    // A table NAME C 14 with these names (UTF-8), stored in code page 852.
    void makeTable(const std::vector<std::string>& names) {
        TableImage t;
        t.fields = {{"NAME", 'C', 14}};
        for (const std::string& n : names) t.records.push_back(padded(oem(n), 14));
        testutil::writeAll(tablePath, t.bytes());
        table = std::make_unique<dbf>(tablePath.c_str());
        ASSERT_EQ(table->open(), 1);
    }
    int build(int order, const char* expression = "NAME", int keySize = 14, int slots = 64) {
        auto ix = testutil::describeIndex(indexPath, expression, keySize, slots);
        ix->header.keyOrder = static_cast<std::uint8_t>(order);
        return table->buildIndex(*ix);
    }
    IndexFile* attach() {
        auto ix = testutil::describeIndex(indexPath, "", 0, 0);
        IndexFile* p = ix.get();
        return table->attachIndex(std::move(ix)) ? p : nullptr;
    }
    // The names (UTF-8, without the fill) of the records in key order.
    std::vector<std::string> walk() {
        std::vector<std::string> names;
        for (table->goTop(); !table->eof(); table->skip(1)) names.push_back(nameHere());
        return names;
    }
    std::string nameHere() {
        std::string bytes = std::string(table->record() + 1, 14), text, refused;
        bytes = bytes.substr(0, bytes.find_last_not_of(' ') + 1);
        EXPECT_TRUE(utf8text::toUtf8(bytes, format::CodePage::oem852, text, refused));
        return text;
    }
    // The name the prefix search finds (first or last), or "" for none.
    std::string seek(const std::string& prefix, int last) {
        const int found = table->seekPrefix(ansi(prefix).c_str(), last);
        if (found < 0) return "";
        table->goTo(found);
        return nameHere();
    }

    ScratchDir dir;
    std::string tablePath = dir.file("t.dbf");
    std::string indexPath = dir.file("t.idx");
    std::unique_ptr<dbf> table;
};

// Where each order puts accented capitals and the digraphs: the keys' bytes
// by Windows-1250 (Á 0xC1, Ő 0xD5, Ü 0xDC), the stored bytes by code page
// 852 (Ő 0x8A, Ü 0x9A, Á 0xB5), all behind Z; the folding order by the
// plain letters, the alphabetical order by the Hungarian alphabet (c < cs,
// dz < dzs, o < ö, s < sz, u < ü, z < zs).
TEST_F(KeyOrderTest, NamesStandWhereEachOrderPutsThem) {
    const std::vector<std::string> names = {"Zsigmond", "Ürge", "Őri", "Ács", "Csaba", "Cukor",
                                            "Dzsenifer", "Dzurkó", "Szabó", "Sós", "Zoltán", ""};
    const struct {
        int order;
        std::vector<std::string> walk;
    } cases[] = {
        {0, {"", "Csaba", "Cukor", "Dzsenifer", "Dzurkó", "Szabó", "Sós", "Zoltán", "Zsigmond", "Ács",
             "Őri", "Ürge"}},
        {3, {"", "Csaba", "Cukor", "Dzsenifer", "Dzurkó", "Szabó", "Sós", "Zoltán", "Zsigmond", "Őri",
             "Ürge", "Ács"}},
        {1, {"", "Ács", "Csaba", "Cukor", "Dzsenifer", "Dzurkó", "Őri", "Sós", "Szabó", "Ürge", "Zoltán",
             "Zsigmond"}},
        {2, {"", "Ács", "Cukor", "Csaba", "Dzurkó", "Dzsenifer", "Őri", "Sós", "Szabó", "Ürge", "Zoltán",
             "Zsigmond"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order));
        makeTable(names);
        ASSERT_EQ(build(c.order), 1);
        EXPECT_EQ(static_cast<unsigned char>(testutil::readAll(indexPath)[580]), c.order);
        ASSERT_NE(attach(), nullptr);
        EXPECT_EQ(walk(), c.walk);
        // Backwards, from the last key.
        std::vector<std::string> back;
        for (table->goBottom(); !table->bof(); table->skip(-1)) back.push_back(nameHere());
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, c.walk);
        // Every name is found under its full key.
        for (const std::string& n : names) {
            const int found = table->seekKey(padded(ansi(n), 14).c_str());
            ASSERT_GT(found, 0) << n;
            table->goTo(found);
            EXPECT_EQ(nameHere(), n);
        }
        table->close();
    }
}

// A beginning of a key finds the first and the last key that begin with it
// in the index's order: the bytes as they stand (Windows-1250 or code page
// 852: "Kovács Á" and "Kovács É" change places); in the folding order accents
// aside; in the alphabetical order by letters (accents and case aside), where
// "Kovác" begins no "Kovács" since cs is one letter.
TEST_F(KeyOrderTest, APrefixFindsTheFirstAndLastKeyBeginningWithIt) {
    const std::vector<std::string> names = {"Kovács Éva", "Nagy", "Kovacs Zoe", "Kovácsné", "Kis",
                                            "Kovács Ádám", "Kovács Éva"};
    const struct {
        int order;
        const char* prefix;
        const char* first;
        const char* last;
    } cases[] = {
        {0, "Kovács", "Kovács Ádám", "Kovácsné"},
        {0, "Kovács ", "Kovács Ádám", "Kovács Éva"},
        {0, "Kovacs", "Kovacs Zoe", "Kovacs Zoe"},
        {3, "Kovács", "Kovács Éva", "Kovácsné"},
        {3, "Kovács ", "Kovács Éva", "Kovács Ádám"},
        {3, "Kovác", "Kovács Éva", "Kovácsné"},
        {3, "kovács", "", ""},
        {3, "Kow", "", ""},
        {3, "", "Kis", "Nagy"},
        {1, "Kovács", "Kovács Ádám", "Kovácsné"},
        {1, "Kovacs ", "Kovács Ádám", "Kovacs Zoe"},
        {1, "Kovács É", "Kovács Éva", "Kovács Éva"},
        {1, "kovács", "", ""},
        {1, "Kis", "Kis", "Kis"},
        {2, "Kovács", "Kovács Ádám", "Kovácsné"},
        {2, "kovacs", "Kovács Ádám", "Kovácsné"},
        {2, "Kovács E", "Kovács Éva", "Kovács Éva"},
        {2, "Kovác", "", ""},
        {2, "Kovács Z", "Kovacs Zoe", "Kovacs Zoe"},
        {2, "Ki", "Kis", "Kis"},
        {2, "Nagyi", "", ""},
    };
    int built = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order) + ", prefix \"" + c.prefix + "\"");
        if (c.order != built) {
            if (table) table->close();
            makeTable(names);
            ASSERT_EQ(build(c.order), 1);
            ASSERT_NE(attach(), nullptr);
            built = c.order;
        }
        EXPECT_EQ(seek(c.prefix, 0), c.first);
        EXPECT_EQ(seek(c.prefix, 1), c.last);
    }
    // Of equal keys the first is the lowest record number, the last the
    // highest; a walk backwards from the last goes through them.
    EXPECT_EQ(table->seekPrefix(ansi("Kovács Éva").c_str(), 0), 1);
    EXPECT_EQ(table->seekPrefix(ansi("Kovács Éva").c_str(), 1), 7);
    table->goTo(7);
    table->skip(-1);
    EXPECT_EQ(table->recNo(), 1);
    table->skip(-1);
    EXPECT_EQ(nameHere(), "Kovács Ádám");
}

// Over many records, in blocks that split, and with a key of two fields:
// the walk in each order, either way, gives the records as the sort in that
// order (SET_HUN_CMP) leaves them, equal keys in record order; each key is
// found; built and walked by a handle that converts the text and by one that
// reads it as stored, both weighed by the table's code page as the sort of a
// converting handle weighs it.
class KeyOrderWalk : public KeyOrderTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(KeyOrderWalk, WalkGivesTheRecordsAsTheSortInTheSameOrder) {
    const auto [order, converts] = GetParam();
    const char* pieces[] = {"Kovács", "Kovacs", "Kovácsné", "Csaba", "Cukor", "Dzsó", "Dzurkó", "Szabó",
                            "Sós", "Őri", "Ödön", "Ürge", "Ugor", "Zsigmond", "Zoltán", "ács",
                            "Ács", "ÁCS", "Nyúl", "nyul", "Gyula", "Lyukas", "kassza", "kasza", ""};
    std::mt19937 rng(3);
    TableImage t;
    t.fields = {{"CITY", 'C', 8}, {"NAME", 'C', 14}};
    for (int i = 0; i < 1500; ++i) {
        std::string name = pieces[rng() % std::size(pieces)];
        if (rng() % 3 == 0) name += std::string(" ") + pieces[rng() % std::size(pieces)];
        const std::string city = pieces[rng() % 6];
        t.records.push_back(padded(oem(city), 8) + padded(oem(name).substr(0, 14), 14));
    }
    testutil::writeAll(tablePath, t.bytes());
    setting(SET_HUN_CMP, order == 3 ? "0" : std::to_string(order).c_str());
    table = std::make_unique<dbf>(tablePath.c_str());
    ASSERT_EQ(table->open(), 1);
    table->oemConvert = converts ? 1 : 0;
    ASSERT_EQ(build(order, "CITY+NAME", 22, 200), 1);
    ASSERT_GT(format::get32(reinterpret_cast<const unsigned char*>(testutil::readAll(indexPath).data() + 602)), 5);
    table->oemConvert = 1;
    ASSERT_EQ(table->sort("CITY+NAME", dir.file("sorted.dbf").c_str()), 1);
    table->oemConvert = converts ? 1 : 0;
    ASSERT_NE(attach(), nullptr);

    const testutil::Walks walks = testutil::walkBothWays(*table);
    const std::vector<std::string> expected = testutil::recordsOf(dir.file("sorted.dbf"));
    ASSERT_EQ(expected.size(), 1500u);
    EXPECT_TRUE(walks.forwards == expected);
    EXPECT_TRUE(walks.backwards == expected);

    // Every key is found under its full key, in the callers' code page.
    for (int r = 1; r <= 1500; r += 13) {
        table->goTo(r);
        std::string key(table->record() + 1, 22);
        if (converts) tabulo::codepage::oemToAnsi(key.data(), key.size());
        const int found = table->seekKey(key.c_str());
        ASSERT_GT(found, 0) << r;
        table->goTo(found);
        std::string there(table->record() + 1, 22);
        if (converts) tabulo::codepage::oemToAnsi(there.data(), there.size());
        // The folding order finds the first key that weighs the same (as
        // Windows-1250 text, which compareFolded weighs).
        if (order == 1) {
            if (!converts) {
                tabulo::codepage::oemToAnsi(there.data(), there.size());
                tabulo::codepage::oemToAnsi(key.data(), key.size());
            }
            EXPECT_EQ(compareFolded(there.c_str(), key.c_str()), 0) << r;
        } else
            EXPECT_EQ(there, key) << r;
    }
}

std::string walkName(const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
    const char* orders[] = {"", "Folded", "Alphabet", "StoredBytes"};
    return std::string(orders[std::get<0>(info.param)]) + (std::get<1>(info.param) ? "Converted" : "AsStored");
}

INSTANTIATE_TEST_SUITE_P(Orders, KeyOrderWalk,
                         ::testing::Combine(::testing::Values(3, 1, 2), ::testing::Bool()), walkName);

// The order is the file's: an index made stale is built again in its order;
// a file whose order byte names no order is refused; a build asked for such
// an order is refused.
TEST_F(KeyOrderTest, TheOrderIsKeptByARebuildAndAnUnknownOneRefused) {
    makeTable({"Ürge", "Ács", "Zoltán"});
    ASSERT_EQ(build(2), 1);
    // Another program appends a record; the next attach builds the index anew.
    table->close();
    {
        dbf other(tablePath.c_str());
        ASSERT_EQ(other.open(), 1);
        ASSERT_EQ(other.lockFile(), 1);
        ASSERT_EQ(other.appendValues(ansi("Őri").c_str()), 1);
        ASSERT_EQ(other.writeRecord(), 1);
        other.unlockFile();
    }
    table = std::make_unique<dbf>(tablePath.c_str());
    ASSERT_EQ(table->open(), 1);
    ASSERT_NE(attach(), nullptr);
    EXPECT_EQ(walk(), (std::vector<std::string>{"Ács", "Őri", "Ürge", "Zoltán"}));
    EXPECT_EQ(testutil::readAll(indexPath)[580], 2);
    table->closeIndex(table->currentIndexFile());

    std::string bytes = testutil::readAll(indexPath);
    bytes[580] = 4;
    testutil::writeAll(indexPath, bytes);
    EXPECT_EQ(attach(), nullptr);
    EXPECT_EQ(testutil::readAll(indexPath), bytes);
    EXPECT_EQ(build(4), 0);
    EXPECT_EQ(table->failure().code, tabulo::Code::badArgument);
}

}  // namespace
