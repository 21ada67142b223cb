// Memo texts: a companion file of 512-byte blocks whose block 0 holds the
// number of the next free block; a text starts at the first byte of a block,
// runs on through as many blocks as it needs and ends with two bytes 0x1A.
// The record holds the number of the text's first block. docs/memo-format.md
// draws the layout.
//
// Writers of several processes are serialised by a lock on block 0, held from
// reading the next free block number until it is written back; readers take
// no lock.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/codepage.h"
#include "table/dbf.h"
#include "table/dialect/dialect.h"
#include "table/memobatch.h"
#include "table/textcode.h"

namespace {

constexpr std::uint32_t BLOCK = format::MEMO_BLOCK;
constexpr std::uint32_t HEADER_BYTES = 17;  // next free block, 12 bytes, version
constexpr unsigned char MEMO_VERSION = 0x03;
constexpr char END_BYTE = format::MEMO_END_BYTE;
// The largest block number the memo file can be positioned at: block starts
// stay below 2 GiB.
constexpr std::uint32_t MAX_BLOCK = format::MEMO_MAX_BLOCK;
// The longest text the library stores and reads back whole. A damaged text
// without its end byte is read up to here (or the end of the file) and cut.
constexpr std::size_t MEMO_TEXT_MAX = format::MEMO_TEXT_MAX;
// The first piece read of a text, and the largest.
constexpr std::uint32_t FIRST_PIECE = 4096;
constexpr std::uint32_t LARGEST_PIECE = 1u << 20;

// The block number a memo field's text gives; 0 for none, and for a number
// beyond MAX_BLOCK.
std::uint32_t blockNumber(const char* text) {
    if (text == nullptr) return 0;
    const std::uint32_t n = format::memoBlockNumber(text, std::strlen(text));
    return n > MAX_BLOCK ? 0 : n;
}

}  // namespace

int dbf::hasMemo() const {
    for (const auto& d : descriptors)
        if (d.type() == 'M') return 1;
    return 0;
}

char* dbf::memoGet(const char* fieldText) {
    if (memoBuffer.empty()) memoBuffer.assign(1, '\0');
    memoBuffer[0] = '\0';
    const std::uint32_t block = blockNumber(fieldText);
    if (block == 0 || !memoFile || !memoFile->isOpen()) return memoBuffer.data();
    if (layout.memo == dialect::Memo::dbt4 || layout.memo == dialect::Memo::fpt) {
        // Another program's memo file: the text's length stands before it.
        std::string text;
        if (!dialect::readMemo(*memoFile, layout.memo, memoBlockLength, block, text))
            return memoBuffer.data();
        memoBuffer.assign(text.begin(), text.end());
        memoBuffer.push_back('\0');
        if (textcode::converts(*this)) codepage::oemToAnsi(memoBuffer.data(), text.size());
        return memoBuffer.data();
    }
    if (memoFile->seek(static_cast<std::int32_t>(block * BLOCK), FILE_BEGIN) != block * BLOCK)
        return memoBuffer.data();

    // Pieces grow from FIRST_PIECE, so a short text takes one read and a long
    // one few. Bytes read behind the end byte are not used.
    std::size_t length = 0;
    std::uint32_t piece = FIRST_PIECE;
    bool ended = false;
    while (!ended && length < MEMO_TEXT_MAX) {
        const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(piece, MEMO_TEXT_MAX - length));
        if (memoBuffer.size() < length + want + 1) memoBuffer.resize(length + want + 1);
        std::uint32_t got = 0;
        // The end of the file ends a text that has lost its end byte. Any
        // other failed read gives the empty text, never the part read so
        // far: a cut text would pass for the whole one.
        if (!memoFile->read(memoBuffer.data() + length, want, &got)) {
            if (memoFile->atEnd()) break;
            memoBuffer[0] = '\0';
            return memoBuffer.data();
        }
        if (got == 0) break;
        const char* start = memoBuffer.data() + length;
        const char* stop = std::find_if(start, start + got, [](char c) { return c == END_BYTE || c == '\0'; });
        length += static_cast<std::size_t>(stop - start);
        ended = stop != start + got || got < want;
        piece = std::min(piece * 2, LARGEST_PIECE);
    }
    memoBuffer[length] = '\0';
    if (textcode::converts(*this)) codepage::oemToAnsi(memoBuffer.data(), length);
    return memoBuffer.data();
}

int dbf::memoPut(int field, const char* text) {
    using tabulo::Code;
    if (!opened) return fail(Code::notOpen, "the table is not open");
    if (field < 0 || field >= numFields)
        return fail(Code::unknownField, "no field number " + std::to_string(field));
    // Only a memo field holds a block number; storing one into another field
    // would overwrite its value.
    if (layout.kind != dialect::Kind::dbase3) return memoPutDialect(field, text);
    // Room for the two end bytes memoPutLocked appends.
    std::string bytes;
    if (text != nullptr) {
        const std::size_t n = std::strlen(text);
        bytes.reserve(n + 2);
        bytes.assign(text, n);
    }
    if (!memoTextStorable(field, bytes, currentRecNo, true)) return 0;
    if (!memoFile->isOpen()) return fail(Code::notFound, "the table has no memo file open"), -1;
    // Under the whole-file lock block 0 stays locked from the text before,
    // its header and size known unless something else wrote the memo file
    // through this handle since: then they are read again, under the lock
    // still held.
    const bool held = memoKept;
    const bool known = held && memoFile->changes() == memoKeptChanges;
    if (!known && memoFile->seek(0, FILE_BEGIN) != 0) {
        letMemoGo();
        return failSystem(memoPath, "the memo file cannot be positioned"), -1;
    }
    if (!held && !memoFile->lock(0, BLOCK)) {
        if (platform::lastError() == platform::Error::lockViolation) {
            failOn(memoPath, Code::lockedElsewhere, "the memo file is locked by another program", field,
                   currentRecNo);
            lastFailure.locked = tabulo::LockedPart::file;
            return 0;
        }
        return failSystem(memoPath, "the memo file cannot be locked");
    }
    lastFailure = {};
    const int result = memoPutLocked(field, bytes, known);
    if (result == 1 && fileLocked) {
        memoKept = true;
        memoKeptChanges = memoFile->changes();
    } else {
        memoKept = false;
        memoFile->unlock(0, BLOCK);
    }
    return explained(result, memoPath, "the memo text cannot be stored");
}

void dbf::letMemoGo() {
    if (!memoKept) return;
    memoKept = false;
    if (memoFile && memoFile->isOpen()) memoFile->unlock(0, BLOCK);
}

int dbf::memoTextStorable(int field, const std::string& bytes, std::int32_t record, bool endByteEnds) {
    using tabulo::Code;
    if (fieldType(field) != 'M') return fail(Code::badArgument, "not a memo field", field);
    if (bytes.size() > MEMO_TEXT_MAX)
        return fail(Code::valueDoesNotFit, "the text is longer than a memo text may be", field, record);
    // Every reader of the memo file (this one, and other programs) ends a
    // text at its first end byte: a text holding one could not be read back
    // whole, and is refused. The code pages map the end byte to itself, so
    // the text converted for the file holds one exactly when this one does.
    if (endByteEnds && bytes.find(END_BYTE) != std::string::npos)
        return fail(Code::valueDoesNotFit, "the text holds the end byte 0x1A", field, record);
    // A text that cannot be converted into the table's code page is refused.
    if (textcode::refuses(*this, bytes.data(), bytes.size()))
        return fail(Code::codePageCannotConvert,
                    std::string("the text holds characters above 127: ") + codePageRefusal(), field,
                    record);
    return 1;
}

// memoPut with the lock on block 0 held. `bytes` is the caller's text, copied.
int dbf::memoPutLocked(int field, std::string& bytes, bool known) {
    std::uint32_t got = 0;
    const std::uint32_t memoSize = known ? memoKeptSize : memoFile->size();
    if (memoSize == INVALID_POSITION) return 0;
    // An empty memo file (open makes one when it is missing) gets the block 0
    // of a new memo file, and is cut back to nothing should the text not be
    // stored.
    const bool fresh = memoSize == 0;
    auto failed = [&](int result) {
        if (fresh && memoFile->seekTo(0) == 0) memoFile->setEnd();
        return result;
    };
    if (fresh) {
        unsigned char first[BLOCK] = {1, 0, 0, 0};
        first[16] = MEMO_VERSION;
        std::uint32_t done = 0;
        if (!memoFile->write(first, BLOCK, &done) || done != BLOCK) return failed(0);
        if (memoFile->seek(0, FILE_BEGIN) != 0) return failed(-1);
    }
    if (!known && (!memoFile->read(memoHeader, HEADER_BYTES, &got) || got != HEADER_BYTES)) return failed(0);

    if (textcode::converts(*this)) codepage::ansiToOem(bytes.data(), bytes.size());
    const std::size_t textLength = bytes.size();
    bytes.append(2, END_BYTE);
    const auto total = static_cast<std::uint32_t>(bytes.size());
    std::uint32_t done = 0;

    const auto oldNextFree = static_cast<std::uint32_t>(format::get32(memoHeader));
    std::uint32_t nextFree = oldNextFree;

    // Every text goes into new blocks, a text that could have replaced the
    // field's earlier one in its first block included: a text overwritten in
    // place is lost when the write is cut short (a full disk, a failing one),
    // and a reader could meet it half-written. The earlier text stays whole
    // until the record names the new one. Block 1 holds no text: the first
    // text starts in block 2.
    if (nextFree < 2) nextFree = 2;
    const std::uint32_t blocks = static_cast<std::uint32_t>((textLength + 1) / BLOCK + 1);
    if (nextFree > MAX_BLOCK || blocks > MAX_BLOCK - nextFree)
        return fail(tabulo::Code::tooLarge, "the memo file has no block numbers left", field),
               failed(-1);
    const std::uint32_t at = nextFree * BLOCK;
    if (memoFile->seek(static_cast<std::int32_t>(at), FILE_BEGIN) != at) return failed(-1);
    // Without the lock the record needs nothing is written at all.
    if (!recordWritable()) return failed(0);
    const std::int16_t length = storedLength(field);
    char number[16];
    const int digits = std::snprintf(number, sizeof number, "%u", nextFree);
    if (digits > length)
        return failed(fail(tabulo::Code::valueDoesNotFit,
                           "the block number does not fit the memo field", field, currentRecNo));

    // The text first, behind every block in use, where nothing refers to it;
    // then the next free block number, which gives the blocks to this text;
    // the record last. A failure puts back what was written before it. Should
    // that fail too, the blocks stay given away and unused: no record ever
    // points at a text that is not whole, and no two texts share a block.
    auto cutText = [&] {
        if (memoSize <= at && memoFile->seekTo(memoSize) == memoSize) memoFile->setEnd();
    };
    // (The blocks behind the next free one are this writer's while it holds
    // block 0, and no record names them: no other handle's lock on them is
    // asked about.)
    if (!memoFile->writeClaimed(bytes.data(), total, &done) || done != total) {
        cutText();
        return failed(0);
    }
    // The next free block number rises one changed byte at a time, the most
    // significant first, and is put back in one write from the least
    // significant on: a write cut short at any byte leaves a number no lower
    // than the old one, which never gives blocks in use away again.
    unsigned char raised[4], old[4];
    format::put32(raised, static_cast<std::int32_t>(nextFree + blocks));
    format::put32(old, static_cast<std::int32_t>(oldNextFree));
    auto putBack = [&] {
        if (memoFile->seekTo(0) == 0 && memoFile->write(old, 4, &done) && done == 4) cutText();
    };
    for (std::uint32_t i = 4; i-- > 0;) {
        if (raised[i] == old[i]) continue;
        if (memoFile->seekTo(i) != i || !memoFile->write(&raised[i], 1, &done) || done != 1) {
            putBack();
            return failed(0);
        }
    }
    char* dest = recordBuffer.data() + fieldOffsets[static_cast<std::size_t>(field)];
    const std::string kept(dest, static_cast<std::size_t>(length));
    std::memset(dest, ' ', static_cast<std::size_t>(length - digits));
    std::memcpy(dest + length - digits, number, static_cast<std::size_t>(digits));
    if (!writeRecord()) {
        std::memcpy(dest, kept.data(), kept.size());
        putBack();
        return failed(0);
    }
    format::put32(memoHeader, static_cast<std::int32_t>(nextFree + blocks));
    memoKeptSize = std::max(memoSize, at + total);
    return 1;
}

// ---------------------------------------------------------------------------
// A batch's texts (table/memobatch.h): memoPut's steps for many texts, each
// step once.

dbf::MemoBatch::~MemoBatch() {
    if (held) t.memoFile->unlock(0, BLOCK);
}

int dbf::MemoBatch::place(std::vector<Text>& texts) {
    using tabulo::Code;
    if (texts.empty()) return 1;
    files& memo = *t.memoFile;
    if (!memo.isOpen()) return t.fail(Code::notFound, "the table has no memo file open");
    t.letMemoGo();
    if (!memo.lock(0, BLOCK)) {
        if (platform::lastError() == platform::Error::lockViolation) {
            t.failOn(t.memoPath, Code::lockedElsewhere, "the memo file is locked by another program");
            t.lastFailure.locked = tabulo::LockedPart::file;
            return 0;
        }
        return t.failSystem(t.memoPath, "the memo file cannot be locked");
    }
    held = true;
    memoSize = memo.size();
    if (memoSize == INVALID_POSITION) return t.failSystem(t.memoPath, "the memo file cannot be read");
    // An empty memo file (open makes one when it is missing) gets the block
    // 0 of a new file in the same write, and is cut back to nothing should
    // the texts not be stored.
    const bool fresh = memoSize == 0;
    oldNextFree = 1;
    if (!fresh) {
        unsigned char head[4];
        std::uint32_t got = 0;
        if (memo.seekTo(0) != 0 || !memo.read(head, 4, &got) || got != 4)
            return t.failSystem(t.memoPath, "the memo file cannot be read");
        oldNextFree = static_cast<std::uint32_t>(format::get32(head));
    }

    // Every text's blocks and block number, checked before anything is
    // written. Block 1 holds no text: the first text starts in block 2.
    std::uint32_t nextFree = std::max<std::uint32_t>(oldNextFree, 2);
    for (Text& x : texts) {
        const auto blocks = static_cast<std::uint32_t>((x.bytes.size() + 1) / BLOCK + 1);
        if (nextFree > MAX_BLOCK || blocks > MAX_BLOCK - nextFree)
            return t.fail(Code::tooLarge, "the memo file has no block numbers left", x.field, x.record);
        if (std::snprintf(nullptr, 0, "%u", nextFree) > t.storedLength(x.field))
            return t.fail(Code::valueDoesNotFit, "the block number does not fit the memo field", x.field,
                          x.record);
        x.block = nextFree;
        nextFree += blocks;
    }

    // The texts one behind the other, each from the first byte of its
    // block with its two end bytes; zeros between them, as the holes that
    // memoPut leaves read. Nothing follows the last one's end bytes.
    at = fresh ? 0 : texts.front().block * BLOCK;
    const Text& last = texts.back();
    const std::uint32_t end = last.block * BLOCK + static_cast<std::uint32_t>(last.bytes.size()) + 2;
    std::string bytes(end - at, '\0');
    if (fresh) {
        bytes[0] = 1;
        bytes[16] = static_cast<char>(MEMO_VERSION);
    }
    const bool converts = textcode::converts(t);
    for (const Text& x : texts) {
        char* dest = bytes.data() + (x.block * BLOCK - at);
        std::memcpy(dest, x.bytes.data(), x.bytes.size());
        if (converts) codepage::ansiToOem(dest, x.bytes.size());
        dest[x.bytes.size()] = END_BYTE;
        dest[x.bytes.size() + 1] = END_BYTE;
    }

    // The texts first, behind every block in use, where nothing refers to
    // them; then the next free block number, which gives the blocks to
    // them; the records last (the batch's). What a failed write left is cut
    // away; should the cut fail, it lies behind the next free block, where
    // the next text goes over it.
    std::uint32_t done = 0;
    const auto size = static_cast<std::uint32_t>(bytes.size());
    if (memo.seekTo(at) != at || !memo.writeClaimed(bytes.data(), size, &done) || done != size) {
        t.failSystem(t.memoPath, "the memo texts cannot be stored");
        cutTexts();
        return 0;
    }
    placed = true;
    // The next free block number rises one changed byte at a time, the most
    // significant first: a write cut short at any byte leaves a number no
    // lower than the old one, which never gives blocks in use away again.
    unsigned char now[4], old[4];
    format::put32(now, static_cast<std::int32_t>(nextFree));
    format::put32(old, static_cast<std::int32_t>(oldNextFree));
    for (std::uint32_t i = 4; i-- > 0;) {
        if (now[i] == old[i]) continue;
        raised = true;
        if (memo.seekTo(i) != i || !memo.write(&now[i], 1, &done) || done != 1) {
            t.failSystem(t.memoPath, "the memo file's next free block cannot be written");
            takeBack();
            return 0;
        }
    }
    format::put32(t.memoHeader, static_cast<std::int32_t>(nextFree));
    return 1;
}

void dbf::MemoBatch::name(char* image, const Text& text) const {
    const auto length = static_cast<std::size_t>(t.storedLength(text.field));
    char number[16];
    const auto digits = static_cast<std::size_t>(std::snprintf(number, sizeof number, "%u", text.block));
    char* dest = image + t.fieldOffsets[static_cast<std::size_t>(text.field)];
    std::memset(dest, ' ', length - digits);
    std::memcpy(dest + length - digits, number, digits);
}

void dbf::MemoBatch::cutTexts() {
    files& memo = *t.memoFile;
    if (memoSize <= at && memo.seekTo(memoSize) == memoSize) memo.setEnd();
}

void dbf::MemoBatch::takeBack() {
    if (!placed) return;
    placed = false;
    files& memo = *t.memoFile;
    unsigned char old[4];
    format::put32(old, static_cast<std::int32_t>(oldNextFree));
    std::uint32_t done = 0;
    // An empty memo file goes back to nothing whatever its block 0 holds.
    const bool back = !raised || (memo.seekTo(0) == 0 && memo.write(old, 4, &done) && done == 4);
    if (back || memoSize == 0) cutTexts();
}
