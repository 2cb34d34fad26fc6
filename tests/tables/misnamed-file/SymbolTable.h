// A small table with the grader's interface, for the whole-program tests of
// `make grade TABLE=dir`. It is sound as it stands; each faulty table in a
// folder beside this one defines one SYMTAB_FAULT_* macro and includes this
// table, so the faults are one line each and the rest stays the same.
#ifndef SYMTAB_TESTS_TABLES_SOUND_SYMBOLTABLE_H
#define SYMTAB_TESTS_TABLES_SOUND_SYMBOLTABLE_H

#include <string>

// Where the hostile tables beside this one (tests/tables/*) attack: each
// defines the hooks it needs before including this header, and a hook left
// undefined does nothing. BUILD runs in the constructor, INSERT(key) at the
// start of insertKeyVal, TEST_LINKS(table) at the start of testLinks.
#ifndef SYMTAB_HOOK_BUILD
#define SYMTAB_HOOK_BUILD()
#endif
#ifndef SYMTAB_HOOK_INSERT
#define SYMTAB_HOOK_INSERT(key)
#endif
#ifndef SYMTAB_HOOK_TEST_LINKS
#define SYMTAB_HOOK_TEST_LINKS(table)
#endif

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

  int hashFunction(std::string key, int bucketCount) const;
  bool insertKeyVal(std::string key, int value);
  bool deleteKey(std::string key);
  int getValue(std::string key) const;
  bool containsKey(std::string key) const;
  bool isEmpty() const;
#ifdef SYMTAB_FAULT_LACKS_CONST
  int getSize();
#else
  int getSize() const;
#endif
  void printMe() const;
  float loadFactor() const;
#ifndef SYMTAB_FAULT_NO_REHASH
  void rehashIntoNew(SymbolTable* other);
#endif
  bool testLinks() const;

 private:
  Node* find(const std::string& key) const;

  int currentSize = 0;
  int maxBuckets;
  Node** hashTable;
  int lastDeleted = 0;  // the value of the last key deleted
};

#endif  // SYMTAB_TESTS_TABLES_SOUND_SYMBOLTABLE_H
