/*
 * Starts programs by one of two routes and puts wait statuses into words. spawn() first builds a
 * Plan in the parent, with the program's path, the argument and environment arrays and spare
 * copies of the passed descriptors. It then hands the Plan to posix_spawn, or to fork and exec
 * when an option calls for steps run in the child. Both routes put the copies on the child's
 * numbers before closing the rest. On the fork route a close-on-exec pipe reports the outcome: end
 * of file when exec succeeded, an errno when a step failed.
 */
#include "sys/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "sys/Fd.h"
#include "sys/Process.h"
#include "sys/Retry.h"

extern char** environ;  // NOLINT(readability-identifier-naming): POSIX's

namespace sys {

namespace {

// Everything the child needs, made before it starts, so that after a fork
// it makes no allocation.
struct Plan {
  std::string program;
  std::vector<char*> argv;
  std::vector<char*> envp;
  // Each mapped descriptor, copied at or above `firstFree` so that placing
  // one cannot overwrite another still to be placed.
  std::vector<Fd> lifted;
  int firstFree = 0;

  // An empty `envp` means that no environment was given. One given with no entries still holds its
  // closing null, so the child then gets an empty environment, not this process's.
  char** environment() { return envp.empty() ? environ : envp.data(); }
};

// The pointers borrow the strings of `words`, which must stay alive and unchanged until exec; the
// closing null is where exec stops reading.
std::vector<char*> pointers(const std::vector<std::string>& words) {
  std::vector<char*> list;
  list.reserve(words.size() + 1);
  for (const std::string& word : words) {
    list.push_back(const_cast<char*>(word.c_str()));
  }
  list.push_back(nullptr);
  return list;
}

Expected<Plan> plan(const SpawnOptions& options) {
  if (options.argv.empty()) {
    return fail("no program to run", EINVAL);
  }
  Plan made;
  // A path is exec's to judge, so that its errno is the one reported.
  const std::string& name = options.argv[0];
  const std::optional<std::string> program =
      name.find('/') != std::string::npos ? name : findInPath(name);
  if (!program) {
    // findInPath reports no errno, so one is set here for failErrno to read.
    errno = ENOENT;
    return failErrno("cannot run " + name);
  }
  made.program = *program;
  made.argv = pointers(options.argv);
  if (options.env) {
    made.envp = pointers(*options.env);
  }
  // One past the highest number the child uses: for child descriptors 0, 1 and 5 it is 6, and the
  // copies land at 6 or above. Even a swap, 1 from 2 and 2 from 1, then works, since both sources
  // are copied before either number is overwritten.
  for (const SpawnOptions::FdMap& map : options.fds) {
    made.firstFree = std::max(made.firstFree, map.child + 1);
  }
  for (const SpawnOptions::FdMap& map : options.fds) {
    Fd copy(::fcntl(map.parent, F_DUPFD_CLOEXEC, made.firstFree));
    if (!copy) {
      return failErrno("cannot pass descriptor " + std::to_string(map.parent));
    }
    made.lifted.push_back(std::move(copy));
  }
  return made;
}

bool mapped(const SpawnOptions& options, int fd) {
  return std::any_of(
      options.fds.begin(), options.fds.end(),
      [fd](const SpawnOptions::FdMap& map) { return map.child == fd; });
}

// posix_spawn's attributes and file actions, released however spawn ends.
struct Attributes {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  Attributes() {
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_init(&actions);
  }
  ~Attributes() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  // A copy would destroy the same attributes twice.
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

Expected<pid_t> viaPosixSpawn(const SpawnOptions& options, Plan& made) {
  Attributes a;
  short flags = 0;
  if (options.resetSignals) {
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&a.attr, &all);
    ::posix_spawnattr_setsigmask(&a.attr, &none);
    flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  }
  // A new session also puts the child in a new process group, so the second option adds nothing to
  // the first.
  if (options.newSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (options.newProcessGroup) {
    ::posix_spawnattr_setpgroup(&a.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  ::posix_spawnattr_setflags(&a.attr, flags);
  // dup2 onto another number leaves close-on-exec off, so the mapped descriptors survive exec
  // though their copies have it set.
  for (std::size_t i = 0; i < options.fds.size(); ++i) {
    ::posix_spawn_file_actions_adddup2(&a.actions, made.lifted[i].get(),
                                       options.fds[i].child);
  }
  // Below `firstFree` only the gaps are closed: 2, 3 and 4 when 0, 1 and 5 are mapped. Everything
  // from `firstFree` up, the copies included, goes in the closefrom step after this loop.
  for (int fd = 0; fd < made.firstFree; ++fd) {
    if (!mapped(options, fd)) {
      ::posix_spawn_file_actions_addclose(&a.actions, fd);
    }
  }
  ::posix_spawn_file_actions_addclosefrom_np(&a.actions, made.firstFree);
  pid_t pid = -1;
  const int failed =
      ::posix_spawn(&pid, made.program.c_str(), &a.actions, &a.attr,
                    made.argv.data(), made.environment());
  if (failed != 0) {
    // posix_spawn returns its error number, while failErrno reads errno.
    errno = failed;
    return failErrno("cannot run " + options.argv[0]);
  }
  return pid;
}

// Closes [from, to]; close_range where the kernel has it.
void closeRange(int from, int to) {
  // Empty when `report` is `firstFree` itself, as nothing lies between them.
  if (from > to) {
    return;
  }
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(from),
                static_cast<unsigned>(to), 0U) == 0) {
    return;
  }
#endif
  // Without close_range each number is closed in turn, so INT_MAX is cut down to the limit on open
  // descriptors.
  const long top = std::min<long>(to, ::sysconf(_SC_OPEN_MAX));
  for (long fd = from; fd <= top; ++fd) {
    ::close(static_cast<int>(fd));
  }
}

// The child's side of a fork: async-signal-safe calls only, but for
// beforeExec. On failure it writes errno to `report` and exits.
[[noreturn]] void becomeChild(const SpawnOptions& options, Plan& made,
                              int report) {
  if (options.resetSignals) {
    for (int signal = 1; signal < NSIG; ++signal) {
      ::signal(signal, SIG_DFL);  // fails, harmlessly, on SIGKILL and such
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  bool ok = true;
  for (std::size_t i = 0; ok && i < options.fds.size(); ++i) {
    ok = ::dup2(made.lifted[i].get(), options.fds[i].child) >= 0;
  }
  for (int fd = 0; ok && fd < made.firstFree; ++fd) {
    if (!mapped(options, fd)) {
      ::close(fd);
    }
  }
  // Two ranges, to leave out `report`: it must stay open to carry an errno, and its close-on-exec
  // flag closes it when exec succeeds.
  closeRange(made.firstFree, report - 1);
  closeRange(report + 1, INT_MAX);
  if (ok && options.newSession) {
    ok = ::setsid() >= 0;
  } else if (ok && options.newProcessGroup) {
    ok = ::setpgid(0, 0) == 0;
  }
  if (ok && !options.workDir.empty()) {
    ok = ::chdir(options.workDir.c_str()) == 0;
  }
  if (ok && options.runAs) {
    ok = becomeIdentity(*options.runAs);
  }
  if (ok && options.beforeExec) {
    ok = options.beforeExec();
  }
  for (const SpawnOptions::Limit& limit : options.limits) {
    const rlimit value{limit.soft, limit.hard};
    // After a failure no further limit is set, so errno stays that of the failed call.
    ok = ok && ::setrlimit(limit.resource, &value) == 0;
  }
  if (ok) {
    ::execve(made.program.c_str(), made.argv.data(), made.environment());
  }
  // Reached only when a step failed or execve returned, which it does only on failure.
  const int code = errno;
  (void)!::write(report, &code, sizeof code);
  ::_exit(127);
}

Expected<pid_t> viaFork(const SpawnOptions& options, Plan& made) {
  Expected<std::pair<Fd, Fd>> pipe = makePipe();
  if (!pipe) {
    return pipe.error();
  }
  // Above every descriptor the child maps, so that none lands on it.
  Fd report(::fcntl(pipe->second.get(), F_DUPFD_CLOEXEC, made.firstFree));
  if (!report) {
    return failErrno("cannot run " + options.argv[0]);
  }
  pipe->second.reset();
  const pid_t pid = ::fork();
  if (pid < 0) {
    return failErrno("cannot run " + options.argv[0]);
  }
  if (pid == 0) {
    becomeChild(options, made, report.get());
  }
  // The parent must hold no write end, or the read below would not see the end of the pipe after a
  // successful exec.
  report.reset();
  int code = 0;
  // Blocks until the child has called exec or failed, so a process id is returned only once the
  // outcome is known.
  const ssize_t n =
      retry([&] { return ::read(pipe->first.get(), &code, sizeof code); });
  if (n == static_cast<ssize_t>(sizeof code)) {
    // Reaped only so that it lingers as no zombie: exec's errno is the news.
    (void)waitFor(pid);
    // Set after waitFor, whose own calls may change errno.
    errno = code;
    return failErrno("cannot run " + options.argv[0]);
  }
  return pid;
}

}  // namespace

Expected<pid_t> spawn(const SpawnOptions& options) {
  Expected<Plan> made = plan(options);
  if (!made) {
    return made.error();
  }
  // These four options are carried out by becomeChild alone; sessions, process groups, signals and
  // descriptors are handled on both routes.
  const bool forkNeeded = !options.limits.empty() ||
                          static_cast<bool>(options.beforeExec) ||
                          options.runAs || !options.workDir.empty();
  return forkNeeded ? viaFork(options, *made) : viaPosixSpawn(options, *made);
}

Status dieWithParent(int signal) {
  if (::prctl(PR_SET_PDEATHSIG, signal) != 0) {
    return Error{std::string(), errno};
  }
  return {};
}

Expected<int> waitFor(pid_t pid) {
  int status = 0;
  if (retry([&] { return ::waitpid(pid, &status, 0); }) < 0) {
    return failErrno("cannot wait for process " + std::to_string(pid));
  }
  return status;
}

std::string describeWaitStatus(int status, WaitWording wording) {
  const bool ended = wording == WaitWording::kEnded;
  // Comes before the macros, which would read bits out of a negative number as if it were a real
  // status.
  if (status < 0) {
    return "no status";
  }
  if (WIFEXITED(status)) {
    return (ended ? "ended with exit status " : "exit status ") +
           std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = ::sigabbrev_np(signal);
    std::string text = ended ? "ended by signal " : "signal ";
    // Some signals, real-time ones for instance, have no abbreviation and are given by number.
    if (name == nullptr) {
      return text + std::to_string(signal);
    }
    text += std::string("SIG") + name;
    if (ended) {
      text += std::string(" (") + ::sigdescr_np(signal) + ")";
    }
    return text;
  }
  // Neither an exit nor a death by signal, such as the status of a stopped child.
  return "status " + std::to_string(status);
}

}  // namespace sys
