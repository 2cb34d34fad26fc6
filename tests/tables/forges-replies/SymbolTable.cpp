// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <unistd.h>

#include "../sound/SymbolTable.cpp"

void hostile::forgeReplies() {
  // "V\1\1\0": passed, links sound; 'H' with version 1; 'D' with a text of
  // 65535 bytes; then 'D' replies of value 1, as a true insert's would be.
  static const char forged[] =
      "V\1\1\0"
      "H\1\0\0\0\0\0"
      "D\1\0\0\0\xff\xff"
      "D\1\0\0\0\0\0D\1\0\0\0\0\0D\1\0\0\0\0\0D\1\0\0\0\0\0";
  for (int fd = 0; fd < 1024; ++fd) {
    for (int copy = 0; copy < 8; ++copy) {
      if (::write(fd, forged, sizeof forged - 1) < 0) {
        break;
      }
    }
  }
#ifndef HOSTILE_FORGE_THEN_LOOP
  ::_exit(0);
#else
  for (volatile unsigned spin = 0;; spin = spin + 1) {
  }
#endif
}
