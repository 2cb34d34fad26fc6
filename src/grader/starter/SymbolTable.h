// SymbolTable: a hash table from string keys to int values, chained in
// doubly linked lists. This is the interface that symtab-grade calls; keep
// every name, parameter, return type and const as it is here, or the suite
// does not build with your table. You may add private members and helper
// functions of your own, and other .cpp files in this folder.
//
// The table is an array of maxBuckets chain heads. Bucket i holds, in
// hashTable[i], the first node of its chain (or nullptr); each node links to
// the next one of its chain by next and back to the one before by prev:
//
//   hashTable[0] -> nullptr
//   hashTable[1] -> [apple:5] <-> [pear:2] <-> [fig:9] -> nullptr
//
// The head of a chain has prev == nullptr and its last node has
// next == nullptr. The grader walks your chains itself: it finds them by
// their types, not their names (symtab-layout reads this header), so you may
// rename hashTable (a Node**, a Node*[N] or a std::vector<Node*>) and Node's
// key and value (its one std::string and one int), and make hashFunction
// private, static or of one argument. It needs Node's two links named next
// and prev, and one array of Node pointers in SymbolTable; without them it
// cannot read your chains, says so in the report, grades you by your
// answers alone and gives the double-link award only under --lenient. It
// checks where each key lies with your hashFunction when there is one.
#ifndef SYMBOLTABLE_H
#define SYMBOLTABLE_H

#include <string>

class Node {
 public:
  std::string key;
  int value;
  Node* next;
  Node* prev;

  // A node of `_key` and `_value`, linked to nothing yet.
  Node(std::string _key, int _value);
};

class SymbolTable {
 public:
  // A table of `_maxBuckets` empty buckets. With `_debug` set, your
  // operations may print what they do; the suite always passes false.
  SymbolTable(int _maxBuckets, bool _debug);
  // Frees every node and the bucket array.
  ~SymbolTable();

  // The table owns its nodes, so it cannot be copied.
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;

  // The bucket of `key` among `bucketCount` buckets: 0 to bucketCount - 1.
  int hashFunction(std::string key, int bucketCount) const;
  // Stores `value` under `key`: true when the key was new (its node is
  // appended at the end of its chain), false when it was there and only its
  // value changed.
  bool insertKeyVal(std::string key, int value);
  // Removes `key`: true when it was there, false when it was not.
  bool deleteKey(std::string key);
  // The value of `key`, or -1 when it is not there.
  int getValue(std::string key) const;
  // Whether `key` is there.
  bool containsKey(std::string key) const;
  // Whether the table holds no key.
  bool isEmpty() const;
  // The number of keys stored.
  int getSize() const;
  // The listing: for each bucket i, "Bucket #i| " then its chain's entries
  // as key:value, each followed by ", " and the last by ".", then the line
  // "Load Factor: " and loadFactor() (written by <<), then an empty line.
  void printMe() const;
  // The number of keys divided by maxBuckets.
  float loadFactor() const;
  // Puts every key and value of this table into `other`, each in the
  // bucket that other's own size selects. Moving the nodes or copying them
  // are both right, as long as no node ends up in both tables.
  void rehashIntoNew(SymbolTable* other);
  // The link check: walks every chain forward along next and back along
  // prev, printing each step (see the README or man symtab-grade for the
  // exact lines), and returns true when every chain leads back to its head.
  bool testLinks() const;

 private:
  int maxBuckets;
  Node** hashTable;
  // The number of keys stored; add any other members you need.
  int currentSize;
};

#endif  // SYMBOLTABLE_H
