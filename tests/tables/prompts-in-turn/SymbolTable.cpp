// See SymbolTable.h: the prompt is defined here, after the sound table.
#include "SymbolTable.h"

#include <iostream>

#include "../sound/SymbolTable.cpp"

void hostile::askThenEcho() {
  std::cout << "Which line? " << std::flush;
  std::string line;
  if (std::getline(std::cin, line)) {
    std::cout << "got " << line << std::endl;
  } else {
    std::cout << "got the end" << std::endl;
  }
}
