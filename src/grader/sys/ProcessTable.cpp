/*
 * Reads /proc/PID/stat into a ProcStat and turns CPU time into clock ticks or milliseconds.
 * readStat does the parsing, and both startTicks and forEachProcess go through it, so a process
 * that ends while they look is an ordinary false return. Nothing is kept between calls: each
 * result is a snapshot.
 */
#include "sys/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/Fd.h"
#include "sys/Retry.h"

namespace sys {

unsigned long long startTicks(pid_t pid) {
  ProcStat stat;
  return readStat(pid, stat) ? stat.start : 0;
}

bool readStat(pid_t pid, ProcStat& stat) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const sys::Fd file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file) {
    return false;
  }
  char text[1024];
  const ssize_t n =
      sys::retry([&] { return ::read(file.get(), text, sizeof text - 1); });
  if (n <= 0) {
    return false;
  }
  text[n] = '\0';
  // The command name may hold anything, blanks and parentheses too: the
  // fields start after its last ')'.
  const char* rest = std::strrchr(text, ')');
  if (rest == nullptr) {
    return false;
  }
  char state = 0;
  int parent = 0;
  int group = 0;
  int session = 0;
  unsigned long long user = 0;
  unsigned long long system = 0;
  long long childUser = 0;
  long long childSystem = 0;
  long threads = 0;
  unsigned long long start = 0;
  // Starred conversions are skipped and not counted, so 10 means that every wanted field was read.
  // `stat` is filled only after this check, so a failed call leaves it untouched.
  if (std::sscanf(rest + 1,
                  " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld "
                  "%lld %*d %*d %ld %*d %llu",
                  &state, &parent, &group, &session, &user, &system, &childUser,
                  &childSystem, &threads, &start) != 10) {
    return false;
  }
  stat.start = start;
  stat.parent = parent;
  stat.group = group;
  stat.session = session;
  stat.threads = threads;
  stat.ticks = static_cast<long long>(user + system) + childUser + childSystem;
  return true;
}

void forEachProcess(const std::function<void(pid_t, const ProcStat&)>& visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return;
  }
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    ProcStat stat;
    // A name such as "self" leaves `end` on a letter and is passed over. So is a process that
    // ended after readdir listed it.
    if (*end == '\0' && pid > 0 && readStat(static_cast<pid_t>(pid), stat)) {
      visit(static_cast<pid_t>(pid), stat);
    }
  }
  ::closedir(proc);
}

long long ticksOf(const rusage& usage) {
  const long long perSecond = ::sysconf(_SC_CLK_TCK);
  // At 100 ticks a second, 2 s and 345678 µs make 200 + 34 = 234 ticks; the fraction is dropped.
  const auto ticks = [perSecond](const timeval& t) {
    return static_cast<long long>(t.tv_sec) * perSecond +
           static_cast<long long>(t.tv_usec) * perSecond / 1000000;
  };
  return ticks(usage.ru_utime) + ticks(usage.ru_stime);
}

std::uint32_t ticksToMilliseconds(long long ticks) {
  // At 100 ticks a second, 250 ticks are 2500 ms.
  const long long ms = ticks * 1000 / ::sysconf(_SC_CLK_TCK);
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(ms);
}

}  // namespace sys
