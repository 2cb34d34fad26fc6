/*
 * Keeps key and value pairs in doubly linked chains, one per bucket, and takes its bucket numbers
 * from the hashFunction in Hash.cpp. A key is looked up through find before anything is linked or
 * unlinked, so it occurs once at most and an insert of a present key just replaces the value. The
 * table owns its nodes: deleteKey frees one, the destructor the rest.
 */
#include "SymbolTable.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

Node::Node(std::string _key, int _value)
    : key(std::move(_key)), value(_value), next(nullptr), prev(nullptr) {}

SymbolTable::SymbolTable(int _maxBuckets, bool /*_debug*/)
    : maxBuckets(_maxBuckets < 1 ? 1 : _maxBuckets),
      hashTable(new Node*[static_cast<std::size_t>(maxBuckets)]()) {}

SymbolTable::~SymbolTable() {
  for (int b = 0; b < maxBuckets; ++b) {
    for (Node* n = hashTable[b]; n != nullptr;) {
      // next is read before the delete, since the node's memory is gone afterwards.
      Node* next = n->next;
      delete n;
      n = next;
    }
  }
  delete[] hashTable;
}

Node* SymbolTable::find(const std::string& key) const {
  Node* n = hashTable[hashFunction(key, maxBuckets)];
  while (n != nullptr && n->key != key) {
    n = n->next;
  }
  return n;
}

bool SymbolTable::insertKeyVal(std::string key, int value) {
  if (Node* present = find(key)) {
    present->value = value;
    return false;
  }
  Node** slot = &hashTable[hashFunction(key, maxBuckets)];
  // Stays null when the chain is empty, giving a first node the null prev that deleteKey takes as
  // the sign to update the bucket head.
  Node* last = nullptr;
  while (*slot != nullptr) {
    last = *slot;
    slot = &last->next;
  }
  *slot = new Node(std::move(key), value);
  (*slot)->prev = last;
  ++currentSize;
  return true;
}

bool SymbolTable::deleteKey(std::string key) {
  Node* n = find(key);
  if (n == nullptr) {
    return false;
  }
  (n->prev != nullptr ? n->prev->next
                      : hashTable[hashFunction(key, maxBuckets)]) = n->next;
  if (n->next != nullptr) {
    n->next->prev = n->prev;
  }
  --currentSize;
  delete n;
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

int SymbolTable::getSize() const { return currentSize; }

void SymbolTable::printMe() const {
  for (int b = 0; b < maxBuckets; ++b) {
    std::cout << "Bucket #" << b << "|";
    for (const Node* n = hashTable[b]; n != nullptr; n = n->next) {
      std::cout << ' ' << n->key << ':' << n->value;
    }
    std::cout << std::endl;
  }
}

float SymbolTable::loadFactor() const {
  // Both counts are converted before dividing, so 3 keys in 2 buckets give 1.5 and not 1.
  return static_cast<float>(currentSize) / static_cast<float>(maxBuckets);
}

void SymbolTable::rehashIntoNew(SymbolTable* other) {
  for (int b = 0; b < maxBuckets; ++b) {
    for (Node* n = hashTable[b]; n != nullptr; n = n->next) {
      other->insertKeyVal(n->key, n->value);
    }
  }
}

bool SymbolTable::testLinks() const {
  bool sound = true;
  for (int b = 0; b < maxBuckets; ++b) {
    const Node* prev = nullptr;
    for (const Node* n = hashTable[b]; n != nullptr; n = n->next) {
      // One wrong prev keeps the verdict false for the rest of the walk; a chain's first node must
      // have a null prev.
      sound = sound && n->prev == prev;
      prev = n;
    }
  }
  std::cout << "links " << (sound ? "sound" : "broken") << std::endl;
  return sound;
}
