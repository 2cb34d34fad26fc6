// The table's hash function, in a file of its own beside SymbolTable.cpp:
// the table links only when every .cpp of the folder is compiled.
#include "SymbolTable.h"

// FNV-1a: plain and good enough for the tests.
int SymbolTable::hashFunction(std::string key, int bucketCount) const {
  unsigned hash = 2166136261U;
  for (const char c : key) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  }
  return bucketCount < 1
             ? 0
             : static_cast<int>(hash % static_cast<unsigned>(bucketCount));
}
