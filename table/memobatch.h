// A batch's memo texts in the library's own memo file (table/batch.h,
// docs/memo-format.md "Writing"): every text behind the next free block in
// one write, each on its own block boundary as memoPut lays it out, then the
// next free block raised once for all of them, by memoPut's rule. The
// records that name the texts are the batch's to write, last.
//
// The lock on the memo file's block 0 is taken by `place` and held until the
// object ends: no other writer reads the next free block meanwhile, so the
// records must be written before it ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table/dbf.h"

struct dbf::MemoBatch {
    // One text for field `field` of record `record`, as memoPut takes it
    // (checked by memoTextStorable); `block` is its first block once placed.
    struct Text {
        std::int32_t record;
        int field;
        std::string bytes;
        std::uint32_t block = 0;
    };

    explicit MemoBatch(dbf& forTable) : t(forTable) {}
    ~MemoBatch();
    MemoBatch(const MemoBatch&) = delete;
    MemoBatch& operator=(const MemoBatch&) = delete;

    // Writes `texts` in their order behind the next free block, in one
    // write (an empty memo file gets the block 0 of a new file in front of
    // them), and raises the next free block number behind the last one, one
    // changed byte at a time, the most significant first. 1 with each
    // text's block; 0 with the reason in the table's failure() and the memo
    // file put back as takeBack leaves it. Fails at once, writing nothing,
    // while another writer holds block 0.
    int place(std::vector<Text>& texts);
    // Field `text.field` of the record image `image` (deletion mark first)
    // names the placed text, as memoPut stores the block number.
    void name(char* image, const Text& text) const;
    // After a failure, when no record names a placed text: the next free
    // block number goes back in one write, then the memo file is cut at its
    // old length (an empty file to nothing). When the number cannot go back
    // the texts stay, behind it or in blocks given to no record.
    void takeBack();

  private:
    void cutTexts();
    dbf& t;
    bool held = false;    // the lock on block 0
    bool placed = false;  // texts were written
    bool raised = false;  // ... and the next free block number changed
    std::uint32_t memoSize = 0;     // the memo file's length before
    std::uint32_t at = 0;           // where the write began
    std::uint32_t oldNextFree = 0;  // the number before (1 for an empty file)
};
