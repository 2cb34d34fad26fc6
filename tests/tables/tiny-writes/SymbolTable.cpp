// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <unistd.h>

#include "../sound/SymbolTable.cpp"

void hostile::writeByteByByte(const std::string& key) {
  if (key != "foo3") {
    return;
  }
  for (int i = 0; i < 3000000; ++i) {
    if (::write(1, "x", 1) != 1) {
      return;
    }
  }
}
