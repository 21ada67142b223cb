// `List`: the library's one container, a doubly linked list of untyped item
// pointers with a built-in cursor. Items stay in the order in which they were
// appended and belong to the caller: no operation releases an item, not even
// `clear` or the destruction of the list. Items are compared by identity,
// except in `containsText`.
//
// The cursor is shared by everything that uses the same list: `remove`,
// `contains` and `containsText` move it, so an iteration with `first` and
// `next` that calls them in between loses its place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

struct ListNode {
    std::unique_ptr<ListNode> next;  // following node, none at the tail
    ListNode* prev = nullptr;        // preceding node, none at the head
    void* item = nullptr;            // the caller's item
};

class List {
  public:
    List() = default;
    // Releases the nodes; the items survive.
    ~List();
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    // Appends item at the tail; the cursor moves to the new node, which is
    // returned.
    ListNode* append(void* item);
    // Writes every item as a text line ("%s\n") to `out`; a debugging aid.
    // A null item gives an empty line.
    void printAll(std::FILE* out = stdout) const;
    // Releases every node. Always 1; the cursor becomes none.
    int clear();
    // Removes the first node (from the head) that holds item: 1, and the
    // cursor moves to the node that followed it. 0 when no node holds it; the
    // cursor then stays on the last node examined.
    int remove(const void* item);
    // 1 when a node holds item (the cursor moves to it), else 0 (the cursor
    // stays on the last node examined).
    int contains(const void* item);
    // As contains, comparing each item, taken as a zero-terminated text, with
    // `text` byte for byte. Null items and a null text never match.
    int containsText(const char* text);
    // Cursor moves: the item reached, or none (null).
    void* next();
    void* prev();
    void* current() const;
    void* first();
    void* last();
    std::int32_t count() const { return nodeCount; }

  private:
    // Walks from the head with the cursor following, until `match` accepts a
    // node; that node, or null (the cursor then on the tail).
    template <class Match>
    ListNode* find(Match match);

    ListNode* cursor = nullptr;
    std::unique_ptr<ListNode> head;
    ListNode* tail = nullptr;
    std::int32_t nodeCount = 0;
};
