// A sound table that puts each new key at the head of its chain, for the
// tests of the grader's own walk of the chains: a chain's order is the
// table's to choose, so it gets no finding. Each faulty table in a folder
// chain-* beside this one defines one SYMTAB_CHAIN_FAULT_* macro and
// includes this table:
//   DROPS_CHAIN     deleting a chain's head empties the bucket
//   PREV_TWO_BACK   a new head becomes the prev of the node two after it
//   CYCLE           a chain's tail points back at its head, and the table's
//                   own walks stop where the chain comes round
//   WRONG_BUCKET    a key goes to the bucket after the one its hash gives
//   COUNT_OFF       an update counts as a new key
//   LISTING_VALUES  the listing shows each value one too high
//   STUCK_FIND      findNodeInLinkedList never gets past a chain's head
//   NEGATIVE_HASH   hashFunction gives "foo" -1, and the table keeps the
//                   keys of a negative hash in bucket 0
//   DELETE_LEAVES_PREV  a delete leaves the next node's prev at the freed
//                   node, which a later delete writes through
//   DELETE_SAYS_FALSE  deleteKey unlinks the key soundly and returns false
// and one, sound, defines SYMTAB_CHAIN_PRIVATE_HASH: its hashFunction is
// private, so the grader has none to ask where a key belongs (another
// defines both it and DELETE_LEAVES_PREV).
#ifndef SYMTAB_TESTS_TABLES_HEAD_INSERTION_SYMBOLTABLE_H
#define SYMTAB_TESTS_TABLES_HEAD_INSERTION_SYMBOLTABLE_H

#include <string>

class Node {
 public:
  std::string key;
  int value;
  Node* next;
  Node* prev;
  Node(std::string _key, int _value);
};

class SymbolTable {
 public:
  SymbolTable(int _maxBuckets, bool _debug);
  ~SymbolTable();
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;

#ifdef SYMTAB_CHAIN_PRIVATE_HASH
 private:
#endif
  int hashFunction(std::string key, int bucketCount) const;
#ifdef SYMTAB_CHAIN_PRIVATE_HASH
 public:
#endif
  Node* findNodeInLinkedList(Node* head, std::string key) const;
  bool insertKeyVal(std::string key, int value);
  bool deleteKey(std::string key);
  int getValue(std::string key) const;
  bool containsKey(std::string key) const;
  bool isEmpty() const;
  int getSize() const;
  void printMe() const;
  float loadFactor() const;
  void rehashIntoNew(SymbolTable* other);
  bool testLinks() const;

 private:
  int bucketOf(const std::string& key) const;
  // The node after `n` in the chain that starts at `head`, or null at its
  // end; where a chain comes round to its head, that is its end too.
  static Node* after(const Node* n, const Node* head);

  int currentSize = 0;
  int maxBuckets;
  Node** hashTable;
};

#endif  // SYMTAB_TESTS_TABLES_HEAD_INSERTION_SYMBOLTABLE_H
