// A case: operations on one fresh table of some buckets, as the grader
// replays them to show a fault in a few steps. The suite's own tests are
// cases too: suiteCases() gives the operations each test applies, as a sound
// table receives them, from the suite's own draws.
#ifndef SYMTAB_CASE_H
#define SYMTAB_CASE_H

#include <string>
#include <vector>

namespace cases {

enum class OpKind {
  kInsertKeyVal,  // key, value
  kDeleteKey,     // key
  kGetValue,      // key
  kContainsKey,   // key
  kIsEmpty,
  kGetSize,
  kLoadFactor,
  kPrintMe,
  kTestLinks,
  kRehashIntoNew,  // value: the new table's buckets; it takes the next ops
};

struct Operation {
  OpKind kind = OpKind::kGetSize;
  std::string key;
  int value = 0;

  bool operator==(const Operation& other) const {
    return kind == other.kind && key == other.key && value == other.value;
  }
};

struct Case {
  int buckets = 1;
  std::vector<Operation> operations;
};

// The name of the table's method, as its interface has it.
const char* opName(OpKind kind);
// Whether the operation names a key.
bool takesKey(OpKind kind);

// The operations of each of the suite's tests, in the suite's order: what
// a sound table receives from the suite on the suite's draws of a fresh
// process. Resets the draws to where a process starts them, so call it
// once the suite's own run is over.
std::vector<Case> suiteCases();

}  // namespace cases

#endif  // SYMTAB_CASE_H
