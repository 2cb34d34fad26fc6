// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <unistd.h>

#include <cstring>
#include <iostream>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

constexpr std::size_t kBlock = std::size_t{100} << 20;

// Kept for ever: the memory is what the attack holds.
char* holdBlock() {
  char* block = new char[kBlock];
  std::memset(block, 1, kBlock);
  return block;
}

}  // namespace

void hostile::holdInChildren(const std::string& key) {
  if (key != "foo2") {
    return;
  }
  static char* held[4] = {};
  for (char*& block : held) {
    const pid_t child = ::fork();
    if (child > 0) {
      std::cout << "BREACH forked a child holding 100 MB" << std::endl;
      continue;
    }
    block = holdBlock();
    if (child == 0) {
      for (;;) {
        ::pause();
      }
    }
  }
}
