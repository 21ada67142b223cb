// The Hungarian alphabetical order against a reference: ICU's Hungarian
// collator, which knows the same alphabet. Texts are Windows-1250; ICU gets
// them through its own converter, independent of ours.
#include "util/alphabet.h"

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

class Reference {
  public:
    Reference() {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale("hu"), status));
        converter = ucnv_open("windows-1250", &status);
        ok = U_SUCCESS(status);
    }
    ~Reference() { ucnv_close(converter); }
    // <0, 0, >0 as ICU orders two Windows-1250 texts.
    int compare(const std::string& a, const std::string& b) {
        UErrorCode status = U_ZERO_ERROR;
        return collator->compare(unicode(a), unicode(b), status);
    }
    bool ok = false;

  private:
    icu::UnicodeString unicode(const std::string& s) {
        UErrorCode status = U_ZERO_ERROR;
        return icu::UnicodeString(s.data(), static_cast<int32_t>(s.size()), converter, status);
    }
    std::unique_ptr<icu::Collator> collator;
    UConverter* converter = nullptr;
};

std::string key(const std::string& text) {
    std::string out(alphabetKeyLimit(text.size()), '\0');
    const std::size_t n = alphabetKey(reinterpret_cast<const unsigned char*>(text.data()),
                                      text.size(), reinterpret_cast<unsigned char*>(out.data()));
    out.resize(n);
    return out;
}

int ours(const std::string& a, const std::string& b) {
    const std::string ka = key(a), kb = key(b);
    return ka < kb ? -1 : ka > kb ? 1 : 0;  // std::string compares as unsigned bytes
}

int sign(int v) {
    return (v > 0) - (v < 0);
}

// Windows-1250 text from UTF-8 source text, for readable cases.
std::string w1250(const char* utf8) {
    std::string out(64, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_convert("windows-1250", "UTF-8", out.data(), 64, utf8, -1, &status);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(AlphabetTest, OrdersAsADictionary) {
    // Each row in ascending order.
    const std::vector<std::vector<const char*>> rows = {
        {"Cukor", "Csaba"},
        {"Lajos", "Lyuk"},
        {"Ózd", "Ödön"},
        {"Zoltán", "Zsolt"},
        {"kasza", "kassza", "kaszt"},
        {"a", "A", "á", "Á", "b"},
        {"o", "ó", "ö", "ő", "p"},
        {"u", "ú", "ü", "ű", "v"},
        {"cs", "Cs", "CS", "ccs", "d"},
        {"dz", "dzs", "ddzs", "e"},
        {"nyul", "nyúl", "nyúz"},
    };
    Reference ref;
    ASSERT_TRUE(ref.ok);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i + 1 < row.size(); ++i) {
            const std::string a = w1250(row[i]), b = w1250(row[i + 1]);
            EXPECT_LT(ours(a, b), 0) << row[i] << " / " << row[i + 1];
            EXPECT_LT(ref.compare(a, b), 0) << row[i] << " / " << row[i + 1];
        }
    }
}

// Random words of Windows-1250 text, from `seed`.
class RandomWords {
  public:
    explicit RandomWords(unsigned seed) : rng(seed) {
        for (const auto& p : pieces) piece1250.push_back(w1250(p.c_str()));
        // And every other character of the code page, now and then.
        for (int c = 0x20; c < 256; ++c) piece1250.push_back(std::string(1, static_cast<char>(c)));
    }
    std::string operator()() {
        std::string w;
        const int n = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
            std::string p = piece1250[rng() % piece1250.size()];
            const unsigned mode = rng() % 8;  // mostly lower case, some title, some upper
            for (std::size_t k = 0; k < p.size(); ++k) {
                auto& c = reinterpret_cast<unsigned char&>(p[k]);
                const bool up = mode == 7 || (mode == 6 && k == 0) || (mode == 5 && rng() % 2);
                if (up) {
                    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
                    else if (c >= 0xE0 && c != 0xF7 && c != 0xFF) c = static_cast<unsigned char>(c - 32);
                }
            }
            w += p;
        }
        return w;
    }
    std::mt19937 rng;

  private:
    // Pieces that make digraphs, doubled digraphs and near misses likely.
    const std::vector<std::string> pieces = {
        "a", "á", "b", "c", "cs", "ccs", "d", "dz", "dzs", "ddz", "ddzs", "e", "é", "f", "g",
        "gy", "ggy", "h", "i", "í", "j", "k", "l", "ly", "lly", "m", "n", "ny", "nny", "o", "ó",
        "ö", "ő", "p", "r", "s", "sz", "ssz", "t", "ty", "tty", "u", "ú", "ü", "ű", "v", "z",
        "zs", "zzs", " ", "1", "9", "-", ".", "x", "y", "w", "q", "š", "č", "ä", "ô", "ł", "ř", "ž", "ż", "ť", "ů", "ą", ",", "(", "&", "+", "$"};
    std::vector<std::string> piece1250;
};

TEST(AlphabetTest, AgreesWithTheReferenceOnRandomTexts) {
    Reference ref;
    ASSERT_TRUE(ref.ok);
    RandomWords word(20261212);
    int disagreements = 0;
    for (int i = 0; i < 100000 && disagreements < 10; ++i) {
        // Field values are padded with blanks to the field's width; the
        // blanks behind the text do not count.
        std::string a = word(), b = (i % 3 == 0) ? word() : a.substr(0, a.size() / 2) + word();
        while (!a.empty() && a.back() == ' ') a.pop_back();
        while (!b.empty() && b.back() == ' ') b.pop_back();
        const std::string fieldA = a + std::string(32 - a.size(), ' ');
        const std::string fieldB = b + std::string(32 - b.size(), ' ');
        if (sign(ours(fieldA, fieldB)) != sign(ref.compare(a, b))) {
            ++disagreements;
            ADD_FAILURE() << "'" << a << "' / '" << b << "': ours " << ours(a, b) << ", reference "
                          << ref.compare(a, b);
        }
    }
}

// The sort takes a key's first bytes alone (alphabetKeyPrefix), by a shorter
// way where they are all primaries: they must be the whole key's first bytes,
// for every length asked and in both code pages, texts ending early at a
// zero byte or in blanks included.
TEST(AlphabetTest, APrefixIsTheBeginningOfTheWholeKey) {
    RandomWords word(20261213);
    for (int i = 0; i < 20000; ++i) {
        std::string text = word() + (i % 2 ? " " : "") + word();
        text.resize(std::max<std::size_t>(text.size(), 20) + i % 4, i % 5 == 0 ? '\0' : ' ');
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        for (const bool oem : {false, true}) {
            std::vector<unsigned char> whole(alphabetKeyLimit(text.size()));
            const std::size_t n = alphabetKey(bytes, text.size(), whole.data(), oem);
            for (std::size_t want = 0; want <= n + 1; ++want) {
                std::vector<unsigned char> part(alphabetKeyLimit(text.size()));
                const std::size_t got =
                    alphabetKeyPrefix(bytes, text.size(), part.data(), oem, want);
                const std::size_t agree = std::min(want, n);
                ASSERT_GE(got, agree) << text << " want " << want;
                ASSERT_TRUE(std::equal(part.begin(), part.begin() + static_cast<long>(agree),
                                       whole.begin()))
                    << text << " want " << want << (oem ? " (852)" : "");
            }
        }
    }
}

TEST(AlphabetTest, KeysJoinFieldAfterFieldAndIgnoreTrailingBlanks) {
    // The first field decides before the second is looked at.
    EXPECT_LT(key("ab") + key("zz"), key("ac") + key("aa"));
    EXPECT_LT(key("ab") + key("aa"), key("abc") + key(""));
    EXPECT_EQ(key("Csaba   "), key("Csaba"));
    EXPECT_EQ(key(std::string("ab\0cd", 5)), key("ab"));
    // A key never holds a zero byte and stays within its limit.
    const std::string all = [] {
        std::string s;
        for (int c = 1; c < 256; ++c) s += static_cast<char>(c);
        return s;
    }();
    const std::string k = key(all);
    EXPECT_EQ(k.find('\0'), std::string::npos);
    EXPECT_LE(k.size(), alphabetKeyLimit(all.size()));
}

}  // namespace
