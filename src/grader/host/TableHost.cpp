// The table host's part built with each table's own SymbolTable.h: each
// operation called as the suite calls it, and the reading of its nodes, as
// the plain functions of TableSide.h. Only what depends on the table's
// types is here, so that compiling it per table costs little; the walks,
// their containers and the protocol are in the shared part (HostServe.h),
// compiled once for every table.
//
// The table's header has always come after these standard headers, and a
// header that forgets one of its own includes has built with them: they
// stay, before it, so that no table builds differently than it did.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SymbolTable.h"
#include "TableSide.h"

// After the table's header, whose SymbolTable it reads.
#include "ChainLayout.h"

namespace {

SymbolTable& own(tableside::Table& table) {
  return *reinterpret_cast<SymbolTable*>(&table);
}

const SymbolTable& own(const tableside::Table& table) {
  return *reinterpret_cast<const SymbolTable*>(&table);
}

}  // namespace

namespace tableside {

Table* makeTable(int buckets) {
  return reinterpret_cast<Table*>(new SymbolTable(buckets, false));
}

void destroyTable(Table* table) { delete &own(*table); }

bool insertKeyVal(Table& table, const std::string& key, int value) {
  return own(table).insertKeyVal(key, value);
}

bool deleteKey(Table& table, const std::string& key) {
  return own(table).deleteKey(key);
}

int getValue(const Table& table, const std::string& key) {
  return own(table).getValue(key);
}

bool containsKey(const Table& table, const std::string& key) {
  return own(table).containsKey(key);
}

int getSize(const Table& table) { return own(table).getSize(); }

bool isEmpty(const Table& table) { return own(table).isEmpty(); }

float loadFactor(const Table& table) { return own(table).loadFactor(); }

void printMe(const Table& table) { own(table).printMe(); }

bool testLinks(const Table& table) { return own(table).testLinks(); }

void rehashIntoNew(Table& table, Table& into) {
  own(table).rehashIntoNew(&own(into));
}

int bucketCount(const Table& table, int built) {
  return chainreader::bucketCount(own(table), built);
}

}  // namespace tableside

// The node accessors name the node type, which only a readable table has:
// for any other, bucketCount() is -1 and no node is ever asked for.
namespace {

template <class T, bool = chainreader::detail::readable<T>()>
struct Nodes {
  static const tableside::Node* head(const T& /*table*/, int /*bucket*/) {
    return nullptr;
  }
  static const tableside::Node* next(const tableside::Node& /*node*/) {
    return nullptr;
  }
  static const tableside::Node* prev(const tableside::Node& /*node*/) {
    return nullptr;
  }
  static const std::string& key(const tableside::Node& /*node*/) {
    static const std::string none;
    return none;
  }
  static int value(const tableside::Node& /*node*/) { return 0; }
};

template <class T>
struct Nodes<T, true> {
  using N = typename chainreader::detail::NodeOf<T>::type;

  static const N& of(const tableside::Node& node) {
    return *reinterpret_cast<const N*>(&node);
  }
  static const tableside::Node* as(const N* node) {
    return reinterpret_cast<const tableside::Node*>(node);
  }
  static const tableside::Node* head(const T& table, int bucket) {
    return as(chainreader::headOf(table, bucket));
  }
  static const tableside::Node* next(const tableside::Node& node) {
    return as(of(node).next);
  }
  static const tableside::Node* prev(const tableside::Node& node) {
    return as(of(node).prev);
  }
  static const std::string& key(const tableside::Node& node) {
    return of(node).SYMTAB_LAYOUT_KEY;
  }
  static int value(const tableside::Node& node) {
    return of(node).SYMTAB_LAYOUT_VALUE;
  }
};

}  // namespace

namespace tableside {

const Node* headOf(const Table& table, int bucket) {
  return Nodes<SymbolTable>::head(own(table), bucket);
}

const Node* nextOf(const Node& node) { return Nodes<SymbolTable>::next(node); }

const Node* prevOf(const Node& node) { return Nodes<SymbolTable>::prev(node); }

const std::string& keyOf(const Node& node) {
  return Nodes<SymbolTable>::key(node);
}

int valueOf(const Node& node) { return Nodes<SymbolTable>::value(node); }

bool homeOf(Table& table, const std::string& key, int buckets, int& home) {
  const std::optional<int> found =
      chainreader::homeOf(own(table), key, buckets);
  home = found.value_or(0);
  return found.has_value();
}

}  // namespace tableside
