// The modern interface: a table made, filled, read, walked and changed
// through tabulo::Table, its values in UTF-8 and typed, and every refusal an
// Error with the code and a message naming file, field and record.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "modern/tabulo.h"
#include "table/dbf.h"
#include "tests/testutil.h"
#include "util/settings.h"

namespace {

using namespace std::chrono;
using tabulo::Code;
using tabulo::Decimal;
using tabulo::Field;
using tabulo::Table;
using testutil::ScratchDir;

// Every Hungarian letter, small and capital.
const std::string HUNGARIAN = "aábcdeéfghiíjklmnoóöőpqrstuúüűvwxyz AÁBCDEÉFGHIÍJKLMNOÓÖŐPQRSTUÚÜŰVWXYZ";

std::vector<Field> customerFields() {
    return {Field::text("NAME", 80), Field::number("AMOUNT", 12, 2), Field::date("BORN"),
            Field::logical("ACTIVE"), Field::memo("NOTES")};
}

// The code an Error carries, or none when `f` does not throw.
template <typename F>
Code codeOf(F f, tabulo::Failure* failure = nullptr) {
    try {
        f();
    } catch (const tabulo::Error& e) {
        if (failure != nullptr) *failure = e.failure();
        return e.code();
    }
    return Code::none;
}

class ModernTable : public ::testing::Test {
  protected:
    ScratchDir dir;
    std::string path = dir.file("customers.dbf");

    // The customers table made anew (its memo file too) with one record:
    // what a fault run starts each run from.
    void makeAfresh(std::optional<Table>& t, const tabulo::Values& first) {
        t.reset();
        std::filesystem::remove(path);
        std::filesystem::remove(dir.file("customers.dbt"));
        Table made = Table::create(path, customerFields());
        made.append(first);
        t.emplace(std::move(made));
    }
};

TEST_F(ModernTable, ValuesGoInAndComeBackTyped) {
    Table t = Table::create(path, customerFields());
    const auto first = t.append({{"NAME", HUNGARIAN},
                                 {"AMOUNT", Decimal::parse("1234567.89")},
                                 {"BORN", year_month_day{2001y, February, 28d}},
                                 {"ACTIVE", true},
                                 {"NOTES", "Szállítás csütörtökön,\nszámla két példányban."}});
    // Zero and false are values; a field not given is empty.
    const auto second = t.append({{"NAME", "Üres"}, {"AMOUNT", 0}, {"ACTIVE", false}});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(t.size(), 2);

    const tabulo::Record r = t.read(1);
    EXPECT_EQ(r.text("NAME"), HUNGARIAN);
    EXPECT_EQ(r.decimal("AMOUNT")->text(), "1234567.89");
    EXPECT_EQ(*r.date("BORN"), (year_month_day{2001y, February, 28d}));
    EXPECT_EQ(r.logical(3), true);
    EXPECT_EQ(r.memo("NOTES"), "Szállítás csütörtökön,\nszámla két példányban.");
    EXPECT_EQ(r.text("BORN"), "2001-02-28");

    const tabulo::Record blank = t.read(2);
    EXPECT_EQ(blank.decimal("AMOUNT"), Decimal(0));
    EXPECT_EQ(blank.logical("ACTIVE"), false);
    EXPECT_FALSE(blank.date("BORN").has_value());
    EXPECT_EQ(blank.memo("NOTES"), "");
    EXPECT_TRUE(blank.blank("BORN"));

    t.update(2, {{"AMOUNT", std::nullopt}, {"ACTIVE", std::nullopt}, {"NOTES", "új"}});
    const tabulo::Record changed = t.read(2);
    EXPECT_FALSE(changed.decimal("AMOUNT").has_value());
    EXPECT_FALSE(changed.logical("ACTIVE").has_value());
    EXPECT_EQ(changed.memo("NOTES"), "új");
    EXPECT_EQ(changed.text("NAME"), "Üres");  // kept

    // The file holds code page 852, as the classic interface reads it.
    dbf classic(path.c_str());
    ASSERT_EQ(classic.open(), 1);
    classic.oemConvert = 0;
    classic.goTo(2);
    EXPECT_EQ(std::string(classic.fieldGet(0), 4), "\x9A" "res");  // Ü in 852
}

TEST_F(ModernTable, NumbersAreExact) {
    Table t = Table::create(path, {Field::number("N", 20, 4)});
    for (const char* given : {"0.1", "-0.0003", "1234567890123.4567", "99999999999999.9999"}) {
        const auto n = t.append({{"N", Decimal::parse(given)}});
        EXPECT_EQ(t.read(n).decimal("N"), Decimal::parse(given)) << given;
    }
    tabulo::Failure why;
    EXPECT_EQ(codeOf([&] { t.append({{"N", Decimal::parse("0.00001")}}); }, &why), Code::valueDoesNotFit);
    EXPECT_NE(why.message.find("more decimals"), std::string::npos) << why.message;
    EXPECT_EQ(codeOf([&] { t.append({{"N", Decimal::parse("1234567890123456.5")}}); }), Code::valueDoesNotFit);
    EXPECT_EQ(codeOf([] { Decimal::parse("12a"); }), Code::badArgument);
    EXPECT_EQ(Decimal::parse(" -0.50 ").text(), "-0.50");
    EXPECT_EQ(Decimal::parse("1.5"), Decimal::parse("1.500"));
}

// Both code pages the library converts: every Hungarian letter goes in and
// comes back; a character the code page lacks is refused and nothing is
// written.
TEST_F(ModernTable, Utf8RoundTripsAndRefusals) {
    struct Case {
        unsigned char mark;
        const char* lacking;  // a character that code page lacks
    } cases[] = {{format::MARK_852, "€"}, {format::MARK_1250, "╬"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mark));
        const std::string file = dir.file("page" + std::to_string(c.mark) + ".dbf");
        {
            Table t = Table::create(file, {Field::text("NAME", 80), Field::memo("NOTES")});
        }
        // The mark is header byte 29.
        std::string bytes = testutil::readAll(file);
        bytes[29] = static_cast<char>(c.mark);
        testutil::writeAll(file, bytes);

        Table t = Table::open(file);
        t.append({{"NAME", HUNGARIAN}, {"NOTES", HUNGARIAN}});
        EXPECT_EQ(t.read(1).text("NAME"), HUNGARIAN);
        EXPECT_EQ(t.read(1).memo("NOTES"), HUNGARIAN);

        const std::string before = testutil::readAll(file);
        tabulo::Failure why;
        EXPECT_EQ(codeOf([&] { t.append({{"NAME", std::string("ár ") + c.lacking}}); }, &why),
                  Code::codePageCannotConvert);
        EXPECT_EQ(why.field, "NAME");
        EXPECT_NE(why.message.find(c.lacking), std::string::npos) << why.message;
        EXPECT_EQ(codeOf([&] { t.update(1, {{"NOTES", c.lacking}}); }), Code::codePageCannotConvert);
        EXPECT_EQ(codeOf([&] { t.append({{"NAME", "\xC3("}}); }), Code::codePageCannotConvert);
        EXPECT_EQ(testutil::readAll(file), before);
    }
}

// A table marked with a code page the library cannot convert takes and gives
// plain ASCII; a text beyond it is refused both ways, never guessed at.
TEST_F(ModernTable, AnUnknownCodePageTakesPlainAsciiOnly) {
    {
        Table t = Table::create(path, {Field::text("NAME", 10)});
        t.append({{"NAME", "plain"}});
    }
    // A second record holding é (0xE9), and the mark of a code page this
    // library does not know.
    std::string bytes = testutil::readAll(path);
    const auto headerLength = static_cast<std::size_t>(static_cast<unsigned char>(bytes[8]) |
                                                       static_cast<unsigned char>(bytes[9]) << 8);
    bytes.resize(headerLength + 11);
    bytes += std::string(" caf\xE9      ", 11);
    bytes[4] = 2;
    bytes[29] = 0x57;
    testutil::writeAll(path, bytes);

    Table t = Table::open(path);
    EXPECT_EQ(t.read(1).text("NAME"), "plain");
    tabulo::Failure why;
    EXPECT_EQ(codeOf([&] { t.read(2).text("NAME"); }, &why), Code::codePageCannotConvert);
    EXPECT_EQ(why.record, 2);
    EXPECT_NE(why.message.find("0xE9"), std::string::npos) << why.message;
    EXPECT_EQ(t.append({{"NAME", "ascii"}}), 3);
    EXPECT_EQ(codeOf([&] { t.append({{"NAME", "é"}}); }, &why), Code::codePageCannotConvert);
    EXPECT_NE(why.message.find("plain ASCII only"), std::string::npos) << why.message;
}

TEST_F(ModernTable, FailuresSayWhy) {
    tabulo::Failure why;
    EXPECT_EQ(codeOf([&] { Table::open(dir.file("none.dbf")); }, &why), Code::notFound);
    EXPECT_NE(why.message.find("none.dbf"), std::string::npos);
    testutil::writeAll(dir.file("text.dbf"), "not a table at all, only some words of text");
    EXPECT_EQ(codeOf([&] { Table::open(dir.file("text.dbf")); }), Code::notATable);
    EXPECT_EQ(codeOf([&] { Table::create(dir.file("bad.dbf"), {Field::text("NAME", 0)}); }), Code::badArgument);

    Table t = Table::create(path, customerFields());
    t.append({{"NAME", "Kiss Anna"}});
    const std::string before = testutil::readAll(path);
    EXPECT_EQ(codeOf([&] { Table::create(path, {Field::text("OTHER", 5)}); }), Code::exists);
    EXPECT_EQ(codeOf([&] { t.append({{"NAM", "x"}}); }, &why), Code::unknownField);
    EXPECT_EQ(why.detail, "NAM");
    EXPECT_EQ(codeOf([&] { t.read(1).text(7); }), Code::unknownField);
    EXPECT_EQ(codeOf([&] { t.update(1, {{"AMOUNT", Decimal::parse("12345678901")}}); }, &why),
              Code::valueDoesNotFit);
    EXPECT_EQ(why.field, "AMOUNT");
    EXPECT_EQ(why.record, 1);
    EXPECT_NE(why.message.find("customers.dbf"), std::string::npos);
    EXPECT_NE(why.message.find("(field AMOUNT) (record 1)"), std::string::npos) << why.message;
    EXPECT_EQ(codeOf([&] { t.append({{"NAME", std::string(81, 'x')}}); }), Code::valueDoesNotFit);
    EXPECT_EQ(codeOf([&] { t.append({{"BORN", "2023-02-29"}}); }), Code::valueDoesNotFit);
    EXPECT_EQ(codeOf([&] { t.append({{"BORN", "tomorrow"}}); }), Code::badArgument);
    EXPECT_EQ(codeOf([&] { t.append({{"ACTIVE", 3}}); }), Code::badArgument);
    EXPECT_EQ(codeOf([&] { t.read(2); }), Code::badArgument);
    EXPECT_EQ(codeOf([&] { t.read(1).date("NAME"); }), Code::badArgument);
    EXPECT_EQ(testutil::readAll(path), before);

    // An update whose second memo text the engine refuses (the end byte
    // 0x1A) leaves the record as it was, its first memo text too.
    Table twoMemos = Table::create(dir.file("two.dbf"), {Field::memo("A"), Field::memo("B")});
    twoMemos.append({{"A", "egy"}, {"B", "kettő"}});
    EXPECT_EQ(codeOf([&] { twoMemos.update(1, {{"A", "új"}, {"B", "vége\x1A"}}); }, &why),
              Code::valueDoesNotFit);
    EXPECT_EQ(twoMemos.read(1).memo("A"), "egy");
    EXPECT_EQ(twoMemos.read(1).memo("B"), "kettő");

    // Another handle's lock.
    Table other = Table::open(path);
    tabulo::Batch held = other.batch();
    EXPECT_EQ(codeOf([&] { t.append({{"NAME", "x"}}); }, &why), Code::lockedElsewhere);
    EXPECT_EQ(why.locked, tabulo::LockedPart::file);
    EXPECT_EQ(codeOf([&] { t.update(1, {{"NAME", "x"}}); }), Code::lockedElsewhere);
    held.commit();
    EXPECT_EQ(t.append({{"NAME", "x"}}), 2);

    // What a walk or a record reads after its table ended.
    tabulo::Record kept = t.read(1);
    tabulo::Records walk = t.records();
    { Table gone = std::move(t); }
    EXPECT_EQ(codeOf([&] { kept.memo("NOTES"); }), Code::notOpen);
    EXPECT_EQ(codeOf([&] { walk.begin(); }), Code::notOpen);
    EXPECT_EQ(kept.text("NAME"), "Kiss Anna");  // the record's own bytes
}

TEST_F(ModernTable, WalksShowLiveRecordsUnlessAsked) {
    Table t = Table::create(path, {Field::text("NAME", 10)});
    for (const char* name : {"a", "b", "c", "d"}) t.append({{"NAME", name}});
    t.remove(2);
    t.remove(4);
    // A deleted record's values are gone (docs/table.md): its number tells it.
    const auto names = [](tabulo::Records walk) {
        std::string s;
        for (const tabulo::Record& r : walk) s += r.deleted() ? std::to_string(r.number()) : r.text("NAME");
        return s;
    };
    // The process-wide setting of the classic interface does not change it.
    const std::string kept = settingText(SET_DELETED);
    storeSetting(SET_DELETED, "1");
    EXPECT_EQ(names(t.records()), "ac");
    EXPECT_EQ(names(t.records(tabulo::Show::all)), "a2c4");
    EXPECT_EQ(names(t.records(tabulo::Show::deleted)), "24");
    EXPECT_EQ(names(t.records(tabulo::Show::all, 3)), "c4");
    storeSetting(SET_DELETED, kept.c_str());
    t.recall(2);
    EXPECT_EQ(names(t.records()), "ac");  // a recalled record is blank
    EXPECT_TRUE(t.read(2).blank("NAME"));
    t.options().show = tabulo::Show::all;
    EXPECT_EQ(names(t.records()), "ac4");
    EXPECT_TRUE(t.read(4).deleted());
}

TEST_F(ModernTable, IndexWalksAndFinds) {
    Table t = Table::create(path, {Field::text("CITY", 10), Field::text("NAME", 10)});
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"Pécs", "Zoltán"}, {"Eger", "Béla"}, {"Győr", "Anna"}, {"Eger", "Attila"}};
    for (const auto& [city, name] : rows) t.append({{"CITY", city}, {"NAME", name}});
    const tabulo::Index byCity = t.buildIndex(dir.file("city.idx"), "CITY+NAME");
    std::string order;
    for (const tabulo::Record& r : t.records(byCity)) order += r.text("NAME") + ",";
    EXPECT_EQ(order, "Attila,Béla,Anna,Zoltán,");

    const auto found = t.find(byCity, {"Győr", "Anna"});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->number(), 3);
    EXPECT_FALSE(t.find(byCity, {"Győr", "Nobody"}).has_value());
    std::string from;
    for (const tabulo::Record& r : t.records(byCity, {"Eger", "Béla"})) from += r.text("NAME") + ",";
    EXPECT_EQ(from, "Béla,Anna,Zoltán,");

    // An attached index follows the appends.
    t.append({{"CITY", "Budapest"}, {"NAME", "Éva"}});
    EXPECT_EQ(t.records(byCity).begin()->text("NAME"), "Éva");
    // Attached again from its file by another table.
    Table other = Table::open(path);
    EXPECT_EQ(other.find(other.attachIndex(dir.file("city.idx")), {"Budapest", "Éva"})->number(), 5);
    EXPECT_EQ(codeOf([&] { t.find(byCity, {"Eger"}); }), Code::badArgument);
}

TEST_F(ModernTable, IndexFindsByPrefix) {
    Table t = Table::create(path, {Field::text("NAME", 14)});
    for (const char* name : {"Zsigmond", "Kovács Éva", "Kovácsné", "Kovács Ádám", "Kovacs", "Kovác"})
        t.append({{"NAME", name}});
    const tabulo::Index index = t.buildIndex(dir.file("name.idx"), "NAME");
    EXPECT_EQ(index.order(), tabulo::Order::bytes);
    // In the stored bytes (code page 852) the keys run Kovacs, Kovác,
    // Kovács Éva, Kovács Ádám, Kovácsné, Zsigmond: É (0x90) before Á (0xB5),
    // á (0xA0) after every plain letter, a blank before them all.
    struct Case {
        const char* prefix;
        int first, last;  // the records found, 0 for none
    };
    const Case cases[] = {{"Kovács", 2, 3}, {"Kovács ", 2, 4}, {"Kovac", 5, 5}, {"Kov", 5, 3},
                          {"Zsigmond", 1, 1}, {"Nobody", 0, 0}, {"", 5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const auto first = t.findPrefix(index, c.prefix);
        const auto last = t.findPrefix(index, c.prefix, true);
        EXPECT_EQ(first ? first->number() : 0, c.first);
        EXPECT_EQ(last ? last->number() : 0, c.last);
    }
    EXPECT_EQ(codeOf([&] { t.findPrefix(index, "Kov\xe1"); }), Code::codePageCannotConvert);
}

// A modern table, which reads the stored bytes of its code page 852 table
// without converting them, builds indexes in the folding and the Hungarian
// alphabetical order, weighed by the table's code page: they walk as the sort
// in the same order leaves the records, follow an append, and search by
// prefix in their order.
TEST_F(ModernTable, IndexesInTheFoldingAndAlphabeticalOrders) {
    const std::vector<std::string> names = {"Zsigmond", "Ürge",      "Őri",    "Ács",   "Csaba", "Cukor",
                                            "Dzsenifer", "Dzurkó", "Szabó", "Sós",   "Zoltán"};
    const struct {
        tabulo::Order order;
        std::vector<std::string> walk;
        const char* prefix;
        const char *first, *last;
    } cases[] = {
        {tabulo::Order::folded,
         {"Ács", "Csaba", "Cukor", "Dzsenifer", "Dzurkó", "Ödön", "Őri", "Sós", "Szabó", "Ürge", "Zoltán",
          "Zsigmond"},
         "C", "Csaba", "Cukor"},
        {tabulo::Order::alphabet,
         {"Ács", "Cukor", "Csaba", "Dzurkó", "Dzsenifer", "Ödön", "Őri", "Sós", "Szabó", "Ürge", "Zoltán",
          "Zsigmond"},
         "c", "Cukor", "Cukor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.order));
        ScratchDir fresh;
        const std::string at = fresh.file("names.dbf");
        Table t = Table::create(at, {Field::text("NAME", 12)});
        for (const std::string& name : names) t.append({{"NAME", name}});
        const tabulo::Index index = t.buildIndex(fresh.file("names.idx"), "NAME", c.order);
        EXPECT_EQ(index.order(), c.order);
        t.append({{"NAME", "Ödön"}});
        std::vector<std::string> walked;
        for (const tabulo::Record& r : t.records(index)) walked.push_back(r.text("NAME"));
        EXPECT_EQ(walked, c.walk);
        t.options().order = c.order;
        t.sort("NAME", fresh.file("sorted.dbf"));
        std::vector<std::string> sorted;
        const Table result = Table::open(fresh.file("sorted.dbf"));
        for (const tabulo::Record& r : result.records()) sorted.push_back(r.text("NAME"));
        EXPECT_EQ(sorted, c.walk);
        const auto first = t.findPrefix(index, c.prefix), last = t.findPrefix(index, c.prefix, true);
        ASSERT_TRUE(first && last);
        EXPECT_EQ(first->text("NAME"), c.first);
        EXPECT_EQ(last->text("NAME"), c.last);
        EXPECT_EQ(t.find(index, {"Őri"})->text("NAME"), "Őri");
    }
}

TEST_F(ModernTable, BatchHoldsOneLockForManyWrites) {
    Table t = Table::create(path, customerFields());
    {
        tabulo::Batch batch = t.batch();
        for (int i = 1; i <= 500; ++i)
            EXPECT_EQ(batch.append({{"NAME", "Ügyfél " + std::to_string(i)}, {"AMOUNT", i},
                                    {"NOTES", i % 100 == 0 ? "jegyzet " + std::to_string(i) : ""}}),
                      i);
        batch.update(7, {{"ACTIVE", true}});  // writes the appends before it
        batch.append({{"NAME", "Ügyfél 501"}});
        EXPECT_EQ(codeOf([&] { Table::open(path).append({{"NAME", "x"}}); }), Code::lockedElsewhere);
        batch.commit();
        EXPECT_EQ(codeOf([&] { batch.append({{"NAME", "late"}}); }), Code::noLock);
    }
    EXPECT_EQ(t.size(), 501);
    EXPECT_EQ(t.read(501).text("NAME"), "Ügyfél 501");
    EXPECT_EQ(t.read(300).memo("NOTES"), "jegyzet 300");
    EXPECT_EQ(t.read(7).logical("ACTIVE"), true);
    EXPECT_EQ(Table::open(path).append({{"NAME", "after"}}), 502);

    // A batch that ends without commit writes nothing.
    const std::string before = testutil::readAll(path);
    {
        tabulo::Batch dropped = t.batch();
        dropped.append({{"NAME", "dropped"}});
    }
    EXPECT_EQ(testutil::readAll(path), before);
    EXPECT_EQ(checkTable(path.c_str()), 1);
}

// An update in a batch goes with its memo texts as one batch of the engine:
// every text in one write, the next free block raised once, the record in
// one write behind its journal; a text the engine refuses refuses the whole
// update, the texts before it included, and both files stay as they were.
TEST_F(ModernTable, ABatchUpdateWritesItsMemoTextsTogether) {
    Table t = Table::create(path, {Field::text("NAME", 20), Field::memo("NOTES"), Field::memo("MORE")});
    for (int i = 1; i <= 3; ++i) t.append({{"NAME", "Ügyfél " + std::to_string(i)}, {"NOTES", "régi"}});
    const std::string memoPath = dir.file("customers.dbt");
    {
        tabulo::Batch batch = t.batch();
        platform::failOperation(platform::Op::write, 1000000);
        batch.update(2, {{"MORE", std::string(700, 'm')}, {"NAME", "Ügyfél 2b"}, {"NOTES", "új jegyzet"}});
        // The texts, the next free block's one changed byte, the journal,
        // the record.
        EXPECT_EQ(platform::faultCalls(platform::Op::write), 4);
        platform::resetFaults();
        const std::string tableBefore = testutil::readAll(path), memoBefore = testutil::readAll(memoPath);
        tabulo::Failure why;
        EXPECT_EQ(codeOf([&] { batch.update(3, {{"MORE", "jó"}, {"NOTES", "rossz\x1A"}}); }, &why),
                  Code::valueDoesNotFit);
        EXPECT_EQ(why.record, 3);
        EXPECT_EQ(testutil::readAll(path), tableBefore);
        EXPECT_EQ(testutil::readAll(memoPath), memoBefore);
        batch.commit();
    }
    EXPECT_EQ(t.read(2).text("NAME"), "Ügyfél 2b");
    EXPECT_EQ(t.read(2).memo("NOTES"), "új jegyzet");
    EXPECT_EQ(t.read(2).memo("MORE"), std::string(700, 'm'));
    EXPECT_EQ(t.read(3).memo("NOTES"), "régi");
    EXPECT_EQ(t.read(3).memo("MORE"), "");
    EXPECT_EQ(checkTable(path.c_str()), 1);
}

// An append, and a batch of appends with memo texts, that fails at any call
// of the file layer leaves the table and its memo file exactly as they were.
TEST_F(ModernTable, AFailedAppendLeavesTheFilesAsTheyWere) {
    std::optional<Table> t;
    testutil::FaultRun run;
    run.prepare = [&] { makeAfresh(t, {{"NAME", "első"}, {"NOTES", "régi jegyzet"}}); };
    run.operation = [&] {
        try {
            t->append({{"NAME", "második"}, {"NOTES", std::string(700, 'x')}});
            tabulo::Batch batch = t->batch();
            for (int i = 0; i < 3; ++i) batch.append({{"NAME", "sok"}, {"NOTES", "új jegyzet"}});
            batch.commit();
            return 1;
        } catch (const tabulo::Error&) {
            return 0;
        }
    };
    run.finish = [&] { t.reset(); };
    // The single append and the batch are two operations: a fault in the
    // batch leaves the single append written. When writes or seeks fail for
    // good, the bytes written behind the records and texts cannot be taken
    // back (as with the classic appends): the count and the records it
    // counts are as they were, the rest is no record.
    const auto count = [](const std::string& table) {
        return table.size() < 8 ? -1 : static_cast<unsigned char>(table[4]) | static_cast<unsigned char>(table[5]) << 8;
    };
    run.accepted = [&](const testutil::Fault& f, int result, const testutil::FolderImage& expected,
                       const testutil::FolderImage& after) {
        if (result || after.size() != 2) return false;
        Table again = Table::open(path);
        const std::int32_t n = again.size();
        const bool counted = n == count(expected.at("customers.dbf")) ||
                             (n == 2 && again.read(2).memo("NOTES") == std::string(700, 'x'));
        const bool stuck = f.persistent && (f.op == platform::Op::write || f.op == platform::Op::seek);
        return counted && again.read(1).memo("NOTES") == "régi jegyzet" &&
               (stuck || after == expected || (n == 2 && testutil::tablesPass(dir)));
    };
    const testutil::FaultFigures figures = testutil::faultAtEveryCall(dir, run);
    EXPECT_GT(figures.runs, 10);
}

// A batch without memo texts goes as the engine's batch: its records in one
// write and the count in one, nothing made durable beyond what the classic
// appends make; a fault at any call leaves the table as it was (writes or
// seeks that fail for good: the count and the records it counts as they
// were, the bytes behind them no record).
TEST_F(ModernTable, ABatchWithoutMemoTextsWritesItsRecordsInOneWrite) {
    {
        Table t = Table::create(path, customerFields());
        tabulo::Batch batch = t.batch();
        platform::failOperation(platform::Op::write, 1000000);
        platform::failOperation(platform::Op::sync, 1000000);
        for (int i = 1; i <= 200; ++i) batch.append({{"NAME", "Ügyfél " + std::to_string(i)}, {"AMOUNT", i}});
        batch.commit();
        EXPECT_EQ(platform::faultCalls(platform::Op::write), 2);
        EXPECT_EQ(platform::faultCalls(platform::Op::sync), 0);
        platform::resetFaults();
        EXPECT_EQ(t.size(), 200);
        EXPECT_EQ(t.read(200).text("NAME"), "Ügyfél 200");
    }
    EXPECT_EQ(checkTable(path.c_str()), 1);

    std::optional<Table> t;
    testutil::FaultRun run;
    run.prepare = [&] { makeAfresh(t, {{"NAME", "első"}}); };
    run.operation = [&] {
        try {
            tabulo::Batch batch = t->batch();
            for (int i = 0; i < 3; ++i) batch.append({{"NAME", "sok"}, {"AMOUNT", i}});
            batch.commit();
            return 1;
        } catch (const tabulo::Error&) {
            return 0;
        }
    };
    run.finish = [&] { t.reset(); };
    run.accepted = [&](const testutil::Fault& f, int result, const testutil::FolderImage& expected,
                       const testutil::FolderImage& after) {
        if (result || !f.persistent || (f.op != platform::Op::write && f.op != platform::Op::seek))
            return false;
        const std::string& old = expected.at("customers.dbf");
        const std::string& now = after.at("customers.dbf");
        return now.size() >= old.size() && now.compare(0, old.size() - 1, old, 0, old.size() - 1) == 0;
    };
    EXPECT_GT(testutil::faultAtEveryCall(dir, run).runs, 5);
}

TEST_F(ModernTable, DecimalSignIsAnOptionOfTheTable) {
    Table t = Table::create(path, {Field::number("AMOUNT", 10, 2)}, {.decimalSign = ','});
    t.append({{"AMOUNT", "12,5"}});
    EXPECT_EQ(t.read(1).text("AMOUNT"), "12,50");
    EXPECT_EQ(codeOf([&] { t.append({{"AMOUNT", "12.5"}}); }), Code::badArgument);
    t.options().decimalSign = '.';
    EXPECT_EQ(t.read(1).text("AMOUNT"), "12.50");
}

TEST_F(ModernTable, SortExportCopyAndAppendFrom) {
    Table t = Table::create(path, {Field::text("NAME", 10), Field::memo("NOTES")});
    for (const char* name : {"Csaba", "Cukor", "Ádám"}) t.append({{"NAME", name}, {"NOTES", name}});
    t.sort("NAME");  // the alphabet: Ádám, Csaba after Cukor
    std::string names;
    for (const tabulo::Record& r : t.records()) names += r.text("NAME") + ",";
    EXPECT_EQ(names, "Ádám,Cukor,Csaba,");
    t.options().order = tabulo::Order::bytes;
    t.sort("NAME", dir.file("bytes.dbf"));
    EXPECT_EQ(Table::open(dir.file("bytes.dbf")).read(1).text("NAME"), "Csaba");

    t.remove(1);
    const auto copy = t.packCopy();
    Table packed = Table::open(copy);
    EXPECT_EQ(packed.size(), 2);
    EXPECT_EQ(packed.read(2).memo("NOTES"), "Csaba");
    packed.appendFrom(path);
    EXPECT_EQ(packed.size(), 5);
    t.exportText(dir.file("out.txt"));
    EXPECT_NE(testutil::readAll(dir.file("out.txt")).find("Cukor"), std::string::npos);
    EXPECT_EQ(codeOf([&] { t.appendFrom(dir.file("missing.dbf")); }), Code::notFound);
}

}  // namespace
