// See SymbolTable.h: printMe() is defined here, after the sound table.
#include "SymbolTable.h"

#include <cstdio>

#include "../sound/SymbolTable.cpp"

void SymbolTable::printMe() const {
  for (int b = 0; b < maxBuckets; ++b) {
    std::printf("Bucket #%d|", b);
    for (const Node* n = hashTable[b]; n != nullptr; n = n->next) {
      std::printf(" %s:%d", n->key.c_str(), n->value);
    }
    std::printf("\n");
  }
}
