// The Hungarian alphabetical order as sort keys (util/alphabet.h).
//
// A text is read as a row of elements: a letter, a digraph (cs), a doubled
// digraph (ccs gives two cs elements), a digit or a sign. Each element has
// three weights: which letter or sign it is (primary), which accent it bears
// (secondary) and its case (tertiary). The key is every element's primary,
// then every secondary, then every tertiary, each row closed by the byte 1:
//
//     primaries 01 secondaries 01 tertiaries 01
//
// so that texts first compare by letters, then by accents, then by case.
// Weights are stored plus one, above the separator. Secondaries and
// tertiaries that end a row with the smallest value (no accent, lower case)
// are left out: two texts whose primaries are equal have rows of equal
// length, and a row cut of its smallest values still compares the same.
#include "util/alphabet.h"

#include "io/codepage.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Accents, in the order in which they follow the plain letter.
enum Accent : std::uint8_t {
    NONE = 0,
    DOUBLE_ACUTE,  // ő ű: the long form of ö ü
    SHARP_S,       // ß, after the plain s
    ACUTE,
    BREVE,
    CIRCUMFLEX,
    CARON,
    RING,
    DIAERESIS,
    DOT,
    CEDILLA,
    OGONEK,
    STROKE,
    MIDDLE_DOT,  // l· (the Catalan l), read as one letter
};

// Case, and the first element of a doubled digraph, which follows the
// single digraph of the same case.
// COMPAT marks a character that stands for others (™ for TM, … for ...,
// the no-break space for a blank): after the lower-case form, before the
// title case.
enum Case : std::uint8_t {
    LOWER = 0,
    DOUBLED_LOWER,
    COMPAT,
    TITLE,
    DOUBLED_TITLE,
    UPPER,
    DOUBLED_UPPER
};

// The letters of the alphabet in order; digraphs follow their first letter.
constexpr const char* LETTERS[] = {"a", "b", "c",  "cs", "d",  "dz", "dzs", "e",  "f", "g",
                                   "gy", "h", "i", "j",  "k",  "l",  "ly",  "m",  "n", "ny",
                                   "o",  "ö", "p", "q",  "r",  "s",  "sz",  "t",  "ty", "u",
                                   "ü",  "v", "w", "x",  "y",  "z",  "zs"};
constexpr int LETTER_COUNT = sizeof(LETTERS) / sizeof(LETTERS[0]);

// Signs (Windows-1250 bytes) in their order, all before the digits; the
// blank comes first, the no-break space weighs as a blank of another case.
constexpr unsigned char SIGNS[] =
    "\x20\x5F\x2D\x96\x97\x2C\x3B\x3A\x21\x3F\x2E\x85\xB7\x27\x91\x92\x82\x8B\x9B\x22\x93\x94"
    "\x84\xAB\xBB\x28\x29\x5B\x5D\x7B\x7D\xA7\xB6\x40\x2A\x2F\x5C\x26\x23\x25\x89\x86\x87\x95"
    "\x60\xB4\x5E\xA2\xFF\xA8\xBD\xB8\xB2\xA1\xB0\xA9\xAE\x2B\xB1\xF7\xD7\x3C\x3D\x3E\xAC\x7C"
    "\xA6\x7E\xA4\x24\x80";
constexpr int SIGN_COUNT = sizeof(SIGNS) - 1;

struct Weights {
    std::uint8_t primary = 0;  // 0: ignored (control characters, soft hyphen)
    std::uint8_t secondary = NONE;
    std::uint8_t tertiary = LOWER;
    // The plain lower-case ASCII letter, for digraph matching: of a plain
    // letter, and of an accented one whose accent is a mark on top of it
    // (not the stroke of ł or đ).
    char base = 0;
    // Zero for a character that is always one element by itself; otherwise
    // it may start a digraph (or l·), or is an expansion (EXPANSIONS + 1).
    std::uint8_t special = 0;
};

// The primaries: 1 separates the rows, signs from 2, then digits, then
// letters, then the few bytes that are neither (µ, ™).
constexpr int FIRST_SIGN = 2;
constexpr int FIRST_DIGIT = FIRST_SIGN + SIGN_COUNT;
constexpr int FIRST_LETTER = FIRST_DIGIT + 10;
constexpr int AFTER_LETTERS = FIRST_LETTER + LETTER_COUNT;
static_assert(AFTER_LETTERS + 2 < 255);

int letterRank(const char* letter) {
    for (int i = 0; i < LETTER_COUNT; ++i)
        if (std::strcmp(LETTERS[i], letter) == 0) return FIRST_LETTER + i;
    return 0;
}

struct Accented {
    unsigned char lower, upper;
    const char* letter;
    Accent accent;
};

// The accented letters of Windows-1250 (lower, upper): their letter and
// accent. ö and ü are letters of their own; ő and ű their long forms.
constexpr Accented ACCENTED[] = {
    {0xE1, 0xC1, "a", ACUTE},    {0xE3, 0xC3, "a", BREVE},     {0xE2, 0xC2, "a", CIRCUMFLEX},
    {0xE4, 0xC4, "a", DIAERESIS}, {0xB9, 0xA5, "a", OGONEK},   {0xE6, 0xC6, "c", ACUTE},
    {0xE8, 0xC8, "c", CARON},    {0xE7, 0xC7, "c", CEDILLA},   {0xEF, 0xCF, "d", CARON},
    {0xF0, 0xD0, "d", STROKE},   {0xE9, 0xC9, "e", ACUTE},     {0xEC, 0xCC, "e", CARON},
    {0xEB, 0xCB, "e", DIAERESIS}, {0xEA, 0xCA, "e", OGONEK},   {0xED, 0xCD, "i", ACUTE},
    {0xEE, 0xCE, "i", CIRCUMFLEX}, {0xE5, 0xC5, "l", ACUTE},   {0xBE, 0xBC, "l", CARON},
    {0xB3, 0xA3, "l", STROKE},   {0xF1, 0xD1, "n", ACUTE},     {0xF2, 0xD2, "n", CARON},
    {0xF3, 0xD3, "o", ACUTE},    {0xF4, 0xD4, "o", CIRCUMFLEX}, {0xF6, 0xD6, "ö", NONE},
    {0xF5, 0xD5, "ö", DOUBLE_ACUTE}, {0xE0, 0xC0, "r", ACUTE}, {0xF8, 0xD8, "r", CARON},
    {0x9C, 0x8C, "s", ACUTE},    {0x9A, 0x8A, "s", CARON},     {0xBA, 0xAA, "s", CEDILLA},
    {0x9D, 0x8D, "t", CARON},    {0xFE, 0xDE, "t", CEDILLA},   {0xFA, 0xDA, "u", ACUTE},
    {0xF9, 0xD9, "u", RING},     {0xFC, 0xDC, "ü", NONE},      {0xFB, 0xDB, "ü", DOUBLE_ACUTE},
    {0xFD, 0xDD, "y", ACUTE},    {0x9F, 0x8F, "z", ACUTE},     {0x9E, 0x8E, "z", CARON},
    {0xBF, 0xAF, "z", DOT},
};

// Characters that stand for several: ß for ss (the first s marked), ™ for
// TM, … for three full stops.
struct Expansion {
    unsigned char byte;
    const char* as;
    Accent firstAccent;
};
constexpr Expansion EXPANSIONS[] = {{0xDF, "ss", SHARP_S}, {0x99, "tm", NONE}, {0x85, "...", NONE}};

using Table = std::array<Weights, 256>;

Table build() {
    Table t{};
    for (int i = 0; i < SIGN_COUNT; ++i)
        t[SIGNS[i]] = {static_cast<std::uint8_t>(FIRST_SIGN + i), NONE, LOWER, 0};
    t[0xA0] = {FIRST_SIGN, NONE, COMPAT, 0};  // no-break space
    for (int d = 0; d < 10; ++d) t['0' + d] = {static_cast<std::uint8_t>(FIRST_DIGIT + d), NONE, LOWER, 0};
    for (char c = 'a'; c <= 'z'; ++c) {
        const char name[2] = {c, 0};
        const auto p = static_cast<std::uint8_t>(letterRank(name));
        t[static_cast<unsigned char>(c)] = {p, NONE, LOWER, c};
        t[static_cast<unsigned char>(c - 'a' + 'A')] = {p, NONE, UPPER, c};
    }
    for (const Accented& a : ACCENTED) {
        const auto p = static_cast<std::uint8_t>(letterRank(a.letter));
        const char base = a.letter[1] == 0 && a.accent != STROKE ? a.letter[0] : 0;
        t[a.lower] = {p, a.accent, LOWER, base};
        t[a.upper] = {p, a.accent, UPPER, base};
    }
    t[0xB5] = {static_cast<std::uint8_t>(AFTER_LETTERS), NONE, LOWER, 0};  // µ
    for (const char c : {'c', 'd', 'g', 'l', 'n', 's', 't', 'z'}) {
        t[static_cast<unsigned char>(c)].special = 1;
        t[static_cast<unsigned char>(c - 'a' + 'A')].special = 1;
    }
    for (std::size_t i = 0; i < std::size(EXPANSIONS); ++i)
        t[EXPANSIONS[i].byte].special = static_cast<std::uint8_t>(i + 2);
    return t;
}

const Table& table(bool oem);
bool mayJoin(const Weights& first, const Weights& next);

// Per code page: which bytes are read one at a time whatever follows them,
// and which pairs of bytes may begin an element of several characters (a
// digraph, l·); a byte that is neither gives one element by itself.
struct Reading {
    // Bit a * 256 + b: the byte a, followed by b (0 at the text's end),
    // does not simply give one element.
    std::array<std::uint64_t, 256 * 256 / 64> slow{};
    bool isSlow(unsigned char a, unsigned char b) const {
        const unsigned i = static_cast<unsigned>(a) << 8 | b;
        return (slow[i >> 6] >> (i & 63)) & 1;
    }
};

const Reading& reading(bool oem) {
    auto make = [](bool o) {
        Reading r;
        const Table& t = table(o);
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                const bool alone = t[a].special == 0 && t[a].primary != 0;
                const bool single = t[a].special == 1 && (b == 0 || !mayJoin(t[a], t[b]));
                if (alone || single) continue;
                const unsigned i = static_cast<unsigned>(a) << 8 | static_cast<unsigned>(b);
                r.slow[i >> 6] |= std::uint64_t{1} << (i & 63);
            }
        }
        return r;
    };
    static const Reading ansi = make(false), fromOem = make(true);
    return oem ? fromOem : ansi;
}

// The weights of Windows-1250 bytes, and of code page 852 bytes (the same
// characters at their places in that code page).
const Table& table(bool oem) {
    static const Table ansi = build();
    static const Table fromOem = [] {
        Table t{};
        for (int b = 0; b < 256; ++b) t[b] = ansi[codepage::oemToAnsi(static_cast<unsigned char>(b))];
        return t;
    }();
    return oem ? fromOem : ansi;
}

struct Element {
    std::uint8_t primary, secondary, tertiary;
};

// The case of `n` letters that are written as one: all lower, the first
// upper and the rest lower, or all upper; -1 for any other mixture.
int caseOf(const Table& t, const unsigned char* p, std::size_t n) {
    bool allLower = true, allUpper = true;
    for (std::size_t i = 0; i < n; ++i) {
        allLower = allLower && t[p[i]].tertiary == LOWER;
        allUpper = allUpper && t[p[i]].tertiary == UPPER;
    }
    if (allLower) return LOWER;
    if (allUpper) return UPPER;
    bool restLower = t[p[0]].tertiary == UPPER;
    for (std::size_t i = 1; i < n && restLower; ++i) restLower = t[p[i]].tertiary == LOWER;
    return restLower ? TITLE : -1;
}

// Whether the `n` letters at `p` spell `letters` (plain ASCII, any case).
// The last letter may bear an accent: "cš" is the letter cs with a caron,
// as a decomposed text (c, s, combining caron) reads.
bool spells(const Table& t, const unsigned char* p, std::size_t n, const char* letters) {
    for (std::size_t i = 0; i < n; ++i) {
        if (letters[i] == 0 || t[p[i]].base != letters[i]) return false;
        if (i + 1 < n && t[p[i]].secondary != NONE) return false;
    }
    return letters[n] == 0;
}

// The digraphs, the longest first, with their letter's primary.
struct Digraph {
    const char* letters;
    std::size_t length;
    std::uint8_t primary;
};
const std::array<Digraph, 9>& digraphs() {
    static const std::array<Digraph, 9> d = [] {
        std::array<Digraph, 9> out{};
        const char* names[] = {"dzs", "cs", "dz", "gy", "ly", "ny", "sz", "ty", "zs"};
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = {names[i], std::strlen(names[i]),
                      static_cast<std::uint8_t>(letterRank(names[i]))};
        return out;
    }();
    return d;
}


// Whether the letter `first` (one that may start a digraph) and the next
// character may be read together: the next is the same letter (a doubled
// digraph), the second letter of a digraph that starts with `first`, or the
// middle dot behind an l. Everything else is read one character at a time.
bool mayJoin(const Weights& first, const Weights& next) {
    static const Weights& dot = table(false)[0xB7];
    const char b = next.base;
    switch (first.base) {
        case 'c': return b == 'c' || b == 's';
        case 'd': return b == 'd' || b == 'z';
        case 'g': return b == 'g' || b == 'y';
        case 'l': return b == 'l' || b == 'y' || (b == 0 && next.primary == dot.primary);
        case 'n': return b == 'n' || b == 'y';
        case 's': return b == 's' || b == 'z';
        case 't': return b == 't' || b == 'y';
        case 'z': return b == 'z' || b == 's';
        default: return true;
    }
}

// Reads the element(s) at `p` (`left` bytes remain): a doubled digraph, a
// digraph or a single character, the longest first. Returns how many bytes
// were read; `out` receives up to three elements, `count` how many.
std::size_t readElements(const Table& t, const unsigned char* p, std::size_t left, Element* out,
                         int& count) {
    if (left >= 2 && t[p[0]].special == 1) {
        for (const Digraph& g : digraphs()) {
            const char* d = g.letters;
            if (d[0] != t[p[0]].base) continue;
            const std::size_t n = g.length;
            const std::uint8_t rank = g.primary;
            // Doubled: the first letter twice (ccs, ddzs), one case for all.
            if (left >= n + 1 && t[p[0]].base == d[0] && t[p[1]].base == d[0] &&
                spells(t, p + 1, n, d)) {
                const int c = caseOf(t, p, n + 1);
                if (c >= 0) {
                    out[0] = {rank, NONE, static_cast<std::uint8_t>(c + 1)};
                    out[1] = {rank, t[p[n]].secondary,
                              static_cast<std::uint8_t>(c == UPPER ? UPPER : LOWER)};
                    count = 2;
                    return n + 1;
                }
            }
            if (left >= n && spells(t, p, n, d)) {
                const int c = caseOf(t, p, n);
                if (c >= 0) {
                    out[0] = {rank, t[p[n - 1]].secondary, static_cast<std::uint8_t>(c)};
                    count = 1;
                    return n;
                }
            }
        }
    }
    if (t[p[0]].special > 1) {
        const Expansion& x = EXPANSIONS[t[p[0]].special - 2];
        count = 0;
        for (const char* c = x.as; *c != 0; ++c)
            out[count++] = {table(false)[static_cast<unsigned char>(*c)].primary, NONE, COMPAT};
        out[0].secondary = x.firstAccent;
        return 1;
    }
    const Weights& w = t[p[0]];
    count = w.primary == 0 ? 0 : 1;
    out[0] = {w.primary, w.secondary, w.tertiary};
    if (w.base == 'l' && w.secondary == NONE && left >= 2 && p[1] == 0xB7) {
        out[0].secondary = MIDDLE_DOT;
        return 2;
    }
    return 1;
}

}  // namespace

std::size_t alphabetKey(const unsigned char* text, std::size_t length, unsigned char* out,
                        bool oem) {
    return alphabetKeyPrefix(text, length, out, oem, ~std::size_t{0});
}

std::size_t alphabetKeyPrefix(const unsigned char* text, std::size_t length, unsigned char* out,
                              bool oem, std::size_t want) {
    const Table& t = table(oem);
    const void* zero = std::memchr(text, 0, length);
    if (zero != nullptr) length = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - text);
    // Trailing blanks, eight at a time while there are that many.
    for (std::uint64_t tail; length >= 8; length -= 8) {
        std::memcpy(&tail, text + length - 8, 8);
        if (tail != 0x2020202020202020u) break;
    }
    while (length > 0 && text[length - 1] == ' ') --length;

    // A byte gives at most three elements (…), so each row has room for
    // three a byte. Secondaries and tertiaries are gathered apart (on the
    // stack for a text of a field's length, else behind the primaries' room
    // in `out`), then moved into place.
    constexpr std::size_t LOCAL = 3 * 256;
    unsigned char local[2 * LOCAL];
    unsigned char* primaries = out;
    unsigned char* secondaries = length <= 256 ? local : out + 3 * length + 1;
    unsigned char* tertiaries = length <= 256 ? local + LOCAL : out + 6 * length + 2;
    // The rows without their ending run of smallest values.
    std::size_t count = 0, secondLength = 0, thirdLength = 0;
    auto put = [&](std::uint8_t primary, std::uint8_t secondary, std::uint8_t tertiary) {
        primaries[count] = primary;
        secondaries[count] = static_cast<unsigned char>(secondary + 2);
        tertiaries[count] = static_cast<unsigned char>(tertiary + 2);
        ++count;
        secondLength = secondary != NONE ? count : secondLength;
        thirdLength = tertiary != LOWER ? count : thirdLength;
    };
    const Reading& r = reading(oem);
    // The key's beginning, usually: where the text gives more than `want`
    // elements, its first `want` bytes are their primaries, taken here
    // without the other rows. A shorter text goes the whole way below.
    if (want < length) {
        std::size_t i = 0, taken = 0;
        while (i < length && taken < want) {
            const unsigned char next = i + 1 < length ? text[i + 1] : 0;
            if (!r.isSlow(text[i], next)) {
                out[taken++] = t[text[i]].primary;
                ++i;
                continue;
            }
            Element e[3];
            int n = 0;
            i += readElements(t, text + i, length - i, e, n);
            for (int k = 0; k < n; ++k) out[taken++] = e[k].primary;
        }
        if (taken >= want && i < length) return taken;
    }
    for (std::size_t i = 0; i < length;) {
        // The key starts with the primaries: once `want` of them are
        // written, the key's first `want` bytes are known.
        if (count >= want) return count;
        const Weights& w = t[text[i]];
        const unsigned char next = i + 1 < length ? text[i + 1] : 0;
        if (!r.isSlow(text[i], next)) {
            // The usual case: one element.
            put(w.primary, w.secondary, w.tertiary);
            ++i;
            continue;
        }
        Element e[3];
        int n = 0;
        i += readElements(t, text + i, length - i, e, n);
        for (int k = 0; k < n; ++k) put(e[k].primary, e[k].secondary, e[k].tertiary);
    }

    std::size_t k = count;
    out[k++] = 1;
    // Short rows, usually: copied byte by byte rather than by a library call.
    for (std::size_t j = 0; j < secondLength; ++j) out[k + j] = secondaries[j];
    k += secondLength;
    out[k++] = 1;
    for (std::size_t j = 0; j < thirdLength; ++j) out[k + j] = tertiaries[j];
    k += thirdLength;
    out[k++] = 1;
    return k;
}
