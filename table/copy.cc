// Structure copy and packing copy: a new table with the fields of the open
// one under a numbered name (the table's file name with a number behind it),
// empty or filled with the records not marked deleted, memo texts included.
//
// Copy names: the number tried first is the field count, and it rises until
// no file of that name exists. Copies with memo fields take their memo file
// name by the usual rule, the last character replaced by 'T', so CUST.DBF5
// and CUST.DBF6 would both have CUST.DBFT: a number whose memo file name is
// taken is skipped as well, and an earlier copy's memo file is never
// replaced (docs/copy.md).
#include <cstring>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "util/registry.h"

namespace {

// The memo file name of a table file name: the last character becomes 'T'.
std::string memoNameOf(std::string name) {
    if (!name.empty()) name.back() = 'T';
    return name;
}

}  // namespace

int dbf::createStructureCopy(char* nameBuffer, std::size_t bufferSize) {
    if (!opened || nameBuffer == nullptr) return 0;
    std::vector<FieldSpec> specs(static_cast<std::size_t>(numFields));
    for (int k = 0; k < numFields; ++k) {
        const FieldInfo info = *fieldInfo(k);
        FieldSpec& s = specs[static_cast<std::size_t>(k)];
        s = FieldSpec{};
        std::memcpy(s.name, info.name, sizeof s.name);
        s.type = info.type;
        s.length = static_cast<std::uint16_t>(info.length);
        s.decimals = info.decimals;
    }
    const bool withMemo = hasMemo() != 0;
    std::string name;
    for (long long n = numFields;; ++n) {
        if (n > INT32_MAX) return 0;
        name = tablePath + std::to_string(n);
        if (fileExists(name.c_str())) continue;
        if (withMemo && fileExists(memoNameOf(name).c_str())) continue;
        break;
    }
    if (name.size() + 1 > bufferSize) return 0;
    std::memcpy(nameBuffer, name.c_str(), name.size() + 1);
    dbf copy(name.c_str());
    return copy.create(specs.data(), numFields);
}

int dbf::copyStructure(char* nameBuffer, std::size_t bufferSize) {
    if (!lockFile()) return 0;
    const int result = createStructureCopy(nameBuffer, bufferSize);
    unlockFile();
    return result;
}

// Carries the current record into the copy's new last record. 1/0.
int dbf::copyRecordInto(dbf& copy) {
    if (!copy.appendBlank()) return 0;
    for (int k = 0; k < numFields; ++k) {
        if (fieldType(k) == 'M') {
            const std::string text = memoGet(fieldGet(k));
            if (copy.memoPut(k, text.c_str()) != 1) return 0;
        } else {
            std::string value = fieldGet(k);
            if (!copy.fieldPut(k, value.data())) return 0;
        }
    }
    return copy.writeRecord();
}

int dbf::packCopy(char* nameBuffer, std::size_t bufferSize) {
    if (!lockFile()) return 0;
    if (!createStructureCopy(nameBuffer, bufferSize)) {
        unlockFile();
        return 0;
    }
    const std::string name = nameBuffer;
    int result = 0;
    {
        dbf copy(name.c_str());
        if (copy.open() && copy.lockFile()) {
            const std::int32_t remembered = currentRecNo;
            result = 1;
            for (goTop(); !eof() && result; skip(1)) {
                if (!isDeleted()) result = copyRecordInto(copy);
            }
            goTo(remembered);
        }
    }
    // A copy that could not be filled is not left behind half-filled.
    if (!result) {
        platform::deleteFile(name.c_str());
        if (hasMemo()) platform::deleteFile(memoNameOf(name).c_str());
    }
    unlockFile();
    return result;
}
