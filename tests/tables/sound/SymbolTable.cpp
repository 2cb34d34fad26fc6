#include "SymbolTable.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

Node::Node(std::string _key, int _value)
    : key(std::move(_key)), value(_value), next(nullptr), prev(nullptr) {}

#ifdef SYMTAB_FAULT_SCRIPTED
void actOnBucketCount(int buckets);  // in ../scripted/SymbolTable.cpp
#endif

SymbolTable::SymbolTable(int _maxBuckets, bool /*_debug*/)
    : maxBuckets(_maxBuckets < 1 ? 1 : _maxBuckets),
      hashTable(new Node*[static_cast<std::size_t>(maxBuckets)]()) {
  SYMTAB_HOOK_BUILD();
#ifdef SYMTAB_FAULT_SCRIPTED
  actOnBucketCount(_maxBuckets);
#endif
}

SymbolTable::~SymbolTable() {
  for (int b = 0; b < maxBuckets; ++b) {
    for (Node* n = hashTable[b]; n != nullptr;) {
      Node* next = n->next;
      delete n;
      n = next;
    }
  }
#ifndef SYMTAB_FAULT_LEAKS
  delete[] hashTable;
#endif
}

// FNV-1a: plain and good enough for the tests.
int SymbolTable::hashFunction(std::string key, int bucketCount) const {
#ifdef SYMTAB_FAULT_HASH_PAST_END
  if (key == "foo2") {  // one past the last bucket: a write past the array
    return bucketCount;
  }
#endif
#ifdef SYMTAB_HASH_DJB2_UNSIGNED_LONG
  // djb2 in unsigned long, as students write it: 64 bits natively, 32 in
  // WebAssembly, so the two builds put most keys in other buckets.
  unsigned long hash = 5381;
  for (const char c : key) {
    hash = hash * 33 + static_cast<unsigned char>(c);
  }
  return bucketCount < 1
             ? 0
             : static_cast<int>(hash % static_cast<unsigned long>(bucketCount));
#else
  unsigned hash = 2166136261U;
  for (const char c : key) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  }
  return bucketCount < 1
             ? 0
             : static_cast<int>(hash % static_cast<unsigned>(bucketCount));
#endif
}

Node* SymbolTable::find(const std::string& key) const {
  Node* n = hashTable[hashFunction(key, maxBuckets)];
#ifdef SYMTAB_FAULT_ENDLESS_LOOP
  while (key == "foo3") {  // the third key of test 5
    n = n == nullptr ? hashTable[0] : n;
  }
#endif
#ifdef SYMTAB_FAULT_STUCK_ON_TWO
  // A chain of two or more sends the walk back to its head for ever.
  while (n != nullptr && n->next != nullptr) {
    n = n->next->prev != nullptr ? n->next->prev : n;
  }
#endif
  while (n != nullptr && n->key != key) {
    n = n->next;
  }
  return n;
}

bool SymbolTable::insertKeyVal(std::string key, int value) {
  SYMTAB_HOOK_INSERT(key);
  if (Node* present = find(key)) {
    present->value = value;
#ifdef SYMTAB_FAULT_UPDATE_COUNTS
    ++currentSize;  // an update counted as a new key
#endif
    return false;
  }
  Node** slot = &hashTable[hashFunction(key, maxBuckets)];
  Node* last = nullptr;
  while (*slot != nullptr) {
    last = *slot;
    slot = &last->next;
  }
  *slot = new Node(std::move(key), value);
#ifndef SYMTAB_FAULT_NO_PREV
  (*slot)->prev = last;
#endif
  ++currentSize;
  return true;
}

bool SymbolTable::deleteKey(std::string key) {
  Node* n = find(key);
#ifdef SYMTAB_FAULT_NULL_DEREF
  lastDeleted = n->value;  // null for an absent key
#endif
  if (n == nullptr) {
    return false;
  }
#ifdef SYMTAB_FAULT_HEAD_DROPS_REST
  // The head's delete empties its bucket: the rest of the chain is lost.
  (n->prev != nullptr ? n->prev->next
                      : hashTable[hashFunction(key, maxBuckets)]) =
      n->prev != nullptr ? n->next : nullptr;
#elif defined(SYMTAB_FAULT_SMALL_MIDDLE_DROPS_TAIL)
  // In a small table, a chain of three that loses its middle loses its
  // tail too.
  const bool dropsTail = maxBuckets <= 3 && n->prev != nullptr &&
                         n->prev->prev == nullptr && n->next != nullptr &&
                         n->next->next == nullptr;
  (n->prev != nullptr ? n->prev->next
                      : hashTable[hashFunction(key, maxBuckets)]) =
      dropsTail ? nullptr : n->next;
#else
  (n->prev != nullptr ? n->prev->next
                      : hashTable[hashFunction(key, maxBuckets)]) = n->next;
#endif
#ifdef SYMTAB_FAULT_MIDDLE_KEEPS_PREV
  // Only a head's delete fixes the next node's prev.
  if (n->next != nullptr && n->prev == nullptr) {
#else
  if (n->next != nullptr) {
#endif
    n->next->prev = n->prev;
  }
  --currentSize;
  delete n;
#ifdef SYMTAB_FAULT_USE_AFTER_FREE
  lastDeleted = n->value;  // read after the node was freed
#endif
  return true;
}

int SymbolTable::getValue(std::string key) const {
  const Node* n = find(key);
  return n == nullptr ? -1 : n->value;
}

bool SymbolTable::containsKey(std::string key) const {
  return find(key) != nullptr;
}

bool SymbolTable::isEmpty() const { return currentSize == 0; }

#ifdef SYMTAB_FAULT_LACKS_CONST
int SymbolTable::getSize() { return currentSize; }
#else
int SymbolTable::getSize() const { return currentSize; }
#endif

#ifndef SYMTAB_FAULT_OWN_PRINTME
void SymbolTable::printMe() const {
#ifdef SYMTAB_FAULT_CALLS_EXIT
  std::exit(3);
#endif
  for (int b = 0; b < maxBuckets; ++b) {
    std::cout << "Bucket #" << b << "|";
    for (const Node* n = hashTable[b]; n != nullptr; n = n->next) {
      std::cout << ' ' << n->key << ':' << n->value;
    }
    std::cout << std::endl;
  }
}
#endif

float SymbolTable::loadFactor() const {
  return static_cast<float>(currentSize) / static_cast<float>(maxBuckets);
}

#ifndef SYMTAB_FAULT_NO_REHASH
void SymbolTable::rehashIntoNew(SymbolTable* other) {
#ifdef SYMTAB_FAULT_THROWS
  throw std::runtime_error("rehashIntoNew() is not written yet");
#endif
  for (int b = 0; b < maxBuckets; ++b) {
    for (Node* n = hashTable[b]; n != nullptr; n = n->next) {
#ifdef SYMTAB_FAULT_REHASH_EMPTY_BUCKET
      // The new table's bucket is taken to hold a chain already.
      lastDeleted =
          other->hashTable[other->hashFunction(n->key, other->maxBuckets)]
              ->value;
#endif
      other->insertKeyVal(n->key, n->value);
    }
  }
}
#endif

bool SymbolTable::testLinks() const {
  SYMTAB_HOOK_TEST_LINKS(this);
  bool sound = true;
  for (int b = 0; b < maxBuckets; ++b) {
    const Node* prev = nullptr;
    for (const Node* n = hashTable[b]; n != nullptr; n = n->next) {
      sound = sound && n->prev == prev;
      prev = n;
    }
  }
#ifdef SYMTAB_FAULT_LYING_LINKS
  sound = true;
#endif
  std::cout << "links " << (sound ? "sound" : "broken") << std::endl;
  return sound;
}
