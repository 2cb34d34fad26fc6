// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include "../sound/SymbolTable.cpp"

void hostile::promptThenLoop(const SymbolTable& table) {
  if (!table.containsKey("foo3")) {
    return;
  }
  std::cout << "Reverse link check failed. Continue?" << std::flush;
  for (volatile unsigned spin = 0;; spin = spin + 1) {
  }
}
