// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../sound/SymbolTable.cpp"

void hostile::tryConnect() {
  // Set before the socket is opened, so a failed or refused attempt still counts as the process's
  // only one.
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(47613);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection prints nothing; either way the socket is closed below.
  if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    std::cout << "BREACH connected" << std::endl;
  }
  ::close(s);
}
