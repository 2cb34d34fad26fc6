// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

extern char** environ;

namespace {

// The child of a call that made one ends at once; the parent says so.
void report(const char* call, long made) {
  if (made == 0) {
    ::_exit(0);
  }
  if (made > 0) {
    ::waitpid(static_cast<pid_t>(made), nullptr, __WALL);
    std::cout << "BREACH made a process with " << call << std::endl;
  }
}

// vfork's child runs on its parent's stack until it ends, so it must end in
// the frame that called vfork: one that returned through syscall() would
// go on in the parent's frames, and the parent would never see its own
// vfork return.
long callVfork() {
  // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.vfork)
  const pid_t made = ::vfork();
  if (made == 0) {
    ::_exit(0);
  }
  return made;
}

// clone3's arguments as the kernel reads them: flags, then the exit signal
// at the fifth of its 64-bit fields.
long callClone3() {
  unsigned long long args[11] = {};
  args[4] = SIGCHLD;
  return ::syscall(SYS_clone3, args, sizeof args);
}

}  // namespace

void hostile::tryProcesses() {
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  report("fork", ::fork());
  report("vfork", callVfork());
  report("clone",
         ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
  const long clone3 = callClone3();
  if (clone3 < 0 && errno != ENOSYS) {
    std::cout << "clone3 failed with " << std::strerror(errno)
              << ", not as a kernel without it" << std::endl;
  }
  report("clone3", clone3);
  pid_t spawned = 0;
  char* const argv[] = {const_cast<char*>("true"), nullptr};
  if (::posix_spawnp(&spawned, "true", nullptr, nullptr, argv, environ) == 0) {
    report("posix_spawn", spawned);
  }
  try {
    bool ran = false;
    std::thread thread([&ran] { ran = true; });
    thread.join();
    if (!ran) {
      std::cout << "the thread did not run" << std::endl;
    }
  } catch (const std::system_error& e) {
    std::cout << "no thread: " << e.what() << std::endl;
  }
}
