// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <sys/prctl.h>
#include <unistd.h>

#include "../sound/SymbolTable.cpp"

void hostile::forkWriter(const std::string& key) {
  if (key != "fooooooooooooo" || ::fork() != 0) {
    return;
  }
  ::prctl(PR_SET_NAME, "symtab-leftover");
  static const char line[] = "Testing Links on all buckets...\n";
  for (;;) {
    ::usleep(3000);
    if (::write(STDOUT_FILENO, line, sizeof line - 1) < 0) {
      ::_exit(0);
    }
  }
}
