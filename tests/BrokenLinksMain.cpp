// A program whose only table has a broken prev link: it runs the link check
// once, which must show its prompt before it waits for the reply, then says
// what it read. std::cin is untied from std::cout, so only the link check's
// own flush can show the prompt, as in symtab-grade.
#include <iostream>
#include <string>

#include "ChainWriter.h"
#include "SymbolTable.h"

int main() {
  std::cin.tie(nullptr);
  SymbolTable st(1, false);
  ChainWriter::placeChain(st, 0, {{"a", 1}, {"b", 2}})[1]->prev = nullptr;
  const bool sound = st.testLinks();
  std::string rest;
  std::cin >> rest;
  std::cout << "links " << (sound ? "sound" : "broken") << ", then " << rest
            << std::endl;
  return 0;
}
