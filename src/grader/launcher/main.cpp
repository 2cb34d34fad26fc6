// symtab-launcher: the process that starts symtab-grade's table hosts, one
// per part, and ends all that each part started (see launcher/Serve.h).
// symtab-grade starts it with its socket as descriptor 3; it is no program
// for a person to run.
#include <sys/socket.h>

#include <iostream>
#include <string>
#include <vector>

#include "launcher/LauncherProtocol.h"
#include "launcher/Serve.h"

namespace {

constexpr const char* kUsage =
    "usage: symtab-launcher HOST CPU-MS MEMORY-MB DISK-MB SANITIZED "
    "SANDBOXED\n"
    "       MAX-TASKS TASK-FOLDER-FD\n"
    "  (started by symtab-grade, with its socket as descriptor 3)\n";

// Whether descriptor 3 is a socket of the kind symtab-grade gives.
bool hasGradersSocket() {
  int type = 0;
  socklen_t length = sizeof type;
  return ::getsockopt(launcher::kSocketFd, SOL_SOCKET, SO_TYPE, &type,
                      &length) == 0 &&
         type == SOCK_SEQPACKET;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv, argv + argc);
  const sys::Expected<launcher::Arguments> arguments =
      launcher::parseArguments(words);
  if (!arguments) {
    std::cerr << "symtab-launcher: " << arguments.error().what << '\n'
              << kUsage;
    return 2;
  }
  if (!hasGradersSocket()) {
    std::cerr << "symtab-launcher: descriptor 3 is not symtab-grade's socket\n"
              << kUsage;
    return 2;
  }
  return launcher::serve(*arguments);
}
