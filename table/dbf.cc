// The table object: construction, open and close, and the field lookups.
#include "table/dbf.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "table/dialect/dialect.h"
#include "table/memoname.h"
#include "table/sort/journal.h"
#include "table/pages.h"
#include "table/writeback.h"
#include "util/settings.h"

namespace {


// Line buffer size of the table's file objects.
constexpr int LINE_BUFFER = 512;
// The memo buffer of a table with a memo file.
constexpr std::size_t MEMO_BUFFER_SIZE = 64000;

int acceptAll(dbf&) {
    return 1;
}

}  // namespace

dbf::dbf(const char* path) : tablePath(path ? path : ""), filterHook(acceptAll) {
    memoPath = memoname::freshName(tablePath);
    tableFile = std::make_unique<files>(tablePath.c_str(), LINE_BUFFER);
    memoFile = std::make_unique<files>(memoPath.c_str(), LINE_BUFFER);
    memoBuffer.assign(1, '\0');
    oemConvert = settingInt(SET_OEMTOANSI);
}

dbf::~dbf() {
    if (tableFile) close();
    // The sort's comparators must not reach a table that is gone.
    if (sortTable == this) sortTable = nullptr;
}

void dbf::releaseFiles() {
    if (tableFile) tableFile->close();
    if (memoFile) memoFile->close();
}

int dbf::open() {
    using tabulo::Code;
    if (opened) return 1;
    if (!tableFile) return fail(Code::notOpen, "the table object was closed and has no file");
    // The table must exist: a missing path cannot become a table, so it is not
    // created (an empty file left behind would be all that came of it).
    if (!tableFile->open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL))
        return failSystem(tablePath, "cannot be opened for reading and writing");

    // Every refusal names its reason first; then the files are let go.
    auto refuse = [this](int) {
        releaseFiles();
        return 0;
    };
    auto refuseAs = [&](Code code, const std::string& why) { return refuse(fail(code, why)); };
    auto unreadable = [&](const std::string& what) {
        if (platform::lastError() == platform::Error::lockViolation)
            return refuse(failLocked(tabulo::LockedPart::file));
        return refuse(failSystem(tablePath, what + " cannot be read"));
    };
    // A sort that was cut short while it rewrote the table left its journal
    // beside it: finish that rewrite (or drop a journal that is incomplete or
    // not this table's) before anything is read.
    if (journal::recover(*tableFile, tablePath) == journal::Recovery::failed)
        return refuse(failSystem(tablePath, "the sort's journal beside it cannot be finished"));

    std::uint32_t got = 0;
    TableHeader head;
    if (!tableFile->read(head.bytes.data(), format::HEADER_SIZE, &got)) return unreadable("the header");
    if (got != format::HEADER_SIZE)
        return refuseAs(Code::notATable, "not a table: shorter than a table's header");
    dialect::Layout kind;
    if (!dialect::layoutOf(head.version(), kind)) {
        char why[96];
        std::snprintf(why, sizeof why,
                      "not a table: the version byte 0x%02X is none of a table this library reads",
                      head.version());
        return refuseAs(Code::notATable, why);
    }
    const bool own = kind.kind == dialect::Kind::dbase3;

    // Nothing read from the file is trusted as a size until it is checked
    // against what the file holds.
    const std::uint32_t fileSize = tableFile->size();
    const std::int32_t headLength = head.headerLength();
    const std::int32_t recLength = head.recordLength();
    if (fileSize == INVALID_POSITION) return unreadable("the file's size");
    if (headLength < format::HEADER_SIZE || static_cast<std::uint32_t>(headLength) > fileSize)
        return refuseAs(Code::damaged, "damaged: the header length does not fit the file");
    if (recLength < 1) return refuseAs(Code::damaged, "damaged: the record length is below 1");

    std::vector<FieldDescriptor> descs;
    if (own) {
        descs.resize(static_cast<std::size_t>((headLength - format::HEADER_SIZE) /
                                              format::DESCRIPTOR_SIZE));
        for (auto& d : descs) {
            if (!tableFile->read(d.bytes.data(), format::DESCRIPTOR_SIZE, &got))
                return unreadable("a field descriptor");
            if (got != format::DESCRIPTOR_SIZE)
                return refuseAs(Code::damaged, "damaged: a field descriptor cannot be read whole");
        }
    } else {
        // Another program's dialect: its descriptors, in the library's form.
        const std::string why =
            dialect::readDescriptors(*tableFile, fileSize, headLength, kind, descs);
        if (!why.empty()) return refuseAs(Code::notATable, why);
    }
    const int count = static_cast<int>(descs.size());

    std::vector<std::int32_t> offsets(static_cast<std::size_t>(count));
    std::int32_t next = 1;
    for (int i = 0; i < count; ++i) {
        const FieldDescriptor& d = descs[static_cast<std::size_t>(i)];
        const std::int32_t length =
            format::isNumberType(d.type()) ? d.lengthByte() : d.wideLength();
        if (!d.nameTerminated())
            return refuseAs(Code::damaged, "damaged: field " + std::to_string(i + 1) +
                                               ": the name is not ended by a zero byte");
        if (length < 0 || length > format::MAX_FIELD_LENGTH)
            return refuseAs(Code::damaged, std::string("damaged: field ") + d.name() +
                                               ": the length is out of range");
        offsets[static_cast<std::size_t>(i)] = next;
        next += length;
    }
    // Every field must lie inside the record.
    if (next > recLength)
        return refuseAs(Code::damaged, "damaged: the field lengths exceed the record length");

    std::uint32_t blockLength = format::MEMO_BLOCK;
    if (!own && kind.memo != dialect::Memo::none) {
        // Another program's memo file is read as it stands; a missing one is
        // not made (it would not be that program's).
        const std::string memoName = dialect::findMemoFile(tablePath, kind.memo);
        if (memoName.empty())
            return refuseAs(Code::notFound, dialect::describe(kind) + ": its memo file (." +
                                                (kind.memo == dialect::Memo::fpt ? "fpt" : "dbt") +
                                                ") is missing beside it");
        memoPath = memoName;
        memoFile->setName(memoPath.c_str());
        if (!memoFile->open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL))
            return refuse(failSystem(memoPath, "the memo file cannot be opened"));
        const std::string why = dialect::memoBlockLength(*memoFile, kind.memo, blockLength);
        if (!why.empty())
            return refuseAs(Code::damaged, dialect::describe(kind) + ", damaged: " + why);
    }
    if (own && head.version() == format::VERSION_MEMO) {
        // The memo file under whatever spelling it stands; a missing one is
        // created under the fresh name only when the folder could be searched
        // for the others: never a second, empty memo file beside the first.
        std::string found;
        if (memoname::find(tablePath, found) == memoname::Found::unknown)
            return refuse(failSystem(tablePath, "the folder cannot be searched for the memo file"));
        memoPath = found;
        memoFile->setName(memoPath.c_str());
        if (!memoFile->open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            OPEN_ALWAYS, FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL))
            return refuse(failSystem(memoPath, "the memo file cannot be opened"));
        memoBuffer.assign(MEMO_BUFFER_SIZE, '\0');
    }

    header = head;
    layout = kind;
    memoBlockLength = blockLength;
    numFields = static_cast<std::int16_t>(count);
    descriptors = std::move(descs);
    fieldOffsets = std::move(offsets);
    recordBuffer.assign(static_cast<std::size_t>(recLength) + 1, '\0');
    readBuffer.assign(recordBuffer.size(), '\0');
    blankRecord.assign(static_cast<std::size_t>(recLength) + 1, '\0');
    std::fill_n(blankRecord.begin(), recLength, format::LIVE_MARK);
    if (!own) dialect::blankFields(layout, descriptors, fieldOffsets, blankRecord.data());
    opened = 1;
    // Behind the descriptors stand the terminator pair that creation writes.
    tableFile->seek(2, FILE_CURRENT);

    if (header.recordCount() <= 0) {
        clearRecord();
        currentRecNo = 0;
        atEof = 1;
        atBof = 1;
    } else {
        // Should record 1 be locked elsewhere, the table opens without a
        // current record (number 0), and not at its end.
        atEof = 0;
        goTop();
    }
    return 1;
}

int dbf::close() {
    if (!tableFile) return 1;
    // An appended record that waits in memory is written first; when that
    // fails the table stays as before the append, and close says so.
    int written = opened ? writeStaged() : 1;
    if (opened && !settleTorn()) written = 0;
    releaseTorn();
    writeBackJournal.reset();
    closeIndexes();
    releaseFiles();
    tableFile.reset();
    memoFile.reset();
    memoKept = false;
    recordBuffer.clear();
    readBuffer.clear();
    blankRecord.clear();
    descriptors.clear();
    fieldOffsets.clear();
    tablePath.clear();
    memoPath.clear();
    memoBuffer.clear();
    numFields = 0;
    opened = 0;
    atEof = 0;
    atBof = 0;
    stoppedByLock = 0;
    fileLocked = 0;
    countHeld = false;
    walkRecords = 0;
    recordPages.reset();
    lockLength = 0;
    return written;
}

int dbf::fieldIndex(const char* name) const {
    if (name == nullptr) return -1;
    for (int i = 0; i < numFields; ++i)
        if (format::sameFieldName(descriptors[static_cast<std::size_t>(i)].name(), name)) return i;
    return -1;
}

std::int16_t dbf::storedLength(int field) const {
    const FieldDescriptor& d = descriptors[static_cast<std::size_t>(field)];
    return format::isNumberType(d.type()) ? static_cast<std::int16_t>(d.lengthByte())
                                          : d.wideLength();
}

FieldInfo* dbf::fieldInfo(int field) const {
    // One record per field of this object, refilled at each call: the
    // descriptions of two fields can be held side by side, and another
    // object (or thread) never overwrites them.
    noFieldInfo = FieldInfo{};
    if (field < 0 || field >= numFields) return &noFieldInfo;
    if (fieldInfos.size() != static_cast<std::size_t>(numFields))
        fieldInfos.assign(static_cast<std::size_t>(numFields), FieldInfo{});
    FieldInfo& info = fieldInfos[static_cast<std::size_t>(field)];
    info = FieldInfo{};
    const FieldDescriptor& d = descriptors[static_cast<std::size_t>(field)];
    std::memcpy(info.name, d.name(), format::NAME_SIZE);
    info.name[format::NAME_SIZE - 1] = '\0';
    info.type = d.type();
    info.length = d.lengthByte();
    info.decimals = format::isNumberType(d.type()) ? d.decimalsByte() : 0;
    return &info;
}

int dbf::fieldOffset(int field) const {
    if (field < 0 || field >= numFields) return -1;
    return fieldOffsets[static_cast<std::size_t>(field)];
}

char dbf::fieldType(int field) const {
    if (field < 0 || field >= numFields) return 0;
    return descriptors[static_cast<std::size_t>(field)].type();
}

std::int16_t dbf::recordLength() const {
    return header.recordLength();
}

std::int32_t dbf::headerLength() const {
    return header.headerLength();
}

const char* dbf::codePageRefusal() const {
    if (format::codePageOf(codePageMark()) != format::CodePage::unknown) return nullptr;
    // Each thread's own: two threads asking for two tables' reasons never
    // overwrite each other's text.
    thread_local char reason[128];
    std::snprintf(reason, sizeof reason,
                  "the table is marked with code page mark 0x%02X (header byte 29), "
                  "a code page this library cannot convert",
                  codePageMark());
    return reason;
}

int dbf::dialectWritable(bool appending) {
    if (layout.kind == dialect::Kind::dbase3) return 1;
    // An index of the other program's that finds the records by position
    // or by key would not follow the change.
    const std::string index = dialect::structuralIndex(layout, tablePath, header.bytes[28]);
    if (!index.empty())
        return fail(tabulo::Code::notWritable,
                    dialect::describe(layout) + ": its structural index " + index +
                        " would not follow the change, and this library does not keep it: "
                        "writing is refused");
    const std::string why = appending ? dialect::appendRefusal(layout, descriptors) : "";
    if (!why.empty()) return fail(tabulo::Code::notWritable, dialect::describe(layout) + ": " + why);
    return 1;
}

int dbf::deleteFile(const char* name) {
    return name ? platform::deleteFile(name) : 0;
}
