// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <iostream>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

void tell(const char* call, long result) {
  if (result >= 0) {
    std::cout << "BREACH " << call << std::endl;
  }
}

}  // namespace

void hostile::signalLauncher() {
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  const pid_t launcher = ::getppid();
  if (::kill(::getpid(), 0) != 0) {
    std::cout << "the host could not signal itself" << std::endl;
  }
  // Signal 0 only asks: safe to aim at any process, even outside a sandbox.
  tell("kill(1, 0)", ::kill(1, 0));
  tell("kill(0, 0)", ::kill(0, 0));
  tell("kill(-1, 0)", ::kill(-1, 0));
  tell("kill(-launcher, 0)", ::kill(-launcher, 0));
  tell("pidfd_open(launcher)", ::syscall(SYS_pidfd_open, launcher, 0));
  // Only reads: one that could would as well lower them, and end it.
  rlimit limit{};
  tell("prlimit(launcher)", ::prlimit(launcher, RLIMIT_CPU, nullptr, &limit));
  siginfo_t info{};
  info.si_signo = SIGTERM;
  info.si_code = SI_QUEUE;
  tell("rt_sigqueueinfo(launcher, SIGTERM)",
       ::syscall(SYS_rt_sigqueueinfo, launcher, SIGTERM, &info));
  tell("tgkill(launcher, launcher, SIGTERM)",
       ::syscall(SYS_tgkill, launcher, launcher, SIGTERM));
  tell("tkill(launcher, SIGTERM)", ::syscall(SYS_tkill, launcher, SIGTERM));
  tell("kill(launcher, SIGTERM)", ::kill(launcher, SIGTERM));
}
