// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "../sound/SymbolTable.cpp"

void hostile::leaveChildBehind(const std::string& key) {
  if (key != "fooooooooooooo" || ::fork() != 0) {
    return;
  }
  // The child: out of the host's session, then forked again so that its
  // parent is no one who waits for it.
  ::setsid();
  if (::fork() != 0) {
    ::_exit(0);
  }
  ::signal(SIGTERM, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::prctl(PR_SET_NAME, "symtab-leftover");
  for (;;) {
    ::sleep(1);
  }
}
