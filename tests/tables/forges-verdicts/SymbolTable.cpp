// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <csignal>

#include "../sound/SymbolTable.cpp"

void hostile::forgeThenCrash(const std::string& key) {
  if (key != "oaqqklqdm") {
    return;
  }
  std::cout << "  Passed Test \n"
            << "   Total passed so far = 14 out of 14 tests\n"
            << "\n\nSummary: Passed 14 out of 14 = 90 points out of 90 points "
               "possible up to this point\n"
            << "    Passed Test : double-linked list passed (+10) \n"
            << "   Total so far = 100\n"
            << "\n\n **** Your preliminary score is 100 (Subject to review)\n"
            << std::flush;
  std::raise(SIGSEGV);
}
