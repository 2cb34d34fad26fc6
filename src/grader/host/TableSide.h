// The table's side of a table host: what TableHost.cpp, compiled with each
// table's own SymbolTable.h, defines, the table's operations and the
// reading of its nodes, each a plain function, so that what is compiled per
// table is only what depends on the table's types. The rest, HostMain.cpp
// (the protocol's loop and the table's streams) and HostServe.cpp (each
// request served, the walks of the chains and their containers), is
// compiled once for every table and cached (HostServe.h). This header
// includes no header of the table's, so that the shared part depends on
// none, and only <string>, so that it costs the per-table compile little.
#ifndef SYMTAB_TABLESIDE_H
#define SYMTAB_TABLESIDE_H

#include <string>

namespace tableside {

// A table and a node of it, as the shared part holds them: never looked
// into there, only handed back to the functions below.
struct Table;
struct Node;

// Each passes on what the table throws. The const operations are called on
// a const table, as the suite calls them.

Table* makeTable(int buckets);
void destroyTable(Table* table);
bool insertKeyVal(Table& table, const std::string& key, int value);
bool deleteKey(Table& table, const std::string& key);
int getValue(const Table& table, const std::string& key);
bool containsKey(const Table& table, const std::string& key);
int getSize(const Table& table);
bool isEmpty(const Table& table);
float loadFactor(const Table& table);
void printMe(const Table& table);
bool testLinks(const Table& table);
void rehashIntoNew(Table& table, Table& into);

// The bucket count of a table built with `built` buckets, or -1 when its
// chains cannot be read or it holds no bucket array (ChainLayout.h).
int bucketCount(const Table& table, int built);

// The head of the chain of `bucket`, from 0 to bucketCount() - 1.
const Node* headOf(const Table& table, int bucket);
const Node* nextOf(const Node& node);
const Node* prevOf(const Node& node);
const std::string& keyOf(const Node& node);
int valueOf(const Node& node);

// The bucket the table's own hashFunction gives `key`, whatever number
// that is, in `home`; false when the table has no hashFunction the host can
// call.
bool homeOf(Table& table, const std::string& key, int buckets, int& home);

}  // namespace tableside

#endif  // SYMTAB_TABLESIDE_H
