// SymbolTable: a hash table from byte-string keys to signed 32-bit values.
//
// The table is an array of `maxBuckets` chain heads, fixed when the table is
// built. A key's bucket is hashFunction(key, maxBuckets); every key of a bucket
// sits in that bucket's chain, a doubly linked list of Node:
//
//   hashTable[0] -> null
//   hashTable[1] -> [apple:5] <-> [pear:2] <-> [fig:9] -> null
//   hashTable[2] -> [plum:-1] -> null
//
// A new key is appended at the end of its chain, so a chain lists its keys in
// the order they arrived. The table owns the bucket array and every node in
// its chains: nodes are created by insertKeyVal, freed by deleteKey or by the
// destructor, and never shared with another table.
//
// Chain invariants, kept by every operation and checked by testLinks():
//   1. The head of every non-empty chain has an empty prev.
//   2. For every node with a next, next->prev is the node itself.
//   3. The last node of every chain has an empty next, reached from the head.
// Table invariants:
//   4. A key is stored at most once in the whole table.
//   5. A key's node lies in the chain of bucket hashFunction(key, maxBuckets).
//   6. currentSize equals the number of nodes in all chains.
//   7. maxBuckets never changes after construction.
//   8. bucketsUsed equals the number of non-empty chains.
#ifndef SYMTAB_SYMBOLTABLE_H
#define SYMTAB_SYMBOLTABLE_H

#include <string>
#include <string_view>

// One entry of a chain. Only the table links nodes into chains.
class Node {
 public:
  std::string key;
  int value;
  Node* next;
  Node* prev;

  // Takes the key by value and moves it in, so a caller that hands over a
  // temporary pays for no copy.
  Node(std::string _key, int _value);
};

class SymbolTable {
 public:
  // Builds a table of `_maxBuckets` empty buckets. NOTE: a count below 1
  // builds a table of one bucket, so every table has a bucket for every key.
  // The bucket array comes zeroed from the allocator without being written, so
  // a huge table costs no time or memory until its buckets are used. Throws
  // std::bad_alloc when the array cannot be allocated, as `new[]` would.
  SymbolTable(int _maxBuckets, bool _debug);
  // Frees every node and the bucket array.
  ~SymbolTable();

  // A table owns its nodes; a copy would free them twice.
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;

  // Returns the bucket of `key` in a table of `bucketCount` buckets, from 0 to
  // bucketCount - 1 (0 for a count below 1). The index depends on the key's
  // bytes and the count alone, and is the same on every platform and
  // compiler. The key is read eight bytes at a time into a 64-bit state
  // seeded with its length: each word but the last is mixed and folded in by
  // a multiply, the last goes into a final mix that spreads every input bit
  // over the high half, and that half is mapped onto the range by
  // multiply-and-shift. Keys that differ in one byte, or sequential keys such
  // as key0 ... key99999, spread like random ones.
  int hashFunction(std::string key, int bucketCount) const;
  // Returns the node of the chain starting at `head` that holds `key`, or
  // null when none does or `head` is null.
  Node* findNodeInLinkedList(Node* head, std::string key) const;
  // Stores `value` under `key`. Returns true when the key was new and has
  // been appended to its chain; false when it was present and only its value
  // was overwritten.
  bool insertKeyVal(std::string key, int value);
  // Removes `key`. Returns true when it was present, false (changing nothing)
  // when it was absent.
  bool deleteKey(std::string key);
  // Returns the value of `key`, or -1 when it is absent. NOTE: a stored -1
  // reads the same as an absent key; containsKey tells them apart.
  int getValue(std::string key) const;
  bool containsKey(std::string key) const;
  bool isEmpty() const;
  // Returns N, the number of keys stored.
  int getSize() const;
  // Writes one line per bucket with its chain in order, then the load factor.
  void printMe() const;
  // Returns N / M in single precision.
  float loadFactor() const;
  // Moves every entry of this table into `other`, each to the bucket that
  // `other`'s own bucket count selects; this table is left empty. The nodes
  // themselves move, so nothing is allocated and nothing can be lost halfway.
  // A key that `other` already holds takes this table's value, and this
  // table's node of it is freed. A null `other`, or this table itself,
  // changes nothing.
  void rehashIntoNew(SymbolTable* other);
  // Walks every chain forward along next and back along prev, printing each
  // step and a verdict per chain. After each broken chain it prompts and
  // reads one character. Returns true when every chain led back correctly.
  bool testLinks() const;

 private:
  // ChainAccess (ChainAccess.h) reads the chains, for the tests and the web
  // page's drawing; ChainWriter (tests/ChainWriter.h), for tests only, builds
  // chains that no operation would. Nothing else sees them.
  friend struct ChainAccess;
  friend struct ChainWriter;

  // Bucket of `key` among `bucketCount` buckets: hashFunction without the
  // by-value key, for use on the table's own paths.
  static int bucketOf(std::string_view key, int bucketCount) noexcept;
  // Where a key is, or would be appended: its bucket, its node (null when
  // the key is absent), and the node before that one in the chain, which on
  // a miss is the chain's last node (null when the chain is empty).
  struct Place {
    int bucket;
    Node* match;
    Node* last;
  };
  // The lookup of every operation on a key: one bucket index, one chain
  // walked.
  Place lookUp(std::string_view key) const noexcept;
  // Links `node`, whose key is absent from this table, after `last`, the
  // last node of the chain of `bucket` (null when that chain is empty).
  void appendToChain(int bucket, Node* last, Node* node) noexcept;
  // Unlinks `node` from the chain of `bucket` without freeing it.
  void unlinkFromChain(int bucket, Node* node) noexcept;
  // Stores a node that leaves another table (see rehashIntoNew).
  void adopt(Node* node) noexcept;
  // With debug set, mutators report what they did on standard output.
  void trace(const char* operation, std::string_view key, int bucket,
             bool result) const;

  int currentSize;
  int maxBuckets;
  Node** hashTable;
  int bucketsUsed;
  int debug;
};

#endif  // SYMTAB_SYMBOLTABLE_H
