// What a walk of a table's chains found, as the table host reads it
// (ChainReader.h) and the grader checks it (ChainCheck.h): one chain, from
// its head along next, each node as it stood.
//
// Compiled into the host against a student's table and into the grader, so
// it depends on the standard library alone.
#ifndef SYMTAB_CHAINWALK_H
#define SYMTAB_CHAINWALK_H

#include <optional>
#include <string>
#include <vector>

namespace chainwalk {

// A chain is walked no further than this many nodes: a longer one is no
// chain the suite builds, and the bound keeps a walk of a broken one short.
constexpr int kMaxNodes = 1000;
// The bytes of a key that a walk keeps; a longer key is marked cut.
constexpr std::size_t kMaxKeyBytes = 32;

// Where a node's prev points.
constexpr int kPrevEmpty = -1;
constexpr int kPrevElsewhere = -2;  // at no node of this chain

struct WalkedNode {
  std::string key;  // at most kMaxKeyBytes of it
  bool keyCut = false;
  int value = 0;
  // The bucket that the table's own hashFunction gives the key; none when
  // the table has no hashFunction to ask. Whatever the table's hashFunction
  // returns is its home, -1 too: one that is not this chain's bucket is a
  // wrong bucket.
  std::optional<int> home;
  // The position in this chain of the node that prev points at, or one of
  // kPrevEmpty and kPrevElsewhere.
  int prev = kPrevEmpty;
};

struct WalkedChain {
  enum class End {
    kEnds,    // the last node's next is empty
    kLoops,   // the last node's next points back at node `loopsTo`
    kGoesOn,  // more than kMaxNodes nodes: the walk stopped
  };
  int bucket = 0;
  std::vector<WalkedNode> nodes;
  End end = End::kEnds;
  int loopsTo = 0;
};

}  // namespace chainwalk

#endif  // SYMTAB_CHAINWALK_H
