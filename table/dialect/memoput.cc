// memoPut for a table of another program's dialect: the text goes into new
// blocks of its memo file as that dialect lays them out (a .fpt's blocks of
// the size in its header, dBase IV's length-prefixed texts), the next free
// block number in the memo file's header is raised, and the record names
// the text's first block: in four binary bytes in a Visual FoxPro table, as
// ten digits otherwise. docs/dialects.md describes both files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/codepage.h"
#include "table/dbf.h"
#include "table/dialect/dialect.h"
#include "table/textcode.h"

int dbf::memoPutDialect(int field, const char* text) {
    using tabulo::Code;
    if (layout.memo != dialect::Memo::dbt4 && layout.memo != dialect::Memo::fpt)
        return fail(Code::notFound, "the table has no memo file");
    if (fieldType(field) != 'M') return fail(Code::badArgument, "not a memo field", field);
    std::string bytes = text != nullptr ? text : "";
    if (bytes.size() > format::MEMO_TEXT_MAX)
        return fail(Code::valueDoesNotFit, "the text is longer than a memo text may be", field,
                    currentRecNo);
    if (textcode::refuses(*this, bytes.data(), bytes.size()))
        return fail(Code::codePageCannotConvert,
                    std::string("the text holds characters above 127: ") + codePageRefusal(), field,
                    currentRecNo);
    if (!memoFile->isOpen()) return fail(Code::notFound, "the table has no memo file open");
    // Without the lock the record needs nothing is written at all.
    if (!recordWritable()) return 0;
    if (textcode::converts(*this)) codepage::ansiToOem(bytes.data(), bytes.size());

    const auto length = static_cast<std::size_t>(storedLength(field));
    char* dest = recordBuffer.data() + fieldOffsets[static_cast<std::size_t>(field)];
    const std::vector<char> before = recordBuffer;
    const bool binary = dialect::binaryField(layout, 'M', static_cast<int>(length));
    // The record's field for block `block` (0: no text).
    auto name = [&](std::uint32_t block) {
        if (binary) {
            for (std::size_t i = 0; i < 4; ++i) dest[i] = static_cast<char>(block >> (8 * i));
            return;
        }
        std::memset(dest, ' ', length);
        if (block == 0) return;
        char number[16];
        const int digits = std::snprintf(number, sizeof number, "%u", block);
        std::memcpy(dest + length - static_cast<std::size_t>(digits), number,
                    static_cast<std::size_t>(digits));
    };
    // The empty text is no text: the field names no block, as the dialects'
    // programs leave it.
    if (bytes.empty()) {
        name(0);
        dialect::markNotNull(layout, descriptors, fieldOffsets, recordBuffer.data(), field);
        if (writeRecord()) return 1;
        recordBuffer = before;
        return 0;
    }

    // Writers of several processes are serialised by the lock on the memo
    // file's header, held from reading the next free block until the
    // record names the text.
    constexpr std::uint32_t HEADER_LOCK = 512;
    if (memoFile->seek(0, FILE_BEGIN) != 0)
        return failSystem(memoPath, "the memo file cannot be positioned");
    if (!memoFile->lock(0, HEADER_LOCK)) {
        if (platform::lastError() == platform::Error::lockViolation) {
            failOn(memoPath, Code::lockedElsewhere, "the memo file is locked by another program",
                   field, currentRecNo);
            lastFailure.locked = tabulo::LockedPart::file;
            return 0;
        }
        return failSystem(memoPath, "the memo file cannot be locked");
    }
    lastFailure = {};
    dialect::PlacedMemo placed;
    const std::string why =
        dialect::writeMemoText(*memoFile, layout.memo, memoBlockLength, bytes, placed);
    int result = 0;
    if (!why.empty()) {
        failSystem(memoPath, why);
    } else {
        const int digits = std::snprintf(nullptr, 0, "%u", placed.block);
        if (!binary && static_cast<std::size_t>(digits) > length) {
            fail(Code::valueDoesNotFit, "the block number does not fit the memo field", field,
                 currentRecNo);
        } else {
            // The text first, then the next free block, the record last: a
            // failure takes the text back, and no record ever names a text
            // that is not whole.
            name(placed.block);
            dialect::markNotNull(layout, descriptors, fieldOffsets, recordBuffer.data(), field);
            result = writeRecord();
            if (!result) recordBuffer = before;
        }
        if (!result) dialect::takeBackMemoText(*memoFile, layout.memo, placed);
    }
    memoFile->unlock(0, HEADER_LOCK);
    return explained(result, memoPath, "the memo text cannot be stored");
}
