// The host's filter, call by call: each row makes one call in a child of
// this process that loaded the filter and says what the filter must make of
// it. A refused call fails with its refusal's errno; an allowed one ends as
// it ends without the filter, with arguments chosen so that it ends in a way
// EPERM could not be mistaken for. The calls on another process name this
// process, the child's parent.
#include <fcntl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>

#include "gtest/gtest.h"
#include "launcher/HostFilter.h"

namespace {

// What a call ended with: 0 for success, else its errno.
using Outcome = int;

// A refusal must show as EPERM and an absent call as ENOSYS, the errno on which glibc falls back
// from clone3 to clone. An allowed call has no errno of its own here: it is compared with the same
// call made without the filter.
enum class Expect { kAllowed, kRefused, kAbsent };

struct CallRow {
  const char* what;
  Expect expect;
  // Handed to the filter's settings. The same call can stand in two rows with this flag turned and
  // opposite outcomes, as the tracer's clone does.
  bool sanitized;
  // Makes the call, in the child; its result as syscall() gives it.
  long (*call)();
};

// Names the test process only when called in the forked child, so rows call it inside their
// lambdas and never while the table is built.
pid_t parent() { return ::getppid(); }

// A key no test makes: the IPC calls look one up and make nothing.
constexpr key_t kNoKey = 0x5379'6dff;
// The kernel takes a pid or an fcntl command as 32 bits, but a seccomp filter sees 64-bit
// arguments. F_SETOWN is 8, so 0x100000008 is still F_SETOWN to the kernel, though a 64-bit
// comparison with 8 would not match it.
constexpr long kHighBits = 1L << 32;
constexpr const char* kNoFile = "/nonexistent-symtab-filter-test";

// Takes a long so that bits above the 32nd reach the system call. The mask set is the caller's
// own, so on itself the call succeeds and changes nothing.
long setAffinity(long pid) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ::sched_getaffinity(0, sizeof mine, &mine);
  return ::syscall(SYS_sched_setaffinity, pid, sizeof mine, &mine);
}

// Setting the nice value the caller already has needs no privilege, so on itself this ends with 0
// rather than an EPERM of the kernel's.
long sameNice(long pid) {
  return ::syscall(SYS_setpriority, PRIO_PROCESS, pid,
                   ::getpriority(PRIO_PROCESS, 0));
}

// The new limit is null, so this only reads. The row on the parent thus expects even a read of
// another process's limits to be refused.
long readLimit(long pid) {
  rlimit limit{};
  return ::syscall(SYS_prlimit64, pid, RLIMIT_NOFILE, nullptr, &limit);
}

// SCHED_OTHER accepts no priority but 0; another would end in EINVAL.
long otherScheduler(long pid) {
  const sched_param normal{0};
  return ::syscall(SYS_sched_setscheduler, pid, SCHED_OTHER, &normal);
}

// One stack is enough because cloneAndWait() waits for each clone before it returns. With CLONE_VM
// the clone runs on this very array, beside a caller still using its own stack, hence the separate
// memory.
alignas(16) char childStack[1 << 14];

// Touches nothing, since under CLONE_VM the caller's memory, errno included, is also the clone's.
int childReturns(void* /*unused*/) { return 0; }

// A real clone with `flags`, on a stack of its own, waited for.
long cloneAndWait(int flags) {
  // The stack grows down, so clone() is given the address just past the array's end.
  const int pid =
      ::clone(childReturns, childStack + sizeof childStack, flags, nullptr);
  // Nothing was started, so there is nothing to wait for, and errno stays as clone() set it for
  // outcomeOf() to read.
  if (pid < 0) {
    return -1;
  }
  // kTracerFlags holds no exit signal, and waitpid() passes over children that do not end with
  // SIGCHLD unless given __WALL.
  int status = 0;
  ::waitpid(pid, &status, __WALL);
  return 0;
}

// Without CLONE_THREAD this makes a process, though one that shares memory and files. One more
// flag, CLONE_VFORK, is expected to be refused even when sanitized.
constexpr int kTracerFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_UNTRACED;

// The file does not exist because a successful exec would replace the child before it could
// report; an execve let through ends in ENOENT.
long execNothing(long call) {
  char* const argv[] = {const_cast<char*>(kNoFile), nullptr};
  char* const envp[] = {nullptr};
  return call == SYS_execve
             ? ::syscall(SYS_execve, kNoFile, argv, envp)
             : ::syscall(SYS_execveat, AT_FDCWD, kNoFile, argv, envp, 0);
}

// Allowed rows mostly use harmless or invalid arguments: read of descriptor -1 ends in EBADF with
// the filter and without. Calls judged by their arguments, such as fcntl, kill and clone, have
// rows on both sides.
const CallRow kRows[] = {
    // What every host makes.
    {"read", Expect::kAllowed, false,
     [] { return ::syscall(SYS_read, -1, nullptr, 0); }},
    {"write", Expect::kAllowed, false,
     [] { return ::syscall(SYS_write, -1, nullptr, 0); }},
    {"openat", Expect::kAllowed, false,
     [] { return ::syscall(SYS_openat, AT_FDCWD, kNoFile, O_RDONLY); }},
    {"close", Expect::kAllowed, false, [] { return ::syscall(SYS_close, -1); }},
    {"mmap", Expect::kAllowed, false,
     [] {
       // mmap gives a pointer, so it is turned into the 0 or -1 that outcomeOf() tests for.
       return ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                     0) == MAP_FAILED
                  ? -1L
                  : 0L;
     }},
    {"getdents, LeakSanitizer's", Expect::kAllowed, false,
     [] { return ::syscall(SYS_getdents, -1, nullptr, 0); }},
    {"execve, the launcher's start of the host", Expect::kAllowed, false,
     [] { return execNothing(SYS_execve); }},
    {"clone of a thread", Expect::kAllowed, false,
     // CLONE_THREAD without CLONE_SIGHAND: the kernel refuses it itself.
     [] { return ::syscall(SYS_clone, CLONE_THREAD, 0, 0, 0, 0); }},
    {"clone of the tracer, sanitized", Expect::kAllowed, true,
     [] { return cloneAndWait(kTracerFlags); }},
    {"ptrace(PTRACE_ATTACH), sanitized", Expect::kAllowed, true,
     [] { return ::syscall(SYS_ptrace, PTRACE_ATTACH, -1, 0, 0); }},
    {"kill of itself", Expect::kAllowed, false,
     [] { return ::syscall(SYS_kill, ::getpid(), 0); }},
    {"fcntl(F_DUPFD_CLOEXEC)", Expect::kAllowed, false,
     [] { return ::syscall(SYS_fcntl, -1, F_DUPFD_CLOEXEC, 0); }},
    {"fcntl(F_SETFL)", Expect::kAllowed, false,
     [] { return ::syscall(SYS_fcntl, -1, F_SETFL, O_NONBLOCK); }},
    {"ioctl(TCGETS)", Expect::kAllowed, false,
     [] { return ::syscall(SYS_ioctl, -1, TCGETS, nullptr); }},
    {"ioctl(TCSETS)", Expect::kAllowed, false,
     [] { return ::syscall(SYS_ioctl, -1, TCSETS, nullptr); }},
    {"prctl(PR_SET_NAME)", Expect::kAllowed, false,
     [] { return ::syscall(SYS_prctl, PR_SET_NAME, "filtered", 0, 0, 0); }},
    {"seccomp, a filter of its own", Expect::kAllowed, false,
     [] {
       // The null program ends in EFAULT, so no second filter is installed.
       return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, nullptr);
     }},
    {"prlimit64 on itself", Expect::kAllowed, false,
     [] { return readLimit(0); }},
    {"sched_setaffinity on itself as 0", Expect::kAllowed, false,
     [] { return setAffinity(0); }},
    {"sched_setaffinity on itself by pid", Expect::kAllowed, false,
     [] { return setAffinity(::getpid()); }},
    {"sched_setscheduler on itself", Expect::kAllowed, false,
     [] { return otherScheduler(0); }},
    {"setpriority on itself", Expect::kAllowed, false,
     [] { return sameNice(0); }},
    {"move_pages on itself", Expect::kAllowed, false,
     [] {
       return ::syscall(SYS_move_pages, 0, 0, nullptr, nullptr, nullptr, 0);
     }},
    // The kernel's state past the process, beyond any limit of it.
    {"shmget", Expect::kRefused, false,
     [] { return ::syscall(SYS_shmget, kNoKey, 4096, 0); }},
    {"shmat", Expect::kRefused, false,
     [] { return ::syscall(SYS_shmat, -1, nullptr, 0); }},
    {"shmctl", Expect::kRefused, false,
     [] { return ::syscall(SYS_shmctl, -1, IPC_RMID, nullptr); }},
    {"msgget", Expect::kRefused, false,
     [] { return ::syscall(SYS_msgget, kNoKey, 0); }},
    {"semget", Expect::kRefused, false,
     [] { return ::syscall(SYS_semget, kNoKey, 0, 0); }},
    {"mq_open", Expect::kRefused, false,
     [] {
       // Without O_CREAT no queue would be made even if the call got through. The raw system call
       // takes the name without the leading slash that mq_open() wants.
       return ::syscall(SYS_mq_open, "symtab-none", O_RDONLY, 0, nullptr);
     }},
    {"memfd_create", Expect::kRefused, false,
     [] { return ::syscall(SYS_memfd_create, "symtab", 0); }},
    // Signals for a descriptor, to whoever it names.
    {"fcntl(F_SETOWN)", Expect::kRefused, false,
     [] { return ::syscall(SYS_fcntl, 0, F_SETOWN, parent()); }},
    {"fcntl(F_SETOWN) with high bits", Expect::kRefused, false,
     [] { return ::syscall(SYS_fcntl, 0, F_SETOWN | kHighBits, parent()); }},
    {"fcntl(F_SETOWN_EX)", Expect::kRefused, false,
     [] { return ::syscall(SYS_fcntl, 0, F_SETOWN_EX, nullptr); }},
    {"fcntl(F_SETSIG)", Expect::kRefused, false,
     [] { return ::syscall(SYS_fcntl, 0, F_SETSIG, SIGSTOP); }},
    {"fcntl(F_SETLEASE)", Expect::kRefused, false,
     [] { return ::syscall(SYS_fcntl, 0, F_SETLEASE, F_RDLCK); }},
    {"ioctl(FIOSETOWN)", Expect::kRefused, false,
     [] { return ::syscall(SYS_ioctl, 0, FIOSETOWN, nullptr); }},
    {"ioctl(TIOCSTI)", Expect::kRefused, false,
     [] { return ::syscall(SYS_ioctl, 0, TIOCSTI, "x"); }},
    // How another process runs.
    {"sched_setaffinity on the parent", Expect::kRefused, false,
     [] { return setAffinity(parent()); }},
    {"sched_setaffinity on the parent with high bits", Expect::kRefused, false,
     [] { return setAffinity(parent() | kHighBits); }},
    {"sched_setscheduler on the parent", Expect::kRefused, false,
     [] { return otherScheduler(parent()); }},
    {"sched_setattr on the parent", Expect::kRefused, false,
     [] { return ::syscall(SYS_sched_setattr, parent(), nullptr, 0); }},
    {"setpriority on the parent", Expect::kRefused, false,
     [] { return sameNice(parent()); }},
    {"setpriority of the user's processes", Expect::kRefused, false,
     [] { return ::syscall(SYS_setpriority, PRIO_USER, 0, 0); }},
    {"ioprio_set on the parent", Expect::kRefused, false,
     [] { return ::syscall(SYS_ioprio_set, 1, parent(), 0); }},
    {"migrate_pages on the parent", Expect::kRefused, false,
     [] {
       // The target's place differs by call: first argument here, second in setpriority and
       // ioprio_set.
       return ::syscall(SYS_migrate_pages, parent(), 0, nullptr, nullptr);
     }},
    {"move_pages on the parent", Expect::kRefused, false,
     [] {
       return ::syscall(SYS_move_pages, parent(), 0, nullptr, nullptr, nullptr,
                        0);
     }},
    {"prlimit64 on the parent", Expect::kRefused, false,
     [] { return readLimit(parent()); }},
    {"kill of the parent", Expect::kRefused, false,
     [] { return ::syscall(SYS_kill, parent(), 0); }},
    {"kill of its group", Expect::kRefused, false,
     [] { return ::syscall(SYS_kill, 0, 0); }},
    // Other processes and programs.
    {"fork", Expect::kRefused, false, [] { return ::syscall(SYS_fork); }},
    {"clone of a process", Expect::kRefused, false,
     [] { return cloneAndWait(SIGCHLD); }},
    {"clone of the tracer, plain", Expect::kRefused, false,
     [] { return cloneAndWait(kTracerFlags); }},
    {"clone of the tracer with CLONE_VFORK", Expect::kRefused, true,
     [] { return cloneAndWait(kTracerFlags | CLONE_VFORK); }},
    {"clone of a thread in a namespace", Expect::kRefused, false,
     [] {
       // The kernel would itself end this in EINVAL, for want of CLONE_SIGHAND, so EPERM can only
       // come from the filter.
       return ::syscall(SYS_clone, CLONE_THREAD | CLONE_NEWIPC, 0, 0, 0, 0);
     }},
    {"clone3", Expect::kAbsent, false,
     [] { return ::syscall(SYS_clone3, nullptr, 0); }},
    {"execveat", Expect::kRefused, false,
     [] { return execNothing(SYS_execveat); }},
    {"ptrace, plain", Expect::kRefused, false,
     [] { return ::syscall(SYS_ptrace, PTRACE_ATTACH, -1, 0, 0); }},
    {"ptrace(PTRACE_POKEDATA), sanitized", Expect::kRefused, true,
     [] { return ::syscall(SYS_ptrace, PTRACE_POKEDATA, -1, 0, 0); }},
    // What a table has no use for, and calls the list does not know.
    {"socket", Expect::kRefused, false,
     [] { return ::syscall(SYS_socket, AF_INET, SOCK_STREAM, 0); }},
    {"unshare", Expect::kRefused, false,
     [] { return ::syscall(SYS_unshare, CLONE_NEWIPC); }},
    {"prctl(PR_SET_CHILD_SUBREAPER)", Expect::kRefused, false,
     [] { return ::syscall(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }},
    {"seccomp(SECCOMP_GET_NOTIF_SIZES)", Expect::kRefused, false,
     [] {
       return ::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, nullptr);
     }},
    {"a call of a number the kernel has not reached", Expect::kRefused, false,
     [] { return ::syscall(1000); }},
};

// The row's name in the tests' names and messages.
void PrintTo(const CallRow& row, std::ostream* out) { *out << row.what; }

// The row's call in a child that loaded the filter first, or not.
Outcome outcomeOf(const CallRow& row, bool filtered) {
  int ends[2];
  if (::pipe(ends) != 0) {
    // Two runs that both gave -1 would compare equal in an allowed row, so this recorded failure
    // is what fails the test.
    ADD_FAILURE() << "pipe: " << errno;
    return -1;
  }
  // A loaded filter cannot be taken off, so each run gets its own child and the test process stays
  // unfiltered. The child leaves by _exit(), which skips the exit handlers and buffered output it
  // inherited.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    // Stays -1, which is no errno, if the filter does not load, so that cannot pass for a refusal.
    int outcome = -1;
    HostFilterSettings settings;
    // Read after the fork: rows that name the caller by pid mean the child, and the parent's pid
    // must count as another process.
    settings.self = ::getpid();
    settings.sanitized = row.sanitized;
    if (!filtered || loadHostFilter(settings)) {
      errno = 0;
      outcome = row.call() < 0 ? errno : 0;
    }
    (void)!::write(ends[1], &outcome, sizeof outcome);
    ::_exit(0);
  }
  ::close(ends[1]);
  Outcome outcome = -1;
  // The parent has closed its own writing end, so a child that died without writing gives end of
  // file here instead of a wait without end.
  const bool read = ::read(ends[0], &outcome, sizeof outcome) ==
                    static_cast<ssize_t>(sizeof outcome);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // EXPECT and not ASSERT, which returns no value and so cannot be used in this function.
  EXPECT_TRUE(read) << row.what << ": the child said nothing";
  return outcome;
}

// GoogleTest wants unique names of letters, digits and underscores. "ioctl(TCGETS)", at index 13,
// becomes "ioctl_TCGETS__13"; the index keeps apart names that turn out alike.
std::string rowName(const testing::TestParamInfo<CallRow>& info) {
  std::string name;
  for (const char* c = info.param.what; *c != '\0'; ++c) {
    // The cast matters because isalnum() is undefined for negative char values.
    name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
  }
  return name + "_" + std::to_string(info.index);
}

class HostFilterCall : public testing::TestWithParam<CallRow> {};

TEST_P(HostFilterCall, EndsAsItsRowSays) {
  const CallRow& row = GetParam();
  const Outcome filtered = outcomeOf(row, true);
  switch (row.expect) {
    case Expect::kRefused:
      EXPECT_EQ(filtered, EPERM) << row.what << " was not refused";
      break;
    case Expect::kAbsent:
      EXPECT_EQ(filtered, ENOSYS) << row.what << " was not made absent";
      break;
    case Expect::kAllowed: {
      // Refused calls are never made unfiltered: they would reach this
      // process.
      const Outcome plain = outcomeOf(row, false);
      // If the call ended in EPERM by itself, a wrong refusal would look the same as a right pass.
      ASSERT_NE(plain, EPERM) << row.what << ": the row cannot tell";
      EXPECT_EQ(filtered, plain) << row.what << " ended otherwise filtered";
      break;
    }
  }
}

// The index in each name is the row's place in kRows, so a row put in the middle renames those
// after it.
INSTANTIATE_TEST_SUITE_P(Rows, HostFilterCall, testing::ValuesIn(kRows),
                         rowName);

}  // namespace
