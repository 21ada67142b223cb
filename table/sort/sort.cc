// The record sort: orders all records of a table by a key of one or more
// fields, in memory, and writes them back behind the unchanged header (or to
// another file).
//
// The order is the one the two comparators define. The key of a record is the
// concatenation of its key fields' bytes, each field's piece ending at its
// length or at a zero byte; the weighted order first maps every byte through
// the weight table of the table's code page. Keys compare as unsigned byte
// strings, a key that is the beginning of another being the smaller.
//
// The sort does not call a comparator per comparison (table/sort/sortkeys.h). It takes the key bytes
// twelve at a time as one number: the records are sorted by the first twelve
// key bytes with a radix sort, and every run of records that agree on them is
// sorted again by the next twelve, and so on; short runs are finished by
// insertion. Every step is stable, so records with equal keys keep their
// original order. Keys hold no zero bytes, so a zero in the last byte of a
// group means that the key ended inside it.
//
// Where the machine has several processors, a large table's keys are taken,
// its buckets sorted and its records gathered on as many threads; the order
// is the same to the byte. A table whose sort would need more memory than the
// budget (memoryBudget) is sorted by runs (table/sort/mergesort.cc).
//
// A failed sort leaves the table file byte-identical: nothing is written
// before everything was read and sorted, and when the in-place write fails
// part-way the original record bytes are written back. The in-place write is
// journaled (table/sort/journal.h): should the process die in it, or the original
// bytes not go back either, the next open of the table writes the sorted
// records.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include <cstdlib>
#include <exception>

#include "table/dbf.h"
#include "table/index/upkeep.h"
#include "table/textcode.h"
#include "table/sort/journal.h"
#include "table/sort/sortkeys.h"
#include "util/alphabet.h"
#include "util/crc32.h"
#include "util/settings.h"

std::int32_t sortKeyFields[SORT_KEY_MAX_FIELDS + 1] = {-1};
dbf* sortTable = nullptr;

struct SortAccess {
    static std::int32_t offset(const dbf& t, int f) {
        return t.fieldOffsets[static_cast<std::size_t>(f)];
    }
    static std::int16_t length(const dbf& t, int f) { return t.storedLength(f); }
};

namespace sorting {

namespace {

constexpr std::uint64_t MIB = 1u << 20;
constexpr std::uint64_t LEAST_BUDGET = MIB;

// A whole number in `text`, with K, M or G for binary multiples; 0 when the
// text is not one.
std::uint64_t parseAmount(const char* text) {
    std::uint64_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value > (std::uint64_t{1} << 50)) return 0;
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    if (p == text) return 0;
    switch (*p) {
        case '\0': return value;
        case 'K': case 'k': value <<= 10; break;
        case 'M': case 'm': value <<= 20; break;
        case 'G': case 'g': value <<= 30; break;
        default: return 0;
    }
    return p[1] == '\0' ? value : 0;
}

}  // namespace

unsigned threadsFor(std::size_t n) {
    if (const char* forced = std::getenv("TABULO_SORT_THREADS")) {
        const std::uint64_t t = parseAmount(forced);
        if (t >= 1 && t <= 64) return static_cast<unsigned>(t);
    }
    if (n < THREADED_MIN) return 1;
    const std::size_t most = std::min<std::size_t>(64, n / THREADED_MIN);
    return static_cast<unsigned>(std::min<std::size_t>(platform::processorCount(), most));
}

std::size_t memoryPerRecord(const SortJob&) {
    // Each record's item and its scratch item: the alphabetical order too
    // keeps no key beyond its item's twelve bytes.
    return 2 * sizeof(Item);
}

std::uint64_t memoryBudget() {
    if (const char* set = std::getenv("TABULO_SORT_MEMORY")) {
        const std::uint64_t amount = parseAmount(set);
        if (amount > 0) return std::max(amount, LEAST_BUDGET);
    }
    const std::uint64_t physical = platform::physicalMemory();
    return physical == 0 ? ~std::uint64_t{0} : std::max(physical / 2, LEAST_BUDGET);
}

bool sortItems(const SortJob& job, const unsigned char* area, std::size_t n, Item* items,
               Item* scratch) {
    const unsigned threads = threadsFor(n);
    return withKeys(job, area, [&](const auto& keys) {
        // Each thread takes the first key bytes of its share of the records.
        inParallel(threads, [&](unsigned part) {
            takeFirst(keys, items, n * part / threads, n * (part + 1) / threads);
        });
        RecordSorter(keys).sort(items, scratch, n, threads);
    });
}

bool writeAll(files& out, const void* data, std::size_t length) {
    std::uint32_t written = 0;
    const auto bytes = static_cast<std::uint32_t>(length);
    return out.write(data, bytes, &written) && written == bytes;
}

bool readAll(files& in, void* data, std::size_t length) {
    std::uint32_t got = 0;
    const auto bytes = static_cast<std::uint32_t>(length);
    return in.read(data, bytes, &got) && got == bytes;
}

int rewriteInPlace(SortJob& job, const std::vector<std::uint32_t>& sectorSums,
                   const std::function<bool(const Sink&)>& produce,
                   const std::function<bool(journal::Writer&)>& rewrite,
                   const std::function<bool()>& restore) {
    // The sorted records go to the journal first, which is made durable
    // before the table is touched; a rewrite cut short is finished from it
    // by the next open.
    files& file = job.table;
    journal::Writer log(job.tablePath);
    // A step that runs out of memory has failed like one whose write failed:
    // the journal must not be lost on the way out while the table is
    // part-rewritten.
    const auto succeeds = [](const auto& step) {
        try {
            return step();
        } catch (const std::exception&) {
            return false;
        }
    };
    const auto tell = [&](const char* phase, std::size_t done) {
        if (job.progress)
            job.progress(phase, job.areaLength() ? static_cast<int>(done * 100 / job.areaLength()) : 100);
    };
    std::size_t logged_bytes = 0;
    tell("writing the sorted records to the journal", 0);
    const bool logged =
        log.begin(file, job.head.data(), job.headLength, sectorSums, job.areaLength()) &&
        succeeds([&] {
            return produce([&](const unsigned char* data, std::size_t length) {
                logged_bytes += length;
                tell("writing the sorted records to the journal", logged_bytes);
                return log.append(data, length);
            });
        }) &&
        log.seal();
    if (!logged) return 0;  // nothing was written to the table
    const auto atRecords = [&] {
        return file.seek(static_cast<std::int32_t>(job.headLength), FILE_BEGIN) == job.headLength;
    };
    tell("rewriting the table", 0);
    if (atRecords() && succeeds([&] { return rewrite(log); }) && file.flush()) {
        log.remove();
        tell("rewriting the table", job.areaLength());
        return 1;
    }
    if (atRecords() && succeeds(restore) && file.flush()) {
        // The original records are back: the table is as it was.
        log.remove();
        return 0;
    }
    // Neither order could be written whole: the journal stays, and the next
    // open writes the sorted records.
    log.keep();
    job.leftJournal = true;
    return 0;
}

}  // namespace sorting

namespace {

using namespace sorting;

// The key shape of sortTable and sortKeyFields, for the comparators.
KeyShape currentShape(const unsigned char* weights) {
    std::vector<Piece> pieces;
    for (int i = 0; i < SORT_KEY_MAX_FIELDS && sortKeyFields[i] != -1; ++i) {
        const int f = sortKeyFields[i];
        if (sortTable == nullptr || f < 0 || f >= sortTable->fieldCount()) break;
        pieces.push_back({static_cast<std::size_t>(SortAccess::offset(*sortTable, f)),
                          static_cast<std::size_t>(SortAccess::length(*sortTable, f))});
    }
    return KeyShape(std::move(pieces), weights);
}

int compareWith(const void* a, const void* b, const unsigned char* weights) {
    const KeyShape shape = currentShape(weights);
    std::array<unsigned char, KEY_MAX> ka{}, kb{};
    const std::size_t na = shape.build(static_cast<const unsigned char*>(a), ka.data());
    const std::size_t nb = shape.build(static_cast<const unsigned char*>(b), kb.data());
    const int c = std::memcmp(ka.data(), kb.data(), std::min(na, nb));
    if (c != 0) return c;
    return static_cast<int>(na) - static_cast<int>(nb);
}

const unsigned char* activeWeights() {
    return settingIs(SET_OEMTOANSI, "1") ? oemWeights() : ansiWeights();
}

// Whether the key bytes of all `n` records hold nothing above 127; false too
// when the records cannot be read. Read in pieces of about a megabyte.
bool keysPlain(files& table, std::size_t headLength, std::size_t recLength, std::size_t n,
               const std::vector<Piece>& pieces) {
    const std::size_t perPiece = std::max<std::size_t>(1, (1u << 20) / recLength);
    std::vector<unsigned char> bytes(std::min(n, perPiece) * recLength);
    if (table.seekTo(static_cast<std::uint32_t>(headLength)) != headLength) return false;
    for (std::size_t done = 0; done < n;) {
        const std::size_t now = std::min(n - done, perPiece);
        if (!readAll(table, bytes.data(), now * recLength)) return false;
        for (std::size_t r = 0; r < now; ++r)
            for (const Piece& piece : pieces) {
                // Numbers and datetimes are not weighed.
                if (piece.natural.code != dialect::SortCode::bytes) continue;
                const unsigned char* at = bytes.data() + r * recLength + piece.offset;
                if (std::any_of(at, at + piece.length, [](unsigned char c) { return c > 127; }))
                    return false;
            }
        done += now;
    }
    return true;
}

auto toFile(files& out) {
    return [&out](const unsigned char* data, std::size_t length) {
        return writeAll(out, data, length);
    };
}

// The checksums of the 512-byte sectors of the table file that a record area
// touches (journal::SectorSums), taken as the area is read: each sector by
// the piece of the area that holds its last byte, so that pieces taken in any
// order, or at once, take every sector once.
class AreaSums {
  public:
    // The area starts at `offset` in the file.
    AreaSums(const unsigned char* records, std::size_t areaLength, std::size_t offset)
        : area(records), length(areaLength), start(offset) {
        if (length > 0) sums.resize(sectorOf(length - 1) + 1);
    }

    // Takes the sectors whose last byte lies in the area's bytes [a, b),
    // all of which are read.
    void between(std::size_t a, std::size_t b) {
        if (sums.empty() || a >= b) return;
        std::size_t last = sectorOf(b - 1);
        if (end(last) > b) {
            if (last == 0) return;
            --last;
        }
        for (std::size_t i = sectorOf(a); i <= last && i < sums.size(); ++i)
            sums[i] = crc32(area + from(i), end(i) - from(i));
    }
    const std::vector<std::uint32_t>& all() const { return sums; }

  private:
    static constexpr std::size_t SECTOR = 512;
    // The sector that holds the area's byte `x`, counted from the area's first.
    std::size_t sectorOf(std::size_t x) const { return (start + x) / SECTOR - start / SECTOR; }
    // Where the area's part of its i-th sector starts and ends in the area.
    std::size_t from(std::size_t i) const {
        return std::max((start / SECTOR + i) * SECTOR, start) - start;
    }
    std::size_t end(std::size_t i) const {
        return i + 1 < sums.size() ? from(i + 1) : length;
    }

    const unsigned char* area;
    std::size_t length;
    std::size_t start;
    std::vector<std::uint32_t> sums;
};

// Reads the job's records into `area` and takes their items' first key bytes
// (and, with `sums`, the sector checksums). On several threads the area is
// read in pieces of about 4 MiB by the calling thread, which alone reads
// files, while a second thread takes the key bytes and checksums of each
// piece read; once all are read, the calling thread takes pieces too, from
// the same count, so neither waits for the other. 1/0 (a read failed).
template <class Keys>
bool readAndTake(SortJob& job, unsigned char* area, const Keys& keys, Item* items,
                 AreaSums* sums, unsigned threads) {
    const std::size_t n = job.count, length = job.recordLength;
    if (job.table.seekTo(static_cast<std::uint32_t>(job.headLength)) != job.headLength)
        return false;
    if (threads < 2) {
        if (!readAll(job.table, area, n * length)) return false;
        takeFirst(keys, items, 0, n);
        if (sums != nullptr) sums->between(0, n * length);
        return true;
    }
    constexpr std::size_t PIECE = 4u << 20;
    const std::size_t perPiece = std::max<std::size_t>(1, PIECE / length);
    const std::size_t pieces = (n + perPiece - 1) / perPiece;
    // Pieces read whole; all of them, and more, once a read failed.
    std::atomic<std::size_t> read{0};
    std::atomic<bool> failed{false};
    std::atomic<std::size_t> next{0};  // the next piece to be taken
    const auto takePieces = [&] {
        for (;;) {
            const std::size_t p = next.fetch_add(1);
            if (p >= pieces) return;
            for (std::size_t r = read.load(std::memory_order_acquire); r <= p;
                 r = read.load(std::memory_order_acquire))
                read.wait(r, std::memory_order_acquire);
            if (failed.load()) return;
            const std::size_t from = p * perPiece, to = std::min(n, from + perPiece);
            takeFirst(keys, items, from, to);
            if (sums != nullptr) sums->between(from * length, to * length);
        }
    };
    platform::runBoth(
        [&] {
            for (std::size_t p = 0; p < pieces; ++p) {
                const std::size_t from = p * perPiece, to = std::min(n, from + perPiece);
                if (!readAll(job.table, area + from * length, (to - from) * length)) {
                    failed.store(true);
                    read.store(~std::size_t{0}, std::memory_order_release);
                    read.notify_all();
                    return;
                }
                read.store(p + 1, std::memory_order_release);
                read.notify_all();
            }
            takePieces();
        },
        takePieces);
    return !failed.load();
}

// Sorts the table with all its records in memory. Sets `noMemory` when the
// memory could not be had (nothing was written then).
int sortInMemory(SortJob& job, bool& noMemory) {
    const std::size_t n = job.count;
    const std::size_t areaLength = job.areaLength();
    platform::LargeBuffer area(areaLength);
    platform::LargeBuffer itemSpace(n * sizeof(Item));
    platform::LargeBuffer scratchSpace(n * sizeof(Item));
    if (!area.data() || !itemSpace.data() || !scratchSpace.data()) {
        noMemory = true;
        return 0;
    }
    auto* items = reinterpret_cast<Item*>(itemSpace.data());
    const unsigned threads = threadsFor(n);
    // The checksums of the original sectors, for the journal of an in-place
    // sort.
    AreaSums sums(area.data(), job.target == nullptr ? areaLength : 0, job.headLength);
    bool read = false;
    const bool keyed = withKeys(job, area.data(), [&](const auto& keys) {
        read = readAndTake(job, area.data(), keys, items, &sums, threads);
        if (read)
            RecordSorter(keys).sort(items, reinterpret_cast<Item*>(scratchSpace.data()), n,
                                    threads);
    });
    if (!keyed) {
        noMemory = true;
        return 0;
    }
    if (!read) return 0;
    const auto sorted = [&](const auto& sink) {
        return writeSorted(sink, items, n, area.data(), job.recordLength, scratchSpace,
                           threads > 1);
    };
    if (job.target != nullptr) {
        files out(job.target, 512);
        const bool ok =
            out.open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     OPEN_ALWAYS, FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL) &&
            writeAll(out, job.head.data(), job.headLength) && sorted(toFile(out));
        out.close();
        return ok ? 1 : 0;
    }
    return rewriteInPlace(
        job, sums.all(),
        [&](const Sink& sink) { return sorted(sink); },
        // The table is written from the journal, whose bytes the system
        // still holds in memory: copying them costs less than gathering
        // the records from all over the area a second time.
        [&](journal::Writer& log) { return log.writeInto(job.table); },
        [&] { return writeAll(job.table, area.data(), areaLength); });
}

}  // namespace

int plainKeyCompare(const void* a, const void* b) {
    return compareWith(a, b, nullptr);
}

int weightedKeyCompare(const void* a, const void* b) {
    return compareWith(a, b, activeWeights());
}

int dbf::sort(const char* key, const char* target) {
    using tabulo::Code;
    if (!opened) return fail(Code::notOpen, "the table is not open");
    if (key == nullptr) return fail(Code::badArgument, "no sort key given");
    const std::int32_t count = recCount();
    if (count == 0) return 1;
    if (count < 0) return fail(Code::damaged, "damaged: the record count is negative");

    // The key: field names joined by '+'. A part that names no field ends
    // the key there; a trailing '+' adds no part.
    int parts = 0;
    std::size_t keyLength = 0;
    for (const char* p = key; *p != '\0';) {
        const char* end = std::strchr(p, '+');
        if (end == nullptr) end = p + std::strlen(p);
        if (parts == SORT_KEY_MAX_FIELDS)
            return fail(Code::badArgument, "the sort key has more than " +
                                               std::to_string(SORT_KEY_MAX_FIELDS) + " parts");
        const std::string name(p, end);
        const int f = fieldIndex(name.c_str());
        if (parts == 0 && f < 0) {
            fail(Code::unknownField, "the sort key's first part " + name + " names no field");
            lastFailure.detail = name;
        }
        sortKeyFields[parts++] = f;
        if (f >= 0) keyLength += static_cast<std::size_t>(storedLength(f));
        p = *end == '+' ? end + 1 : end;
    }
    sortKeyFields[parts] = -1;
    if (sortKeyFields[0] == -1) {
        if (lastFailure.code != Code::unknownField) fail(Code::badArgument, "the sort key is empty");
        return 0;
    }
    if (keyLength > KEY_MAX)
        return fail(Code::badArgument, "the sort key's fields are longer than " +
                                           std::to_string(KEY_MAX) + " bytes together");
    // A target that reaches the table, its memo file or an index attached
    // here under another name ("./t.dbf", a link) would be written over
    // while the sort reads it, with no journal to put it back: refused.
    if (target != nullptr && !namesAnotherFile(target))
        return failOn(target, Code::badArgument,
                      "the sort's target reaches the table, its memo file or an index");
    // Files that find the records by position would point at the wrong ones.
    if (target == nullptr && !sortPastCompanions) {
        const std::vector<PositionalCompanion> found = positionalCompanions();
        if (!found.empty()) {
            fail(Code::positionalCompanions,
                 found.front().path + " finds the records by position (" + found.front().reason + ")");
            lastFailure.detail = found.front().path;
            return 0;
        }
    }

    if (!lockFile()) return 0;
    lastFailure = {};
    // The records change their places: the attached indexes are built anew
    // once they are written (table/index/upkeep.h).
    tabulo::IndexUpkeep upkeep(*this);
    if (target == nullptr && (!upkeep.rebuildAll() || !upkeep.begin())) {
        unlockFile();
        return 0;
    }
    rewriteUnfinished = 0;
    codePageStop = 0;
    const std::int32_t remembered = recNo();
    const std::string oldOem = settingText(SET_OEMTOANSI);
    // The weights are those of the table's code page: code page 852 while
    // its text is converted, Windows-1250 for a table marked so (or one whose
    // caller reads it unconverted).
    storeSetting(SET_OEMTOANSI, textcode::converts(*this) ? "1" : "0");

    int result = 0;
    try {
        const auto headLength = static_cast<std::size_t>(header.headerLength());
        const auto recLength = static_cast<std::size_t>(header.recordLength());
        const auto n = static_cast<std::size_t>(count);
        // A file that holds fewer record bytes than its count needs is refused.
        const std::uint32_t size = tableFile->size();
        if (size != INVALID_POSITION && headLength + n * recLength > size)
            fail(Code::damaged, "damaged: the file is shorter than the record count needs");
        if (size != INVALID_POSITION && headLength + n * recLength <= size) {
            sortTable = this;
            // Numbers, datetimes and nulls whose bytes do not sort as their
            // values are sorted by keys made of their values.
            std::vector<Piece> pieces = currentShape(nullptr).keyPieces();
            for (std::size_t i = 0; i < pieces.size(); ++i)
                pieces[i].natural = dialect::sortField(layout, descriptors, fieldOffsets, sortKeyFields[i]);
            SortJob job{*tableFile,
                        tablePath,
                        std::vector<unsigned char>(headLength),
                        headLength,
                        recLength,
                        n,
                        std::move(pieces),
                        settingIs(SET_HUN_CMP, "1") ? activeWeights() : nullptr,
                        settingIs(SET_HUN_CMP, "2"),
                        settingIs(SET_OEMTOANSI, "1"),
                        target,
                        false,
                        sortProgress};
            if (job.progress) job.progress("reading and ordering the records", 0);
            // The weighted orders weigh characters: in a code page this
            // library does not know, a key character above 127 would be
            // weighed as another one (codePageRefusal says why). Plain ASCII
            // is the same in every code page.
            const bool weighted = job.weights != nullptr || job.alphabet;
            if (weighted && codePageRefusal() != nullptr &&
                !keysPlain(*tableFile, job.headLength, recLength, n, job.pieces)) {
                fail(Code::codePageCannotSort,
                     std::string("the key holds characters above 127: ") + codePageRefusal());
                codePageStop = 1;
            } else if (tableFile->seek(0, FILE_BEGIN) == 0 &&
                     readAll(*tableFile, job.head.data(), headLength)) {
                // In memory when the records and their items fit the budget;
                // by runs otherwise, or when the memory could not be had.
                const std::uint64_t budget = memoryBudget();
                const std::uint64_t need =
                    std::uint64_t{n} * (recLength + memoryPerRecord(job)) + (16u << 20);
                bool noMemory = need > budget;
                if (!noMemory) result = sortInMemory(job, noMemory);
                if (noMemory)
                    result = sortByRuns(job, need > budget ? budget : std::max<std::uint64_t>(need / 4, 16u << 20));
                rewriteUnfinished = job.leftJournal ? 1 : 0;
            }
        }
    } catch (const std::bad_alloc&) {
        result = 0;
        fail(Code::noMemory, "the memory for the sort could not be had");
    }
    if (!result && rewriteUnfinished)
        fail(Code::journalLeft, "the table could not be rewritten whole nor put back: its sort "
                                "journal stays beside it and the next open finishes the sort");
    explained(result, target != nullptr ? std::string(target) : tablePath, "the sort failed", true);
    if (result) upkeep.commit();
    else if (rewriteUnfinished) upkeep.keepMarks();

    goTo(remembered);
    storeSetting(SET_OEMTOANSI, oldOem.c_str());
    unlockFile();
    return result;
}
