// Why a call of a table object failed. Every failing public call of `dbf`
// (table/dbf.h) leaves its reason in the object, where `failure()` reads it;
// a successful call may leave an older reason standing. The reason belongs
// to the object: two tables used on two threads never see each other's.
// docs/errors.md lists the codes and when each comes.
#pragma once

#include <cstdint>
#include <string>

namespace tabulo {

enum class Code {
    none,                   // no failure recorded
    notOpen,                // the table is not open (or has no path)
    notFound,               // no file of that name
    lockedElsewhere,        // a record or the file is locked through another handle
    permission,             // the file's permissions forbid the access
    readOnlyFolder,         // a file cannot be made or renamed in the folder
    isDirectory,            // the name is a folder
    notATable,              // the file is no dBase III table
    damaged,                // a table whose parts disagree (which check failed)
    valueDoesNotFit,        // a value that the field cannot hold
    unknownField,           // a name or number that is no field of the table
    badArgument,            // an argument that is refused (a field description, ...)
    diskFull,               // no space left to write
    codePageCannotSort,     // the order asked for cannot be had in the table's code page
    codePageCannotConvert,  // a text that the code page cannot hold
    noLock,                 // the call needs a lock the object does not hold
    inUse,                  // the table is open through another handle
    exists,                 // a file stands where a new one was to be made
    positionalCompanions,   // files beside the table find its records by position
    journalLeft,            // a sort's journal stays beside the part-rewritten table
    noRoom,                 // an index's block table has no room for the keys
    noMemory,               // the memory for the work could not be had
    tooLarge,               // a file or position of 4 GiB or more
    ioError,                // any other failure of the system
    notWritable,            // a write into another program's dialect that it would not survive
};

// Which lock another handle holds, for lockedElsewhere.
enum class LockedPart { none, record, file };

struct Failure {
    Code code = Code::none;
    // One line: what failed and why, naming the file, and the field and
    // record where known.
    std::string message;
    std::string file;        // the file concerned, when one is
    std::string field;       // the field concerned, when one is
    std::int32_t record = 0; // the record concerned (from 1), 0 when none
    LockedPart locked = LockedPart::none;
    // For damaged: the check that failed; for unknownField: the name given.
    std::string detail;

    explicit operator bool() const { return code != Code::none; }
};

// The code's name as docs/errors.md writes it ("lockedElsewhere").
const char* codeName(Code code);

}  // namespace tabulo
