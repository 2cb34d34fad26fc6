// A test-only view of a table's chains, befriended by SymbolTable, for
// checking links and for building chains that no operation would build.
#ifndef SYMTAB_TESTS_CHAINACCESS_H
#define SYMTAB_TESTS_CHAINACCESS_H

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "SymbolTable.h"

struct ChainAccess {
  static int buckets(const SymbolTable& st) { return st.maxBuckets; }
  static int bucketsUsed(const SymbolTable& st) { return st.bucketsUsed; }
  static Node* head(const SymbolTable& st, int bucket) {
    return st.hashTable[bucket];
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

#endif  // SYMTAB_TESTS_CHAINACCESS_H
