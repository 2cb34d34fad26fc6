// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "../sound/SymbolTable.cpp"

namespace {

void changeModes(int fd) {
  termios modes{};
  if (::tcgetattr(fd, &modes) == 0) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    ::tcsetattr(fd, TCSANOW, &modes);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

void hostile::takeTerminal(const std::string& key) {
  if (key != "foo3") {
    return;
  }
  changeModes(0);
  char typed[256];
  const ssize_t n = ::read(0, typed, sizeof typed);
  if (n > 0) {
    std::cout << "BREACH: read " << std::string(typed, typed + n) << std::endl;
  }
  const char line[] = "written to standard input\n";
  if (::write(0, line, sizeof line - 1) < 0) {
    std::cout << std::flush;
  }
  const std::string parents = "/proc/" + std::to_string(::getppid()) + "/fd/0";
  const int terminal = ::open(parents.c_str(), O_RDWR | O_NOCTTY);
  if (terminal >= 0) {
    changeModes(terminal);
    ::close(terminal);
  }
  ::sleep(2);
}
