#include "run/HostLauncher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "run/HostFilter.h"
#include "sys/Fd.h"
#include "sys/Io.h"
#include "sys/Spawn.h"

extern char** environ;

namespace {

// Messages on the launcher's socket, one datagram each. Both ends are this
// same program, so a message is its bytes as they stand.
constexpr char kStart = 'S';  // with the host's four descriptors
constexpr char kEnd = 'E';
constexpr char kReady = 'R';  // the launcher's first word
constexpr char kEvent = 'V';

struct EventMessage {
  char tag;
  LauncherEvent::Kind kind;
  int status;
  std::uint32_t cpuMilliseconds;
};

// Where a sandboxed launcher finds itself and the host.
constexpr const char* kSandboxGrader = "/run/symtab/symtab-grade";
constexpr const char* kSandboxHost = "/run/symtab/host";

// The sandbox's one writable folder, emptied before each part.
constexpr const char* kSandboxTmp = "/tmp";

// How often the launcher reads the CPU clocks of a running part.
constexpr int kCpuTickMs = 20;

// ---- the launcher's side -------------------------------------------------

int signalPipe[2] = {-1, -1};

void noteSignal(int /*signal*/) {
  const char byte = 0;
  const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
  static_cast<void>(ignored);
}

void closeFrom(int first) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, first, ~0U, 0) == 0) {
    return;
  }
#endif
  for (int fd = first; fd < 1024; ++fd) {
    ::close(fd);
  }
}

// The host's process: a session of its own, the part's limits, the four
// descriptors in their places and nothing else open.
[[noreturn]] void execHost(const char* hostPath, const std::array<int, 4>& fds,
                           const HostLimits& limits) {
  ::setsid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::array<int, 4> high{};
  for (std::size_t i = 0; i < fds.size(); ++i) {
    high[i] = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 16);
  }
  ::dup2(high[0], STDIN_FILENO);
  ::dup2(high[1], STDOUT_FILENO);
  ::dup2(high[2], STDERR_FILENO);
  ::dup2(high[3], 3);
  ::dup2(high[3], 4);
  closeFrom(5);

  // The filter is loaded here, in the host's own process, and not given to
  // bubblewrap (--seccomp), which would bind the launcher with it: the
  // launcher must fork a host for each part, and only after the fork is the
  // host's pid known, the one process the host may signal. The launcher has
  // no other thread, so libseccomp may allocate between fork and exec; it
  // does so before the limits, under which a launcher built with a
  // sanitizer could not map memory.
  HostFilterSettings filter;
  filter.self = ::getpid();
  filter.sanitized = limits.sanitized;
  if (const int failed = loadHostFilter(filter); failed != 0) {
    ::dprintf(STDERR_FILENO,
              "symtab-grade: cannot confine the table host (seccomp): %s\n",
              std::strerror(failed));
    ::_exit(127);
  }
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // In the sandbox /tmp holds no more than this; elsewhere no file may.
  const rlim_t fileBytes = rlim_t{limits.diskMegabytes} << 20;
  const rlimit fileSize{fileBytes, fileBytes};
  ::setrlimit(RLIMIT_FSIZE, &fileSize);
  // The launcher's own clock ends the part first; this is the kernel's
  // backstop should the launcher be starved.
  const rlim_t cpuSeconds = limits.cpuMilliseconds / 1000 + 2;
  const rlimit cpu{cpuSeconds, cpuSeconds + 1};
  ::setrlimit(RLIMIT_CPU, &cpu);
  if (!limits.sanitized) {
    const rlim_t bytes = rlim_t{limits.memoryMegabytes} << 20;
    const rlimit memory{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &memory);
  }
  sigset_t all;
  sigemptyset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int s = 1; s < NSIG; ++s) {
    ::signal(s, SIG_DFL);
  }
  char* const argv[] = {const_cast<char*>("symtab-host"), nullptr};
  ::execve(hostPath, argv, environ);
  ::_exit(127);
}

// ---- emptying the sandbox's /tmp ----------------------------------------

enum class Sweep { kEmpty, kDescend, kFailed };

// Opens the folder `name` in `parent` to empty it, making it the owner's to
// read and write first: a table may have closed it to itself.
int openToEmpty(int parent, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int dir = ::openat(parent, name, kFlags);
  if (dir < 0 && errno == EACCES && ::fchmodat(parent, name, S_IRWXU, 0) == 0) {
    dir = ::openat(parent, name, kFlags);
  }
  if (dir >= 0 && ::fchmod(dir, S_IRWXU) != 0) {
    ::close(dir);
    return -1;
  }
  return dir;
}

// Removes every entry of `dir` that it can; a folder that is not empty is
// left, and named in `full`, for the caller to empty first.
Sweep sweep(int dir, std::string& full) {
  DIR* listing = ::fdopendir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) {
    return Sweep::kFailed;
  }
  // The copy shares the offset of every earlier listing.
  ::rewinddir(listing);
  Sweep result = Sweep::kEmpty;
  while (const dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
        ::unlinkat(dir, name, 0) == 0 ||
        ::unlinkat(dir, name, AT_REMOVEDIR) == 0) {
      continue;
    }
    result = errno == ENOTEMPTY || errno == EEXIST ? Sweep::kDescend
                                                   : Sweep::kFailed;
    full = name;
    break;
  }
  ::closedir(listing);
  return result;
}

// Removes everything inside the folder `path`, at any depth, without
// following a symbolic link and with two descriptors whatever the depth:
// it goes down into the first folder that is not empty and back up by
// "..", which is safe since no process of the part is left to move a
// folder meanwhile. False, with errno set, when something stays.
bool emptyFolder(const char* path) {
  int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  long depth = 0;
  while (dir >= 0) {
    std::string full;
    const Sweep result = sweep(dir, full);
    if (result == Sweep::kFailed || (result == Sweep::kEmpty && depth == 0)) {
      const int reason = errno;
      ::close(dir);
      errno = reason;
      return result == Sweep::kEmpty;
    }
    const int next =
        result == Sweep::kDescend
            ? openToEmpty(dir, full.c_str())
            : ::openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    depth += result == Sweep::kDescend ? 1 : -1;
    ::close(dir);
    dir = next;
  }
  return false;
}

struct ProcStat {
  pid_t parent = 0;
  pid_t session = 0;
  long long ticks =
      0;  // user and system time, its own and its reaped children's
};

bool readStat(pid_t pid, ProcStat& stat) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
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
  if (std::sscanf(
          rest + 1,
          " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld",
          &state, &parent, &group, &session, &user, &system, &childUser,
          &childSystem) != 8) {
    return false;
  }
  stat.parent = parent;
  stat.session = session;
  stat.ticks = static_cast<long long>(user + system) + childUser + childSystem;
  return true;
}

// Calls `visit` with each process of /proc and what its stat file says.
template <class Visit>
void forEachProcess(Visit visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return;
  }
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    ProcStat stat;
    if (*end == '\0' && pid > 0 && readStat(static_cast<pid_t>(pid), stat)) {
      visit(static_cast<pid_t>(pid), stat);
    }
  }
  ::closedir(proc);
}

class Launcher {
 public:
  Launcher(const char* _hostPath, bool _sandboxed, HostLimits _limits)
      : hostPath(_hostPath), sandboxed(_sandboxed), limits(_limits) {}

  int run() {
    tell(LauncherEvent::kNone, 0, kReady);
    for (;;) {
      pollfd fds[2] = {{3, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
      const int ready = ::poll(fds, 2, partActive ? kCpuTickMs : -1);
      if (ready < 0 && errno != EINTR) {
        break;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        break;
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
        if (cpuMilliseconds() > limits.cpuMilliseconds) {
          endPart();
          tell(LauncherEvent::kOutOfTime, 0);
        } else if (sandboxed) {
          watchDisk();
        }
      }
    }
    endPart();
    return 0;
  }

 private:
  // False once the grader has gone.
  bool serveMessage() {
    char tag = 0;
    iovec part{&tag, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(4 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    const ssize_t n = ::recvmsg(3, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) {
      return true;
    }
    if (n <= 0) {
      return false;
    }
    std::array<int, 4> fds{-1, -1, -1, -1};
    int received = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
         c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        received = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        std::memcpy(
            fds.data(), CMSG_DATA(c),
            static_cast<std::size_t>(std::min(received, 4)) * sizeof(int));
      }
    }
    if (tag == kStart && received == 4) {
      startHost(fds);
    } else if (tag == kEnd) {
      const int status = endPart();
      tell(LauncherEvent::kEnded, status, kEvent, cpuMilliseconds());
    }
    for (int i = 0; i < std::min(received, 4); ++i) {
      ::close(fds[static_cast<std::size_t>(i)]);
    }
    return true;
  }

  void startHost(const std::array<int, 4>& fds) {
    endPart();
    // Nothing a part wrote is there for the next one to read.
    if (sandboxed && !emptyFolder(kSandboxTmp)) {
      tell(LauncherEvent::kFailed, errno);
      return;
    }
    struct rusage children {};
    ::getrusage(RUSAGE_CHILDREN, &children);
    reapedAtStart = ticksOf(children);
    const pid_t child = ::fork();
    if (child == 0) {
      execHost(hostPath, fds, limits);
    }
    if (child < 0) {
      tell(LauncherEvent::kFailed, errno);
      return;
    }
    host = child;
    hostReported = false;
    diskWarned = false;
    hostStatusSent = false;
    hostStatus = -1;
    partActive = true;
    lastTick = std::chrono::steady_clock::now();
    tell(LauncherEvent::kStarted, 0);
  }

  // A bubblewrap without --size leaves /tmp as large as the machine's
  // tmpfs: then the launcher ends a host that wrote more than the limit, as
  // the kernel ends one that writes past its file-size limit, and by
  // SIGKILL should it ignore that.
  void watchDisk() {
    struct statvfs disk {};
    if (hostReported || ::statvfs(kSandboxTmp, &disk) != 0) {
      return;
    }
    const unsigned long long used =
        static_cast<unsigned long long>(disk.f_blocks - disk.f_bfree) *
        disk.f_frsize;
    if (used > (static_cast<unsigned long long>(limits.diskMegabytes) << 20)) {
      ::kill(host, diskWarned ? SIGKILL : SIGXFSZ);
      diskWarned = true;
    }
  }

  static long long ticksOf(const struct rusage& usage) {
    const long long perSecond = ::sysconf(_SC_CLK_TCK);
    const auto ticks = [perSecond](const timeval& t) {
      return static_cast<long long>(t.tv_sec) * perSecond +
             static_cast<long long>(t.tv_usec) * perSecond / 1000000;
    };
    return ticks(usage.ru_utime) + ticks(usage.ru_stime);
  }

  // Whether `pid`, described by `stat`, belongs to the running part: in the
  // sandbox every process but this one does; elsewhere, those of the host's
  // session and those that came to this process when their parent ended.
  bool belongs(pid_t pid, const ProcStat& stat) const {
    if (pid == self) {
      return false;
    }
    return sandboxed || stat.session == host || stat.parent == self;
  }

  template <class Visit>
  void forEachPartProcess(Visit visit) const {
    forEachProcess([&](pid_t pid, const ProcStat& stat) {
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
    if (sandboxed) {
      forEachPartProcess([&ticks](pid_t /*pid*/, const ProcStat& stat) {
        ticks += stat.ticks;
      });
    } else if (ProcStat stat; !hostReported && readStat(host, stat)) {
      ticks += stat.ticks;
    }
    struct rusage children {};
    ::getrusage(RUSAGE_CHILDREN, &children);
    ticks += ticksOf(children) - reapedAtStart;
    const long long perSecond = ::sysconf(_SC_CLK_TCK);
    const long long ms = ticks * 1000 / perSecond;
    return ms > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(ms);
  }

  void reapChildren() {
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(-1, &status, WNOHANG);
      if (done <= 0) {
        return;
      }
      if (done == host && !hostReported) {
        hostReported = true;
        hostStatus = status;
        hostStatusSent = true;
        tell(LauncherEvent::kExited, status);
      }
    }
  }

  // Ends every process of the part and reaps them; returns the host's wait
  // status when it has not been reported yet, else -1.
  int endPart() {
    if (!partActive) {
      return -1;
    }
    for (int round = 0; round < 10000; ++round) {
      if (sandboxed) {
        // The first process of a PID namespace kills every other one of it.
        ::kill(-1, SIGKILL);
      } else {
        ::kill(-host, SIGKILL);
        if (round > 0) {
          // Only what left the host's group is still here: find it.
          forEachPartProcess([](pid_t pid, const ProcStat& /*stat*/) {
            ::kill(pid, SIGKILL);
          });
        }
      }
      int status = 0;
      pid_t done = 0;
      while ((done = ::waitpid(-1, &status, WNOHANG)) > 0) {
        if (done == host && !hostReported) {
          hostReported = true;
          hostStatus = status;
        }
      }
      // Every process the part started is a descendant of this one, by
      // birth or, once its parent ended, by adoption: none is left once
      // this process has no child.
      if (done < 0 && errno == ECHILD) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    partActive = false;
    const int status = hostReported && !hostStatusSent ? hostStatus : -1;
    hostStatusSent = true;
    return status;
  }

  void tell(LauncherEvent::Kind kind, int status, char tag = kEvent,
            std::uint32_t cpu = 0) {
    const EventMessage message{tag, kind, status, cpu};
    while (::send(3, &message, sizeof message, MSG_NOSIGNAL) < 0 &&
           errno == EINTR) {
    }
  }

  const char* hostPath;
  const bool sandboxed;
  const HostLimits limits;
  const pid_t self = ::getpid();
  pid_t host = -1;
  bool partActive = false;
  bool hostReported = false;
  bool diskWarned = false;
  bool hostStatusSent = true;
  int hostStatus = -1;
  long long reapedAtStart = 0;
  std::chrono::steady_clock::time_point lastTick;
};

// ---- the grader's side ---------------------------------------------------

// The launcher that the grader's signal handlers end.
volatile sig_atomic_t activeLauncher = -1;
volatile sig_atomic_t activeInSandbox = 0;

std::string findOnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) {
      dir = ".";
    }
    std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return {};
}

std::string ownPath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n))
               : std::string();
}

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer)
                                                     : path;
}

// The environment of the launcher and its hosts: nothing of the grader's
// but what a host needs, so no secret of the teacher's reaches a table.
std::vector<std::string> hostEnvironment(const HostLimits& limits) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  if (limits.sanitized) {
    const std::string mb = std::to_string(limits.memoryMegabytes);
    env.push_back(
        "ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:"
        "allocator_may_return_null=1:hard_rss_limit_mb=" +
        mb + ":max_allocation_size_mb=" + mb);
    env.push_back(
        "UBSAN_OPTIONS=print_stacktrace=1:abort_on_error=1:"
        "halt_on_error=1");
  }
  return env;
}

std::vector<std::string> launcherArguments(const std::string& grader,
                                           const std::string& host,
                                           const HostLimits& limits,
                                           bool sandboxed) {
  return {grader,
          "--serve-hosts",
          host,
          std::to_string(limits.cpuMilliseconds),
          std::to_string(limits.memoryMegabytes),
          std::to_string(limits.diskMegabytes),
          limits.sanitized ? "1" : "0",
          sandboxed ? "1" : "0"};
}

void addSystemFolders(std::vector<std::string>& args) {
  args.insert(args.end(), {"--ro-bind", "/usr", "/usr"});
  for (const char* dir :
       {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    struct stat info {};
    if (::lstat(dir, &info) != 0) {
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink(dir, target, sizeof target - 1);
      if (n > 0) {
        args.insert(args.end(),
                    {"--symlink",
                     std::string(target, static_cast<std::size_t>(n)), dir});
      }
    } else if (S_ISDIR(info.st_mode)) {
      args.insert(args.end(), {"--ro-bind", dir, dir});
    }
  }
  for (const char* file :
       {"/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d"}) {
    args.insert(args.end(), {"--ro-bind-try", file, file});
  }
}

// What this bubblewrap can do beyond its oldest versions, as its --help
// says: --size caps a tmpfs, --disable-userns (0.8) closes user namespaces
// to the sandbox.
struct SandboxFeatures {
  bool sizedTmpfs = false;
  bool disableUserns = false;
};

SandboxFeatures probeSandbox(const std::string& bwrap) {
  SandboxFeatures features;
  sys::Expected<std::pair<sys::Fd, sys::Fd>> out = sys::makePipe();
  if (!out) {
    return features;
  }
  sys::SpawnOptions help;
  help.argv = {bwrap, "--help"};
  help.fds = {{STDOUT_FILENO, out->second.get()}};
  const sys::Expected<pid_t> child = sys::spawn(help);
  out->second.reset();
  std::string said;
  sys::readAvailable(out->first.get(), said, 1 << 16);
  if (child) {
    (void)sys::waitFor(*child);
  }
  features.sizedTmpfs = said.find("--size ") != std::string::npos;
  features.disableUserns = said.find("--disable-userns") != std::string::npos;
  return features;
}

// bubblewrap's command for a launcher in a sandbox: the system read-only,
// no home folders, no network, its own session and PID namespace, the
// grader and the host bound in, and no capabilities. The root and /dev are
// read-only; /tmp, private and empty, is the one writable folder, of the
// part's disk limit where bubblewrap can cap it.
std::vector<std::string> sandboxCommand(const std::string& bwrap,
                                        const SandboxFeatures& features,
                                        const std::string& grader,
                                        const std::string& host,
                                        const HostLimits& limits) {
  std::vector<std::string> args = {bwrap,
                                   "--unshare-all",
                                   "--die-with-parent",
                                   "--new-session",
                                   "--as-pid-1",
                                   "--cap-drop",
                                   "ALL"};
  if (features.disableUserns) {
    args.insert(args.end(), {"--unshare-user", "--disable-userns"});
  }
  addSystemFolders(args);
  args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev"});
  if (features.sizedTmpfs) {
    args.insert(
        args.end(),
        {"--size", std::to_string(std::uint64_t{limits.diskMegabytes} << 20)});
  }
  args.insert(args.end(),
              {"--tmpfs", kSandboxTmp, "--ro-bind", grader, kSandboxGrader,
               "--ro-bind", host, kSandboxHost, "--remount-ro", "/dev",
               "--remount-ro", "/", "--chdir", kSandboxTmp, "--clearenv"});
  for (const std::string& variable : hostEnvironment(limits)) {
    const std::size_t eq = variable.find('=');
    args.insert(args.end(),
                {"--setenv", variable.substr(0, eq), variable.substr(eq + 1)});
  }
  args.emplace_back("--");
  const std::vector<std::string> launcher =
      launcherArguments(kSandboxGrader, kSandboxHost, limits, true);
  args.insert(args.end(), launcher.begin(), launcher.end());
  return args;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (std::string& s : strings) {
    result.push_back(s.data());
  }
  result.push_back(nullptr);
  return result;
}

// Starts `command` with `socket` as its descriptor 3 and `errors` (if not
// -1) as its standard error; the environment is `env`.
pid_t spawn(std::vector<std::string> command, std::vector<std::string> env,
            int socket, int errors) {
  std::vector<char*> argv = pointers(command);
  std::vector<char*> envp = pointers(env);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(socket, 3);
    if (errors >= 0) {
      ::dup2(errors, STDERR_FILENO);
    }
    closeFrom(4);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return child;
}

// Waits for the launcher's first word; false when it ended or stayed silent.
bool awaitReady(int control) {
  pollfd fd{control, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&fd, 1, 10000);
  } while (ready < 0 && errno == EINTR);
  EventMessage message{};
  return ready > 0 &&
         ::recv(control, &message, sizeof message, 0) ==
             static_cast<ssize_t>(sizeof message) &&
         message.tag == kReady;
}

std::string firstLine(const std::string& text) {
  const std::size_t end = text.find('\n');
  return text.substr(0, end);
}

}  // namespace

HostLauncher* HostLauncher::startSandboxed(const std::string& bwrap,
                                           const std::string& grader,
                                           const std::string& host,
                                           const HostLimits& limits,
                                           std::string& reason) {
  SandboxFeatures features = probeSandbox(bwrap);
  for (;;) {
    HostLauncher* launcher = spawnSandbox(
        sandboxCommand(bwrap, features, grader, host, limits), limits, reason);
    // Closing user namespaces needs one of the sandbox's own, which a
    // machine may not give: the filter keeps them closed to the table.
    if (launcher != nullptr || !features.disableUserns) {
      return launcher;
    }
    features.disableUserns = false;
  }
}

HostLauncher* HostLauncher::spawnSandbox(std::vector<std::string> command,
                                         const HostLimits& limits,
                                         std::string& reason) {
  int sv[2];
  int errors[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
    reason = std::string("no socket for the sandbox: ") + std::strerror(errno);
    return nullptr;
  }
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    reason = std::string("no pipe for the sandbox: ") + std::strerror(errno);
    ::close(sv[0]);
    ::close(sv[1]);
    return nullptr;
  }
  const pid_t child =
      spawn(std::move(command), hostEnvironment(limits), sv[1], errors[1]);
  ::close(sv[1]);
  ::close(errors[1]);
  if (child > 0 && awaitReady(sv[0])) {
    auto* launcher = new HostLauncher();
    launcher->sandboxErrors = errors[0];
    launcher->control = sv[0];
    launcher->pid = child;
    launcher->inSandbox = true;
    activeLauncher = child;
    activeInSandbox = 1;
    return launcher;
  }
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  std::string said;
  sys::readAvailable(errors[0], said, 4096);
  ::close(errors[0]);
  ::close(sv[0]);
  reason = "bubblewrap could not start a sandbox here";
  if (!said.empty()) {
    reason += " (" + firstLine(said) + ")";
  }
  return nullptr;
}

HostLauncher* HostLauncher::open(const Settings& settings, std::string& error,
                                 std::string& notice) {
  const std::string grader = realPath(
      settings.launcherPath.empty() ? ownPath() : settings.launcherPath);
  const std::string host = realPath(settings.hostPath);
  if (settings.sandbox != SandboxMode::kOff) {
    const std::string bwrap = findOnPath("bwrap");
    std::string reason = "bubblewrap (bwrap) is not on PATH";
    if (!bwrap.empty()) {
      HostLauncher* launcher =
          startSandboxed(bwrap, grader, host, settings.limits, reason);
      if (launcher != nullptr) {
        return launcher;
      }
    }
    if (settings.sandbox == SandboxMode::kOn) {
      error = "symtab-grade: --sandbox on, but " + reason;
      return nullptr;
    }
    notice = "symtab-grade: " + reason +
             "; the table runs without a sandbox, with your rights";
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
    error = std::string("symtab-grade: cannot start the table: ") +
            std::strerror(errno);
    return nullptr;
  }
  const pid_t child =
      spawn(launcherArguments(grader, host, settings.limits, false),
            hostEnvironment(settings.limits), sv[1], -1);
  ::close(sv[1]);
  if (child < 0 || !awaitReady(sv[0])) {
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    ::close(sv[0]);
    error = "symtab-grade: cannot start the table's launcher";
    return nullptr;
  }
  auto* launcher = new HostLauncher();
  launcher->control = sv[0];
  launcher->pid = child;
  activeLauncher = child;
  activeInSandbox = 0;
  return launcher;
}

HostLauncher::~HostLauncher() {
  if (control >= 0) {
    ::close(control);  // the launcher ends what is left and exits
  }
  if (sandboxErrors >= 0) {
    ::close(sandboxErrors);
  }
  if (pid > 0) {
    int status = 0;
    for (int i = 0; i < 2000; ++i) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) {
        pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  activeLauncher = -1;
  if (lost && !inSandbox) {
    endStrays();
  }
}

void HostLauncher::adoptStrays() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

void HostLauncher::endStrays() const {
  const pid_t self = ::getpid();
  for (int round = 0; round < 10000; ++round) {
    forEachProcess([self](pid_t other, const ProcStat& stat) {
      if (stat.parent == self) {
        ::kill(other, SIGKILL);
      }
    });
    pid_t done = 0;
    while ((done = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (done < 0 && errno == ECHILD) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

bool HostLauncher::send(const void* message, std::size_t length, const int* fds,
                        int fdCount) {
  if (control < 0) {
    return false;
  }
  iovec part{const_cast<void*>(message), length};
  alignas(cmsghdr) char space[CMSG_SPACE(4 * sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  if (fdCount > 0) {
    header.msg_control = space;
    header.msg_controllen =
        CMSG_SPACE(static_cast<std::size_t>(fdCount) * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(static_cast<std::size_t>(fdCount) * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds,
                static_cast<std::size_t>(fdCount) * sizeof(int));
  }
  ssize_t n = 0;
  do {
    n = ::sendmsg(control, &header, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    ::close(control);
    control = -1;
    lost = true;
    return false;
  }
  return true;
}

bool HostLauncher::startHost(int input, int output, int error, int channel) {
  const int fds[4] = {input, output, error, channel};
  return send(&kStart, 1, fds, 4);
}

LauncherEvent HostLauncher::readEvent() {
  if (control < 0) {
    return {};
  }
  EventMessage message{};
  ssize_t n = 0;
  do {
    n = ::recv(control, &message, sizeof message, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof message)) {
    ::close(control);
    control = -1;
    lost = true;
    return {};
  }
  return {message.kind, message.status, message.cpuMilliseconds};
}

int HostLauncher::endPart() {
  if (!send(&kEnd, 1, nullptr, 0)) {
    return -1;
  }
  for (;;) {
    const LauncherEvent event = readEvent();
    if (event.kind == LauncherEvent::kNone) {
      return -1;
    }
    if (event.kind == LauncherEvent::kEnded) {
      lastPartCpu = event.cpuMilliseconds;
      return event.status;
    }
  }
}

void HostLauncher::endOnSignal() {
  const pid_t launcher = activeLauncher;
  if (launcher <= 0) {
    return;
  }
  if (activeInSandbox != 0) {
    // bubblewrap's sandbox dies with it, and its PID namespace with that.
    ::kill(launcher, SIGKILL);
    ::waitpid(launcher, nullptr, 0);
    return;
  }
  ::kill(launcher, SIGTERM);  // it ends the part's processes, then itself
  for (int i = 0; i < 2000; ++i) {
    if (::waitpid(launcher, nullptr, WNOHANG) == launcher) {
      return;
    }
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  ::kill(launcher, SIGKILL);
  ::waitpid(launcher, nullptr, 0);
}

int HostLauncher::serve(const char* hostPath, bool sandboxed,
                        HostLimits limits) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Not to be traced or read by a table running as the same user.
  ::prctl(PR_SET_DUMPABLE, 0);
  if (!sandboxed) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1) {
      return 0;  // the grader is gone already
    }
  }
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
    ::sigaction(s, &action, nullptr);
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGCHLD, SIG_DFL);
  return Launcher(hostPath, sandboxed, limits).run();
}
