// tabulo::Table: one open table and everything that goes with it (its memo
// file, the indexes attached to it), closed when the object ends. Values go
// in and out as UTF-8 and typed values (modern/value.h), converted to and
// from the table's code page (code page 852 or Windows-1250, by the mark in
// its header); a text the code page cannot hold is refused with a reason,
// never stored as other characters. Every failure throws tabulo::Error
// (modern/error.h) with a code and a message naming file, field and record.
//
// Underneath is the classic table object (table/dbf.h): this interface
// converts arguments and results and leaves the file format to it.
//
// Thread safety: a Table, its Records, Indexes, Batches and walks belong to
// one thread at a time; two Tables are independent and may be used on two
// threads at once, also over the same file (each is a handle of its own, and
// the file locks keep them apart as they keep two processes apart). A
// Record copied out of a walk is a value: its typed reads touch only itself,
// except memo(), which reads through its Table. `sort` runs one at a time in
// the process (it waits for another Table's sort to end).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tabulo/modern/error.h>
#include <tabulo/modern/value.h>

class dbf;
class IndexFile;

namespace tabulo {

// One field of a table: its name (ASCII, at most 10 characters), type letter
// (C text, N number, D date, L logical, M memo), length and decimals.
struct Field {
    std::string name;
    char type = 'C';
    int length = 0;
    int decimals = 0;

    static Field text(std::string fieldName, int width) { return {std::move(fieldName), 'C', width, 0}; }
    static Field number(std::string fieldName, int width, int places = 0) {
        return {std::move(fieldName), 'N', width, places};
    }
    static Field date(std::string fieldName) { return {std::move(fieldName), 'D', 8, 0}; }
    static Field logical(std::string fieldName) { return {std::move(fieldName), 'L', 1, 0}; }
    static Field memo(std::string fieldName) { return {std::move(fieldName), 'M', 10, 0}; }
};

// A field by its name (letter case aside) or its number (from 0).
class FieldRef {
  public:
    FieldRef(std::string_view fieldName) : name(fieldName) {}
    FieldRef(const char* fieldName) : name(fieldName) {}
    FieldRef(const std::string& fieldName) : name(fieldName) {}
    FieldRef(int fieldNumber) : number(fieldNumber) {}

  private:
    friend class Table;
    friend class Record;
    std::string_view name;
    int number = -1;
};

// Which records a walk shows.
enum class Show {
    live,     // records not marked deleted (the default)
    all,      // every record
    deleted,  // only those marked deleted
};

// The order of a sort (docs/sort.md).
enum class Order {
    bytes,     // the stored bytes
    folded,    // the code page's weights: letter case and accents aside
    alphabet,  // the Hungarian alphabet (cs after c, dzs after dz, ...)
};

// A table's options, in place of the process-wide settings the classic
// interface reads.
struct Options {
    Show show = Show::live;   // which records `records()` walks
    char decimalSign = '.';   // numbers as text: text() gives it, a text to an N field takes it
    Order order = Order::alphabet;  // the order of `sort`
};

namespace detail {
struct TableState;
}

// One record as it was read: its number, deletion mark and field bytes.
// Reads of a field that the record does not have, or of a value its type
// does not give, throw Error (unknownField, badArgument).
class Record {
  public:
    std::int32_t number() const { return recordNumber; }
    bool deleted() const;

    // The value as UTF-8 text: a text field without its trailing blanks; a
    // number as stored, with the table's decimal sign; a date as YYYY-MM-DD;
    // a logical as "T" or "F"; a memo field's text. Empty for a blank field.
    std::string text(FieldRef field) const;
    // An N field's number; none for a blank field.
    std::optional<Decimal> decimal(FieldRef field) const;
    // A D field's date; none for a blank field.
    std::optional<std::chrono::year_month_day> date(FieldRef field) const;
    // An L field's value; none for a blank (or '?') field.
    std::optional<bool> logical(FieldRef field) const;
    // An M field's text, read from the memo file now (notOpen once its
    // Table has ended); empty when there is none.
    std::string memo(FieldRef field) const;
    // Whether the field holds only blanks.
    bool blank(FieldRef field) const;

  private:
    friend class Table;
    friend struct detail::TableState;
    Record(std::shared_ptr<detail::TableState> state, std::int32_t n, std::string image)
        : table(std::move(state)), recordNumber(n), bytes(std::move(image)) {}
    std::shared_ptr<detail::TableState> table;
    std::int32_t recordNumber = 0;
    std::string bytes;
};

// An index attached to its table: the table owns it and closes it with
// itself. The handle is only a name for it.
class Index {
  public:
    const std::filesystem::path& path() const { return file; }
    const std::string& key() const { return expression; }
    // The order its keys are kept in, as recorded in the file.
    Order order() const { return keyOrder; }

  private:
    friend class Table;
    friend struct detail::TableState;
    IndexFile* attached = nullptr;
    std::filesystem::path file;
    std::string expression;
    Order keyOrder = Order::bytes;
};

// A walk over records: in record-number order or in an index's key order,
// from the first or from a given place. `for (const Record& r : walk)`.
class Records {
  public:
    class iterator;
    struct sentinel {};
    iterator begin() const;
    sentinel end() const { return {}; }

  private:
    friend class Table;
    std::shared_ptr<detail::TableState> table;
    IndexFile* index = nullptr;
    Show show = Show::live;
    std::int32_t from = 1;   // record-number order: the first record
    std::string key;         // key order: the key to start at (empty: the first)
};

class Records::iterator {
  public:
    using value_type = Record;
    using difference_type = std::ptrdiff_t;
    const Record& operator*() const { return *current; }
    const Record* operator->() const { return &*current; }
    iterator& operator++();
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, sentinel) { return !it.current; }

  private:
    friend class Records;
    void settle(bool found);
    std::shared_ptr<detail::TableState> table;
    IndexFile* index = nullptr;
    Show show = Show::live;
    std::optional<Record> current;
    std::int32_t next = 0;  // record-number order: the record to try next
};

class Batch;

class Table {
  public:
    // Opens an existing table (its memo file with it): notFound, permission,
    // notATable, damaged (with the check), lockedElsewhere, ...
    static Table open(const std::filesystem::path& path, Options options = {});
    // Creates a new table with these fields (and its memo file when a field
    // is a memo) and opens it: badArgument for fields that make no usable
    // table, exists when anything stands under the name (it is never
    // replaced).
    static Table create(const std::filesystem::path& path, const std::vector<Field>& fields,
                        Options options = {});

    Table(Table&&) noexcept;
    Table& operator=(Table&&) noexcept;
    ~Table();

    const std::filesystem::path& path() const;
    const std::vector<Field>& fields() const;
    // The field's number: unknownField when the table has no such field.
    int fieldNumber(std::string_view name) const;
    // The number of records, deleted ones too, as the file says now.
    std::int32_t size();
    Options& options();

    // Record `number` (from 1), deleted or not: badArgument when there is
    // no such record, lockedElsewhere when another program holds it.
    Record read(std::int32_t number);
    // The records in record-number order that options().show (or `show`)
    // lets through; `from` starts at a record number.
    Records records() const;
    Records records(Show show, std::int32_t from = 1) const;
    // The records in the index's key order, from the first, or from the
    // record whose key is made of `key` (one value for each field of the
    // index's key, a text padded as the field stores it); a key that no
    // record has gives an empty walk. (The engine's index walk leaves out
    // deleted records while the classic SET_DELETED is 1.)
    Records records(const Index& index, const std::vector<Value>& key = {}) const;
    // The first record with this key in the index, or none.
    std::optional<Record> find(const Index& index, const std::vector<Value>& key);
    // The first record (with `last`, the last) whose key begins with
    // `prefix`: "Kovács" finds "Kovács Éva". The prefix is
    // matched against the key fields' texts joined as stored, so it reaches
    // into the second field only past the first one's full width.
    std::optional<Record> findPrefix(const Index& index, std::string_view prefix, bool last = false);

    // Appends a record with these values (the other fields blank): its
    // number. Memo fields take their texts. Throws for an unknown field, a
    // value that does not fit its field (valueDoesNotFit), a text the code
    // page cannot hold (codePageCannotConvert), a table locked by another
    // program (lockedElsewhere), a failed write (diskFull, ...); then the
    // table and its memo file are as they were.
    std::int32_t append(const Values& values);
    // Gives record `number` these values; the other fields keep theirs.
    void update(std::int32_t number, const Values& values);
    // Marks record `number` deleted, or takes the mark away.
    void remove(std::int32_t number);
    void recall(std::int32_t number);
    // A batch of appends and updates under one whole-file lock (below).
    Batch batch();

    // Builds the index file `path` over the fields of `key` ("CITY+NAME")
    // from every record and attaches it; attach takes an existing one, in
    // the order it was built in. An attached index follows this table's
    // appends, updates, removals and sorts, and other programs' changes
    // through this library (docs/index-format.md). Keys are ordered by
    // `order`, as `sort` orders the records: their stored bytes, or weighed
    // by the table's code page (folded, alphabet; codePageCannotSort for a
    // table of a code page that cannot be weighed).
    Index buildIndex(const std::filesystem::path& path, std::string_view key, Order order = Order::bytes);
    Index attachIndex(const std::filesystem::path& path);

    // Sorts the records in place by `key` in options().order; with `target`
    // the sorted records go to a new table there and this one stays as it is.
    void sort(std::string_view key, const std::filesystem::path& target = {});
    // Exports: one line per record as stored, or an HTML page.
    void exportText(const std::filesystem::path& target);
    void exportHtml(const std::filesystem::path& target, std::string_view title);
    // An empty copy of the structure, and a copy of the records not marked
    // deleted (memo texts included), beside the table: the copy's path.
    std::filesystem::path copyStructure();
    std::filesystem::path packCopy();
    // Appends every record of the table `source` (fields matched by name)
    // or every line of a fixed-width text file; all or nothing.
    void appendFrom(const std::filesystem::path& source);

    // The classic object underneath, for what this interface does not give.
    // Its texts are the code page's own bytes (oemConvert is 0).
    dbf& classic();

  private:
    friend class Batch;
    explicit Table(std::shared_ptr<detail::TableState> state);
    void close() noexcept;
    std::shared_ptr<detail::TableState> state;
};

// Holds the whole-file lock from its making to commit() (or its end), the
// fast way to load many records: appends are gathered and written together
// at commit, all or none (a failure takes back every byte written); an
// update first writes the appends gathered so far, then itself, its memo
// texts in one write before the record, all or none. A Batch
// that ends without commit writes nothing it still holds. Another program
// can neither read nor write the table meanwhile.
class Batch {
  public:
    Batch(Batch&&) noexcept;
    Batch& operator=(Batch&&) = delete;
    ~Batch();
    // The number the new record gets; checked now, written at commit.
    std::int32_t append(const Values& values);
    void update(std::int32_t number, const Values& values);
    // Writes what is gathered and lets the lock go; later calls throw
    // (noLock).
    void commit();

  private:
    friend class Table;
    explicit Batch(std::shared_ptr<detail::TableState> state);
    std::shared_ptr<detail::TableState> state;
};

}  // namespace tabulo
