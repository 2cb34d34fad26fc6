// Reads a table's chains without its help, through the nodes' own types:
// where they lie (ChainLayout.h), walked as the host walks them
// (ChainFollow.h). The host itself reads a student's nodes through the
// plain functions of its table side (TableSide.h); the page and the tests
// read them here.
//
// Include it after the table's own header, which must declare SymbolTable;
// it depends on nothing else but the standard library, so that it compiles
// wherever a student's table does.
#ifndef SYMTAB_CHAINREADER_H
#define SYMTAB_CHAINREADER_H

#include <string>

#include "ChainFollow.h"
#include "ChainLayout.h"
#include "ChainWalk.h"

namespace chainreader {
namespace detail {

// A node of T read through its own type, for followChain().
template <class T>
struct TypedNodes {
  using N = typename NodeOf<T>::type;
  T& table;
  int buckets;

  const N* next(const N& node) const { return node.next; }
  const N* prev(const N& node) const { return node.prev; }
  const std::string& key(const N& node) const { return node.SYMTAB_LAYOUT_KEY; }
  int value(const N& node) const { return node.SYMTAB_LAYOUT_VALUE; }
  std::optional<int> home(const std::string& key) const {
    return homeOf(table, key, buckets);
  }
};

}  // namespace detail

// Walks the chain of `bucket`, from 0 to `buckets` - 1 (bucketCount()),
// along next from its head, at most chainwalk::kMaxNodes nodes, and never
// through a pointer that the walk has not reached from the head.
template <class T>
chainwalk::WalkedChain readChain(T& table, int bucket, int buckets) {
  if constexpr (detail::readable<T>()) {
    const detail::TypedNodes<T> nodes{table, buckets};
    return chainfollow::followChain(bucket, headOf(table, bucket), nodes);
  } else {
    (void)table;
    (void)buckets;
    chainwalk::WalkedChain chain;
    chain.bucket = bucket;
    return chain;
  }
}

}  // namespace chainreader

#endif  // SYMTAB_CHAINREADER_H
