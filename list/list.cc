// The doubly linked list of item pointers. Each node owns its successor, so
// the chain is released from the head; `clear` unlinks node by node so that a
// long list never releases itself recursively.
#include "list/list.h"

#include <cstring>

List::~List() {
    clear();
}

ListNode* List::append(void* item) {
    auto node = std::make_unique<ListNode>();
    node->item = item;
    node->prev = tail;
    ListNode* added = node.get();
    if (tail != nullptr)
        tail->next = std::move(node);
    else
        head = std::move(node);
    tail = added;
    cursor = added;
    ++nodeCount;
    return added;
}

void List::printAll(std::FILE* out) const {
    const ListNode* node = head.get();
    for (std::int32_t i = 0; i < nodeCount && node != nullptr; ++i, node = node->next.get()) {
        const char* text = static_cast<const char*>(node->item);
        std::fprintf(out, "%s\n", text != nullptr ? text : "");
    }
}

int List::clear() {
    while (head) head = std::move(head->next);
    cursor = nullptr;
    tail = nullptr;
    nodeCount = 0;
    return 1;
}

template <class Match>
ListNode* List::find(Match match) {
    for (ListNode* node = head.get(); node != nullptr; node = node->next.get()) {
        cursor = node;
        if (match(node)) return node;
    }
    return nullptr;
}

int List::remove(const void* item) {
    ListNode* node = find([item](const ListNode* n) { return n->item == item; });
    if (node == nullptr) return 0;
    ListNode* before = node->prev;
    ListNode* after = node->next.get();
    if (after != nullptr) after->prev = before;
    if (node == tail) tail = before;
    // The owner of the node (its predecessor or the head) takes the successor;
    // the node itself is released by that assignment.
    std::unique_ptr<ListNode>& owner = before != nullptr ? before->next : head;
    owner = std::move(node->next);
    cursor = after;
    --nodeCount;
    return 1;
}

int List::contains(const void* item) {
    return find([item](const ListNode* n) { return n->item == item; }) != nullptr ? 1 : 0;
}

int List::containsText(const char* text) {
    if (text == nullptr) {
        find([](const ListNode*) { return false; });
        return 0;
    }
    return find([text](const ListNode* n) {
               return n->item != nullptr &&
                      std::strcmp(static_cast<const char*>(n->item), text) == 0;
           }) != nullptr
               ? 1
               : 0;
}

void* List::next() {
    if (cursor == nullptr) return nullptr;
    cursor = cursor->next.get();
    return cursor != nullptr ? cursor->item : nullptr;
}

void* List::prev() {
    if (cursor == nullptr) return nullptr;
    cursor = cursor->prev;
    return cursor != nullptr ? cursor->item : nullptr;
}

void* List::current() const {
    return cursor != nullptr ? cursor->item : nullptr;
}

void* List::first() {
    if (nodeCount == 0) return nullptr;
    cursor = head.get();
    return cursor->item;
}

void* List::last() {
    if (nodeCount == 0) return nullptr;
    cursor = tail;
    return cursor->item;
}
