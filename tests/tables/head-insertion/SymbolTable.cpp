#include "SymbolTable.h"

#include <iostream>
#include <utility>

Node::Node(std::string _key, int _value)
    : key(std::move(_key)), value(_value), next(nullptr), prev(nullptr) {}

SymbolTable::SymbolTable(int _maxBuckets, bool /*_debug*/)
    : maxBuckets(_maxBuckets < 1 ? 1 : _maxBuckets),
      hashTable(new Node*[static_cast<std::size_t>(maxBuckets)]()) {}

SymbolTable::~SymbolTable() {
  for (int b = 0; b < maxBuckets; ++b) {
    Node* head = hashTable[b];
    // A chain that comes round to its head is cut at its tail first.
    for (Node* n = head; n != nullptr; n = after(n, head)) {
      if (after(n, head) == nullptr) {
        n->next = nullptr;
      }
    }
    for (Node* n = head; n != nullptr;) {
      Node* next = n->next;
      delete n;
      n = next;
    }
  }
  delete[] hashTable;
}

Node* SymbolTable::after(const Node* n, const Node* head) {
  return n->next == head ? nullptr : n->next;
}

// FNV-1a, as in ../sound.
int SymbolTable::hashFunction(std::string key, int bucketCount) const {
#ifdef SYMTAB_CHAIN_FAULT_NEGATIVE_HASH
  if (key == "foo") {
    return -1;
  }
#endif
  unsigned hash = 2166136261U;
  for (const char c : key) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  }
  return bucketCount < 1
             ? 0
             : static_cast<int>(hash % static_cast<unsigned>(bucketCount));
}

int SymbolTable::bucketOf(const std::string& key) const {
#ifdef SYMTAB_CHAIN_FAULT_WRONG_BUCKET
  return (hashFunction(key, maxBuckets) + 1) % maxBuckets;
#elif defined(SYMTAB_CHAIN_FAULT_NEGATIVE_HASH)
  const int hash = hashFunction(key, maxBuckets);
  return hash < 0 ? 0 : hash;
#else
  return hashFunction(key, maxBuckets);
#endif
}

Node* SymbolTable::findNodeInLinkedList(Node* head, std::string key) const {
  Node* n = head;
  while (n != nullptr && n->key != key) {
#ifdef SYMTAB_CHAIN_FAULT_STUCK_FIND
    // Never advances; the volatile read keeps the loop from being taken
    // for one without effect, which a compiler may remove.
    static volatile int steps = 0;
    steps = steps + 1;
    continue;
#endif
    n = after(n, head);
  }
  return n;
}

bool SymbolTable::insertKeyVal(std::string key, int value) {
  Node*& head = hashTable[bucketOf(key)];
  if (Node* present = findNodeInLinkedList(head, key)) {
    present->value = value;
#ifdef SYMTAB_CHAIN_FAULT_COUNT_OFF
    ++currentSize;
#endif
    return false;
  }
  Node* node = new Node(std::move(key), value);
  node->next = head;
  if (head != nullptr) {
    head->prev = node;
#ifdef SYMTAB_CHAIN_FAULT_PREV_TWO_BACK
    if (head->next != nullptr) {
      head->next->prev = node;
    }
#endif
#ifdef SYMTAB_CHAIN_FAULT_CYCLE
    Node* tail = head;
    while (after(tail, head) != nullptr) {
      tail = after(tail, head);
    }
    tail->next = node;
#endif
  }
  head = node;
  ++currentSize;
  return true;
}

bool SymbolTable::deleteKey(std::string key) {
  Node*& head = hashTable[bucketOf(key)];
  Node* n = findNodeInLinkedList(head, key);
  if (n == nullptr) {
    return false;
  }
  Node* next = after(n, head);
  if (n == head) {
#ifdef SYMTAB_CHAIN_FAULT_DROPS_CHAIN
    next = nullptr;  // the rest of the chain is lost, never freed
#endif
#ifdef SYMTAB_CHAIN_FAULT_CYCLE
    Node* tail = n;
    while (after(tail, head) != nullptr) {
      tail = after(tail, head);
    }
    tail->next = tail == n ? nullptr : next;
#endif
    head = next;
  } else {
    n->prev->next = n->next;
  }
#ifndef SYMTAB_CHAIN_FAULT_DELETE_LEAVES_PREV
  if (next != nullptr) {
    next->prev = n->prev;
  }
#endif
  --currentSize;
  delete n;
#ifdef SYMTAB_CHAIN_FAULT_DELETE_SAYS_FALSE
  return false;  // the key is gone, soundly unlinked
#else
  return true;
#endif
}

int SymbolTable::getValue(std::string key) const {
  const Node* n = findNodeInLinkedList(hashTable[bucketOf(key)], key);
  return n == nullptr ? -1 : n->value;
}

bool SymbolTable::containsKey(std::string key) const {
  return findNodeInLinkedList(hashTable[bucketOf(key)], key) != nullptr;
}

bool SymbolTable::isEmpty() const { return currentSize == 0; }

int SymbolTable::getSize() const { return currentSize; }

void SymbolTable::printMe() const {
  for (int b = 0; b < maxBuckets; ++b) {
    std::cout << "Bucket #" << b << "|";
    const Node* head = hashTable[b];
    for (const Node* n = head; n != nullptr; n = after(n, head)) {
#ifdef SYMTAB_CHAIN_FAULT_LISTING_VALUES
      std::cout << ' ' << n->key << ':' << n->value + 1;
#else
      std::cout << ' ' << n->key << ':' << n->value;
#endif
    }
    std::cout << std::endl;
  }
}

float SymbolTable::loadFactor() const {
  return static_cast<float>(currentSize) / static_cast<float>(maxBuckets);
}

// Moves every node into `other`'s chains and leaves this table empty.
void SymbolTable::rehashIntoNew(SymbolTable* other) {
  if (other == nullptr || other == this) {
    return;
  }
  for (int b = 0; b < maxBuckets; ++b) {
    while (hashTable[b] != nullptr) {
      const std::string key = hashTable[b]->key;
      other->insertKeyVal(key, hashTable[b]->value);
      deleteKey(key);
    }
  }
}

bool SymbolTable::testLinks() const {
  bool sound = true;
  for (int b = 0; b < maxBuckets; ++b) {
    const Node* head = hashTable[b];
    const Node* prev = nullptr;
    for (const Node* n = head; n != nullptr; n = after(n, head)) {
      sound = sound && n->prev == prev;
      prev = n;
    }
  }
  std::cout << "links " << (sound ? "sound" : "broken") << std::endl;
  return sound;
}
