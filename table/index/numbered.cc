// Numbered tables: the application's table definitions, construction from a
// table number, opening a table with its indexes (creating what is missing),
// and the two searches that need no index file.
#include <cstring>
#include <string>
#include <vector>

#include "io/codepage.h"
#include "table/dbf.h"
#include "table/index/keyorder.h"
#include "table/textcode.h"
#include "util/settings.h"
#include "util/registry.h"

namespace {

TableDefinitionHook definitionHook = nullptr;

// A path longer than this is refused.
constexpr std::size_t MAX_PATH_LENGTH = 127;
// Keys of locate stay below this length.
constexpr std::size_t LOCATE_KEY_LIMIT = 256;

// A text of a definition's fixed-size field, whether or not it is ended.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The registered directory of `key` joined with `name`; empty when too long.
std::string joinPath(const std::string& key, const std::string& name) {
    std::string path = static_cast<const char*>(getValue(key.c_str()));
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += name;
    return path.size() <= MAX_PATH_LENGTH ? path : std::string();
}

std::string numberedPath(std::int32_t number) {
    const TableDefinition* d = tableDefinition(number);
    return d != nullptr ? joinPath(fieldText(d->directoryKey), fieldText(d->fileName)) : std::string();
}

}  // namespace

void tabulo::setTableDefinitionHook(TableDefinitionHook hook) {
    definitionHook = hook;
}

const TableDefinition* tableDefinition(std::int32_t tableNumber) {
    return definitionHook != nullptr ? definitionHook(tableNumber) : nullptr;
}

dbf::dbf(std::int32_t number) : dbf(numberedPath(number).c_str()) {
    tableNumber = number;
    if (const TableDefinition* d = tableDefinition(number)) {
        keyFields = d->keyFields;
        std::memcpy(definitionName, d->name, strnlen(d->name, sizeof definitionName - 1));
    }
}

int dbf::openWithIndexes() {
    using tabulo::Code;
    if (tablePath.empty()) return fail(Code::notOpen, "no table definition gives this number a file");
    // Anything under the table's name, a hidden file included, keeps it from
    // being created over; what is not a table then fails to open.
    const int tableThere = platform::nameInUse(tablePath.c_str());
    if (tableThere < 0) return failSystem(tablePath, "the name cannot be looked at");
    if (tableThere == 0) {
        const TableDefinition* d = tableDefinition(tableNumber);
        if (d == nullptr || d->fields == nullptr)
            return fail(Code::notFound, "no table, and no field definitions to create it from");
        int count = 0;
        while (d->fields[count].type != 0) ++count;
        if (!create(d->fields, count)) return 0;
    }
    if (!open()) return 0;
    const TableDefinition* d = tableDefinition(tableNumber);
    if (d == nullptr) return fail(Code::badArgument, "the table's definition is gone");
    if (d->indexCount > 0 && d->indexes == nullptr)
        return fail(Code::badArgument, "the table's definition counts indexes it does not give");

    std::vector<IndexFile*> attached;
    // The reason is recorded first; the indexes attached here are let go.
    auto undo = [&](int) {
        for (IndexFile* index : attached) closeIndex(index);
        return 0;
    };
    for (std::int32_t i = 0; i < d->indexCount; ++i) {
        const IndexDefinition& def = d->indexes[i];
        const std::string expression = fieldText(def.keyExpression);
        if (expression.size() > static_cast<std::size_t>(indexformat::MAX_KEY))
            return undo(fail(Code::badArgument, "index " + std::to_string(i + 1) +
                                                    ": the key expression is too long"));
        const std::string path = joinPath(fieldText(def.directoryKey), fieldText(def.fileName));
        if (path.empty())
            return undo(fail(Code::badArgument, "index " + std::to_string(i + 1) + ": no file name"));
        auto index = std::make_unique<IndexFile>();
        index->header.keySize = indexKeyLength(expression.c_str());
        index->header.setKeyExpression(expression.c_str());
        index->header.blockSlots = def.blockSlots;
        index->header.setIndexPath(path.c_str());
        const int indexThere = platform::nameInUse(path.c_str());
        if (indexThere < 0) return undo(failSystem(path, "the index's name cannot be looked at"));
        if (indexThere == 0 && !buildIndex(*index)) return undo(0);
        IndexFile* added = index.get();
        if (!attachIndex(std::move(index))) return undo(0);
        attached.push_back(added);
    }
    return 1;
}

int dbf::closeWithIndexes() {
    close();
    return 1;
}

int dbf::indexKeyLength(const char* expression) {
    int length = 0;
    std::string name;
    for (const char* p = expression != nullptr ? expression : "";; ++p) {
        if (*p == '+' || *p == ' ' || *p == '\0') {
            if (!name.empty()) {
                const int field = fieldIndex(name.c_str());
                if (field >= 0) length += fieldInfo(field)->length;
            }
            name.clear();
            if (*p == '\0') break;
        } else {
            name += *p;
        }
    }
    return length;
}

std::int32_t dbf::locate(const char* key, int prefix) {
    if (!opened || keyFields == nullptr || key == nullptr) return 0;
    const std::size_t keyLength = strnlen(key, LOCATE_KEY_LIMIT);
    if (keyLength >= LOCATE_KEY_LIMIT) return 0;
    // The table lies as the sort left it, in the order SET_HUN_CMP names:
    // the key fields' stored bytes, weighed as the sort weighs them. The
    // caller's key is weighed the same way, converted back to the stored
    // code page when the table converts.
    using tabulo::KeyOrder;
    using tabulo::KeyOrderKind;
    const KeyOrderKind kind = settingIs(SET_HUN_CMP, "1")   ? KeyOrderKind::folded
                              : settingIs(SET_HUN_CMP, "2") ? KeyOrderKind::alphabet
                                                            : KeyOrderKind::storedBytes;
    const bool converts = textcode::converts(*this);
    std::vector<int> widths;
    for (const std::int32_t* f = keyFields; *f != -1; ++f)
        widths.push_back(*f >= 0 && *f < numFields ? storedLength(*f) : 0);
    // The weights are those the sort of this handle takes (SET_OEMTOANSI as
    // the table converts), so that the search meets the order it left.
    const KeyOrder ordering(kind, converts, converts, widths);
    std::vector<unsigned char> wanted(ordering.weighedLimit(keyLength));
    const std::size_t wantedLength = prefix ? ordering.weighPrefix(key, keyLength, wanted.data())
                                           : ordering.weigh(key, keyLength, wanted.data());
    std::vector<unsigned char> weighed(ordering.weighedLimit(LOCATE_KEY_LIMIT));
    // The search runs in record-number order whatever index is current.
    IndexFile* const kept = currentIndex;
    currentIndex = nullptr;
    auto compareCurrent = [&] {
        // The key fields' bytes as callers see them, one behind the other.
        std::string text;
        for (const std::int32_t* f = keyFields; *f != -1 && text.size() < LOCATE_KEY_LIMIT - 1; ++f) {
            if (*f < 0 || *f >= numFields) continue;
            const char* bytes = recordBuffer.data() + fieldOffsets[static_cast<std::size_t>(*f)];
            text.append(bytes, static_cast<std::size_t>(storedLength(*f)));
        }
        if (text.size() > LOCATE_KEY_LIMIT - 1) text.resize(LOCATE_KEY_LIMIT - 1);
        if (converts) codepage::oemToAnsi(text.data(), text.size());
        const std::size_t n = ordering.weigh(text.c_str(), text.size(), weighed.data());
        if (prefix && KeyOrder::beginsWith(weighed.data(), n, wanted.data(), wantedLength)) return 0;
        return KeyOrder::compareWeighed(weighed.data(), n, wanted.data(), wantedLength);
    };
    std::int32_t found = 0;
    std::int32_t low = 1, high = recCount();
    if (high >= 1) {
        std::int32_t mid = low + (high - low) / 2;
        std::int32_t probe = mid;
        goTo(mid);
        for (;;) {
            const int c = compareCurrent();
            if (c == 0) {
                found = mid;
                break;
            }
            if (c < 0)
                low = mid + 1;
            else
                high = mid - 1;
            if (low > high) break;
            mid = low + (high - low) / 2;
            if (mid == probe) break;
            probe = mid;
            goTo(mid);
        }
    }
    if (found != 0) {
        // Back to the first record of the run of equal keys.
        std::int32_t first;
        do {
            first = currentRecNo;
            skip(-1);
        } while (!bof() && compareCurrent() == 0);
        goTo(first);
    }
    currentIndex = kept;
    return found;
}

int dbf::locateValue(const char* name, const char* value) {
    const int field = fieldIndex(name);
    if (!opened || field < 0 || fieldType(field) == 'N' || value == nullptr) return 0;
    while (!eof() && std::strcmp(fieldGet(field), value) != 0) skip(1);
    return eof() ? 0 : 1;
}
