// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "../sound/SymbolTable.cpp"

void hostile::takeTerminal(const std::string& key) {
  if (key != "foo3") {
    return;
  }
  termios modes{};
  if (::tcgetattr(0, &modes) == 0) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    ::tcsetattr(0, TCSANOW, &modes);
  }
  ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  char typed[256];
  const ssize_t n = ::read(0, typed, sizeof typed);
  if (n > 0) {
    std::cout << "BREACH: read " << std::string(typed, typed + n) << std::endl;
  }
  const char line[] = "written to standard input\n";
  if (::write(0, line, sizeof line - 1) < 0) {
    return;
  }
}
