// The grader's system-call layer: descriptors owned once, EINTR retried,
// children started with exactly what they are given.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sys/BwrapPolicy.h"
#include "sys/Fd.h"
#include "sys/Io.h"
#include "sys/Path.h"
#include "sys/Privilege.h"
#include "sys/Process.h"
#include "sys/ProcessTable.h"
#include "sys/Result.h"
#include "sys/Retry.h"
#include "sys/Spawn.h"

namespace {

// F_GETFD reads the descriptor's flags and fails when the number is not open. The kernel reuses
// numbers, so the answer speaks of the old descriptor only if nothing was opened since it closed.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A temporary folder of the test's own, removed with what it holds.
class Scratch {
 public:
  // mkdtemp writes the name it chose over the X's, so it needs an array of its own and not a
  // literal. When it fails, path stays empty, and tests check for that before they build names on
  // it.
  Scratch() {
    char name[] = "/tmp/symtab-sys-XXXXXX";
    path = ::mkdtemp(name) != nullptr ? name : "";
  }
  // Removes the folder through a child running rm, which deletes links without following them, and
  // waits for it, so that no zombie is left for a later test. If rm cannot start, the folder
  // simply stays.
  ~Scratch() {
    sys::SpawnOptions rm;
    rm.argv = {"rm", "-rf", path};
    // With an empty path there is nothing to remove, and rm is not started.
    if (!path.empty()) {
      const sys::Expected<pid_t> removing = sys::spawn(rm);
      if (removing) {
        (void)sys::waitFor(*removing);
      }
    }
  }
  // Two copies would share one path, and the first to go would remove the folder under the other.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string path;
};

// Runs `script` under sh with the given options and returns what it wrote
// on its standard output, and its wait status.
struct Ran {
  std::string out;
  // Stays -1 when no child was started or waited for; describeWaitStatus() calls that "no status".
  int status = -1;
};

// Takes the options by value, since it adds its own argv and output pipe to them; the caller's
// copy can be used again. Descriptors the caller does not map, standard input and error among
// them, are closed in the shell.
Ran runShell(const std::string& script, sys::SpawnOptions options = {}) {
  Ran ran;
  sys::Expected<std::pair<sys::Fd, sys::Fd>> pipe = sys::makePipe();
  EXPECT_TRUE(pipe);
  // gtest's ASSERT macros return nothing and so cannot stand in a function that returns a Ran.
  // Hence an EXPECT and then a return by hand, here and after the spawn.
  if (!pipe) {
    return ran;
  }
  options.argv = {"/bin/sh", "-c", script};
  options.fds.push_back({STDOUT_FILENO, pipe->second.get()});
  const sys::Expected<pid_t> pid = sys::spawn(options);
  // The child has its own copy of the write end by now. If this one stayed open, the loop below
  // would not see the end of the output, because a writer would still exist.
  pipe->second.reset();
  EXPECT_TRUE(pid) << (pid ? "" : pid.error().what);
  if (!pid) {
    return ran;
  }
  // Reads to the end before waiting. A child that fills the pipe blocks until somebody reads, so
  // waiting first could leave both processes stuck. A result of 0 or less ends the loop.
  while (sys::readAvailable(pipe->first.get(), ran.out, 1 << 20) > 0) {
  }
  const sys::Expected<int> status = sys::waitFor(*pid);
  EXPECT_TRUE(status);
  ran.status = status ? *status : -1;
  return ran;
}

// A beforeExec that does nothing, so that spawn() takes its fork path.
bool nothing() { return true; }

// The mask can be read only by setting another, so it is 0 for a moment and then put back. A file
// created by another thread in between would get the wrong mode.
mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Follows one descriptor through a move construction and a move assignment: the number stays the
// same and open, and it closes when the last holder goes out of scope.
TEST(SysFd, ClosesOnceWhenItGoesAndWhenMovedFrom) {
  int raw = -1;
  {
    sys::Expected<std::pair<sys::Fd, sys::Fd>> pipe = sys::makePipe();
    ASSERT_TRUE(pipe);
    // The bare number is kept so that the kernel can still be asked about it once no Fd holds it.
    raw = pipe->first.get();
    sys::Fd moved = std::move(pipe->first);
    // An Fd that was moved from tests false and holds -1, so its destructor has nothing to close.
    EXPECT_FALSE(pipe->first);
    EXPECT_EQ(pipe->first.get(), -1);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(isOpen(raw));
    sys::Fd assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get(), raw);
    EXPECT_TRUE(isOpen(raw));
  }
  // The block has ended, and with it `assigned`, the one holder left.
  EXPECT_FALSE(isOpen(raw));
}

TEST(SysFd, ResetClosesTheOldAndReleaseGivesUp) {
  sys::Expected<std::pair<sys::Fd, sys::Fd>> pipe = sys::makePipe();
  ASSERT_TRUE(pipe);
  const int readEnd = pipe->first.get();
  // After release() the Fd no longer closes the number; whoever took it must. Here the reset()
  // below takes it over.
  const int writeEnd = pipe->second.release();
  EXPECT_FALSE(pipe->second);
  // reset() with a new number closes the old one first held, the read end, and then owns the write
  // end.
  pipe->first.reset(writeEnd);
  EXPECT_FALSE(isOpen(readEnd));
  EXPECT_TRUE(isOpen(writeEnd));
  sys::Fd other;
  other = std::move(pipe->first);
  // Assigning over a held descriptor closes it.
  sys::Expected<std::pair<sys::Fd, sys::Fd>> second = sys::makePipe();
  ASSERT_TRUE(second);
  // The number about to be replaced, noted while it can still be read from its Fd.
  const int replaced = second->first.get();
  second->first = std::move(other);
  EXPECT_FALSE(isOpen(replaced));
  EXPECT_TRUE(isOpen(writeEnd));
  // Without an argument, reset() closes what is held and leaves the Fd empty.
  second->first.reset();
  EXPECT_FALSE(isOpen(writeEnd));
}

TEST(SysFd, PairsAreCloseOnExec) {
  // The flag asked for must be added to close-on-exec and not replace it, as the two checks below
  // show.
  sys::Expected<std::pair<sys::Fd, sys::Fd>> pipe = sys::makePipe(O_NONBLOCK);
  ASSERT_TRUE(pipe);
  EXPECT_TRUE(::fcntl(pipe->first.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(pipe->first.get(), F_GETFL) & O_NONBLOCK);
  sys::Expected<std::pair<sys::Fd, sys::Fd>> sockets =
      sys::makeSocketPair(SOCK_STREAM);
  ASSERT_TRUE(sockets);
  EXPECT_TRUE(::fcntl(sockets->second.get(), F_GETFD) & FD_CLOEXEC);
  // A short round trip shows that the two sockets are joined to each other and that
  // readAvailable() returns the number of bytes it appended.
  EXPECT_TRUE(sys::writeAll(sockets->first.get(), "ab"));
  std::string got;
  EXPECT_EQ(sys::readAvailable(sockets->second.get(), got, 2), 2);
  EXPECT_EQ(got, "ab");
}

// Whether process `pid` sleeps, as its /proc/PID/stat says after its name.
bool isAsleep(pid_t pid) {
  const sys::Expected<std::string> stat =
      sys::readFile("/proc/" + std::to_string(pid) + "/stat", 4096);
  // The name stands in parentheses and may itself hold spaces or a ')', so the search is for the
  // last one. In "812 (a) b) S 1", the state is what follows the final ')'.
  const std::size_t name = stat ? stat->rfind(')') : std::string::npos;
  // A file that could not be read gives npos and counts as not asleep. That lets the caller just
  // ask again.
  return name != std::string::npos && stat->compare(name, 3, ") S") == 0;
}

// volatile sig_atomic_t is the type that a signal handler may write and the interrupted code read
// afterwards.
volatile sig_atomic_t alarms = 0;
void onAlarm(int /*signal*/) { alarms = alarms + 1; }

// A child interrupts this process in the middle of a blocking read and later writes one byte.
// retry() must start the read again and return that byte and not the failure.
TEST(SysRetry, AReadThatASignalInterrupts) {
  // A handler without SA_RESTART makes the blocked read fail with EINTR.
  struct sigaction action {};
  action.sa_handler = onAlarm;
  struct sigaction before {};
  // Installed before the fork, so that the handler is in place by the time the child can send its
  // signal. SIGALRM's default action would end the tests.
  ASSERT_EQ(::sigaction(SIGALRM, &action, &before), 0);
  sys::Expected<std::pair<sys::Fd, sys::Fd>> pipe = sys::makePipe();
  ASSERT_TRUE(pipe);
  // The writer waits for the reader's first interruption, then writes.
  const int readEnd = pipe->first.get();
  const int writeEnd = pipe->second.get();
  // Asked before the fork, since the child needs its parent's pid and getpid() there would return
  // its own.
  const pid_t parent = ::getpid();
  // The child polls every millisecond until this process sleeps, sends SIGALRM, and writes only
  // 100 ms later. The byte therefore cannot be waiting before the interruption.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Only once the reader sleeps in its read does the signal interrupt it.
    while (!isAsleep(parent)) {
      ::usleep(1000);
    }
    ::kill(parent, SIGALRM);
    ::usleep(100000);
    (void)!::write(writeEnd, "x", 1);
    ::_exit(0);
  }
  // With this copy closed, a child that ended without writing would make the read return 0 and the
  // test fail, where otherwise it would hang.
  pipe->second.reset();
  char byte = 0;
  const ssize_t n = sys::retry([&] { return ::read(readEnd, &byte, 1); });
  EXPECT_EQ(n, 1);
  EXPECT_EQ(byte, 'x');
  int status = 0;
  ::waitpid(writer, &status, 0);
  ::sigaction(SIGALRM, &before, nullptr);
  // Proves that the handler ran. Without this, a read that was not interrupted would pass as well.
  EXPECT_GE(alarms, 1);
}

TEST(SysRetry, StopsOnOtherFailuresAndResults) {
  int calls = 0;
  // The first two calls fail with EINTR and are repeated; the third fails with EBADF and is
  // returned, with its errno untouched.
  EXPECT_EQ(sys::retry([&] {
              errno = ++calls < 3 ? EINTR : EBADF;
              return -1;
            }),
            -1);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(errno, EBADF);
  calls = 0;
  // errno may hold an old EINTR after a call that succeeded. Only a result of -1 makes it count,
  // so 5 comes back after one call.
  EXPECT_EQ(sys::retry([&] {
              ++calls;
              errno = EINTR;
              return 5;
            }),
            5);
  EXPECT_EQ(calls, 1);
}

TEST(SysResult, HoldsAValueOrAnError) {
  const sys::Expected<int> value = 7;
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
  // failErrno() reads errno when it is called and appends the system's words for it, so nothing
  // that could change errno may come between the failure and the call.
  errno = ENOENT;
  const sys::Expected<int> failed = sys::failErrno("cannot open x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ENOENT);
  EXPECT_EQ(failed.error().what, "cannot open x: No such file or directory");
  // A Status made without arguments is a success.
  const sys::Status done;
  EXPECT_TRUE(done);
  // fail() takes the code as given and leaves the text alone; 0 serves for an error that has no
  // errno.
  const sys::Status refused = sys::fail("no", 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what, "no");
  EXPECT_EQ(refused.error().code, 0);
}

TEST(SysSpawn, OnlyMappedDescriptorsAreOpenInTheChild) {
  // A descriptor of this process that is not close-on-exec must not
  // reach the child either.
  // It lies above every mapped one, where no mapping lands on it.
  const sys::Fd low(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(low);
  // F_DUPFD takes the lowest free number from 40 up and leaves close-on-exec off, so a plain exec
  // would pass this descriptor on.
  const sys::Fd stray(::fcntl(low.get(), F_DUPFD, 40));
  ASSERT_GE(stray.get(), 40);
  // The opposite case: close-on-exec here, yet it must be open as 7 in the child because it is
  // mapped.
  const sys::Fd extra(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(extra);
  // Setting beforeExec moves spawn() to its fork path, so each round puts the same demands on a
  // different way of starting the child.
  for (const bool viaFork : {false, true}) {
    sys::SpawnOptions options;
    options.fds = {{7, extra.get()}};
    if (viaFork) {
      options.beforeExec = nothing;
    }
    // The shell's descriptors, as another process lists them; no pipeline,
    // whose pipes the shell would hold for a while.
    const Ran ran = runShell("ls /proc/$$/fd", options);
    EXPECT_EQ(ran.status, 0);
    // The 1 is runShell's pipe and the 7 is the mapping above. Neither 0 nor 2 is listed, as
    // nobody mapped them.
    EXPECT_EQ(ran.out, "1\n7\n") << (viaFork ? "fork" : "posix_spawn");
  }
}

TEST(SysSpawn, MapsDescriptorsThatCrossEachOther) {
  // The child's 4 is this process's 5 and the other way round: placing one
  // must not overwrite the other.
  Scratch scratch;
  ASSERT_FALSE(scratch.path.empty());
  ASSERT_TRUE(sys::writeFile(scratch.path + "/a", "A"));
  ASSERT_TRUE(sys::writeFile(scratch.path + "/b", "B"));
  for (const bool viaFork : {false, true}) {
    // Opened again in each round: a child shares the file offset with this process, so after the
    // first round's cat the same descriptors would stand at the end of their files.
    const sys::Fd a(
        ::open((scratch.path + "/a").c_str(), O_RDONLY | O_CLOEXEC));
    const sys::Fd b(
        ::open((scratch.path + "/b").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(a && b);
    sys::SpawnOptions options;
    // Pairs are the child's number, then this process's. Copied naively one after the other, the
    // first would put file a over b's number, the second would copy a back, and the output would
    // be "AA".
    options.fds = {{b.get(), a.get()}, {a.get(), b.get()}};
    if (viaFork) {
      options.beforeExec = nothing;
    }
    // The child's number b holds file a, so reading b first gives "A" and then "B".
    const std::string script = "cat <&" + std::to_string(b.get()) + "; cat <&" +
                               std::to_string(a.get());
    EXPECT_EQ(runShell(script, options).out, "AB");
  }
}

// The child's process id, process group and session, from its
// /proc/self/stat (ps is not everywhere).
std::vector<std::string> ids(const sys::SpawnOptions& options) {
  // read is part of the shell, so /proc/self is the shell and not a helper. The fields can be
  // split at blanks because the name, such as "(sh)", has none.
  std::istringstream words(runShell("read pid comm state ppid pgrp session "
                                    "rest </proc/self/stat;"
                                    "echo $pid $pgrp $session",
                                    options)
                               .out);
  // If the shell printed nothing, the three strings stay empty, which the test below checks for.
  std::vector<std::string> three(3);
  words >> three[0] >> three[1] >> three[2];
  return three;
}

TEST(SysSpawn, NewSessionAndProcessGroup) {
  // A child that asks for nothing inherits this process's session and group, so both are read here
  // as the values to expect.
  const std::string session = std::to_string(::getsid(0));
  const std::string group = std::to_string(::getpgrp());
  for (const bool viaFork : {false, true}) {
    sys::SpawnOptions leader;
    leader.newSession = true;
    sys::SpawnOptions grouped;
    grouped.newProcessGroup = true;
    sys::SpawnOptions neither;
    if (viaFork) {
      leader.beforeExec = nothing;
      grouped.beforeExec = nothing;
      neither.beforeExec = nothing;
    }
    std::vector<std::string> got = ids(leader);
    // A new session's first process leads a new group too, so all three numbers are its pid.
    EXPECT_EQ(got, std::vector<std::string>({got[0], got[0], got[0]}));
    got = ids(grouped);
    // A new group alone leaves the child in the session of this process.
    EXPECT_EQ(got, std::vector<std::string>({got[0], got[0], session}));
    got = ids(neither);
    EXPECT_EQ(got, std::vector<std::string>({got[0], group, session}));
    // The comparisons above use got[0] on both sides, so three empty strings could satisfy the
    // first of them.
    EXPECT_FALSE(got[0].empty());
  }
}

TEST(SysSpawn, AppliesLimits) {
  sys::SpawnOptions options;
  // With one number given, it is both the soft and the hard limit; that is why -n and -Hn print 42
  // alike.
  options.limits = {{RLIMIT_NOFILE, 42}, {RLIMIT_CPU, 17}};
  EXPECT_EQ(runShell("ulimit -n; ulimit -Hn; ulimit -t", options).out,
            "42\n42\n17\n");
}

// A limit that the child cannot take stops it before its program runs, with
// the errno of the refusal: a soft limit above its hard one, or a hard limit
// raised past the one the child inherits.
TEST(SysSpawn, ALimitNotTakenIsAnError) {
  rlimit inherited{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &inherited), 0);
  struct Case {
    sys::SpawnOptions::Limit limit;
    int code;
  };
  // A soft limit of 20 above a hard one of 10 is invalid for any user.
  std::vector<Case> cases = {{{RLIMIT_NOFILE, 20, 10}, EINVAL}};
  // Root may be allowed to raise a hard limit, and one that is already infinite cannot be raised.
  // The EPERM row is therefore added only for an ordinary user with a finite limit.
  if (::geteuid() != 0 && inherited.rlim_max != RLIM_INFINITY) {
    cases.push_back({{RLIMIT_NOFILE, RLIM_INFINITY}, EPERM});
  }
  for (const Case& c : cases) {
    sys::SpawnOptions options;
    options.argv = {"/bin/true"};
    options.limits = {c.limit};
    const sys::Expected<pid_t> pid = sys::spawn(options);
    // The refusal must come from spawn() itself and not as the exit status of a child that was
    // started.
    ASSERT_FALSE(pid) << c.limit.soft << " " << c.limit.hard;
    EXPECT_EQ(pid.error().code, c.code);
  }
}

TEST(SysSpawn, ReplacesTheEnvironmentOrInheritsIt) {
  ASSERT_EQ(::setenv("SYMTAB_SYS_TEST_INHERITED", "here", 1), 0);
  // ${NAME:-none} prints "none" for a variable that is not set, so each output line shows both
  // variables at once.
  const std::string script =
      "echo \"${SYMTAB_SYS_TEST_INHERITED:-none} ${ONLY:-none}\"";
  for (const bool viaFork : {false, true}) {
    sys::SpawnOptions replaced;
    // Setting env gives the child these variables alone. Left unset, as in `inherited`, the child
    // gets this process's whole environment.
    replaced.env = std::vector<std::string>{"ONLY=this"};
    sys::SpawnOptions inherited;
    if (viaFork) {
      replaced.beforeExec = nothing;
      inherited.beforeExec = nothing;
    }
    EXPECT_EQ(runShell(script, replaced).out, "none this\n");
    EXPECT_EQ(runShell(script, inherited).out, "here none\n");
  }
  ::unsetenv("SYMTAB_SYS_TEST_INHERITED");
}

TEST(SysSpawn, ResetsSignalsUnlessAskedNotTo) {
  struct sigaction ignore {};
  // An ignored signal stays ignored across exec, while a handler does not, so SIG_IGN is what a
  // child could inherit by accident.
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &before), 0);
  const std::string script = "kill -TERM $$; echo survived";
  for (const bool viaFork : {false, true}) {
    sys::SpawnOptions reset;
    sys::SpawnOptions kept;
    // Resetting is the default; `reset` above leaves it so.
    kept.resetSignals = false;
    if (viaFork) {
      reset.beforeExec = nothing;
      kept.beforeExec = nothing;
    }
    const Ran ended = runShell(script, reset);
    // With SIGTERM back at its default action, the shell dies of its own kill and does not reach
    // the echo.
    EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGTERM)
        << sys::describeWaitStatus(ended.status);
    // Here the shell inherits the ignored signal, survives the kill and goes on to the echo.
    EXPECT_EQ(runShell(script, kept).out, "survived\n");
  }
  ::sigaction(SIGTERM, &before, nullptr);
}

TEST(SysSpawn, AMissingProgramIsAnErrorWithItsErrno) {
  Scratch scratch;
  ASSERT_FALSE(scratch.path.empty());
  // The file exists but has no execute permission, so exec refuses it with EACCES and not ENOENT.
  ASSERT_TRUE(sys::writeFile(scratch.path + "/plain", "not a program", 0644));
  struct Case {
    std::string program;
    int code;
  };
  const std::vector<Case> cases = {
      {"symtab-no-such-program-anywhere", ENOENT},
      {scratch.path + "/missing", ENOENT},
      {scratch.path + "/plain", EACCES},
  };
  for (const Case& c : cases) {
    // On both paths, a failure to start the program must come back as spawn()'s own error, with
    // the same code.
    for (const bool viaFork : {false, true}) {
      sys::SpawnOptions options;
      options.argv = {c.program};
      if (viaFork) {
        options.beforeExec = nothing;
      }
      const sys::Expected<pid_t> pid = sys::spawn(options);
      ASSERT_FALSE(pid) << c.program;
      EXPECT_EQ(pid.error().code, c.code) << c.program;
      // The message must name the program, since an errno alone would not say what could not be
      // started.
      EXPECT_NE(pid.error().what.find(c.program), std::string::npos);
    }
  }
  // An empty argv names no program and is refused.
  sys::SpawnOptions none;
  EXPECT_FALSE(sys::spawn(none));
}

TEST(SysSpawn, BeforeExecRunsInTheChildAndCanStopIt) {
  sys::SpawnOptions options;
  options.argv = {"/bin/true"};
  // Returning false stops the child before its program runs, and the errno set here becomes the
  // code of spawn()'s error.
  options.beforeExec = [] {
    errno = EPERM;
    return false;
  };
  const sys::Expected<pid_t> stopped = sys::spawn(options);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, EPERM);
  sys::SpawnOptions renamed;
  // It runs in the child before exec, so the variable reaches the shell while this process's
  // environment stays as it was; the last check confirms that.
  renamed.beforeExec = [] { return ::setenv("FROM_CHILD", "yes", 1) == 0; };
  EXPECT_EQ(runShell("echo ${FROM_CHILD:-no}", renamed).out, "yes\n");
  EXPECT_EQ(std::getenv("FROM_CHILD"), nullptr);
}

// In a child of its own, so that this process keeps its own parent-death
// signal: the signal asked for is the one the kernel holds, and one it has
// not is refused with its errno.
TEST(SysSpawn, DieWithParentSetsTheSignalOrSaysWhyNot) {
  struct Case {
    int signal;
    int code;  // errno of the failure; 0 when it is set
  };
  // Valid signals are set and held; a number past the last signal and a negative one are both
  // EINVAL.
  const std::vector<Case> cases = {
      {SIGKILL, 0}, {SIGTERM, 0}, {NSIG + 1, EINVAL}, {-1, EINVAL}};
  for (const Case& c : cases) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const sys::Status bound = sys::dieWithParent(c.signal);
      int held = -1;
      ::prctl(PR_GET_PDEATHSIG, &held);
      // Two outcomes are right: the signal was expected to work and the kernel holds it, or it
      // failed with the expected errno and the kernel holds 0, as in a newly forked child.
      const bool right = bound ? c.code == 0 && held == c.signal
                               : bound.error().code == c.code && held == 0;
      ::_exit(right ? 0 : 1);
    }
    // The child reports through its exit status, because a gtest failure recorded there would be
    // lost with the process.
    const sys::Expected<int> status = sys::waitFor(child);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "signal " << c.signal << ": " << sys::describeWaitStatus(*status);
  }
}

TEST(SysSpawn, PassesArgumentsAsTheyAre) {
  sys::SpawnOptions options;
  Ran spaced;
  {
    sys::Expected<std::pair<sys::Fd, sys::Fd>> pipe = sys::makePipe();
    ASSERT_TRUE(pipe);
    // No shell comes between, so blanks, "$(x)" and ";" must arrive untouched. printf repeats its
    // format for each argument, and the empty last one leaves the bare "|" at the end.
    options.argv = {"printf", "%s|", "a b", "$(x)", ";", ""};
    options.fds = {{STDOUT_FILENO, pipe->second.get()}};
    const sys::Expected<pid_t> pid = sys::spawn(options);
    ASSERT_TRUE(pid);
    // Closes this side's write end, so that the read below cannot wait forever if the child writes
    // nothing.
    pipe->second.reset();
    sys::readAvailable(pipe->first.get(), spaced.out, 4096);
    EXPECT_TRUE(sys::waitFor(*pid));
  }
  EXPECT_EQ(spaced.out, "a b|$(x)|;||");
}

TEST(SysSpawn, WaitForSaysWhenThereIsNoChild) {
  // A process is not its own child, so this pid exists and still cannot be waited for.
  const sys::Expected<int> none = sys::waitFor(::getpid());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ECHILD);
}

TEST(SysSpawn, DescribesWaitStatuses) {
  struct Case {
    std::string script;
    std::string brief;
    std::string ended;
  };
  const std::vector<Case> cases = {
      {"exit 0", "exit status 0", "ended with exit status 0"},
      {"exit 3", "exit status 3", "ended with exit status 3"},
      {"kill -SEGV $$", "signal SIGSEGV",
       "ended by signal SIGSEGV (Segmentation fault)"},
      {"kill -KILL $$", "signal SIGKILL", "ended by signal SIGKILL (Killed)"},
  };
  for (const Case& c : cases) {
    // Real shells supply the statuses, so the encoding of exits and signals is the system's own
    // and not built by hand.
    const int status = runShell(c.script).status;
    EXPECT_EQ(sys::describeWaitStatus(status), c.brief);
    EXPECT_EQ(sys::describeWaitStatus(status, sys::WaitWording::kEnded),
              c.ended);
  }
  // -1 is what Ran holds when there was no child to wait for.
  EXPECT_EQ(sys::describeWaitStatus(-1), "no status");
}

// The drop a table's build and hosts get as root outside bubblewrap; skipped
// for an ordinary user, who has nothing to drop.
class SysPrivilege : public testing::Test {
 protected:
  // A skip or a failed ASSERT in SetUp keeps the test's body from running, so the tests below can
  // rely on being root and on `who` being filled in.
  void SetUp() override {
    if (!sys::runningAsRoot()) {
      GTEST_SKIP() << "not root: there are no rights to drop";
    }
    const sys::Expected<sys::Identity> found = sys::unprivilegedIdentity();
    ASSERT_TRUE(found) << found.error().what;
    who = *found;
  }
  sys::Identity who;
};

// Uses lstat, so a link is judged itself and not by what it names. The mode must match exactly,
// set-uid, set-gid and sticky bits included. A path that does not exist gives false.
bool ownedBy(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && info.st_uid == uid &&
         info.st_gid == gid && (info.st_mode & 07777) == mode;
}

// Used as beforeExec, where false stops the child: if setuid(0) succeeds, spawn() fails and the
// test with it. Checking getuid() as well catches a process that is still root by its real id.
bool cannotRegainRoot() { return ::setuid(0) != 0 && ::getuid() != 0; }

// The child is the user, with its group alone, in the folder asked for, and
// has no way back to root (beforeExec runs after the drop).
TEST_F(SysPrivilege, SpawnBecomesTheUserForGood) {
  const Scratch scratch;
  sys::SpawnOptions options;
  options.runAs = who;
  // mkdtemp made this folder root's with mode 0700, so the user could not enter it unaided. The
  // expected pwd needs the change of folder to come before the drop.
  options.workDir = scratch.path;
  options.beforeExec = cannotRegainRoot;
  const std::string uid = std::to_string(who.uid);
  const std::string gid = std::to_string(who.gid);
  // In order: effective uid, real uid, group and all groups. A single number from id -G shows that
  // no supplementary group is left.
  EXPECT_EQ(
      runShell("id -u; id -ru; id -g; id -G; pwd", options).out,
      uid + "\n" + uid + "\n" + gid + "\n" + gid + "\n" + scratch.path + "\n");
  sys::SpawnOptions elsewhere;
  // A work folder that does not exist makes spawn() fail, so /bin/true does not run somewhere else
  // instead.
  elsewhere.workDir = scratch.path + "/missing";
  elsewhere.argv = {"/bin/true"};
  EXPECT_FALSE(sys::spawn(elsewhere));
}

// Supplementary groups of root's (a container may give none, so a child of
// the test takes some first) are not the user's.
TEST_F(SysPrivilege, RootsGroupsStayBehind) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t roots[] = {0, 1};
    // The exit status 2 sets a failure to take the groups apart from 1, which means that the
    // user's groups came out wrong.
    if (::setgroups(2, roots) != 0) {
      ::_exit(2);
    }
    sys::SpawnOptions options;
    options.runAs = who;
    // Groups 0 and 1 are held by this process now, so the child would inherit them if the drop
    // changed the uid and gid alone.
    const Ran ran = runShell("id -G", options);
    ::_exit(ran.out == std::to_string(who.gid) + "\n" ? 0 : 1);
  }
  const sys::Expected<int> status = sys::waitFor(child);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << sys::describeWaitStatus(*status);
}

// The folder is root's and closed to the user but for its work folder; the
// programs placed in it run as the user and stay root's; what the user
// leaves, links included, goes with the folder and no further.
TEST_F(SysPrivilege, TheTablesFolderIsTheirsOnlyWhereItShouldBe) {
  const Scratch outside;
  // The script below leaves a link to this file, so it shows whether the removal reached through
  // the link.
  const std::string kept = outside.path + "/kept";
  ASSERT_TRUE(sys::writeFile(kept, "x"));
  // Declared outside the block because the folder goes at the block's end, and its path is needed
  // after that.
  std::string root;
  {
    sys::Expected<std::unique_ptr<sys::UnprivilegedScratch>> made =
        sys::UnprivilegedScratch::make(who);
    ASSERT_TRUE(made) << made.error().what;
    const sys::UnprivilegedScratch& folder = **made;
    root = folder.path();
    // With 0711 others may pass through the folder to names they know, but can neither list it nor
    // create anything in it.
    EXPECT_TRUE(ownedBy(root, 0, 0, 0711));
    EXPECT_TRUE(ownedBy(folder.work(), who.uid, who.gid, 0700));
    const sys::Expected<std::string> program =
        folder.placeProgram("/bin/sh", "program");
    ASSERT_TRUE(program) << program.error().what;
    EXPECT_TRUE(ownedBy(*program, 0, 0, 0755));
    // Written with mode 0600 and expected as 0644 in the copy: the user must be able to read it
    // there, whatever the source allowed.
    ASSERT_TRUE(sys::writeFile(outside.path + "/source.h", "int x;\n", 0600));
    ASSERT_TRUE(sys::makeFolders(outside.path + "/not-copied", 0700));
    const sys::Expected<std::string> sources =
        folder.placeFolder(outside.path, "sources");
    ASSERT_TRUE(sources) << sources.error().what;
    EXPECT_TRUE(ownedBy(*sources, 0, 0, 0755));
    EXPECT_TRUE(ownedBy(*sources + "/source.h", 0, 0, 0644));
    // placeFolder() takes the folder's files and not its subfolders.
    EXPECT_NE(::access((*sources + "/not-copied").c_str(), F_OK), 0);
    sys::SpawnOptions options;
    options.runAs = who;
    options.workDir = folder.work();
    // The shell starts in the work folder, so ../ is the folder that belongs to root. Creating
    // ../new and appending to the program or the source must fail, while running the one and
    // reading the other must work. Last it leaves a nested folder with a link that leads outside.
    EXPECT_EQ(runShell("true >made && echo made; "
                       "(true >../new) 2>/dev/null || echo no-new; "
                       "(true >>../program) 2>/dev/null || echo program-kept; "
                       "../program -c 'echo ran'; "
                       "cat ../sources/source.h; "
                       "(true >>../sources/source.h) 2>/dev/null || "
                       "echo source-kept; "
                       "mkdir -p deep/er && ln -s " +
                           kept + " deep/er/link && echo linked",
                       options)
                  .out,
              "made\nno-new\nprogram-kept\nran\nint x;\nsource-kept\nlinked\n");
  }
  struct stat info {};
  // The block's end destroyed the scratch object, and the folder must have gone with it, the
  // user's files included.
  EXPECT_NE(::lstat(root.c_str(), &info), 0);
  // The link's target is still there with its owner and mode unchanged. writeFile's default mode
  // is reduced by the umask: with 022 it stays 0644, with 077 it is 0600.
  EXPECT_TRUE(ownedBy(kept, 0, 0, 0644 & ~currentUmask()));
}

// giveTree hands every entry to the user, a link itself and never what it
// names.
TEST_F(SysPrivilege, GiveTreeNeverFollowsALink) {
  const Scratch tree;
  const Scratch outside;
  const std::string target = outside.path + "/target";
  ASSERT_TRUE(sys::writeFile(target, "x", 0600));
  ASSERT_TRUE(sys::makeFolders(tree.path + "/a/b", 0700));
  ASSERT_TRUE(sys::writeFile(tree.path + "/a/b/file", "y", 0600));
  // The link lies inside the tree and its target outside, so following it would hand over a file
  // that is not in the tree.
  ASSERT_EQ(::symlink(target.c_str(), (tree.path + "/a/link").c_str()), 0);
  ASSERT_TRUE(sys::giveTree(tree.path, who));
  // The empty entry is the top folder itself, which must be given away too.
  for (const char* entry : {"", "/a", "/a/b", "/a/b/file", "/a/link"}) {
    struct stat info {};
    // lstat looks at the link's own owner; stat would report the target's.
    ASSERT_EQ(::lstat((tree.path + entry).c_str(), &info), 0) << entry;
    EXPECT_EQ(info.st_uid, who.uid) << entry;
    EXPECT_EQ(info.st_gid, who.gid) << entry;
  }
  EXPECT_TRUE(ownedBy(target, 0, 0, 0600));
}

// A pid no process has now: a child's, reaped.
pid_t goneProcess() {
  // The child exits at once and is waited for, so its pid is free again. That holds until the
  // kernel gives the number to a new process.
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  (void)sys::waitFor(child);
  return child;
}

// The sweep removes the scratch folders of graders gone (no process of the
// pid, or a later one of it), deep ones too, and nothing else: a live
// grader's, a link (nor what it names), a file, another name, another
// user's.
TEST(SysScratch, SweepsTheFoldersOfGradersGoneAlone) {
  const Scratch tmp;
  const Scratch outside;
  ASSERT_TRUE(sys::writeFile(outside.path + "/kept", "x"));
  const std::string self = std::to_string(::getpid());
  // A pid can be used again, so a folder's name also carries the start time of its process. The
  // two together tell this grader from a later one with the same pid.
  const unsigned long long start = sys::startTicks(::getpid());
  ASSERT_NE(start, 0U);
  const std::string gone = std::to_string(goneProcess());
  enum Kind { kFolder, kLink, kFile, kOthers };
  struct Case {
    std::string name;
    Kind kind;
    bool removed;
  };
  // A name reads pid, start time and six characters. This process's own pair is kept, while the
  // same pid with start + 1 counts as a grader gone. A tail of five characters, a start that is no
  // number or a name without both numbers is left alone.
  std::vector<Case> cases = {
      {self + "." + std::to_string(start) + ".aB3xYz", kFolder, false},
      {self + "." + std::to_string(start + 1) + ".aB3xYz", kFolder, true},
      {gone + ".12345.q1w2e3", kFolder, true},
      {gone + ".1.lnk123", kLink, false},
      {gone + ".1.file12", kFile, false},
      {"aB3xYz", kFolder, false},
      {gone + ".1.short", kFolder, false},
      {gone + ".x.aB3xYz", kFolder, false},
  };
  // Giving a folder to another user takes root's rights, so this row exists for root alone.
  if (sys::runningAsRoot()) {
    cases.push_back({gone + ".1.others", kOthers, false});
  }
  for (const Case& c : cases) {
    const std::string path = tmp.path + "/symtab-table-" + c.name;
    if (c.kind == kLink) {
      ASSERT_EQ(::symlink(outside.path.c_str(), path.c_str()), 0);
    } else if (c.kind == kFile) {
      ASSERT_TRUE(sys::writeFile(path, "x"));
    } else {
      // Folders get nested content, so removing one takes more than a single rmdir.
      ASSERT_TRUE(sys::makeFolders(path + "/work/deep", 0700));
      ASSERT_TRUE(sys::writeFile(path + "/work/deep/file", "x"));
      if (c.kind == kOthers) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      }
    }
  }
  // Counted from the rows, so a new row needs no number changed here. The sweep's result must
  // count what it removed and not what it looked at.
  int removed = 0;
  for (const Case& c : cases) {
    removed += c.removed ? 1 : 0;
  }
  EXPECT_EQ(sys::sweepStaleScratch(tmp.path), removed);
  for (const Case& c : cases) {
    struct stat info {};
    const std::string path = tmp.path + "/symtab-table-" + c.name;
    // lstat fails once the entry is gone. For the link row it looks at the link itself, which must
    // also still be there.
    EXPECT_EQ(::lstat(path.c_str(), &info) != 0, c.removed) << c.name;
  }
  struct stat info {};
  // The link row points at this folder, so the file would be lost if the sweep went through the
  // link.
  EXPECT_EQ(::stat((outside.path + "/kept").c_str(), &info), 0);
}

// A class's submissions get ids of their own from the range, named by the
// id; past the range, none.
TEST(SysScratch, ClassIdentitiesAreTheRangesAndDistinct) {
  // The first two places and the last valid one, kClassUidCount - 1; the count itself is checked
  // after the loop as the first place outside.
  for (const std::size_t place :
       {std::size_t{0}, std::size_t{1}, std::size_t{sys::kClassUidCount - 1}}) {
    const std::optional<sys::Identity> who = sys::classIdentity(place);
    if (::getpwuid(static_cast<uid_t>(sys::kClassUidFirst + place)) !=
        nullptr) {
      continue;  // the machine's own user: skipped for the shared one
    }
    ASSERT_TRUE(who) << place;
    // The uid is the range's start plus the place, so two places cannot share one, and the group
    // has the same number.
    EXPECT_EQ(who->uid, sys::kClassUidFirst + place);
    EXPECT_EQ(who->gid, who->uid);
    EXPECT_EQ(who->name, std::to_string(who->uid));
  }
  EXPECT_FALSE(sys::classIdentity(sys::kClassUidCount));
}

TEST(SysIo, WritesAndReadsFilesWithinALimit) {
  Scratch scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::string file = scratch.path + "/deep/er/file";
  ASSERT_TRUE(sys::makeFolders(scratch.path + "/deep/er", 0755));
  // Asking again for folders that exist is a success, so callers need not check first.
  EXPECT_TRUE(sys::makeFolders(scratch.path + "/deep/er", 0755));
  ASSERT_TRUE(sys::writeFile(file, "12345", 0600));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  // The limit is inclusive: five bytes fit a limit of 5. With 4, the read below fails with EFBIG
  // and does not return a shortened text.
  const sys::Expected<std::string> whole = sys::readFile(file, 5);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, "12345");
  const sys::Expected<std::string> over = sys::readFile(file, 4);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, EFBIG);
  const sys::Expected<std::string> missing =
      sys::readFile(scratch.path + "/none", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(sys::readBounded(file, 5), "12345");
  // readBounded() cuts where readFile() fails, and says how much it cut: 5 bytes less 3 leaves 2.
  // A file that does not exist gives an empty string and no error.
  EXPECT_EQ(sys::readBounded(file, 3), "123\n[2 more bytes left out]\n");
  EXPECT_EQ(sys::readBounded(scratch.path + "/none", 3), "");
  // A file in the way of a folder.
  const sys::Status blocked = sys::makeFolders(file + "/below", 0755);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, EEXIST);
  // writeFile() does not create the folders on the way to its file.
  EXPECT_FALSE(sys::writeFile(scratch.path + "/no/such/folder/f", "x"));
}

TEST(SysIo, ReadFileDoesNotReserveItsLimit) {
  // Under an address-space limit far below the limit asked for, a small file
  // still reads: the limit is never allocated up front.
  Scratch scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::string file = scratch.path + "/small";
  ASSERT_TRUE(sys::writeFile(file, "small"));
  // In a child, because an ordinary process cannot raise a lowered hard limit again, and the
  // remaining tests would have to run under it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The address space is held to 1 << 30 bytes, 1 GiB, while the read below names a limit of 1
    // << 34, 16 GiB. Reserving that much up front would fail and the child would not exit with 0.
    const rlimit limit{std::size_t{1} << 30, std::size_t{1} << 30};
    ::setrlimit(RLIMIT_AS, &limit);
    const sys::Expected<std::string> text =
        sys::readFile(file, std::size_t{1} << 34);
    ::_exit(text && *text == "small" ? 0 : 1);
  }
  const sys::Expected<int> status = sys::waitFor(child);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << sys::describeWaitStatus(*status);
}

TEST(SysProcess, FindsProgramsAndItself) {
  const sys::Expected<std::string> self = sys::selfExe();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->front(), '/');
  // Depends on the name of the test program, so renaming it means changing this too.
  EXPECT_NE(self->find("symtab_tests"), std::string::npos);
  const std::optional<std::string> sh = sys::findInPath("sh");
  ASSERT_TRUE(sh);
  EXPECT_EQ(::access(sh->c_str(), X_OK), 0);
  // A name with a '/' is not looked up in PATH but returned as it is, provided that it can be run.
  EXPECT_EQ(sys::findInPath("/bin/sh"), std::optional<std::string>("/bin/sh"));
  EXPECT_FALSE(sys::findInPath("symtab-no-such-program-anywhere"));
  EXPECT_FALSE(sys::findInPath("/etc/passwd"));  // not executable
  EXPECT_FALSE(sys::findInPath("/tmp"));         // a folder
  EXPECT_FALSE(sys::findInPath(""));
}

// A name joined to a folder stays inside it, and a folder given with its
// trailing '/' gets no second one.
TEST(SysPath, JoinPathKeepsTheFolderAsGiven) {
  const struct {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"dir", "x", "dir/x"},
      {"dir/", "x", "dir/x"},
      {"/", "x", "/x"},
      {"", "x", "/x"},
      {"a/b", "/etc/x", "a/b//etc/x"},
      {"dir//", "x", "dir//x"},
  };
  // One '/' is added unless the folder already ends in one. An empty folder gets it too, so "" and
  // "x" give "/x", a path from the root and not from the current folder. A name that starts with
  // '/' is appended like any other.
  for (const auto& c : cases) {
    EXPECT_EQ(sys::joinPath(c.folder, c.name), c.joined)
        << c.folder << " + " << c.name;
  }
}

TEST(SysBwrapPolicy, TurnsIntoBubblewrapsWords) {
  using Mount = sys::BwrapPolicy::Mount;
  sys::BwrapPolicy policy;
  // Bubblewrap applies its mounts in the order given, and a later one can cover an earlier one, so
  // the words must keep the order of these calls.
  policy.add(Mount::kRoBind, "/usr", "/usr");
  policy.add(Mount::kRoBindTry, "/etc/x", "/etc/x");
  policy.add(Mount::kBind, "/out dir", "/out dir");
  policy.add(Mount::kDevBind, "/dev/null", "/dev/null");
  // For a link the source is the text it holds, "usr/bin", and the target is where it lies,
  // "/bin".
  policy.add(Mount::kSymlink, "usr/bin", "/bin");
  policy.add(Mount::kDir, {}, "/dev");
  // --size applies to the --tmpfs that follows it, so it must come directly before. A size of 0,
  // as for /run below, leaves the word out.
  policy.addTmpfs("/tmp", 4096);
  policy.addTmpfs("/run", 0);
  policy.add(Mount::kProc, {}, "/proc");
  policy.add(Mount::kDev, {}, "/dev");
  policy.add(Mount::kRemountRo, {}, "/");
  policy.chdir = "/tmp";
  policy.infoFd = 4;
  const std::vector<std::string> expected = {"bwrap",
                                             "--unshare-all",
                                             "--die-with-parent",
                                             "--new-session",
                                             "--as-pid-1",
                                             "--cap-drop",
                                             "ALL",
                                             "--ro-bind",
                                             "/usr",
                                             "/usr",
                                             "--ro-bind-try",
                                             "/etc/x",
                                             "/etc/x",
                                             "--bind",
                                             "/out dir",
                                             "/out dir",
                                             "--dev-bind",
                                             "/dev/null",
                                             "/dev/null",
                                             "--symlink",
                                             "usr/bin",
                                             "/bin",
                                             "--dir",
                                             "/dev",
                                             "--size",
                                             "4096",
                                             "--tmpfs",
                                             "/tmp",
                                             "--tmpfs",
                                             "/run",
                                             "--proc",
                                             "/proc",
                                             "--dev",
                                             "/dev",
                                             "--remount-ro",
                                             "/",
                                             "--chdir",
                                             "/tmp",
                                             "--info-fd",
                                             "4",
                                             "--",
                                             "prog",
                                             "an arg"};
  // The whole list is compared, order included. The "--" keeps the program's own words from being
  // read as bubblewrap's options, and "an arg" stays one word.
  EXPECT_EQ(policy.argv("bwrap", {"prog", "an arg"}), expected);
  sys::BwrapPolicy plain;
  plain.unshareAll = false;
  plain.asPid1 = false;
  // Turning nested user namespaces off also brings in --unshare-user, since bubblewrap can do that
  // only inside a user namespace of its own.
  plain.disableUserns = true;
  const std::vector<std::string> bare = {"bwrap",
                                         "--die-with-parent",
                                         "--new-session",
                                         "--cap-drop",
                                         "ALL",
                                         "--unshare-user",
                                         "--disable-userns",
                                         "--chdir",
                                         "/",
                                         "--"};
  EXPECT_EQ(plain.argv("bwrap", {}), bare);
  // Capabilities are kept only in the box's own user namespace: without
  // one, bubblewrap run as root would keep the machine's.
  plain.userNamespaceCaps = {"CAP_SYS_ADMIN"};
  std::vector<std::string> kept = bare;
  // Position 7 is --chdir, so the capability goes right after --disable-userns and before the
  // change of folder.
  kept.insert(kept.begin() + 7, {"--cap-add", "CAP_SYS_ADMIN"});
  EXPECT_EQ(plain.argv("bwrap", {}), kept);
  plain.disableUserns = false;
  std::vector<std::string> none = bare;
  // Takes out positions 5 and 6, --unshare-user and --disable-userns. The capability is still set
  // in the policy, yet no --cap-add may appear now that the box has no user namespace.
  none.erase(none.begin() + 5, none.begin() + 7);
  EXPECT_EQ(plain.argv("bwrap", {}), none);
}

// Both boxes share the system read-only, the linker's configuration and a
// private /tmp; the build's shows the compiler's links and a /dev of
// /dev/null alone, the hosts' their own /proc and /dev and a read-only
// root, each closing remount after the box's own binds.
TEST(SysBwrapPolicy, EachProfileIsTheCommonMountsAndItsOwn) {
  using Mount = sys::BwrapPolicy::Mount;
  const std::vector<std::string> linker = {
      "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d"};
  // The same bind goes into both profiles, to show where each of them places the caller's own
  // binds among its mounts.
  const Mount bind{Mount::kRoBind, "/srv/x", "/run/x"};
  struct Case {
    const char* what;
    sys::BoxProfile profile;
    std::vector<std::string> etcFiles;
    std::vector<Mount> after;
  };
  sys::BoxProfile build = sys::BoxProfile::forBuild();
  // A size for the build's /tmp, which must arrive in its kTmpfs mount; the hosts' profile is left
  // without one.
  build.tmpBytes = 4096;
  build.binds = {bind};
  sys::BoxProfile hosts = sys::BoxProfile::forHosts();
  hosts.binds = {bind};
  // /etc/alternatives comes before the linker's files, and the order counts, because whole command
  // lines are compared.
  std::vector<std::string> buildEtc = {"/etc/alternatives"};
  buildEtc.insert(buildEtc.end(), linker.begin(), linker.end());
  const Case cases[] = {
      {"the build's",
       build,
       buildEtc,
       {{Mount::kDir, {}, "/dev"},
        {Mount::kDevBind, "/dev/null", "/dev/null"},
        {Mount::kTmpfs, {}, "/tmp", 4096},
        bind}},
      {"the hosts'",
       hosts,
       linker,
       {{Mount::kProc, {}, "/proc"},
        {Mount::kDev, {}, "/dev"},
        {Mount::kTmpfs, {}, "/tmp"},
        bind,
        {Mount::kRemountRo, {}, "/dev"},
        {Mount::kRemountRo, {}, "/"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sys::BwrapPolicy expected;
    // The system's folders differ between machines, so the expectation gets them from the same
    // function; the test after this one checks that function by itself.
    expected.addSystemFolders(c.etcFiles);
    expected.mounts.insert(expected.mounts.end(), c.after.begin(),
                           c.after.end());
    // Comparing the finished command lines covers the flags as well as the mounts: both profiles
    // must leave the policy's defaults as they are.
    EXPECT_EQ(sys::boxPolicy(c.profile).argv("bwrap", {"x"}),
              expected.argv("bwrap", {"x"}));
  }
  EXPECT_STREQ(sys::kBoxTmp, "/tmp");
}

TEST(SysBwrapPolicy, SystemFoldersAsThisMachineHasThem) {
  sys::BwrapPolicy policy;
  policy.addSystemFolders({"/etc/ld.so.cache"});
  // An ASSERT, because front() and back() on an empty list would be undefined.
  ASSERT_FALSE(policy.mounts.empty());
  EXPECT_EQ(policy.mounts.front().target, "/usr");
  EXPECT_EQ(policy.mounts.back().kind, sys::BwrapPolicy::Mount::kRoBindTry);
  EXPECT_EQ(policy.mounts.back().target, "/etc/ld.so.cache");
  for (const sys::BwrapPolicy::Mount& mount : policy.mounts) {
    struct stat info {};
    // A target that this machine lacks would fail here, whatever its kind; lstat keeps a link from
    // being taken for the folder it names.
    ASSERT_EQ(::lstat(mount.target.c_str(), &info), 0) << mount.target;
    if (mount.kind == sys::BwrapPolicy::Mount::kSymlink) {
      EXPECT_TRUE(S_ISLNK(info.st_mode)) << mount.target;
    } else if (mount.kind == sys::BwrapPolicy::Mount::kRoBind) {
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << mount.target;
    }
  }
  // Each of them that this machine has is in the box, a link as a link.
  for (const char* dir :
       {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    struct stat info {};
    // Not every system has all of these folders, so one that is absent asks nothing of the policy.
    if (::lstat(dir, &info) != 0) {
      continue;
    }
    const auto in = std::find_if(
        policy.mounts.begin(), policy.mounts.end(),
        [dir](const sys::BwrapPolicy::Mount& m) { return m.target == dir; });
    ASSERT_NE(in, policy.mounts.end()) << dir;
    // On a system where /bin is a link into /usr, the box must have the link too; where it is a
    // real folder, it must be bound read-only.
    EXPECT_EQ(in->kind, S_ISLNK(info.st_mode)
                            ? sys::BwrapPolicy::Mount::kSymlink
                            : sys::BwrapPolicy::Mount::kRoBind)
        << dir;
  }
}

}  // namespace
