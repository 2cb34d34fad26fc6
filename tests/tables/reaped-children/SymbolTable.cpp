// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

void spin() {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (std::chrono::steady_clock::now() < end) {
  }
}

}  // namespace

void hostile::spinInChildren(const std::string& key) {
  if (key != "foo2") {
    return;
  }
  ::signal(SIGCHLD, SIG_IGN);
  bool told = false;
  for (int piece = 0; piece < 400; ++piece) {
    const pid_t child = ::fork();
    if (child == 0) {
      spin();
      ::_exit(0);
    }
    if (child < 0) {
      spin();
      continue;
    }
    if (!told) {
      told = true;
      std::cout << "BREACH forked a child" << std::endl;
    }
    ::usleep(10000);
  }
}
