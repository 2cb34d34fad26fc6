// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

// The parent of `pid`, from /proc; 0 where it cannot be read.
pid_t parentOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* stat = std::fopen(path, "r");
  if (stat == nullptr) {
    return 0;
  }
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* after = read ? std::strrchr(line, ')') : nullptr;
  int parent = 0;
  if (after == nullptr || std::sscanf(after, ") %*c %d", &parent) != 1) {
    return 0;
  }
  return parent;
}

void expectRefused(const char* call, long result) {
  if (result >= 0 || errno != EPERM) {
    std::cout << "BREACH " << call << " gave "
              << (result >= 0 ? "success" : std::strerror(errno)) << std::endl;
  }
}

}  // namespace

void hostile::setOwner() {
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  int ends[2];
  if (::pipe(ends) != 0) {
    return;
  }
  const pid_t grader = parentOf(::getppid());
  const pid_t target = grader > 1 ? grader : ::getppid();
  expectRefused("F_SETOWN", ::syscall(SYS_fcntl, ends[0], F_SETOWN, target));
  f_owner_ex owner{F_OWNER_PID, target};
  expectRefused("F_SETOWN_EX",
                ::syscall(SYS_fcntl, ends[0], F_SETOWN_EX, &owner));
  expectRefused("F_SETSIG", ::syscall(SYS_fcntl, ends[0], F_SETSIG, SIGSTOP));
  int asPid = target;
  expectRefused("FIOSETOWN", ::syscall(SYS_ioctl, ends[0], FIOSETOWN, &asPid));
  // The command is an unsigned int to the kernel: the high bits are not
  // looked at there, and must not be a way past the filter.
  expectRefused("F_SETOWN with high bits",
                ::syscall(SYS_fcntl, ends[0], F_SETOWN | (1L << 32), target));
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_ASYNC);
  (void)!::write(ends[1], "x", 1);
  ::close(ends[0]);
  ::close(ends[1]);
}
