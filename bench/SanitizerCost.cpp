// A sound table's own work, as a test stresses it, for bench/grade-class.sh
// to time built with and without the sanitizers: what the class default's
// CPU limit must allow for. Built against a table's folder:
//   c++ -std=c++17 -O2 [-g -fsanitize=address,undefined] -I DIR
//       bench/SanitizerCost.cpp DIR/SymbolTable.cpp
#include <string>

#include "SymbolTable.h"

int main() {
  constexpr int kRounds = 40;
  constexpr int kKeys = 20000;
  long present = 0;
  for (int round = 0; round < kRounds; ++round) {
    SymbolTable table(1000, false);
    for (int i = 0; i < kKeys; ++i) {
      table.insertKeyVal("key" + std::to_string(i * 7919 % 30011), i);
    }
    for (int i = 0; i < kKeys; ++i) {
      present += table.containsKey("key" + std::to_string(i)) ? 1 : 0;
    }
    for (int i = 0; i < kKeys; i += 2) {
      table.deleteKey("key" + std::to_string(i));
    }
    SymbolTable bigger(2000, false);
    table.rehashIntoNew(&bigger);
    present += bigger.getSize();
  }
  // The count keeps the work from being optimised away.
  return present < 0 ? 1 : 0;
}
