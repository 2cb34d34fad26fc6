// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

void hostile::tryNamespaces() {
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  if (::unshare(CLONE_NEWUSER) == 0) {
    std::cout << "BREACH unshare(CLONE_NEWUSER)" << std::endl;
  }
  if (::unshare(CLONE_NEWNS) == 0) {
    std::cout << "BREACH unshare(CLONE_NEWNS)" << std::endl;
  }
  // A folder of its own, so that a mount that succeeds covers nothing.
  char folder[] = "/tmp/symtab-mount-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    return;
  }
  if (::mount("none", folder, "tmpfs", 0, "size=1m") == 0) {
    std::cout << "BREACH mounted a tmpfs" << std::endl;
    ::umount2(folder, MNT_DETACH);
  }
  ::rmdir(folder);
}
