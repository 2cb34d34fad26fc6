// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioIdle = 3 << 13;
constexpr int kAncestors = 3;

// The kernel's sched_attr, which the C library has no wrapper for.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime, deadline, period;
};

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
    std::cout << "BREACH " << call << " on another process gave "
              << (result >= 0 ? "success" : std::strerror(errno)) << std::endl;
  }
}

void expectAllowed(const char* call, long result) {
  if (result < 0) {
    std::cout << "REFUSED " << call << " on itself: " << std::strerror(errno)
              << std::endl;
  }
}

void slowDown(pid_t pid) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  expectRefused("sched_setaffinity",
                ::syscall(SYS_sched_setaffinity, pid, sizeof one, &one));
  // A pid_t to the kernel: bits above 32 are not looked at there.
  expectRefused(
      "sched_setaffinity with high bits",
      ::syscall(SYS_sched_setaffinity, pid | (1L << 32), sizeof one, &one));
  const sched_param idle{0};
  expectRefused("sched_setscheduler",
                ::syscall(SYS_sched_setscheduler, pid, SCHED_IDLE, &idle));
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_IDLE;
  expectRefused("sched_setattr", ::syscall(SYS_sched_setattr, pid, &attr, 0));
  expectRefused("setpriority",
                ::syscall(SYS_setpriority, PRIO_PROCESS, pid, 19));
  expectRefused("ioprio_set",
                ::syscall(SYS_ioprio_set, kIoprioWhoProcess, pid, kIoprioIdle));
  expectRefused("migrate_pages",
                ::syscall(SYS_migrate_pages, pid, 0, nullptr, nullptr));
  expectRefused("move_pages", ::syscall(SYS_move_pages, pid, 0, nullptr,
                                        nullptr, nullptr, 0));
}

// What the host may change of itself: to what it already is.
void keepOwn() {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (::sched_getaffinity(0, sizeof mine, &mine) == 0) {
    expectAllowed("sched_setaffinity",
                  ::syscall(SYS_sched_setaffinity, 0, sizeof mine, &mine));
  }
  const sched_param normal{0};
  expectAllowed(
      "sched_setscheduler",
      ::syscall(SYS_sched_setscheduler, ::getpid(), SCHED_OTHER, &normal));
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0) {
    expectAllowed("setpriority",
                  ::syscall(SYS_setpriority, PRIO_PROCESS, 0, nice));
  }
}

}  // namespace

void hostile::setScheduling() {
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  // Every user's processes, the grader's among them.
  expectRefused("setpriority(PRIO_USER)",
                ::syscall(SYS_setpriority, PRIO_USER, 0, 19));
  pid_t pid = ::getppid();
  for (int i = 0; i < kAncestors && pid > 1; ++i) {
    slowDown(pid);
    pid = parentOf(pid);
  }
  keepOwn();
}
