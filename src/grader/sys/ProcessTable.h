// The machine's processes as /proc lists them, and their CPU clocks: what
// the launcher and the grader read to find a part's processes and to charge
// their time.
#ifndef SYMTAB_SYS_PROCESSTABLE_H
#define SYMTAB_SYS_PROCESSTABLE_H

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace sys {

struct ProcStat {
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  // User and system time in clock ticks, its own and its reaped children's.
  long long ticks = 0;
  // Its threads, itself included; 0 for a zombie's.
  long threads = 0;
  // When it started, in clock ticks since boot: with its pid, what tells
  // it from a later process of the same pid.
  unsigned long long start = 0;
};

// What /proc/PID/stat says of `pid`; false when it is gone or unreadable.
bool readStat(pid_t pid, ProcStat& stat);

// When `pid` started, in clock ticks since boot; 0 when it is gone.
unsigned long long startTicks(pid_t pid);

// Calls `visit` with each process of /proc and what its stat file says.
void forEachProcess(const std::function<void(pid_t, const ProcStat&)>& visit);

// User and system time of `usage`, in clock ticks.
long long ticksOf(const rusage& usage);

// Clock ticks as milliseconds, at most UINT32_MAX.
std::uint32_t ticksToMilliseconds(long long ticks);

}  // namespace sys

#endif  // SYMTAB_SYS_PROCESSTABLE_H
