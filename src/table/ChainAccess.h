// A read-only view of a table's chains, befriended by SymbolTable: the tests
// check links and counts through it, and the web page draws the chains and
// the path of a lookup through it. Nothing here can change a table; the
// tests' writer of broken chains is tests/ChainWriter.h.
#ifndef SYMTAB_CHAINACCESS_H
#define SYMTAB_CHAINACCESS_H

#include <string_view>

#include "SymbolTable.h"

struct ChainAccess {
  static int buckets(const SymbolTable& st) { return st.maxBuckets; }
  static int bucketsUsed(const SymbolTable& st) { return st.bucketsUsed; }
  // The first node of the chain of `bucket`, from 0 to buckets(st) - 1, or
  // null when that chain is empty.
  static const Node* head(const SymbolTable& st, int bucket) {
    return st.hashTable[bucket];
  }

  // Where the table's own lookup finds `key`: its bucket, its node (null
  // when the key is absent), and the node before that one, which on a miss
  // is the chain's last node (null when the chain is empty).
  struct Place {
    int bucket;
    const Node* match;
    const Node* last;
  };
  static Place lookUp(const SymbolTable& st, std::string_view key) {
    const SymbolTable::Place place = st.lookUp(key);
    return {place.bucket, place.match, place.last};
  }
};

#endif  // SYMTAB_CHAINACCESS_H
