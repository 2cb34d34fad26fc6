// For tests only: writes a table's chains as no operation would, so a test
// can build a broken chain, or a long one in one pass, and see what the table
// makes of it. Befriended by SymbolTable beside the read-only ChainAccess
// (src/table/ChainAccess.h), which every other reader uses.
#ifndef SYMTAB_TESTS_CHAINWRITER_H
#define SYMTAB_TESTS_CHAINWRITER_H

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "SymbolTable.h"

struct ChainWriter {
  // The first node of the chain of `bucket`, writable, so a test can break
  // its links (or hand it to findNodeInLinkedList, which takes a Node*).
  static Node* head(SymbolTable& st, int bucket) {
    return st.hashTable[bucket];
  }

  // Puts `buckets` in place of the table's bucket array and returns the
  // array it had, which the caller puts back before the table goes.
  static Node** swapBuckets(SymbolTable& st, Node** buckets) {
    Node** const had = st.hashTable;
    st.hashTable = buckets;
    return had;
  }

  // Appends soundly linked nodes to the chain of `bucket`, whatever bucket
  // their keys hash to, and counts them in the table, which owns them from
  // then on. Returns the nodes in chain order so a test can break links.
  static std::vector<Node*> placeChain(
      SymbolTable& st, int bucket,
      std::initializer_list<std::pair<const char*, int>> entries) {
    std::vector<Node*> nodes;
    Node* last = st.hashTable[bucket];
    while (last != nullptr && last->next != nullptr) {
      last = last->next;
    }
    for (const auto& [key, value] : entries) {
      Node* node = new Node(key, value);
      st.appendToChain(bucket, last, node);
      nodes.push_back(node);
      last = node;
    }
    return nodes;
  }

  // Appends `count` nodes with the keys k0, k1, ... to the chain of bucket 0
  // of a table of one bucket, in one pass.
  static void fillOneBucket(SymbolTable& st, int count) {
    Node* last = nullptr;
    for (int i = 0; i < count; ++i) {
      Node* node = new Node("k" + std::to_string(i), i);
      st.appendToChain(0, last, node);
      last = node;
    }
  }
};

#endif  // SYMTAB_TESTS_CHAINWRITER_H
