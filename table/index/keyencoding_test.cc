// The bytes of an index's keys are recorded in its file (header byte 581)
// and never depend on the handle that reads or writes it: handles that
// convert the text of a code page 852 table and handles that do not (the
// modern interface among them) keep one index together, and each finds every
// key; a file of an earlier version, which did not record it, still attaches
// and answers as before.
#include "table/index/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "modern/tabulo.h"
#include "table/dbf.h"
#include "table/format.h"
#include "table/utf8.h"
#include "tests/testutil.h"
#include "util/settings.h"
#include "util/text.h"

namespace {

using testutil::ScratchDir;
using testutil::TableImage;

constexpr int WIDTH = 12;

using testutil::ansi;
using testutil::oem;
std::string padded(std::string s) {
    s.resize(WIDTH, ' ');
    return s;
}

// Names whose accents and digraphs each order puts elsewhere, and plain ones.
const char* const NAMES[] = {"Ács",   "Őri",  "Ürge",   "Ödön",  "Éva",    "Csaba", "Cukor", "Dzsó",
                             "Szabó", "Sós",  "Zoltán", "Zsolt", "Kovács", "Ann",   "Bob",   "ÁCS"};
const char* const PLAIN[] = {"Ann", "Bob", "Cid", "Dan", "Eve", "Zoe"};

std::int32_t le32(const std::string& s, std::size_t at) {
    return format::get32(reinterpret_cast<const unsigned char*>(s.data() + at));
}

// The entries of an index file (end marks left out) by record number: each
// as its flag, record number and key bytes.
std::vector<std::string> entriesByRecord(const std::string& path) {
    const std::string f = testutil::readAll(path);
    const int keySize = le32(f, 606);
    const auto data = static_cast<std::size_t>(le32(f, 594));
    std::vector<std::string> out;
    for (int s = 0; s < le32(f, 602); ++s) {
        const std::size_t at = 614 + static_cast<std::size_t>(s) * 136;
        const std::size_t block = data + static_cast<std::size_t>(le32(f, at + 128) - 1) * 4096;
        for (int i = 0; i < le32(f, at + 132); ++i) {
            const std::size_t e = block + static_cast<std::size_t>(i * (keySize + 5));
            if (le32(f, e + 1) != 0) out.push_back(f.substr(e, static_cast<std::size_t>(keySize) + 5));
        }
    }
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return le32(a, 1) < le32(b, 1);
    });
    return out;
}

// The record numbers in the current index's key order.
std::vector<std::int32_t> walk(dbf& t, IndexFile* ix) {
    std::vector<std::int32_t> walked;
    if (t.setCurrentIndex(ix) != 1) return walked;
    for (t.goTop(); !t.eof(); t.skip(1)) walked.push_back(t.recNo());
    return walked;
}

IndexFile* attach(dbf& t, const std::string& path) {
    auto ix = testutil::describeIndex(path, "", 0, 0);
    IndexFile* p = ix.get();
    return t.attachIndex(std::move(ix)) ? p : nullptr;
}

class KeyEncoding : public ::testing::Test {
  protected:
    void TearDown() override { setting(SET_DELETED, "0"); }

    // A table NAME C 12, unmarked (code page 852), of these names (UTF-8).
    void makeTable(const std::vector<std::string>& names) {
        TableImage t;
        t.fields = {{"NAME", 'C', WIDTH}};
        for (const std::string& n : names) t.records.push_back(padded(oem(n)));
        testutil::writeAll(tablePath, t.bytes());
    }
    std::unique_ptr<dbf> handle(bool converts) {
        auto t = std::make_unique<dbf>(tablePath.c_str());
        if (t->open() != 1) return nullptr;
        t->oemConvert = converts ? 1 : 0;
        return t;
    }
    int build(dbf& t, const std::string& path, int order) {
        auto ix = testutil::describeIndex(path, "NAME", WIDTH, 4);
        ix->header.keyOrder = static_cast<std::uint8_t>(order);
        return t.buildIndex(*ix);
    }
    // The index as a fresh build of it by a handle of the builder's setting:
    // the same entries and stamp, and every handle walks it as the fresh one
    // and finds every record's key, as that handle reads it.
    void expectFresh(int order, bool builderConverts, const std::vector<std::pair<dbf*, IndexFile*>>& handles) {
        auto other = handle(builderConverts);
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(build(*other, freshPath, order), 1);
        EXPECT_EQ(entriesByRecord(indexPath), entriesByRecord(freshPath));
        const std::string kept = testutil::readAll(indexPath), fresh = testutil::readAll(freshPath);
        EXPECT_EQ(kept.substr(578, 16).substr(8), fresh.substr(586, 8));
        IndexFile* freshIx = attach(*other, freshPath);
        ASSERT_NE(freshIx, nullptr);
        const std::vector<std::int32_t> want = walk(*other, freshIx);
        for (const auto& [t, ix] : handles) {
            SCOPED_TRACE(t->oemConvert ? "the handle that converts" : "the handle that does not convert");
            EXPECT_EQ(walk(*t, ix), want);
            for (std::int32_t r = 1; r <= t->recCount(); ++r) {
                ASSERT_EQ(t->goTo(r), 1);
                const std::string key = t->fieldGet(0);
                const int found = t->seekKey(key.c_str());
                ASSERT_GT(found, 0) << "record " << r;
                ASSERT_EQ(t->goTo(found), 1);
                // The folding order finds the first key that weighs the same.
                if (order == 1)
                    EXPECT_EQ(compareFolded(t->fieldGet(0), key.c_str()), 0) << "record " << r;
                else
                    EXPECT_EQ(std::string(t->fieldGet(0)), key) << "record " << r;
            }
        }
    }

    ScratchDir dir;
    std::string tablePath = dir.file("t.dbf");
    std::string indexPath = dir.file("t.idx");
    std::string freshPath = dir.file("fresh.idx");
};

// Two handles of one process, one converting the text and one not, keep one
// index in each order: they append, edit, delete and recall in turn, and
// after each write the index is what a fresh build of it is, and either
// handle walks it in the same order and finds every key. It records the
// builder's encoding: 1, Windows-1250 text, or 2, the stored bytes.
TEST_F(KeyEncoding, TwoSettingsKeepOneIndex) {
    for (int order = 0; order < 4; ++order)
        for (bool builderConverts : {true, false}) {
            SCOPED_TRACE("order " + std::to_string(order) + (builderConverts ? ", built converting" : ", built as stored"));
            makeTable({"Zoltán", "Ács", "Bob", "Őri", "Csaba", "Ürge"});
            auto a = handle(builderConverts), b = handle(!builderConverts);
            ASSERT_TRUE(a && b);
            ASSERT_EQ(build(*a, indexPath, order), 1);
            EXPECT_EQ(testutil::readAll(indexPath)[581], builderConverts ? 1 : 2);
            IndexFile* ia = attach(*a, indexPath);
            IndexFile* ib = attach(*b, indexPath);
            ASSERT_TRUE(ia && ib);
            std::mt19937 rng(static_cast<unsigned>(7 + order));
            for (int step = 0; step < 24; ++step) {
                dbf& t = step % 2 == 0 ? *b : *a;
                // The name as this handle's text: Windows-1250 or code page 852.
                const std::string utf8 = NAMES[rng() % std::size(NAMES)];
                std::string name = padded(t.oemConvert ? ansi(utf8) : oem(utf8));
                const auto n = static_cast<std::int32_t>(rng() % static_cast<unsigned>(t.recCount())) + 1;
                std::string what;
                switch (rng() % 3) {
                    case 0:
                        what = "append " + utf8;
                        ASSERT_EQ(t.lockFile(), 1);
                        ASSERT_EQ(t.appendValues(name.c_str()), 1);
                        ASSERT_EQ(t.writeRecord(), 1) << t.failure().message;
                        t.unlockFile();
                        break;
                    case 1:
                        what = "record " + std::to_string(n) + " becomes " + utf8;
                        ASSERT_EQ(t.goTo(n), 1);
                        ASSERT_EQ(t.lockRecord(), 1);
                        ASSERT_EQ(t.fieldPut(0, name.data()), 1);
                        ASSERT_EQ(t.writeRecord(), 1) << t.failure().message;
                        t.unlockFile();
                        break;
                    default:
                        what = "delete or recall of record " + std::to_string(n);
                        ASSERT_EQ(t.goTo(n), 1);
                        ASSERT_EQ(t.lockRecord(), 1);
                        ASSERT_EQ(t.isDeleted() ? t.recallRecord() : t.deleteRecord(), 1);
                        t.unlockFile();
                }
                SCOPED_TRACE("step " + std::to_string(step) + (t.oemConvert ? ", converting: " : ", as stored: ") + what);
                expectFresh(order, builderConverts, {{a.get(), ia}, {b.get(), ib}});
                if (HasFatalFailure()) return;
            }
            EXPECT_EQ(testutil::readAll(indexPath)[581], builderConverts ? 1 : 2);
        }
}

// A modern table (which never converts) and a classic handle that converts
// keep one index in each order of the modern interface, whichever built it.
TEST_F(KeyEncoding, AModernAndAClassicTableKeepOneIndex) {
    const struct {
        tabulo::Order order;
        int byte;
    } orders[] = {{tabulo::Order::bytes, 0}, {tabulo::Order::folded, 1}, {tabulo::Order::alphabet, 2}};
    for (const auto& o : orders)
        for (bool modernBuilds : {true, false}) {
            SCOPED_TRACE("order " + std::to_string(o.byte) + (modernBuilds ? ", built by the modern table" : ", built by the classic one"));
            makeTable({"Zoltán", "Ács", "Bob", "Őri"});
            auto classic = handle(true);
            ASSERT_NE(classic, nullptr);
            tabulo::Table modern = tabulo::Table::open(tablePath);
            tabulo::Index index;
            if (modernBuilds) {
                index = modern.buildIndex(indexPath, "NAME", o.order);
            } else {
                ASSERT_EQ(build(*classic, indexPath, o.byte), 1);
                index = modern.attachIndex(indexPath);
            }
            EXPECT_EQ(index.order(), o.order);
            IndexFile* ic = attach(*classic, indexPath);
            ASSERT_NE(ic, nullptr);
            modern.append({{"NAME", "Ürge"}});
            ASSERT_EQ(classic->lockFile(), 1);
            ASSERT_EQ(classic->appendValues(padded(ansi("Csaba")).c_str()), 1);
            ASSERT_EQ(classic->writeRecord(), 1);
            classic->unlockFile();
            modern.update(1, {{"NAME", "Ödön"}});
            ASSERT_EQ(classic->goTo(3), 1);
            ASSERT_EQ(classic->lockRecord(), 1);
            std::string name = padded(ansi("Éva"));
            ASSERT_EQ(classic->fieldPut(0, name.data()), 1);
            ASSERT_EQ(classic->writeRecord(), 1);
            classic->unlockFile();
            expectFresh(o.byte, !modernBuilds, {{classic.get(), ic}});
            for (const char* n : {"Ödön", "Ács", "Éva", "Őri", "Ürge", "Csaba"}) {
                const auto found = modern.find(index, {n});
                ASSERT_TRUE(found.has_value()) << n;
                EXPECT_EQ(found->text("NAME"), n);
            }
            std::vector<std::int32_t> walked;
            for (const tabulo::Record& r : modern.records(index)) walked.push_back(r.number());
            EXPECT_EQ(walked, walk(*classic, ic));
        }
}

// Files of earlier versions (byte 581 zero) hold their keys as the default
// setting wrote them, Windows-1250 text on a code page 852 table, or, when a
// handle that did not convert wrote them, the stored bytes. Where the two are
// the same bytes (plain ASCII) the file attaches as it is, whichever handle
// attaches it; where they differ it is built anew at attach, as Windows-1250
// text, and recorded so. Either way it walks as a fresh build walks and
// finds every key.
TEST_F(KeyEncoding, AFileOfAnEarlierVersionAttachesAndAnswersAsBefore) {
    const struct {
        bool accents, writerConverts, readerConverts, rebuilt;
    } cases[] = {
        {false, true, false, false},
        {false, false, true, false},
        {true, true, true, true},
        {true, true, false, true},
        {true, false, true, true},
    };
    for (const auto& c : cases)
        for (int order : {0, 2}) {
            SCOPED_TRACE(std::string(c.accents ? "accents" : "plain") + ", written " +
                         (c.writerConverts ? "converting" : "as stored") + ", attached " +
                         (c.readerConverts ? "converting" : "as stored") + ", order " + std::to_string(order));
            std::vector<std::string> names;
            for (int i = 0; i < 40; ++i)
                names.push_back(c.accents ? NAMES[(i * 7) % std::size(NAMES)] : PLAIN[(i * 5) % std::size(PLAIN)]);
            makeTable(names);
            {
                auto writer = handle(c.writerConverts);
                ASSERT_NE(writer, nullptr);
                ASSERT_EQ(build(*writer, indexPath, order), 1);
            }
            std::string old = testutil::readAll(indexPath);
            old[581] = 0;
            testutil::writeAll(indexPath, old);
            auto reader = handle(c.readerConverts);
            ASSERT_NE(reader, nullptr);
            IndexFile* ix = attach(*reader, indexPath);
            ASSERT_NE(ix, nullptr) << reader->failure().message;
            const std::string now = testutil::readAll(indexPath);
            EXPECT_EQ(now != old, c.rebuilt);
            EXPECT_EQ(now[581], c.rebuilt ? 1 : 0);
            expectFresh(order, true, {{reader.get(), ix}});
        }
}

}  // namespace
