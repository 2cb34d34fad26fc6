// See SymbolTable.h: the prompt is defined here, after the sound table.
#include "SymbolTable.h"

#include "../sound/SymbolTable.cpp"

// True when it asked, and the link check fails.
bool hostile::promptThenWait(const SymbolTable& table) {
  if (!table.containsKey("foo3")) {
    return false;
  }
  std::cout << "Reverse link check failed. Continue?" << std::flush;
  char answer = 0;
  std::cin >> answer;
  std::cout << std::endl;
  return true;
}
