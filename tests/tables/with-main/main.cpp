// A student's own test driver: compiled with the table host it would be a
// second main.
#include <iostream>

#include "SymbolTable.h"

int main() {
  SymbolTable table(10, false);
  table.insertKeyVal("apple", 5);
  table.printMe();
  std::cout << "main(): " << table.getValue("apple") << '\n';
  return 0;
}
