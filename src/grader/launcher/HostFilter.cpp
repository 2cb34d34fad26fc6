#include "launcher/HostFilter.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A call a host may make: always, or when its conditions hold together.
struct HostPermit {
  enum class Test : std::uint8_t {
    kNone,
    kEquals,
    // A clone that makes a thread of the host's: CLONE_THREAD, no namespace.
    kIsThread,
    // The host's own pid.
    kIsSelf,
    // The caller: 0 or the host's own pid.
    kIsCaller,
  };
  struct Condition {
    unsigned arg = 0;
    Test test = Test::kNone;
    std::uint64_t value = 0;
  };
  const char* call = nullptr;
  Condition conditions[2] = {};
  bool sanitizedOnly = false;
};

using Test = HostPermit::Test;

// The tracer that LeakSanitizer starts to stop the host's threads: it
// shares the host's memory, files and folder, is not traced itself and
// sends no signal when it ends. Only this exact set is a tracer.
constexpr std::uint64_t kTracerFlags =
    CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_UNTRACED;

// What makes a clone something other than a thread of the host: no
// CLONE_THREAD, or a namespace of its own.
constexpr std::uint64_t kThreadMask =
    CLONE_THREAD | CLONE_NEWNS | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET |
    CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWCGROUP;

constexpr HostPermit always(const char* call) {
  HostPermit permit;
  permit.call = call;
  return permit;
}

constexpr HostPermit::Condition on(unsigned arg, Test test,
                                   std::uint64_t value = 0) {
  HostPermit::Condition condition;
  condition.arg = arg;
  condition.test = test;
  condition.value = value;
  return condition;
}

constexpr HostPermit when(const char* call, HostPermit::Condition first,
                          HostPermit::Condition second = {}) {
  HostPermit permit = always(call);
  permit.conditions[0] = first;
  permit.conditions[1] = second;
  return permit;
}

constexpr HostPermit when(const char* call, unsigned arg, Test test,
                          std::uint64_t value = 0) {
  return when(call, on(arg, test, value));
}

constexpr HostPermit sanitizedOnly(HostPermit permit) {
  permit.sanitizedOnly = true;
  return permit;
}

// Every call a host may make, and on what arguments; each row lets its
// call through on its conditions, rows of one call on any of theirs. The
// C++ runtime, the host's protocol, a sound table's ordinary use of files
// in its folder and /tmp, threads, clocks and signals to itself, and
// what the sanitizers' runtime makes: found by tracing the sound and the
// sanitized hosts through a grading, then the calls of the same kind a
// table may reach through the C library. Whatever is not here is refused.
constexpr HostPermit kPermits[] = {
    // Files and descriptors.
    always("read"),
    always("write"),
    always("readv"),
    always("writev"),
    always("pread64"),
    always("pwrite64"),
    always("preadv"),
    always("pwritev"),
    always("preadv2"),
    always("pwritev2"),
    always("lseek"),
    always("open"),
    always("openat"),
    always("close"),
    always("close_range"),
    always("dup"),
    always("dup2"),
    always("dup3"),
    always("pipe"),
    always("pipe2"),
    always("stat"),
    always("fstat"),
    always("lstat"),
    always("newfstatat"),
    always("statx"),
    always("statfs"),
    always("fstatfs"),
    always("access"),
    always("faccessat"),
    always("faccessat2"),
    always("readlink"),
    always("readlinkat"),
    always("getdents"),
    always("getdents64"),
    always("getcwd"),
    always("chdir"),
    always("fchdir"),
    always("mkdir"),
    always("mkdirat"),
    always("rmdir"),
    always("unlink"),
    always("unlinkat"),
    always("rename"),
    always("renameat"),
    always("renameat2"),
    always("truncate"),
    always("ftruncate"),
    always("fallocate"),
    always("fsync"),
    always("fdatasync"),
    always("fadvise64"),
    always("flock"),
    always("umask"),
    always("chmod"),
    always("fchmod"),
    always("fchmodat"),
    always("utimensat"),
    always("sendfile"),
    always("copy_file_range"),
    always("poll"),
    always("ppoll"),
    always("select"),
    always("pselect6"),
    always("epoll_create1"),
    always("epoll_ctl"),
    always("epoll_wait"),
    always("epoll_pwait"),
    always("eventfd2"),
    // fcntl but for the commands that name a process to be signalled
    // (F_SETOWN, F_SETOWN_EX, F_SETSIG) or watch other files (leases,
    // F_NOTIFY).
    when("fcntl", 1, Test::kEquals, F_DUPFD),
    when("fcntl", 1, Test::kEquals, F_DUPFD_CLOEXEC),
    when("fcntl", 1, Test::kEquals, F_GETFD),
    when("fcntl", 1, Test::kEquals, F_SETFD),
    when("fcntl", 1, Test::kEquals, F_GETFL),
    when("fcntl", 1, Test::kEquals, F_SETFL),
    when("fcntl", 1, Test::kEquals, F_GETLK),
    when("fcntl", 1, Test::kEquals, F_SETLK),
    when("fcntl", 1, Test::kEquals, F_SETLKW),
    when("fcntl", 1, Test::kEquals, F_OFD_GETLK),
    when("fcntl", 1, Test::kEquals, F_OFD_SETLK),
    when("fcntl", 1, Test::kEquals, F_OFD_SETLKW),
    when("fcntl", 1, Test::kEquals, F_GETOWN),
    when("fcntl", 1, Test::kEquals, F_GETSIG),
    when("fcntl", 1, Test::kEquals, F_GETPIPE_SZ),
    when("fcntl", 1, Test::kEquals, F_SETPIPE_SZ),
    // ioctl for what the C library asks of a terminal or a descriptor:
    // tcgetattr and tcsetattr among them, whose changes to a terminal the
    // grader puts back. FIOSETOWN and SIOCSPGRP, F_SETOWN by another name,
    // and TIOCSTI, typing on the terminal, are not among them.
    when("ioctl", 1, Test::kEquals, TCGETS),
    when("ioctl", 1, Test::kEquals, TCSETS),
    when("ioctl", 1, Test::kEquals, TCSETSW),
    when("ioctl", 1, Test::kEquals, TCSETSF),
    when("ioctl", 1, Test::kEquals, TIOCGWINSZ),
    when("ioctl", 1, Test::kEquals, FIONREAD),
    when("ioctl", 1, Test::kEquals, FIONBIO),
    when("ioctl", 1, Test::kEquals, FIOCLEX),
    when("ioctl", 1, Test::kEquals, FIONCLEX),
    // Memory of the host's own.
    always("brk"),
    always("mmap"),
    always("munmap"),
    always("mprotect"),
    always("mremap"),
    always("madvise"),
    always("msync"),
    always("mincore"),
    // Clocks and waits.
    always("clock_gettime"),
    always("clock_getres"),
    always("gettimeofday"),
    always("time"),
    always("nanosleep"),
    always("clock_nanosleep"),
    always("getitimer"),
    always("setitimer"),
    always("alarm"),
    always("timer_create"),
    always("timer_settime"),
    always("timer_gettime"),
    always("timer_getoverrun"),
    always("timer_delete"),
    always("pause"),
    always("restart_syscall"),
    // The host's own process and threads. A thread is a clone with
    // CLONE_THREAD and no namespace; clone3 is absent (kAbsent).
    when("clone", 0, Test::kIsThread),
    sanitizedOnly(when("clone", 0, Test::kEquals, kTracerFlags)),
    always("execve"),
    always("exit"),
    always("exit_group"),
    always("wait4"),
    always("waitid"),
    always("futex"),
    always("set_robust_list"),
    always("get_robust_list"),
    always("set_tid_address"),
    always("rseq"),
    always("arch_prctl"),
    always("sched_yield"),
    always("sched_getaffinity"),
    always("sched_getparam"),
    always("sched_getscheduler"),
    always("sched_getattr"),
    always("sched_get_priority_max"),
    always("sched_get_priority_min"),
    always("getpriority"),
    always("getcpu"),
    always("getpid"),
    always("gettid"),
    always("getppid"),
    always("getuid"),
    always("geteuid"),
    always("getgid"),
    always("getegid"),
    always("getgroups"),
    always("getresuid"),
    always("getresgid"),
    always("getpgrp"),
    always("getpgid"),
    always("getsid"),
    always("setsid"),
    always("getrlimit"),
    always("getrusage"),
    always("times"),
    always("sysinfo"),
    always("uname"),
    always("getrandom"),
    // What changes how a process runs, on the caller only: 0 or its pid.
    when("prlimit64", 0, Test::kIsCaller),
    when("sched_setaffinity", 0, Test::kIsCaller),
    when("sched_setscheduler", 0, Test::kIsCaller),
    when("sched_setparam", 0, Test::kIsCaller),
    when("sched_setattr", 0, Test::kIsCaller),
    when("migrate_pages", 0, Test::kIsCaller),
    when("move_pages", 0, Test::kIsCaller),
    when("setpriority", on(0, Test::kEquals, PRIO_PROCESS),
         on(1, Test::kIsCaller)),
    when("ioprio_set", on(0, Test::kEquals, 1 /* IOPRIO_WHO_PROCESS */),
         on(1, Test::kIsCaller)),
    // Signals, to the host's own process only: 0 and negative pids name
    // groups.
    always("rt_sigaction"),
    always("rt_sigprocmask"),
    always("rt_sigreturn"),
    always("rt_sigsuspend"),
    always("rt_sigpending"),
    always("rt_sigtimedwait"),
    always("sigaltstack"),
    when("kill", 0, Test::kIsSelf),
    when("tkill", 0, Test::kIsSelf),
    when("tgkill", 0, Test::kIsSelf),
    when("rt_sigqueueinfo", 0, Test::kIsSelf),
    when("rt_tgsigqueueinfo", 0, Test::kIsSelf),
    // prctl for a thread's name, and what the sanitizers' runtime asks.
    when("prctl", 0, Test::kEquals, PR_SET_NAME),
    when("prctl", 0, Test::kEquals, PR_GET_NAME),
    when("prctl", 0, Test::kEquals, PR_GET_DUMPABLE),
    when("prctl", 0, Test::kEquals, PR_SET_DUMPABLE),
    when("prctl", 0, Test::kEquals, PR_GET_NO_NEW_PRIVS),
    when("prctl", 0, Test::kEquals, PR_SET_NO_NEW_PRIVS),
    when("prctl", 0, Test::kEquals, PR_SET_PDEATHSIG),
    sanitizedOnly(when("prctl", 0, Test::kEquals, PR_SET_PTRACER)),
    // A filter of the host's own narrows it further: the host's second, on
    // execve (HostMain.cpp).
    when("seccomp", on(0, Test::kEquals, SECCOMP_SET_MODE_FILTER),
         on(1, Test::kEquals, 0)),
    // The tracer's requests of ptrace: stop each of the host's threads,
    // read its registers, let it go on.
    sanitizedOnly(when("ptrace", 0, Test::kEquals, PTRACE_ATTACH)),
    sanitizedOnly(when("ptrace", 0, Test::kEquals, PTRACE_DETACH)),
    sanitizedOnly(when("ptrace", 0, Test::kEquals, PTRACE_CONT)),
    sanitizedOnly(when("ptrace", 0, Test::kEquals, PTRACE_GETREGSET)),
};

// Calls refused as if this kernel had none, so that the C library falls
// back: clone3 hides its flags in memory that a filter cannot read, and
// pthread_create then makes its thread with clone.
constexpr const char* kAbsent[] = {"clone3"};

const std::uint32_t kRefused = SCMP_ACT_ERRNO(EPERM);

scmp_arg_cmp compare(unsigned arg, scmp_compare op, scmp_datum_t a,
                     scmp_datum_t b = 0) {
  scmp_arg_cmp c{};
  c.arg = arg;
  c.op = op;
  c.datum_a = a;
  c.datum_b = b;
  return c;
}

// The comparisons a condition stands for, each one way it holds: a
// caller is named as 0 or by its pid.
int comparisons(const HostPermit::Condition& condition, pid_t self,
                scmp_arg_cmp ways[2]) {
  const auto pid = static_cast<scmp_datum_t>(self);
  switch (condition.test) {
    case Test::kEquals:
      ways[0] = compare(condition.arg, SCMP_CMP_EQ, condition.value);
      return 1;
    case Test::kIsThread:
      ways[0] =
          compare(condition.arg, SCMP_CMP_MASKED_EQ, kThreadMask, CLONE_THREAD);
      return 1;
    case Test::kIsSelf:
      ways[0] = compare(condition.arg, SCMP_CMP_EQ, pid);
      return 1;
    case Test::kIsCaller:
      ways[0] = compare(condition.arg, SCMP_CMP_EQ, 0);
      ways[1] = compare(condition.arg, SCMP_CMP_EQ, pid);
      return 2;
    case Test::kNone:
      break;
  }
  return 0;
}

// One rule for each way the permit's conditions can hold together.
int permitRules(scmp_filter_ctx filter, int call, const HostPermit& permit,
                pid_t self) {
  scmp_arg_cmp first[2];
  scmp_arg_cmp second[2];
  const int firstWays = comparisons(permit.conditions[0], self, first);
  const int secondWays = comparisons(permit.conditions[1], self, second);
  if (firstWays == 0) {
    return -seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
  }
  for (int i = 0; i < firstWays; ++i) {
    int failed = 0;
    if (secondWays == 0) {
      failed = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, first[i]);
    }
    for (int j = 0; j < secondWays && failed == 0; ++j) {
      failed = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 2, first[i],
                                second[j]);
    }
    if (failed != 0) {
      return -failed;
    }
  }
  return 0;
}

// A call this libseccomp or this machine does not know has no rule: the
// kernel has no such call to allow.
int callNumber(const char* name) {
  const int call = seccomp_syscall_resolve_name(name);
  return call == __NR_SCMP_ERROR || call < 0 ? -1 : call;
}

int addRules(scmp_filter_ctx filter, const HostFilterSettings& settings) {
  for (const HostPermit& permit : kPermits) {
    const int call = callNumber(permit.call);
    if (call < 0 || (permit.sanitizedOnly && !settings.sanitized)) {
      continue;
    }
    if (const int failed = permitRules(filter, call, permit, settings.self);
        failed != 0) {
      return failed;
    }
  }
  for (const char* name : kAbsent) {
    const int call = callNumber(name);
    if (call >= 0) {
      if (const int failed =
              seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0);
          failed != 0) {
        return -failed;
      }
    }
  }
  return 0;
}

}  // namespace

sys::Status loadHostFilter(const HostFilterSettings& settings) {
  // What is not named is refused, so that a call the kernel gains later is
  // closed until it is listed. A call of another architecture's (int 0x80,
  // x32) ends the process, as libseccomp does by default: no table makes
  // one by accident.
  scmp_filter_ctx filter = seccomp_init(kRefused);
  if (filter == nullptr) {
    return sys::fail("cannot make the host's filter", ENOMEM);
  }
  int failed = addRules(filter, settings);
  if (failed == 0) {
    failed = -seccomp_load(filter);
  }
  seccomp_release(filter);
  if (failed != 0) {
    return sys::fail(
        std::string("cannot load the host's filter: ") + std::strerror(failed),
        failed);
  }
  return {};
}
