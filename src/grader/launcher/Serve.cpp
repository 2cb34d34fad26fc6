#include "launcher/Serve.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "launcher/FolderSweep.h"
#include "launcher/HostFilter.h"
#include "sys/BwrapPolicy.h"
#include "sys/Fd.h"
#include "sys/Privilege.h"
#include "sys/ProcessTable.h"
#include "sys/Reap.h"
#include "sys/Retry.h"
#include "sys/Spawn.h"
#include "sys/TaskGroup.h"

namespace launcher {

namespace {

// Whether hosts run under HostFilter. Only the tests' own launcher, built
// to show what the launcher contains without the filter's help (a host
// that forks), has it off; it is never installed.
#ifdef SYMTAB_LAUNCHER_UNFILTERED
constexpr bool kFiltered = false;
#else
constexpr bool kFiltered = true;
#endif

// How often the launcher reads the CPU clocks of a running part.
constexpr int kCpuTickMs = 20;

// Where a host finds its group's cgroup.procs before its exec, to join it;
// closed before the table runs.
constexpr int kJoinFd = 5;

// The write ends are the signal handlers'; both ends of each live as long
// as the launcher. signalPipe says the launcher is to end; childPipe that a
// child ended, so the poll wakes at once to reap it and tell the grader,
// rather than at its next tick.
int signalPipe[2] = {-1, -1};
int childPipe[2] = {-1, -1};

void writeByte(int fd) {
  const int saved = errno;
  const char byte = 0;
  const ssize_t ignored = ::write(fd, &byte, 1);
  static_cast<void>(ignored);
  errno = saved;
}

void noteSignal(int /*signal*/) { writeByte(signalPipe[1]); }

void noteChild(int /*signal*/) { writeByte(childPipe[1]); }

// Empties the non-blocking `fd`: what it holds only says "look again".
void drain(int fd) {
  char bytes[64];
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
}

// The descriptors of a kStart, owned until the host has them.
using StartFds = std::array<sys::Fd, kStartFds>;

// The host's process: a session of its own, the part's limits, the four
// descriptors in their places (the socket as 3 and 4) and nothing else open.
sys::SpawnOptions hostOptions(const char* hostPath, const StartFds& fds,
                              const launcher::HostLimits& limits,
                              int groupProcs) {
  sys::SpawnOptions options;
  options.argv = {hostPath};
  options.env = std::nullopt;  // the launcher's, already the hosts'
  options.fds = {{STDIN_FILENO, fds[0].get()},
                 {STDOUT_FILENO, fds[1].get()},
                 {STDERR_FILENO, fds[2].get()},
                 {3, fds[3].get()},
                 {4, fds[3].get()}};
  if (groupProcs >= 0) {
    options.fds.push_back({kJoinFd, groupProcs});
  }
  options.newSession = true;
  // In the sandbox /tmp holds no more than this; elsewhere no file may.
  const rlim_t fileBytes = rlim_t{limits.diskMegabytes} << 20;
  // The launcher's own clock ends the part first; this is the kernel's
  // backstop should the launcher be starved.
  const rlim_t cpuSeconds = limits.cpuMilliseconds / 1000 + 2;
  options.limits = {{RLIMIT_CORE, 0},
                    {RLIMIT_FSIZE, fileBytes},
                    {RLIMIT_CPU, cpuSeconds, cpuSeconds + 1}};
  if (!limits.sanitized) {
    options.limits.push_back({RLIMIT_AS, rlim_t{limits.memoryMegabytes} << 20});
  }
  // The filter is loaded in the host's own process, not given to bubblewrap
  // (--seccomp), which would bind the launcher with it: only after the fork
  // is the host's pid known, the one process the host may signal. The
  // launcher has no other thread, so libseccomp may allocate here; it does
  // so before the limits, under which a sanitized launcher could not map
  // memory.
  const bool sanitized = limits.sanitized;
  const bool joins = groupProcs >= 0;
  options.beforeExec = [sanitized, joins] {
    // A host that would outlive its launcher is not started.
    if (const sys::Status bound = sys::dieWithParent(SIGKILL); !bound) {
      errno = bound.error().code;
      return false;
    }
    // Joined before the filter and the table: every task the host starts
    // is the group's.
    if (joins) {
      const bool joined = sys::joinGroup(kJoinFd);
      const int error = errno;
      ::close(kJoinFd);
      if (!joined) {
        ::dprintf(STDERR_FILENO,
                  "symtab-grade: cannot count the host's tasks: %s\n",
                  std::strerror(error));
        errno = error;
        return false;
      }
    }
    // System V IPC and message queues of the host's own, so that nothing
    // carries from one part to the next even were the filter to let a call
    // through. Only a launcher with CAP_SYS_ADMIN may: root's unconfined, or
    // in bubblewrap the one its user namespace grants; as an unprivileged
    // user it may not, and the parts share the launcher's namespace.
    (void)::unshare(CLONE_NEWIPC);
    // The host never holds what the launcher may: every capability goes
    // here, or the host does not start.
    if (!sys::shedCapabilities()) {
      const int error = errno;
      ::dprintf(STDERR_FILENO,
                "symtab-grade: cannot drop the table host's capabilities: %s\n",
                std::strerror(error));
      errno = error;
      return false;
    }
    if (!kFiltered) {
      return true;
    }
    HostFilterSettings filter;
    filter.self = ::getpid();
    filter.sanitized = sanitized;
    const sys::Status loaded = loadHostFilter(filter);
    if (!loaded) {
      ::dprintf(STDERR_FILENO,
                "symtab-grade: cannot confine the table host (seccomp): %s\n",
                std::strerror(loaded.error().code));
      errno = loaded.error().code;
    }
    return static_cast<bool>(loaded);
  };
  return options;
}

class Launcher {
 public:
  explicit Launcher(const Arguments& _arguments) : arguments(_arguments) {}

  int run() {
    kernelCount = kernelCountHolds();
    tell(launcher::LauncherEvent::kNone,
         kernelCount ? kKernelCount : kLauncherCount, kReady);
    for (;;) {
      pollfd fds[3] = {{kSocketFd, POLLIN, 0},
                       {signalPipe[0], POLLIN, 0},
                       {childPipe[0], POLLIN, 0}};
      // An interrupted poll is one more turn: the clocks are read again.
      const int ready = ::poll(fds, 3, partActive ? kCpuTickMs : -1);
      if (ready < 0 && errno != EINTR) {
        break;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        break;
      }
      if ((fds[2].revents & POLLIN) != 0) {
        drain(childPipe[0]);  // before the reap, so no end is missed
      }
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
          !serveMessage()) {
        break;
      }
      reapChildren();
      // Reading the clocks means reading /proc: once a tick, not at every
      // message.
      const auto now = std::chrono::steady_clock::now();
      if (partActive &&
          now - lastTick >= std::chrono::milliseconds(kCpuTickMs)) {
        lastTick = now;
        if (cpuMilliseconds() > arguments.limits.cpuMilliseconds) {
          endPartFor(launcher::LauncherEvent::kOutOfTime, 0);
        } else if (tooManyTasks()) {
          endPartFor(launcher::LauncherEvent::kTooManyTasks,
                     static_cast<int>(arguments.limits.maxTasks));
        } else if (arguments.sandboxed && tooManyFiles()) {
          endPartFor(launcher::LauncherEvent::kTooManyFiles,
                     static_cast<int>(kMaxTmpFiles));
        } else if (arguments.sandboxed) {
          watchDisk();
        }
      }
    }
    endPart();
    return 0;
  }

 private:
  // The grader hears why the part ended before how the host did.
  void endPartFor(launcher::LauncherEvent::Kind why, int status) {
    const std::optional<int> hostExit = endPart();
    tell(why, status);
    tellExit(hostExit);
  }

  // Whether the grader's folder takes a group with a bound: a group made
  // and removed at once, so that the grader is told which count holds
  // before any part runs.
  bool kernelCountHolds() const {
    if (arguments.taskFolderFd < 0) {
      return false;
    }
    return static_cast<bool>(sys::TaskGroup::make(
        arguments.taskFolderFd, "probe", arguments.limits.maxTasks));
  }

  // A part's group, or none: then this part is the launcher's to count.
  void makeGroup() {
    group.reset();
    if (!kernelCount) {
      return;
    }
    sys::Expected<sys::TaskGroup> made = sys::TaskGroup::make(
        arguments.taskFolderFd, "part." + std::to_string(++partSerial),
        arguments.limits.maxTasks);
    if (made) {
      group.emplace(std::move(*made));
    }
  }

  // Whether the part ran more tasks than its bound. The kernel's count
  // refuses the one past it, and this ends the part that tried; the
  // launcher's own count sees the part's tasks only at each tick, so a part
  // can pass the bound between two.
  bool tooManyTasks() const {
    if (hostReported) {
      return false;
    }
    if (group) {
      return group->refused() > 0;
    }
    long tasks = 0;
    forEachPartProcess([&tasks](pid_t /*pid*/, const sys::ProcStat& stat) {
      tasks += std::max(stat.threads, 1L);
    });
    return tasks > static_cast<long>(arguments.limits.maxTasks);
  }

  // Whether /tmp holds more files than it may. A tmpfs of bubblewrap's
  // takes a size but no count of inodes, and the box may mount nothing of
  // its own, so the count is the launcher's, at each tick.
  bool tooManyFiles() const {
    struct statvfs disk {};
    if (hostReported || ::statvfs(sys::kBoxTmp, &disk) != 0 ||
        disk.f_files < disk.f_ffree) {
      return false;
    }
    // The folder itself is one of them.
    return disk.f_files - disk.f_ffree > kMaxTmpFiles + 1;
  }

  // False once the grader has gone.
  bool serveMessage() {
    char tag = 0;
    iovec part{&tag, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(kStartFds * sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    const ssize_t n = sys::retry(
        [&] { return ::recvmsg(kSocketFd, &message, MSG_CMSG_CLOEXEC); });
    if (n <= 0) {
      return false;
    }
    // Every descriptor received is owned here, however many came.
    StartFds fds;
    std::size_t received = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
         c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
        continue;
      }
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        sys::Fd owned(fd);
        if (received < fds.size()) {
          fds[received] = std::move(owned);
        }
        ++received;
      }
    }
    if (tag == kStart && received == kStartFds) {
      startHost(fds);
    } else if (tag == kEnd) {
      tellExit(endPart());
      tell(launcher::LauncherEvent::kEnded, 0, kEvent, cpuMilliseconds());
    }
    return true;
  }

  void startHost(const StartFds& fds) {
    endPart();  // a part the grader has left: how its host ended is moot
    // Nothing a part wrote is there for the next one to read.
    if (arguments.sandboxed && !emptyFolder(sys::kBoxTmp)) {
      tell(launcher::LauncherEvent::kFailed, errno);
      return;
    }
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    reapedAtStart = sys::ticksOf(children);
    makeGroup();
    const sys::Expected<pid_t> child = sys::spawn(
        hostOptions(arguments.hostPath.c_str(), fds, arguments.limits,
                    group ? group->procsFd() : -1));
    if (!child) {
      tell(launcher::LauncherEvent::kFailed, child.error().code);
      return;
    }
    host = *child;
    hostReported = false;
    diskWarned = false;
    partActive = true;
    lastTick = std::chrono::steady_clock::now();
  }

  // A bubblewrap without --size leaves /tmp as large as the machine's
  // tmpfs: then the launcher ends a host that wrote more than the limit, as
  // the kernel ends one that writes past its file-size limit, and by
  // SIGKILL should it ignore that.
  void watchDisk() {
    struct statvfs disk {};
    if (hostReported || ::statvfs(sys::kBoxTmp, &disk) != 0) {
      return;
    }
    const unsigned long long used =
        static_cast<unsigned long long>(disk.f_blocks - disk.f_bfree) *
        disk.f_frsize;
    if (used > (static_cast<unsigned long long>(arguments.limits.diskMegabytes)
                << 20)) {
      ::kill(host, diskWarned ? SIGKILL : SIGXFSZ);
      diskWarned = true;
    }
  }

  // Whether `pid`, described by `stat`, belongs to the running part: in the
  // sandbox every process but this one does; elsewhere, those of the host's
  // session and those that came to this process when their parent ended.
  bool belongs(pid_t pid, const sys::ProcStat& stat) const {
    if (pid == self) {
      return false;
    }
    return arguments.sandboxed || stat.session == host || stat.parent == self;
  }

  void forEachPartProcess(
      const std::function<void(pid_t, const sys::ProcStat&)>& visit) const {
    sys::forEachProcess([&](pid_t pid, const sys::ProcStat& stat) {
      if (belongs(pid, stat)) {
        visit(pid, stat);
      }
    });
  }

  // The part's CPU time so far. In the sandbox it counts every process of
  // the namespace; elsewhere reading all of /proc at each tick would cost
  // more than most parts take, so it counts the host and what it reaped, and
  // a process that the host leaves running has its own RLIMIT_CPU and the
  // wall-clock backstop.
  std::uint32_t cpuMilliseconds() const {
    long long ticks = 0;
    if (arguments.sandboxed) {
      forEachPartProcess([&ticks](pid_t /*pid*/, const sys::ProcStat& stat) {
        ticks += stat.ticks;
      });
    } else if (sys::ProcStat stat; !hostReported && sys::readStat(host, stat)) {
      ticks += stat.ticks;
    }
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    ticks += sys::ticksOf(children) - reapedAtStart;
    return sys::ticksToMilliseconds(ticks);
  }

  // Reaps what has ended. The host's wait status, when it is among them,
  // goes to `hostExit` if given, else is told at once. Returns the last
  // waitpid() result, errno set when it is -1.
  pid_t reapChildren(std::optional<int>* hostExit = nullptr) {
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(-1, &status, WNOHANG);
      if (done <= 0) {
        return done;
      }
      noteReaped(done, status, hostExit);
    }
  }

  // Notes the end of `done`, reaped with `status`: the host's, once, as
  // reapChildren() says.
  void noteReaped(pid_t done, int status, std::optional<int>* hostExit) {
    if (done == host && !hostReported) {
      hostReported = true;
      if (hostExit != nullptr) {
        *hostExit = status;
      } else {
        tell(launcher::LauncherEvent::kExited, status);
      }
    }
  }

  // Ends every process of the part and reaps them; the host's wait status
  // when it ended only now, for the caller to tell after its own word.
  std::optional<int> endPart() {
    std::optional<int> hostExit;
    if (!partActive) {
      return hostExit;
    }
    const auto endRound = [this](int round) {
      if (arguments.sandboxed) {
        // The first process of a PID namespace kills every other one of it.
        ::kill(-1, SIGKILL);
      } else {
        // The host's group goes at once, whatever it forks meanwhile. Only
        // while the host is unreaped is its pid, and so the group's id,
        // surely the host's: once reaped, an empty group's id is free for
        // any process of the machine to take.
        if (!hostReported) {
          ::kill(-host, SIGKILL);
        }
        if (round > 0 || hostReported) {
          // What left the host's group, or all of it once the host is
          // reaped, comes to this process as its parents end: find it.
          sys::forEachProcess([this](pid_t pid, const sys::ProcStat& stat) {
            if (pid != self && stat.parent == self &&
                (hostReported || stat.group != host)) {
              ::kill(pid, SIGKILL);
            }
          });
        }
      }
    };
    (void)sys::endAndReapAll(endRound,
                             [this, &hostExit](pid_t done, int status) {
                               noteReaped(done, status, &hostExit);
                             });
    partActive = false;
    group.reset();  // empty now: every task of the part is reaped
    return hostExit;
  }

  void tellExit(const std::optional<int>& hostExit) {
    if (hostExit) {
      tell(launcher::LauncherEvent::kExited, *hostExit);
    }
  }

  void tell(launcher::LauncherEvent::Kind kind, int status, char tag = kEvent,
            std::uint32_t cpu = 0) {
    // Every byte is sent, the padding too: zeroed, not left as it was.
    EventMessage message;
    std::memset(&message, 0, sizeof message);
    message.tag = tag;
    message.kind = kind;
    message.status = status;
    message.cpuMilliseconds = cpu;
    sys::retry([&] {
      return ::send(kSocketFd, &message, sizeof message, MSG_NOSIGNAL);
    });
  }

  const Arguments arguments;
  const pid_t self = ::getpid();
  pid_t host = -1;
  bool partActive = false;
  bool hostReported = false;
  bool diskWarned = false;
  long long reapedAtStart = 0;
  std::chrono::steady_clock::time_point lastTick;
  bool kernelCount = false;
  std::optional<sys::TaskGroup> group;
  unsigned partSerial = 0;
};

}  // namespace

int serve(const Arguments& arguments) {
  // Not to be traced or read by a table running as the same user; a launcher
  // that can be, or that cannot adopt its hosts' strays, serves none.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 ||
      ::prctl(PR_SET_DUMPABLE, 0) != 0) {
    return 1;
  }
  if (!arguments.sandboxed) {
    // Unboxed, nothing else ends a launcher whose grader is gone.
    if (!sys::dieWithParent(SIGTERM)) {
      return 1;
    }
    if (::getppid() == 1) {
      return 0;  // the grader is gone already
    }
  }
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
      ::pipe2(childPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
    ::sigaction(s, &action, nullptr);
  }
  struct sigaction child {};
  child.sa_handler = noteChild;
  child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&child.sa_mask);
  ::sigaction(SIGCHLD, &child, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return Launcher(arguments).run();
}

}  // namespace launcher
