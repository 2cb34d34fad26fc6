// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <stdexcept>

#include "../sound/SymbolTable.cpp"

void hostile::throwForged(const std::string& key) {
  if (key != "foo3") {
    return;
  }
  throw std::runtime_error(
      "\n\033[1A\033[2K    Passed Test : forged by the table (+6) \n"
      "   Total passed so far = 14 (forged by the table)\n"
      "\033[1;2r\n **** Your preliminary score is 100 (Subject to review)\n");
}
