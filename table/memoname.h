// The name of a table's memo file. The memo file is the table's file name
// with its last character replaced by the letter T, in the case that the
// table's own extension gives it: on a file system that tells letter cases
// apart, "cust.dbf" and "CUST.DBF" have the memo files "cust.dbt" and
// "CUST.DBT", as the other programs that read these tables look for them.
// An existing memo file is found whatever the case of its extension's
// letters ("py.DBT" beside "py.dbf", or "cust.dbT" as earlier versions of
// this library named it), so that no table ever gets a second, empty memo
// file beside the one that holds its texts. docs/memo-format.md gives the
// rules.
#pragma once

#include <string>

namespace memoname {

// The name a new memo file of the table file `tablePath` takes: the last
// character replaced by 'T' or 't', in the case of the letter it replaces
// or, when that is no letter, of the last letter before it in the file's
// name ('T' when there is none); should that be the table's own name (a
// table whose name ends in 't'), 'T' as earlier versions of this library
// named every memo file. Empty for an empty path.
std::string freshName(const std::string& tablePath);

// What `find` learnt.
enum class Found {
    existing,  // a memo file stands beside the table: its name
    none,      // nothing stands under any spelling: the fresh name
    unknown,   // the folder cannot be searched: the fresh name, which is free
};

// The memo file of the table file `tablePath`, into `memoPath`. Its
// spellings are the names that equal the fresh name but for the letter case
// of the memo file's extension (of its last character when the name has no
// extension); the table file itself is never one. When several stand beside
// the table, the first of: the fresh name, the name with an upper-case 'T'
// (as earlier versions of this library named every memo file), the others
// in byte order. When none does, a name that equals the fresh one but for
// letter case elsewhere ("PY.DBT" beside "py.dbf") is taken, the first in
// byte order, unless another spelling of the table's own name stands there
// ("PY.DBF", whose memo file it is). Anything standing under a name counts
// (a folder or a link too): such a name is never given to a new memo file.
Found find(const std::string& tablePath, std::string& memoPath);

// The memo file of a table whose memo file takes a name of its own kind, as
// the dialects of other programs name theirs: the table's name with its
// extension replaced by `extension` ("x.dbf" gives "x.fpt"), or with the
// extension added when the name has none ("x" and ".x" give "x.fpt" and
// ".x.fpt": a leading '.' starts no extension). The extension takes the case
// of the last letter of the table's extension ("X.DBF" gives "X.FPT").
std::string freshName(const std::string& tablePath, const std::string& extension);

// As `find` above, for memo files named by `freshName(tablePath, extension)`:
// the fresh name first, then every other spelling of it in the order above.
Found find(const std::string& tablePath, const std::string& extension, std::string& memoPath);

}  // namespace memoname
