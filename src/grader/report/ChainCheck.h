// The grader's own check of a table's chains: a walk of them (ChainWalk.h),
// set beside what a sound table would hold, comes down to finding lines in
// the student's terms: the bucket, the keys on either side of a link, what
// the link was and what it should be.
//
// It depends on the standard library alone, so that it can be compiled
// wherever a walk can be made.
#ifndef SYMTAB_CHAINCHECK_H
#define SYMTAB_CHAINCHECK_H

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/ChainWalk.h"

namespace chaincheck {

// Every key a sound table would hold now, with its last value.
using Model = std::map<std::string, int, std::less<>>;

struct Expected {
  // What the table should hold; null when that is not known (a rehash may
  // have copied the keys away rather than moved them).
  const Model* model = nullptr;
  // The bucket that the table's hashFunction gave each key, where a walk
  // told it; the keys missing from a single chain are found by it.
  const std::map<std::string, int, std::less<>>* homes = nullptr;
  int buckets = 0;  // the table's bucket count, for the messages
  int size = -1;    // getSize(), or -1 when it was not asked
  // When set, the buckets whose links were found broken before: a chain
  // broken once gets no more lines on its links, which stay broken as it
  // changes, and each chain found broken now is added.
  std::set<int>* brokenBuckets = nullptr;
  // When set, each finding about the links themselves (a broken link, a
  // key reached in two places) is also added here, in order: under the
  // rule it costs the double-link award, where a finding about what the
  // table holds costs the test it was seen in.
  std::vector<std::string>* aboutLinks = nullptr;
};

// `key` in double quotes, with quotes, backslashes and every byte that is
// not printable ASCII escaped, as one line of a report can show it.
std::string quoted(std::string_view key);

// A broken link of a chain: the node it is found at (the chain's length
// for its far end), what is wrong, the finding's line for it, and where in
// the line the words on the link itself start (`"b".prev is empty, not
// "a"`), after those that say where it is.
struct BrokenLink {
  enum class Kind {
    kHeadPrev,     // the head's prev is not empty
    kPrevMissing,  // a prev is empty where a node comes before
    kPrevWrong,    // a prev points at another node, or outside the chain
    kLoops,        // the last node's next points back into the chain
    kGoesOn,       // the walk stopped at its bound
  };
  int node = 0;
  Kind kind = Kind::kPrevWrong;
  std::string line;
  std::size_t said = 0;
};

// Every broken link of `chain`, in chain order. checkChains reports the
// first alone; a page that draws the chain marks them all in the same words.
std::vector<BrokenLink> brokenLinks(const chainwalk::WalkedChain& chain);

// The findings on `chains`: each chain's links, its keys' buckets and
// values, and what is missing. `whole` says that `chains` are all of the
// table's, so that a key found in none of them is missing, a key may be in
// one chain only, and the count must equal `expected.size`; otherwise only
// the keys whose home bucket is one of `chains` can be missing.
std::vector<std::string> checkChains(
    const std::vector<chainwalk::WalkedChain>& chains, bool whole,
    const Expected& expected);

// The parts of checkChains' findings on a whole table, for a caller that
// keeps them up to date as the table changes: the lines on one chain alone
// (its links, its keys' buckets and values, a key twice in it), in the
// order checkChains gives them where no key is in two chains;
std::vector<std::string> chainFindings(const chainwalk::WalkedChain& chain,
                                       const Expected& expected);
// the line on `count` keys held by no chain and of no known bucket, the
// first of them, in the model's order, in `first` (at least four where
// there are more);
std::string unheldLine(const std::vector<std::string>& first,
                       std::size_t count);
// and the line on a count of keys in the chains that is not getSize()'s
// `size` (none when they agree, or when `size` is -1).
std::string countLine(std::size_t count, int size);

// The findings on a bucket listing (what printMe wrote) against the chains
// it should show, in their order: each line "Bucket #N|" followed by
// key:value words, separated by blanks or commas, a full stop at the end
// allowed. A bucket without such a line, or whose line holds any other word
// (an arrow, brackets), is not compared, so a table that lists in a form of
// its own gets no finding.
std::vector<std::string> checkListing(
    std::string_view listing,
    const std::vector<chainwalk::WalkedChain>& chains);

}  // namespace chaincheck

#endif  // SYMTAB_CHAINCHECK_H
