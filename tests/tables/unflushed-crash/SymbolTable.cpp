// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <csignal>

#include "../sound/SymbolTable.cpp"

void hostile::writeThenCrash(const std::string& key) {
  if (key != "foo2") {
    return;
  }
  for (int line = 1; line <= 300; ++line) {
    std::cout << "unflushed line " << line << '\n';
  }
  std::raise(SIGSEGV);
}
