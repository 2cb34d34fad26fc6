#include "run/HostLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sys/BwrapPolicy.h"
#include "sys/Io.h"
#include "sys/Process.h"
#include "sys/ProcessTable.h"
#include "sys/Reap.h"
#include "sys/Retry.h"
#include "sys/Spawn.h"
#include "sys/TaskGroup.h"

namespace {

// Where a sandboxed launcher finds itself and the host.
constexpr const char* kSandboxLauncher = "/run/symtab/symtab-launcher";
constexpr const char* kSandboxHost = "/run/symtab/host";

// Where the launcher finds the grader's folder of task groups.
constexpr int kTaskFolderFd = 5;

// How long a launcher may take to say its first word.
constexpr int kReadyTimeoutMs = 10000;

// The launcher that an ending signal ends.
pid_t activeLauncher = -1;
bool activeInSandbox = false;
// The active launcher's folder of task groups, removed when a signal ends
// the grader: its descriptor (-1 for none) and its path.
int activeTaskFolder = -1;
char activeTaskFolderPath[PATH_MAX];

// An ending signal, as the handler noted it: the signal (0: none came), a
// pipe whose read end is readable from then on, and what ends the grader.
volatile sig_atomic_t pendingSignal = 0;
int signalPipe[2] = {-1, -1};
void (*graderEnd)(int) = nullptr;

// Async-signal-safe: a flag and a byte, and nothing that waits.
void noteSignal(int signal) {
  const int saved = errno;
  pendingSignal = signal;
  const char byte = 0;
  if (signalPipe[1] >= 0) {
    (void)!::write(signalPipe[1], &byte, 1);
  }
  errno = saved;
}

// Ends the active launcher and so the running part: the sandbox's PID
// namespace ends with bubblewrap; an unconfined launcher ends the part's
// processes on SIGTERM, and is given two seconds to.
void endActiveLauncher() {
  const pid_t launcher = activeLauncher;
  if (launcher <= 0) {
    return;
  }
  activeLauncher = -1;
  if (!activeInSandbox) {
    ::kill(launcher, SIGTERM);
    for (int i = 0; i < 2000; ++i) {
      if (sys::retry([&] { return ::waitpid(launcher, nullptr, WNOHANG); }) ==
          launcher) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ::kill(launcher, SIGKILL);
  sys::retry([&] { return ::waitpid(launcher, nullptr, 0); });
}

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer)
                                                     : path;
}

// symtab-launcher beside this program (the build tree), else where it is
// installed.
std::string ownLauncher() {
  const sys::Expected<std::string> self = sys::selfExe();
  if (!self) {
    return "symtab-launcher";
  }
  const std::string dir = self->substr(0, self->rfind('/'));
  std::string beside = dir + "/symtab-launcher";
  if (sys::findInPath(beside)) {
    return beside;
  }
  return dir + "/../lib/symtab/symtab-launcher";
}

// The environment of the launcher and its hosts: nothing of the grader's
// but what a host needs, so no secret of the teacher's reaches a table.
std::vector<std::string> hostEnvironment(const launcher::HostLimits& limits) {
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
    (void)sys::waitFor(*child);  // its words are the answer, not its status
  }
  features.sizedTmpfs = said.find("--size ") != std::string::npos;
  features.disableUserns = said.find("--disable-userns") != std::string::npos;
  return features;
}

// The launcher's sandbox: the system read-only, no home folders, no
// network, its own session and PID namespace, the launcher and the host
// bound in, and no capabilities of the machine's. The root and /dev are
// read-only; /tmp, private and empty, is the one writable folder, of the part's
// disk limit where bubblewrap can cap it. The environment is the one bubblewrap
// is started with (hostEnvironment).
sys::BwrapPolicy sandboxPolicy(const SandboxFeatures& features,
                               const std::string& launcher,
                               const std::string& host,
                               const launcher::HostLimits& limits) {
  using Mount = sys::BwrapPolicy::Mount;
  sys::BoxProfile profile = sys::BoxProfile::forHosts();
  profile.tmpBytes =
      features.sizedTmpfs ? std::uint64_t{limits.diskMegabytes} << 20 : 0;
  profile.binds = {{Mount::kRoBind, launcher, kSandboxLauncher},
                   {Mount::kRoBind, host, kSandboxHost}};
  sys::BwrapPolicy policy = sys::boxPolicy(profile);
  policy.disableUserns = features.disableUserns;
  // For the launcher alone: each host's own IPC namespace, and the bounding
  // set the host leaves behind; the host holds neither (shedCapabilities).
  policy.userNamespaceCaps = {"CAP_SYS_ADMIN", "CAP_SETPCAP"};
  policy.chdir = sys::kBoxTmp;
  return policy;
}

std::vector<std::string> launcherCommand(const std::string& launcher,
                                         const std::string& host,
                                         const launcher::HostLimits& limits,
                                         bool sandboxed, int taskFolder) {
  launcher::Arguments arguments;
  arguments.hostPath = host;
  arguments.limits = limits;
  arguments.sandboxed = sandboxed;
  arguments.taskFolderFd = taskFolder >= 0 ? kTaskFolderFd : -1;
  return launcher::launcherArguments(launcher, arguments);
}

// Waits for the launcher's first word and returns its status (which count
// holds); none when it ended or stayed silent.
std::optional<int> awaitReady(int control) {
  pollfd fd{control, POLLIN, 0};
  const int ready = sys::retry([&] { return ::poll(&fd, 1, kReadyTimeoutMs); });
  launcher::EventMessage message{};
  if (ready > 0 && sys::retry([&] {
                     return ::recv(control, &message, sizeof message, 0);
                   }) == static_cast<ssize_t>(sizeof message) &&
      message.tag == launcher::kReady) {
    return message.status;
  }
  return std::nullopt;
}

std::string firstLine(const std::string& text) {
  const std::size_t end = text.find('\n');
  return text.substr(0, end);
}

void killAndReap(pid_t child) {
  ::kill(child, SIGKILL);
  (void)sys::waitFor(child);  // killed: how it ended is known
}

}  // namespace

sys::Expected<std::unique_ptr<HostLauncher>> HostLauncher::startSandboxed(
    const std::string& bwrap, const std::string& launcher,
    const std::string& host, const launcher::HostLimits& limits,
    int taskFolder) {
  SandboxFeatures features = probeSandbox(bwrap);
  for (;;) {
    const std::vector<std::string> command =
        sandboxPolicy(features, launcher, host, limits)
            .argv(bwrap, launcherCommand(kSandboxLauncher, kSandboxHost, limits,
                                         true, taskFolder));
    sys::Expected<std::unique_ptr<HostLauncher>> started =
        startLauncher(command, limits, true, taskFolder);
    // Closing user namespaces needs one of the sandbox's own, which a
    // machine may not give: the filter keeps them closed to the table.
    if (started || !features.disableUserns) {
      return started;
    }
    features.disableUserns = false;
  }
}

sys::Expected<std::unique_ptr<HostLauncher>> HostLauncher::startUnprivileged(
    const sys::Identity& who, const std::string& launcher,
    const std::string& host, const launcher::HostLimits& limits,
    int taskFolder) {
  sys::Expected<std::unique_ptr<sys::UnprivilegedScratch>> scratch =
      sys::UnprivilegedScratch::make(who);
  if (!scratch) {
    return scratch.error();
  }
  // Root's copies, which the table can run but never change.
  const sys::Expected<std::string> ownLauncher =
      (*scratch)->placeProgram(launcher, "symtab-launcher");
  const sys::Expected<std::string> ownHost =
      (*scratch)->placeProgram(host, "host");
  if (!ownLauncher || !ownHost) {
    return ownLauncher ? ownHost.error() : ownLauncher.error();
  }
  sys::Expected<std::unique_ptr<HostLauncher>> started = startLauncher(
      launcherCommand(*ownLauncher, *ownHost, limits, false, taskFolder),
      limits, false, taskFolder, scratch->get(), who);
  if (started) {
    (*started)->tableFolder = std::move(*scratch);
  }
  return started;
}

sys::Expected<std::unique_ptr<HostLauncher>> HostLauncher::startLauncher(
    const std::vector<std::string>& command, const launcher::HostLimits& limits,
    bool sandboxed, int taskFolder, const sys::UnprivilegedScratch* scratch,
    const std::optional<sys::Identity>& runAs) {
  const std::string cannot = sandboxed
                                 ? "bubblewrap could not start a sandbox here"
                                 : "cannot start the table's launcher";
  sys::Expected<std::pair<sys::Fd, sys::Fd>> sockets =
      sys::makeSocketPair(SOCK_SEQPACKET);
  if (!sockets) {
    return sys::fail(cannot + ": " + sockets.error().what,
                     sockets.error().code);
  }
  // Without a sandbox the launcher writes on the grader's standard error;
  // bubblewrap's words are read, to say why a sandbox did not start.
  sys::Expected<std::pair<sys::Fd, sys::Fd>> errors = sys::makePipe();
  if (!errors) {
    return sys::fail(cannot + ": " + errors.error().what, errors.error().code);
  }
  sys::SpawnOptions options;
  options.argv = command;
  options.env = hostEnvironment(limits);
  options.fds = {{launcher::kSocketFd, sockets->second.get()}};
  if (taskFolder >= 0) {
    options.fds.push_back({kTaskFolderFd, taskFolder});
  }
  options.runAs = runAs;
  if (scratch != nullptr) {
    options.workDir = scratch->work();
  }
  if (sandboxed) {
    options.fds.push_back({STDERR_FILENO, errors->second.get()});
  } else if (::fcntl(STDERR_FILENO, F_GETFD) != -1) {
    options.fds.push_back({STDERR_FILENO, STDERR_FILENO});
  }
  const sys::Expected<pid_t> child = sys::spawn(options);
  // The launcher's end is the launcher's alone: with a copy here, the
  // grader would not see it go.
  sockets->second.reset();
  errors->second.reset();
  const std::optional<int> ready =
      child ? awaitReady(sockets->first.get()) : std::nullopt;
  if (ready) {
    std::unique_ptr<HostLauncher> launcher(new HostLauncher());
    launcher->kernelCount = *ready == launcher::kKernelCount;
    launcher->control = std::move(sockets->first);
    launcher->pid = *child;
    launcher->inSandbox = sandboxed;
    if (sandboxed) {
      launcher->sandboxErrors = std::move(errors->first);
    }
    activeLauncher = *child;
    activeInSandbox = sandboxed;
    return launcher;
  }
  if (child) {
    killAndReap(*child);
  }
  std::string said;
  sys::readAvailable(errors->first.get(), said, 4096);
  std::string reason = cannot;
  if (!child) {
    reason += ": " + child.error().what;
  } else if (!said.empty()) {
    reason += " (" + firstLine(said) + ")";
  }
  return sys::fail(reason, child ? 0 : child.error().code);
}

sys::Expected<std::unique_ptr<HostLauncher>> HostLauncher::open(
    const Settings& settings, std::string& notice) {
  const std::string launcher = realPath(
      settings.launcherPath.empty() ? ownLauncher() : settings.launcherPath);
  const std::string host = realPath(settings.hostPath);
  // Where none can be had, the launcher counts the tasks itself.
  std::optional<sys::TaskFolder> folder;
  if (settings.kernelCount) {
    sys::Expected<sys::TaskFolder> made = sys::TaskFolder::make();
    if (made) {
      folder.emplace(std::move(*made));
    }
  }
  const int taskFolder = folder ? folder->fd() : -1;
  sys::Expected<std::unique_ptr<HostLauncher>> started =
      startAny(settings, launcher, host, taskFolder, notice);
  if (started && folder) {
    const std::string& path = folder->path();
    if (path.size() < sizeof activeTaskFolderPath) {
      std::memcpy(activeTaskFolderPath, path.c_str(), path.size() + 1);
      activeTaskFolder = folder->fd();
    }
    (*started)->taskFolder = std::move(folder);
  }
  return started;
}

sys::Expected<std::unique_ptr<HostLauncher>> HostLauncher::startAny(
    const Settings& settings, const std::string& launcher,
    const std::string& host, int taskFolder, std::string& notice) {
  // Outside bubblewrap, root's rights reach a table only when asked for.
  std::optional<sys::Identity> unprivileged;
  if (sys::tablesRunUnprivileged(settings.sandbox)) {
    sys::Expected<sys::Identity> who =
        settings.tableUser ? sys::Expected<sys::Identity>(*settings.tableUser)
                           : sys::unprivilegedIdentity();
    if (!who) {
      return sys::fail("symtab-grade: " + who.error().what +
                       "; the table does not run as root");
    }
    unprivileged = std::move(*who);
  }
  if (settings.sandbox != sys::SandboxMode::kOff) {
    const std::optional<std::string> bwrap = sys::findInPath("bwrap");
    std::string reason = "bubblewrap (bwrap) is not on PATH";
    if (bwrap) {
      sys::Expected<std::unique_ptr<HostLauncher>> started =
          startSandboxed(*bwrap, launcher, host, settings.limits, taskFolder);
      if (started) {
        return started;
      }
      reason = started.error().what;
    }
    if (settings.sandbox == sys::SandboxMode::kOn) {
      return sys::fail("symtab-grade: --sandbox on, but " + reason);
    }
    notice = "symtab-grade: " + reason +
             "; the table runs without a sandbox, " +
             (unprivileged ? "as the user " + unprivileged->name
                           : std::string("with your rights"));
  }
  sys::Expected<std::unique_ptr<HostLauncher>> started =
      unprivileged
          ? startUnprivileged(*unprivileged, launcher, host, settings.limits,
                              taskFolder)
          : startLauncher(launcherCommand(launcher, host, settings.limits,
                                          false, taskFolder),
                          settings.limits, false, taskFolder);
  if (!started) {
    return sys::fail("symtab-grade: " + started.error().what,
                     started.error().code);
  }
  return started;
}

HostLauncher::~HostLauncher() {
  control.reset();  // the launcher ends what is left and exits
  sandboxErrors.reset();
  if (pid > 0) {
    int status = 0;
    for (int i = 0; i < 2000; ++i) {
      const pid_t done =
          sys::retry([&] { return ::waitpid(pid, &status, WNOHANG); });
      if (done == pid || done < 0) {
        pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (pid > 0) {
      killAndReap(pid);
    }
  }
  activeLauncher = -1;
  activeTaskFolder = -1;
  if (lost && !inSandbox) {
    endStrays();
  }
}

void HostLauncher::adoptStrays() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

void HostLauncher::endStrays() const {
  const pid_t self = ::getpid();
  (void)sys::endAndReapAll(
      [self](int) {
        sys::forEachProcess([self](pid_t other, const sys::ProcStat& stat) {
          if (stat.parent == self) {
            ::kill(other, SIGKILL);
          }
        });
      },
      [](pid_t, int) {});
}

void HostLauncher::lose() {
  control.reset();
  lost = true;
}

bool HostLauncher::send(char tag, const int* fds, int fdCount) {
  if (!control) {
    return false;
  }
  iovec part{&tag, 1};
  alignas(
      cmsghdr) char space[CMSG_SPACE(launcher::kStartFds * sizeof(int))] = {};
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
  if (sys::retry([&] {
        return ::sendmsg(control.get(), &header, MSG_NOSIGNAL);
      }) < 0) {
    lose();
    return false;
  }
  return true;
}

bool HostLauncher::startHost(int input, int output, int error, int channel) {
  const int fds[launcher::kStartFds] = {input, output, error, channel};
  return send(launcher::kStart, fds, launcher::kStartFds);
}

launcher::LauncherEvent HostLauncher::readEvent() {
  if (!control) {
    return {};
  }
  launcher::EventMessage message{};
  const ssize_t n = sys::retry(
      [&] { return ::recv(control.get(), &message, sizeof message, 0); });
  if (n != static_cast<ssize_t>(sizeof message)) {
    lose();
    return {};
  }
  return {message.kind, message.status, message.cpuMilliseconds};
}

int HostLauncher::endPart() {
  if (!send(launcher::kEnd, nullptr, 0)) {
    return -1;
  }
  int hostStatus = -1;
  for (;;) {
    const launcher::LauncherEvent event = readEvent();
    if (event.kind == launcher::LauncherEvent::kNone) {
      return hostStatus;
    }
    if (event.kind == launcher::LauncherEvent::kExited) {
      hostStatus = event.status;
    }
    if (event.kind == launcher::LauncherEvent::kEnded) {
      lastPartCpu = event.cpuMilliseconds;
      return hostStatus;
    }
  }
}

void HostLauncher::endOnSignals(void (*endGrader)(int)) {
  graderEnd = endGrader;
  if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    signalPipe[0] = signalPipe[1] = -1;  // polls then wake by EINTR alone
  }
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait on a descriptor is cut short, so the loop sees
  // the signal at once.
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(s, &action, nullptr);
  }
}

int HostLauncher::signalFd() { return signalPipe[0]; }

void HostLauncher::leaveToParent(std::unique_ptr<HostLauncher> copy) {
  if (copy) {
    copy->control.reset();
    copy->sandboxErrors.reset();
    // Its task folder and process are the grader's: never removed or
    // waited for here.
    copy->pid = -1;
    copy->lost = false;
    if (copy->taskFolder) {
      copy->taskFolder->forget();
    }
    if (copy->tableFolder) {
      copy->tableFolder->forget();
    }
    copy.reset();
  }
  activeLauncher = -1;
  activeTaskFolder = -1;
  if (signalPipe[0] >= 0) {
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      signalPipe[0] = signalPipe[1] = -1;
    }
  }
}

void HostLauncher::endIfSignalled() {
  const int signal = pendingSignal;
  if (signal == 0) {
    return;
  }
  endActiveLauncher();
  if (activeTaskFolder >= 0) {
    sys::removeFolderNow(activeTaskFolder, activeTaskFolderPath);
  }
  if (graderEnd != nullptr) {
    graderEnd(signal);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}
