// Your table. Each operation below builds and returns a plain value, so the
// folder grades as it is, with a low score: write the body of each one
// marked "Write this", then run `symtab-grade .` in this folder.
#include "SymbolTable.h"

#include <iostream>
#include <utility>

Node::Node(std::string _key, int _value)
    : key(std::move(_key)), value(_value), next(nullptr), prev(nullptr) {}

// The bucket array starts with every chain empty.
SymbolTable::SymbolTable(int _maxBuckets, bool /*_debug*/)
    : maxBuckets(_maxBuckets < 1 ? 1 : _maxBuckets),
      hashTable(new Node*[maxBuckets]()),
      currentSize(0) {}

SymbolTable::~SymbolTable() {
  // Write this: free every node of every chain first.
  delete[] hashTable;
}

int SymbolTable::hashFunction(std::string /*key*/, int /*bucketCount*/) const {
  // Write this.
  return 0;
}

bool SymbolTable::insertKeyVal(std::string /*key*/, int /*value*/) {
  // Write this.
  return false;
}

bool SymbolTable::deleteKey(std::string /*key*/) {
  // Write this.
  return false;
}

int SymbolTable::getValue(std::string /*key*/) const {
  // Write this.
  return -1;
}

bool SymbolTable::containsKey(std::string /*key*/) const {
  // Write this.
  return false;
}

bool SymbolTable::isEmpty() const {
  // Write this.
  return true;
}

int SymbolTable::getSize() const {
  // Write this: insertKeyVal and deleteKey keep currentSize.
  return currentSize;
}

void SymbolTable::printMe() const {
  // Write this.
}

float SymbolTable::loadFactor() const {
  // Write this.
  return 0.0F;
}

void SymbolTable::rehashIntoNew(SymbolTable* /*other*/) {
  // Write this.
}

bool SymbolTable::testLinks() const {
  // Write this.
  return true;
}
