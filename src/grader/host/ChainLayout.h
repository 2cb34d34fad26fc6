// Where a table's chains lie, found without its help. Which members hold them
// is found from the table's types by symtab-layout at build time
// (build/Layout.h), and named here by the SYMTAB_LAYOUT_* macros: the bucket
// array, a member of SymbolTable of type Node**, Node*[N] or
// std::vector<Node*>, reached whatever its access by a pointer to member named
// in an explicit instantiation (where access checking does not apply); Node's
// key, value, next and prev, public. Without the macros they are the
// interface's names. The bucket count is the one the grader built the table
// with.
//
// Every name and type is checked here again: a table whose members are not
// what the macros say still builds, and the reader then says it cannot read
// (bucketCount() is -1), and the grader grades by the table's answers alone.
//
// Include it after the table's own header, which must declare SymbolTable;
// it depends on nothing else but the standard library, so that it compiles
// wherever a student's table does.
#ifndef SYMTAB_CHAINLAYOUT_H
#define SYMTAB_CHAINLAYOUT_H

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#ifndef SYMTAB_LAYOUT_BUCKETS
#define SYMTAB_LAYOUT_BUCKETS hashTable
#endif
#ifndef SYMTAB_LAYOUT_KEY
#define SYMTAB_LAYOUT_KEY key
#endif
#ifndef SYMTAB_LAYOUT_VALUE
#define SYMTAB_LAYOUT_VALUE value
#endif

namespace chainreader {
namespace detail {

// Stand-ins that name each member, for a table that has no such member.
struct BucketsStandIn {
  void* SYMTAB_LAYOUT_BUCKETS;
};
struct HashStandIn {
  void* hashFunction;
};

// Lookup of a name in a class derived from both the table and a stand-in is
// ambiguous exactly when the table has a member of that name, whatever its
// access, and an ambiguous name fails substitution.
template <class T>
struct BucketsProbe : T, BucketsStandIn {};
template <class T>
struct HashProbe : T, HashStandIn {};

template <class P, class = void>
struct Unambiguous : std::false_type {};
template <class P>
struct Unambiguous<
    BucketsProbe<P>,
    std::void_t<decltype(&BucketsProbe<P>::SYMTAB_LAYOUT_BUCKETS)>>
    : std::true_type {};
template <class P>
struct Unambiguous<HashProbe<P>,
                   std::void_t<decltype(&HashProbe<P>::hashFunction)>>
    : std::true_type {};

template <class T, bool = std::is_class_v<T> && !std::is_final_v<T>>
struct Fields {
  static constexpr bool kBuckets = false;
  static constexpr bool kHash = false;
};
template <class T>
struct Fields<T, true> {
#ifdef SYMTAB_LAYOUT_UNREAD
  static constexpr bool kBuckets = false;
#else
  static constexpr bool kBuckets = !Unambiguous<BucketsProbe<T>>::value;
#endif
  // Named in an explicit instantiation only where the reader found one
  // hashFunction: the address of an overloaded one has no type.
#ifdef SYMTAB_LAYOUT_ONE_HASH
  static constexpr bool kHash = !Unambiguous<HashProbe<T>>::value;
#else
  static constexpr bool kHash = false;
#endif
};

// The pointers to member, handed out by friends that the explicit
// instantiations below define.
struct BucketsTag {
  friend constexpr auto member(BucketsTag);
};
struct HashTag {
  friend constexpr auto member(HashTag);
};
template <class Tag, auto Member>
struct Expose {
  friend constexpr auto member(Tag) { return Member; }
};

using BucketsOwner = std::conditional_t<Fields<SymbolTable>::kBuckets,
                                        SymbolTable, BucketsStandIn>;
using HashOwner =
    std::conditional_t<Fields<SymbolTable>::kHash, SymbolTable, HashStandIn>;
template struct Expose<BucketsTag, &BucketsOwner::SYMTAB_LAYOUT_BUCKETS>;
template struct Expose<HashTag, &HashOwner::hashFunction>;

using BucketsField = std::remove_cv_t<decltype(member(BucketsTag{}))>;
using HashMember = std::remove_cv_t<decltype(member(HashTag{}))>;

// A node type with the members the layout names, of the interface's types.
template <class N, class = void>
struct IsNode : std::false_type {};
template <class N>
struct IsNode<N, std::void_t<decltype(std::declval<N&>().SYMTAB_LAYOUT_KEY),
                             decltype(std::declval<N&>().SYMTAB_LAYOUT_VALUE),
                             decltype(std::declval<N&>().next),
                             decltype(std::declval<N&>().prev)>>
    : std::bool_constant<
          std::is_same_v<decltype(N::SYMTAB_LAYOUT_KEY), std::string> &&
          std::is_same_v<decltype(N::SYMTAB_LAYOUT_VALUE), int> &&
          std::is_same_v<decltype(N::next), N*> &&
          std::is_same_v<decltype(N::prev), N*>> {};

// The bucket array's kinds: its node type, and how many buckets it holds
// (none past the count the table was built with).
template <class F>
struct ArrayOf {
  using NodeType = void;
};
template <class T, class N>
struct ArrayOf<N* * T::*> {
  using NodeType = N;
  static bool empty(N* const* array) { return array == nullptr; }
  static int size(N* const* /*array*/, int built) { return built; }
};
template <class T, class N, std::size_t K>
struct ArrayOf<N* (T::*)[K]> {
  using NodeType = N;
  static bool empty(N* const* /*array*/) { return false; }
  static int size(N* const* /*array*/, int built) {
    return static_cast<std::size_t>(built) < K ? built : static_cast<int>(K);
  }
};
template <class T, class N, class A>
struct ArrayOf<std::vector<N*, A> T::*> {
  using NodeType = N;
  static bool empty(const std::vector<N*, A>& array) { return array.empty(); }
  static int size(const std::vector<N*, A>& array, int built) {
    return static_cast<std::size_t>(built) < array.size()
               ? built
               : static_cast<int>(array.size());
  }
};

// The node type, named only where T is: a table that cannot be read never
// has it named.
template <class T, class F = BucketsField>
struct NodeOf {
  using type = typename ArrayOf<F>::NodeType;
};

template <class T>
constexpr bool readable() {
  using N = typename ArrayOf<BucketsField>::NodeType;
  if constexpr (Fields<T>::kBuckets && std::is_class_v<N>) {
    return IsNode<N>::value;
  }
  return false;
}

// The bucket the table's hashFunction gives, whatever its access, whether
// static or not, with the bucket count or without; none for one called
// otherwise, or for the stand-in, which is no function.
template <class T, class F = HashMember>
std::optional<int> callHash(T& table, const std::string& key, int buckets) {
  const F f = member(HashTag{});
  if constexpr (std::is_member_function_pointer_v<F> &&
                std::is_invocable_r_v<int, F, T&, std::string, int>) {
    return (table.*f)(key, buckets);
  } else if constexpr (std::is_member_function_pointer_v<F> &&
                       std::is_invocable_r_v<int, F, T&, std::string>) {
    (void)buckets;
    return (table.*f)(key);
  } else if constexpr (std::is_invocable_r_v<int, F, std::string, int>) {
    (void)table;
    return f(key, buckets);
  } else if constexpr (std::is_invocable_r_v<int, F, std::string>) {
    (void)table, (void)buckets;
    return f(key);
  } else {
    (void)table, (void)key, (void)buckets, (void)f;
    return std::nullopt;
  }
}

// The public hashFunction(std::string, int), for a table built without the
// layout reader, which cannot tell whether hashFunction is overloaded.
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

// The bucket count of a table built with `built` buckets, or -1 when its
// chains cannot be read or it holds no bucket array.
template <class T, class F = detail::BucketsField>
int bucketCount(const T& table, int built) {
  if constexpr (detail::readable<T>()) {
    using Array = detail::ArrayOf<F>;
    const auto& array = table.*member(detail::BucketsTag{});
    if (Array::empty(array) || built < 0) {
      return -1;
    }
    return Array::size(array, built);
  } else {
    (void)table;
    (void)built;
    return -1;
  }
}

// The bucket that the table's own hashFunction gives `key`, whatever number
// that is; none when the table has no hashFunction the host can call.
template <class T>
std::optional<int> homeOf(T& table, const std::string& key, int buckets) {
  if constexpr (detail::readable<T>() && detail::Fields<T>::kHash) {
    return detail::callHash(table, key, buckets);
  } else if constexpr (detail::readable<T>() &&
                       detail::HasHashFunction<T>::value) {
    return table.hashFunction(key, buckets);
  } else {
    (void)table, (void)key, (void)buckets;
    return std::nullopt;
  }
}

// The head of the chain of `bucket`, from 0 to `buckets` - 1 (bucketCount()),
// of a table whose chains can be read (kReadable).
template <class T>
const typename detail::NodeOf<T>::type* headOf(const T& table, int bucket) {
  return (table.*member(detail::BucketsTag{}))[bucket];
}

}  // namespace chainreader

#endif  // SYMTAB_CHAINLAYOUT_H
