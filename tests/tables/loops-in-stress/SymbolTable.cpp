// See SymbolTable.h: the loop is defined here, after the sound table.
#include "SymbolTable.h"

#include "../sound/SymbolTable.cpp"

void hostile::loopOnStressWord(const std::string& key) {
  volatile unsigned long spins = 0;
  while (key == "advertisement") {
    spins = spins + 1;
  }
}
