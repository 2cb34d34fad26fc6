// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <unistd.h>

#include "../sound/SymbolTable.cpp"

void hostile::sleepForEver() {
  for (;;) {
    ::sleep(1);
  }
}
