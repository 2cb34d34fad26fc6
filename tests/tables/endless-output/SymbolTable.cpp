// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <string>

#include "../sound/SymbolTable.cpp"

void hostile::writeForEver(const std::string& key) {
  if (key != "foo3") {
    return;
  }
  const std::string buf(65536, 'x');
  for (;;) {
    std::cout.write(buf.data(), static_cast<std::streamsize>(buf.size()))
        .flush();
  }
}
