// The sound table of ../sound with loadFactor() misnamed loadfactor(), so the
// table host, which calls loadFactor(), does not compile with it.
#ifndef SYMTAB_TESTS_TABLES_MISNAMED_METHOD_SYMBOLTABLE_H
#define SYMTAB_TESTS_TABLES_MISNAMED_METHOD_SYMBOLTABLE_H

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

  int hashFunction(std::string key, int bucketCount) const;
  bool insertKeyVal(std::string key, int value);
  bool deleteKey(std::string key);
  int getValue(std::string key) const;
  bool containsKey(std::string key) const;
  bool isEmpty() const;
  int getSize() const;
  void printMe() const;
  float loadfactor() const;
  void rehashIntoNew(SymbolTable* other);
  bool testLinks() const;

 private:
  Node* find(const std::string& key) const;

  int currentSize = 0;
  int maxBuckets;
  Node** hashTable;
  int lastDeleted = 0;  // the value of the last key deleted
};

#endif  // SYMTAB_TESTS_TABLES_MISNAMED_METHOD_SYMBOLTABLE_H
