// The sort in the Hungarian alphabetical order (SET_HUN_CMP "2") against a
// reference: random tables of digraph-heavy words and real names, sorted by
// the library and, record by record, by a stable sort that compares the key
// fields one after the other with ICU's Hungarian collator (blanks behind a
// field's text do not count). Both must give the same order.
#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "tests/testutil.h"
#include "util/alphabet.h"
#include "util/settings.h"

namespace {

using testutil::TableImage;

// ICU over texts in code page 852 (oem) or Windows-1250.
class Reference {
  public:
    explicit Reference(bool oem) {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale("hu"), status));
        converter = ucnv_open(oem ? "ibm-852" : "windows-1250", &status);
        ok = U_SUCCESS(status);
    }
    ~Reference() { ucnv_close(converter); }
    int compare(std::string a, std::string b) {
        a.erase(a.find_last_not_of(' ') + 1);
        b.erase(b.find_last_not_of(' ') + 1);
        UErrorCode status = U_ZERO_ERROR;
        return collator->compare(unicode(a), unicode(b), status);
    }
    icu::UnicodeString unicode(const std::string& s) {
        UErrorCode status = U_ZERO_ERROR;
        return icu::UnicodeString(s.data(), static_cast<int32_t>(s.size()), converter, status);
    }
    bool ok = false;

  private:
    std::unique_ptr<icu::Collator> collator;
    UConverter* converter = nullptr;
};

// UTF-8 text in the table's code page.
std::string encode(const std::string& utf8, bool oem) {
    std::string out(utf8.size() * 2 + 1, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_convert(oem ? "ibm-852" : "windows-1250", "UTF-8", out.data(),
                                   static_cast<int32_t>(out.size()), utf8.data(),
                                   static_cast<int32_t>(utf8.size()), &status);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

class AlphabetSortTest : public ::testing::TestWithParam<bool> {
  protected:
    void TearDown() override {
        setting(SET_HUN_CMP, "1");
        setting(SET_OEMTOANSI, "1");
    }
    testutil::ScratchDir dir;
};

TEST_P(AlphabetSortTest, SortsAsTheReferenceDoes) {
    const bool oem = GetParam();
    Reference ref(oem);
    ASSERT_TRUE(ref.ok);
    const std::vector<std::string> names = {
        "Csaba", "Cukor", "Lyuk", "Lajos", "Ödön", "Ózd", "Zsolt", "Zoltán", "kasza", "kassza",
        "kaszt", "Győr", "Gyula", "Nyíregyháza", "Szeged", "Szőnyi", "Tóth", "Takács", "Dzsida",
        "Madzag", "Eötvös", "Öreg", "Ősz", "Üveg", "Ügyes", "Űr", "Ujj", "Úr", "Illyés", "hosszú",
        "Hosszú", "HOSSZÚ", "mennyi", "Pethő", "Petőfi", "Ady", "Áron", "Ábel", "ló", "lő",
        "Jókai", "Mikszáth", "Kossuth", "Széchenyi", "Wesselényi", "Bottyán", "Cecília"};
    const std::vector<std::string> pieces = {"a",  "á",  "b",  "c",  "cs", "ccs", "d",  "dz",
                                             "dzs", "e", "é",  "g",  "gy", "ggy", "l",  "ly",
                                             "lly", "n", "ny", "nny", "o", "ó",   "ö",  "ő",
                                             "s",  "sz", "ssz", "t", "ty", "tty", "u",  "ú",
                                             "ü",  "ű",  "z",  "zs", "zzs", " ",  "i",  "í"};
    std::mt19937 rng(oem ? 852 : 1250);
    auto value = [&] {
        std::string v;
        if (rng() % 2) {
            v = names[rng() % names.size()];
        } else {
            for (int i = 1 + static_cast<int>(rng() % 5); i > 0; --i) v += pieces[rng() % pieces.size()];
        }
        if (rng() % 6 == 0) {  // now and then all upper case, through ICU
            std::string upper;
            icu::UnicodeString::fromUTF8(v).toUpper(icu::Locale("hu")).toUTF8String(upper);
            v = upper;
        }
        return encode(v, oem);
    };
    TableImage t;
    t.fields = {{"NAME", 'C', 14}, {"NO", 'N', 5}, {"CITY", 'C', 10}};
    for (int i = 0; i < 3000; ++i) {
        std::string name = value(), city = value();
        name.resize(14, ' ');
        city.resize(10, ' ');
        char no[6];
        std::snprintf(no, sizeof no, "%5d", i);
        t.records.push_back(name + no + city);
    }
    const std::string path = dir.file("a.dbf");
    testutil::writeAll(path, t.bytes());

    std::vector<std::string> expected = t.records;
    std::stable_sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
        const int c = ref.compare(a.substr(0, 14), b.substr(0, 14));
        if (c != 0) return c < 0;
        return ref.compare(a.substr(19, 10), b.substr(19, 10)) < 0;
    });

    setting(SET_HUN_CMP, "2");
    dbf table(path.c_str());
    ASSERT_TRUE(table.open());
    table.oemConvert = oem ? 1 : 0;
    ASSERT_EQ(table.sort("NAME+CITY"), 1);
    table.close();
    const std::string bytes = testutil::readAll(path);
    const auto h = static_cast<std::size_t>(t.headerLength());
    const auto r = static_cast<std::size_t>(t.recordLength());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string got = bytes.substr(h + i * r + 1, r - 1);
        ASSERT_EQ(got, expected[i]) << "record " << i + 1;
    }
}

// The sort makes each record's alphabetical key only as far as it compares
// it: the first twelve bytes, more where records agree on them. Against a
// stable sort by the whole keys of the fields joined: random digraph-heavy
// texts that share long beginnings (so that twelve key bytes rarely decide),
// equal keys of different bytes (trailing blanks, a zero byte that ends a
// field), and keys that are equal to the byte, on one thread and on two.
TEST_P(AlphabetSortTest, KeysMadeAsFarAsNeededSortAsWholeKeys) {
    const bool oem = GetParam();
    const std::vector<std::string> starts = {"", "Kovács Jánosné ", "kovacs janosne ",
                                             "KOVÁCS JÁNOSNÉ ", "Szentgyörgyi-Nagy "};
    const std::vector<std::string> pieces = {"a",  "á", "cs", "ccs", "dz", "dzs", "gy", "ly",
                                             "ny", "o", "ó", "ö",  "ő",  "sz",  "ssz", "ty",
                                             "u",  "ü", "ű", "zs", "Zs", "ZS",  " ",  "-"};
    std::mt19937 rng(oem ? 20852 : 21250);
    auto text = [&](std::size_t length) {
        std::string v = starts[rng() % starts.size()];
        for (int i = static_cast<int>(rng() % 4); i > 0; --i) v += pieces[rng() % pieces.size()];
        v = encode(v, oem);
        if (rng() % 8 == 0) v += std::string(1, '\0') + "hidden";
        v.resize(length, ' ');
        return v;
    };
    TableImage t;
    t.fields = {{"NAME", 'C', 30}, {"NO", 'N', 6}, {"CITY", 'C', 12}};
    for (int i = 0; i < 20000; ++i) {
        char no[7];
        std::snprintf(no, sizeof no, "%6d", i);
        t.records.push_back(text(30) + no + text(12));
    }
    const auto wholeKey = [&](const std::string& record) {
        std::string key(alphabetKeyLimit(30) + alphabetKeyLimit(12), '\0');
        auto* out = reinterpret_cast<unsigned char*>(key.data());
        const auto* bytes = reinterpret_cast<const unsigned char*>(record.data());
        std::size_t k = alphabetKey(bytes, 30, out, oem);
        k += alphabetKey(bytes + 36, 12, out + k, oem);
        key.resize(k);
        return key;
    };
    std::vector<std::string> expected = t.records;
    std::stable_sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
        return wholeKey(a) < wholeKey(b);  // as unsigned bytes
    });

    setting(SET_HUN_CMP, "2");
    const std::string path = dir.file("k.dbf");
    const auto h = static_cast<std::size_t>(t.headerLength());
    const auto r = static_cast<std::size_t>(t.recordLength());
    for (const char* threads : {"1", "2"}) {
        ::setenv("TABULO_SORT_THREADS", threads, 1);
        testutil::writeAll(path, t.bytes());
        {
            dbf table(path.c_str());
            ASSERT_TRUE(table.open());
            table.oemConvert = oem ? 1 : 0;
            EXPECT_EQ(table.sort("NAME+CITY"), 1);
        }
        ::unsetenv("TABULO_SORT_THREADS");
        const std::string bytes = testutil::readAll(path);
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(bytes.substr(h + i * r + 1, r - 1), expected[i])
                << "record " << i + 1 << ", " << threads << " thread(s)";
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, AlphabetSortTest, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "Oem852" : "Ansi1250"; });

}  // namespace
