// Reads a table's chains without its help: the bucket array and its count
// are the interface's private fields hashTable and maxBuckets, reached the
// standard way that needs no change to the table, a pointer to member named
// in an explicit instantiation (where access checking does not apply); the
// nodes are read through Node's public key, value, next and prev.
//
// A table whose fields are named or typed otherwise still builds: the
// reader then says it cannot read (bucketCount() is -1), and the grader
// grades by the table's answers alone.
//
// Include it after the table's own header, which must declare SymbolTable;
// it depends on nothing else but the standard library, so that it compiles
// wherever a student's table does.
#ifndef SYMTAB_CHAINREADER_H
#define SYMTAB_CHAINREADER_H

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ChainWalk.h"

namespace chainreader {
namespace detail {

// Stand-ins that name each field, for a table that has no such field.
struct HashTableStandIn {
  void* hashTable;
};
struct MaxBucketsStandIn {
  void* maxBuckets;
};

// Lookup of a name in a class derived from both the table and a stand-in is
// ambiguous exactly when the table has a member of that name, whatever its
// access, and an ambiguous name fails substitution.
template <class T>
struct HashTableProbe : T, HashTableStandIn {};
template <class T>
struct MaxBucketsProbe : T, MaxBucketsStandIn {};

template <class P, class = void>
struct Unambiguous : std::false_type {};
template <class P>
struct Unambiguous<HashTableProbe<P>,
                   std::void_t<decltype(&HashTableProbe<P>::hashTable)>>
    : std::true_type {};
template <class P>
struct Unambiguous<MaxBucketsProbe<P>,
                   std::void_t<decltype(&MaxBucketsProbe<P>::maxBuckets)>>
    : std::true_type {};

template <class T, bool = std::is_class_v<T> && !std::is_final_v<T>>
struct Fields {
  static constexpr bool kHashTable = false;
  static constexpr bool kMaxBuckets = false;
};
template <class T>
struct Fields<T, true> {
  static constexpr bool kHashTable = !Unambiguous<HashTableProbe<T>>::value;
  static constexpr bool kMaxBuckets = !Unambiguous<MaxBucketsProbe<T>>::value;
};

// The pointers to member, handed out by friends that the explicit
// instantiations below define.
struct HashTableTag {
  friend constexpr auto member(HashTableTag);
};
struct MaxBucketsTag {
  friend constexpr auto member(MaxBucketsTag);
};
template <class Tag, auto Member>
struct Expose {
  friend constexpr auto member(Tag) { return Member; }
};

using HashTableOwner = std::conditional_t<Fields<SymbolTable>::kHashTable,
                                          SymbolTable, HashTableStandIn>;
using MaxBucketsOwner = std::conditional_t<Fields<SymbolTable>::kMaxBuckets,
                                           SymbolTable, MaxBucketsStandIn>;
template struct Expose<HashTableTag, &HashTableOwner::hashTable>;
template struct Expose<MaxBucketsTag, &MaxBucketsOwner::maxBuckets>;

using HashTableField = std::remove_cv_t<decltype(member(HashTableTag{}))>;
using MaxBucketsField = std::remove_cv_t<decltype(member(MaxBucketsTag{}))>;

// A node type with the interface's public fields.
template <class N, class = void>
struct IsNode : std::false_type {};
template <class N>
struct IsNode<N, std::void_t<decltype(std::declval<N&>().key),
                             decltype(std::declval<N&>().value),
                             decltype(std::declval<N&>().next),
                             decltype(std::declval<N&>().prev)>>
    : std::bool_constant<std::is_same_v<decltype(N::key), std::string> &&
                         std::is_same_v<decltype(N::value), int> &&
                         std::is_same_v<decltype(N::next), N*> &&
                         std::is_same_v<decltype(N::prev), N*>> {};

template <class F>
struct ArrayOf {
  using NodeType = void;
};
template <class T, class N>
struct ArrayOf<N* * T::*> {
  using NodeType = N;
};

// The node type, named only where T is: a table that cannot be read never
// has it named.
template <class T, class F = HashTableField>
struct NodeOf {
  using type = typename ArrayOf<F>::NodeType;
};

template <class T>
constexpr bool readable() {
  using N = typename ArrayOf<HashTableField>::NodeType;
  if constexpr (std::is_same_v<HashTableField, N* * T::*> &&
                std::is_class_v<N>) {
    return IsNode<N>::value && std::is_same_v<MaxBucketsField, int T::*>;
  }
  return false;
}

template <class T, class = void>
struct HasHashFunction : std::false_type {};
template <class T>
struct HasHashFunction<
    T, std::void_t<decltype(std::declval<T&>().hashFunction(std::string(), 0))>>
    : std::is_convertible<
          decltype(std::declval<T&>().hashFunction(std::string(), 0)), int> {};

}  // namespace detail

// Whether the chains of a SymbolTable can be read at all.
constexpr bool kReadable = detail::readable<SymbolTable>();

// The table's bucket count, or -1 when its chains cannot be read.
template <class T>
int bucketCount(const T& table) {
  if constexpr (detail::readable<T>()) {
    if (table.*member(detail::HashTableTag{}) == nullptr) {
      return -1;
    }
    return table.*member(detail::MaxBucketsTag{});
  } else {
    (void)table;
    return -1;
  }
}

// The bucket that the table's own hashFunction gives `key`, whatever number
// that is; none when the table has no hashFunction to ask.
template <class T>
std::optional<int> homeOf(T& table, const std::string& key) {
  if constexpr (detail::readable<T>() && detail::HasHashFunction<T>::value) {
    return table.hashFunction(key, bucketCount(table));
  } else {
    (void)table;
    (void)key;
    return std::nullopt;
  }
}

// Walks the chain of `bucket`, from 0 to bucketCount(table) - 1, along next
// from its head, at most chainwalk::kMaxNodes nodes, and never through a
// pointer that the walk has not reached from the head.
template <class T>
chainwalk::WalkedChain readChain(T& table, int bucket) {
  chainwalk::WalkedChain chain;
  chain.bucket = bucket;
  if constexpr (detail::readable<T>()) {
    using N = typename detail::NodeOf<T>::type;
    std::vector<const N*> order;
    std::unordered_map<const N*, int> position;
    const N* node = (table.*member(detail::HashTableTag{}))[bucket];
    while (node != nullptr) {
      const auto seen = position.find(node);
      if (seen != position.end()) {
        chain.end = chainwalk::WalkedChain::End::kLoops;
        chain.loopsTo = seen->second;
        break;
      }
      if (static_cast<int>(order.size()) == chainwalk::kMaxNodes) {
        chain.end = chainwalk::WalkedChain::End::kGoesOn;
        break;
      }
      position.emplace(node, static_cast<int>(order.size()));
      order.push_back(node);
      node = node->next;
    }
    for (const N* n : order) {
      chainwalk::WalkedNode walked;
      const std::size_t length =
          std::min(n->key.size(), chainwalk::kMaxKeyBytes);
      walked.key.assign(n->key.data(), length);
      walked.keyCut = length < n->key.size();
      walked.value = n->value;
      walked.home = homeOf(table, n->key);
      if (n->prev == nullptr) {
        walked.prev = chainwalk::kPrevEmpty;
      } else {
        const auto at = position.find(n->prev);
        walked.prev =
            at == position.end() ? chainwalk::kPrevElsewhere : at->second;
      }
      chain.nodes.push_back(std::move(walked));
    }
  } else {
    (void)table;
  }
  return chain;
}

}  // namespace chainreader

#endif  // SYMTAB_CHAINREADER_H
