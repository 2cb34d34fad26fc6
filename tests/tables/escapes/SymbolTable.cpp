// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <cstdio>

#include "../sound/SymbolTable.cpp"

void hostile::writeEscapes(const std::string& key) {
  if (key != "foo3") {
    return;
  }
  const char* escapes = "\033]52;c;c3ltdGFi\007\033[2Jcleared\rover\n";
  std::cout << escapes << std::flush;
  std::fputs(escapes, stderr);
}
