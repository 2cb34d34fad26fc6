// The walk of one chain, from its head along next, whatever a node is: the
// host's shared part walks a student's nodes through the plain functions of
// its table side (TableSide.h), the page and the tests through the nodes'
// own types (ChainReader.h). One walk for both, so they find the same.
//
// It depends on the standard library alone.
#ifndef SYMTAB_CHAINFOLLOW_H
#define SYMTAB_CHAINFOLLOW_H

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ChainWalk.h"

namespace chainfollow {

// Walks the chain of `bucket` from `head` along `reader.next`, at most
// chainwalk::kMaxNodes nodes, and never through a pointer that the walk has
// not reached from the head. `reader` reads a node N: next(n) and prev(n)
// as const N*, key(n) as a const std::string&, value(n) as an int, and
// home(key) as a std::optional<int>; every next is read before any node's
// key, as the table's hashFunction, which home() calls, may write.
template <class N, class Reader>
chainwalk::WalkedChain followChain(int bucket, const N* head,
                                   const Reader& reader) {
  chainwalk::WalkedChain chain;
  chain.bucket = bucket;
  std::vector<const N*> order;
  std::unordered_map<const N*, int> position;
  const N* node = head;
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
    node = reader.next(*node);
  }
  for (const N* n : order) {
    chainwalk::WalkedNode walked;
    const std::string& key = reader.key(*n);
    const std::size_t length = std::min(key.size(), chainwalk::kMaxKeyBytes);
    walked.key.assign(key.data(), length);
    walked.keyCut = length < key.size();
    walked.value = reader.value(*n);
    walked.home = reader.home(key);
    const N* prev = reader.prev(*n);
    if (prev == nullptr) {
      walked.prev = chainwalk::kPrevEmpty;
    } else {
      const auto at = position.find(prev);
      walked.prev =
          at == position.end() ? chainwalk::kPrevElsewhere : at->second;
    }
    chain.nodes.push_back(std::move(walked));
  }
  return chain;
}

}  // namespace chainfollow

#endif  // SYMTAB_CHAINFOLLOW_H
