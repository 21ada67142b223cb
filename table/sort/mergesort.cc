// The sort of a table whose records do not fit the memory budget: the record
// area is read in pieces that do, each piece is sorted in memory and written
// as a sorted run to a temporary file beside the table, and the runs are
// merged into the sort's journal, from which the table is rewritten in place
// as after any sort (docs/journal.md).
//
// A run holds its records in sorted order, each followed by its place in
// the piece (four bytes, little-endian), so that the original records can be
// put back should the in-place rewrite fail. The temporary files lose their
// names as soon as they are made: whatever becomes of the process, nothing
// is left behind. Records with equal keys keep their original order: a run
// keeps it, and the merge takes equal keys from the earlier run first.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "table/sort/sortkeys.h"

namespace sorting {

namespace {

// A temporary file holds runs up to this size, so that its positions stay
// 32-bit.
constexpr std::uint64_t RUN_FILE_MAX = 1u << 30;
// The memory kept aside from the records' for buffers.
constexpr std::uint64_t FIXED_MEMORY = 16u << 20;

void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The temporary files of the runs, made beside the table with no name; where
// the file system cannot, each under a name of its own, removed from the
// folder at once (a name that could not be removed then is removed when the
// files are closed).
class RunFiles {
  public:
    explicit RunFiles(std::string tablePath) : base(std::move(tablePath) + ".sortrun") {}
    ~RunFiles() {
        for (Held& h : held) {
            h.file->close();
            if (h.named) platform::deleteFile(h.name.c_str());
        }
    }
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;

    // A file with room for `bytes` more, or -1.
    int fileFor(std::uint64_t bytes) {
        if (!held.empty() && held.back().used + bytes <= RUN_FILE_MAX)
            return static_cast<int>(held.size() - 1);
        // A file that never has a name, so that a kill at any moment leaves
        // nothing in the folder; where the file system cannot make one, a
        // named file whose name is removed at once.
        auto nameless = std::make_unique<files>(base.c_str(), 0);
        if (nameless->open(GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE)) {
            held.push_back({std::move(nameless), 0, std::string(), false});
            return static_cast<int>(held.size() - 1);
        }
        std::unique_ptr<files> file = createUnderFreeName(base, FILE_ATTRIBUTE_NORMAL);
        if (!file) return -1;
        std::string name = file->name();
        const bool removed = platform::deleteFile(name.c_str()) != 0;
        held.push_back({std::move(file), 0, std::move(name), !removed});
        return static_cast<int>(held.size() - 1);
    }
    files& file(int i) { return *held[static_cast<std::size_t>(i)].file; }
    void use(int i, std::uint64_t bytes) { held[static_cast<std::size_t>(i)].used += bytes; }
    std::uint64_t used(int i) const { return held[static_cast<std::size_t>(i)].used; }

  private:
    struct Held {
        std::unique_ptr<files> file;
        std::uint64_t used;
        std::string name;
        bool named;  // the name is still in the folder
    };
    std::string base;
    std::vector<Held> held;
};

struct Run {
    int file;
    std::uint32_t offset;  // where the run starts in its file
    std::size_t first;     // the number (from 0) of the piece's first record
    std::size_t count;
};

// The merge's key of a record: the bytes the in-memory sort orders by, so
// that both order alike.
class MergeKey {
  public:
    explicit MergeKey(const SortJob& of) : job(of), shape(of.pieces, of.weights) {
        room = KEY_MAX;
        if (of.alphabet || naturalPieces(of.pieces)) {
            room = 0;
            for (const Piece& piece : of.pieces) room += pieceKeyLimit(piece, of.alphabet);
        }
    }
    std::size_t room;
    std::size_t build(const unsigned char* record, unsigned char* out) const {
        if (!job.alphabet && !naturalPieces(job.pieces)) return shape.build(record, out);
        std::size_t k = 0;
        for (const Piece& piece : job.pieces)
            k += pieceKey(piece, record, out + k, job.alphabet, job.oem, job.weights);
        return k;
    }

  private:
    const SortJob& job;
    KeyShape shape;
};

// One run's place in the merge: a buffer of its entries and the key of the
// current one.
struct Cursor {
    const Run* run;
    std::size_t taken = 0;  // entries read from the file
    std::vector<unsigned char> buffer;
    std::size_t have = 0, at = 0;
    std::vector<unsigned char> key;
    std::size_t keyLength = 0;
};

class Merge {
  public:
    Merge(const SortJob& of, RunFiles& runFiles, const std::vector<Run>& runs, std::uint64_t budget)
        : job(of), store(runFiles), key(of), entryLength(of.recordLength + 4) {
        const std::uint64_t share = budget / 2 / std::max<std::size_t>(1, runs.size());
        perBuffer = static_cast<std::size_t>(std::max<std::uint64_t>(1, share / entryLength));
        cursors.resize(runs.size());
        for (std::size_t r = 0; r < runs.size(); ++r) {
            cursors[r].run = &runs[r];
            cursors[r].buffer.resize(std::min(perBuffer, runs[r].count) * entryLength);
            cursors[r].key.resize(key.room);
        }
    }

    // Hands the records in merged order to `sink`. 1/0.
    bool into(const Sink& sink) {
        std::vector<std::size_t> heap;
        for (std::size_t r = 0; r < cursors.size(); ++r) {
            if (!advance(cursors[r])) return false;
            if (cursors[r].have > 0) heap.push_back(r);
        }
        // The heap's top is the cursor whose record comes first.
        const auto after = [this](std::size_t a, std::size_t b) {
            const Cursor& x = cursors[a];
            const Cursor& y = cursors[b];
            const int c = std::memcmp(x.key.data(), y.key.data(), std::min(x.keyLength, y.keyLength));
            if (c != 0) return c > 0;
            if (x.keyLength != y.keyLength) return x.keyLength > y.keyLength;
            return a > b;
        };
        std::make_heap(heap.begin(), heap.end(), after);
        const std::size_t perChunk = std::max<std::size_t>(1, WRITE_CHUNK / job.recordLength);
        std::vector<unsigned char> out(perChunk * job.recordLength);
        std::size_t filled = 0;
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), after);
            Cursor& c = cursors[heap.back()];
            std::memcpy(out.data() + filled * job.recordLength, c.buffer.data() + c.at * entryLength,
                        job.recordLength);
            if (++filled == perChunk) {
                if (!sink(out.data(), filled * job.recordLength)) return false;
                filled = 0;
            }
            ++c.at;
            if (!advance(c)) return false;
            if (c.have > 0)
                std::push_heap(heap.begin(), heap.end(), after);
            else
                heap.pop_back();
        }
        return filled == 0 || sink(out.data(), filled * job.recordLength);
    }

  private:
    // Moves to the cursor's next entry, reading the next part of its run when
    // the buffer is used up, and takes its key. `have` is 0 at the run's end.
    bool advance(Cursor& c) {
        if (c.at == c.have) {
            const std::size_t m = std::min(perBuffer, c.run->count - c.taken);
            c.have = c.at = 0;
            if (m == 0) return true;
            files& f = store.file(c.run->file);
            const std::uint64_t position = c.run->offset + std::uint64_t{c.taken} * entryLength;
            if (f.seekTo(static_cast<std::uint32_t>(position)) != position ||
                !readAll(f, c.buffer.data(), m * entryLength))
                return false;
            c.taken += m;
            c.have = m;
        }
        c.keyLength = key.build(c.buffer.data() + c.at * entryLength, c.key.data());
        return true;
    }

    const SortJob& job;
    RunFiles& store;
    MergeKey key;
    std::size_t entryLength;
    std::size_t perBuffer = 1;
    std::vector<Cursor> cursors;
};

// Writes the original records of every run back into the table, each piece
// where it was.
bool restoreRuns(SortJob& job, RunFiles& store, const std::vector<Run>& runs,
                 std::size_t pieceRecords) {
    const std::size_t entryLength = job.recordLength + 4;
    platform::LargeBuffer piece(pieceRecords * job.recordLength);
    const std::size_t perRead = std::max<std::size_t>(1, WRITE_CHUNK / entryLength);
    std::vector<unsigned char> entries(std::min(perRead, pieceRecords) * entryLength);
    if (piece.data() == nullptr) return false;
    for (const Run& run : runs) {
        files& f = store.file(run.file);
        if (f.seekTo(run.offset) != run.offset) return false;
        for (std::size_t done = 0; done < run.count;) {
            const std::size_t m = std::min(perRead, run.count - done);
            if (!readAll(f, entries.data(), m * entryLength)) return false;
            for (std::size_t e = 0; e < m; ++e) {
                const unsigned char* entry = entries.data() + e * entryLength;
                const std::uint32_t place = get32(entry + job.recordLength);
                if (place >= run.count) return false;
                std::memcpy(piece.data() + std::size_t{place} * job.recordLength, entry,
                            job.recordLength);
            }
            done += m;
        }
        const std::uint64_t at = job.headLength + std::uint64_t{run.first} * job.recordLength;
        if (job.table.seekTo(static_cast<std::uint32_t>(at)) != at ||
            !writeAll(job.table, piece.data(), run.count * job.recordLength))
            return false;
    }
    return true;
}

}  // namespace

int sortByRuns(SortJob& job, std::uint64_t budget) {
    const std::size_t n = job.count;
    const std::size_t entryLength = job.recordLength + 4;
    const std::uint64_t perRecord = job.recordLength + memoryPerRecord(job);
    // The pieces take what the buffers leave of the budget.
    const std::uint64_t room = budget - std::min(FIXED_MEMORY, budget / 2);
    const auto pieceRecords = static_cast<std::size_t>(std::min<std::uint64_t>(
        {std::max<std::uint64_t>(1, room / perRecord), RUN_FILE_MAX / entryLength, n}));

    RunFiles store(job.tablePath);
    std::vector<Run> runs;
    journal::SectorSums sums(job.headLength);
    {
        platform::LargeBuffer area(pieceRecords * job.recordLength);
        platform::LargeBuffer itemSpace(pieceRecords * sizeof(Item));
        platform::LargeBuffer scratchSpace(pieceRecords * sizeof(Item));
        if (!area.data() || !itemSpace.data() || !scratchSpace.data()) return 0;
        auto* items = reinterpret_cast<Item*>(itemSpace.data());
        const std::size_t perChunk = std::max<std::size_t>(1, WRITE_CHUNK / entryLength);
        std::vector<unsigned char> chunk(std::min(perChunk, pieceRecords) * entryLength);
        for (std::size_t first = 0; first < n; first += pieceRecords) {
            const std::size_t m = std::min(pieceRecords, n - first);
            const std::uint64_t at = job.headLength + std::uint64_t{first} * job.recordLength;
            if (job.table.seekTo(static_cast<std::uint32_t>(at)) != at ||
                !readAll(job.table, area.data(), m * job.recordLength))
                return 0;
            sums.add(area.data(), m * job.recordLength);
            if (!sortItems(job, area.data(), m, items, reinterpret_cast<Item*>(scratchSpace.data())))
                return 0;
            const int fi = store.fileFor(std::uint64_t{m} * entryLength);
            if (fi < 0) return 0;
            files& f = store.file(fi);
            const std::uint64_t offset = store.used(fi);
            if (f.seekTo(static_cast<std::uint32_t>(offset)) != offset) return 0;
            for (std::size_t j = 0; j < m;) {
                const std::size_t k = std::min(perChunk, m - j);
                for (std::size_t e = 0; e < k; ++e, ++j) {
                    unsigned char* entry = chunk.data() + e * entryLength;
                    std::memcpy(entry, area.data() + std::size_t{items[j].index} * job.recordLength,
                                job.recordLength);
                    put32(entry + job.recordLength, items[j].index);
                }
                if (!writeAll(f, chunk.data(), k * entryLength)) return 0;
            }
            store.use(fi, std::uint64_t{m} * entryLength);
            runs.push_back({fi, static_cast<std::uint32_t>(offset), first, m});
        }
    }

    Merge merge(job, store, runs, budget);
    if (job.target != nullptr) {
        files out(job.target, 512);
        const bool ok =
            out.open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     OPEN_ALWAYS, FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL) &&
            writeAll(out, job.head.data(), job.headLength) &&
            merge.into([&out](const unsigned char* data, std::size_t length) {
                return writeAll(out, data, length);
            });
        out.close();
        return ok ? 1 : 0;
    }
    return rewriteInPlace(
        job, sums.finish(), [&merge](const Sink& sink) { return merge.into(sink); },
        [&job](journal::Writer& log) { return log.writeInto(job.table); },
        [&] { return restoreRuns(job, store, runs, pieceRecords); });
}

}  // namespace sorting
