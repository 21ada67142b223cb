// The Hungarian alphabetical order, as readers look names up in a Hungarian
// dictionary or telephone book:
//
//   a á b c cs d dz dzs e é f g gy h i í j k l ly m n ny o ó ö ő p q r s sz
//   t ty u ú ü ű v w x y z zs
//
// cs, dz, dzs, gy, ly, ny, sz, ty and zs are letters of their own, each after
// its first letter's plain form ("Csaba" after "Cukor"); a doubled digraph
// (ccs, ddz, ddzs, ggy, lly, nny, ssz, tty, zzs) is that letter twice
// ("kassza" between "kasza" and "kaszt"). Texts are compared in three levels:
// first by letters, short and long vowels alike (o and ó equal, ö and ő
// equal, o before ö); then, among texts equal so far, a short vowel before
// its long form; then lower case before upper case. Blanks come before
// signs, signs before digits, digits before letters. A digraph is taken
// where its letters stand written as one (cs, Cs or CS, not cS), the longest
// first, so a compound whose letters only look like a digraph ("házszám":
// ház + szám) is read as the digraph (z + sz would need a dictionary).
//
// The order is given as a sort key: a byte string that compares with memcmp
// (a key that is the beginning of another being the smaller) as the texts
// compare in this order. Keys hold no zero byte.
#pragma once

#include <cstddef>

// The most bytes alphabetKey writes for a text of `length` bytes.
constexpr std::size_t alphabetKeyLimit(std::size_t length) {
    return 9 * length + 3;
}

// Writes the sort key of `text` (`length` bytes in Windows-1250, or in code
// page 852 when `oem` is set; the text ends early at a zero byte, and
// trailing blanks do not count) to `out`,
// which holds at least alphabetKeyLimit(length) bytes. Returns the key's
// length. The keys of several texts joined one after the other compare as
// the texts compare field after field.
std::size_t alphabetKey(const unsigned char* text, std::size_t length, unsigned char* out,
                        bool oem = false);

// The same key's first bytes, at least `want` of them where the key is that
// long (the whole key where it is shorter): reading stops once they are
// known, so a key's beginning costs only the characters it comes from.
// `out` holds alphabetKeyLimit(length) bytes. Returns how many bytes were
// written.
std::size_t alphabetKeyPrefix(const unsigned char* text, std::size_t length, unsigned char* out,
                              bool oem, std::size_t want);
