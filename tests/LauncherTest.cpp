// symtab-launcher and its client: its arguments, what it contains (a host's
// process that leaves the host's session), the environment a host gets, and
// the descriptors that the launcher and the grader hold over many parts.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ScriptedRunner.h"
#include "TestSupport.h"
#include "gtest/gtest.h"
#include "launcher/FolderSweep.h"
#include "launcher/LauncherProtocol.h"
#include "run/HostLauncher.h"
#include "run/HostRunner.h"
#include "run/RemoteTable.h"
#include "sys/Fd.h"
#include "sys/Io.h"
#include "sys/ProcessTable.h"
#include "sys/Retry.h"
#include "sys/Spawn.h"
#include "sys/TaskGroup.h"

namespace {

// The launcher that runs hosts without the host's filter, so that a host
// can fork what the launcher must then end.
const std::string kUnfiltered = SYMTAB_UNFILTERED_LAUNCHER;
const std::string kLauncher = SYMTAB_LAUNCHER;
const std::string kProbeHost = SYMTAB_PROBE_HOST;
constexpr bool kSanitized = SYMTAB_UNDER_ASAN != 0;

// ---- arguments -------------------------------------------------------------

TEST(LauncherArguments, ReadBackWhatTheGraderWrites) {
  launcher::Arguments given;
  given.hostPath = "/a host/with spaces";
  given.limits = {1234, 56, 7, 99, true};
  given.sandboxed = true;
  given.taskFolderFd = 5;
  const sys::Expected<launcher::Arguments> read = launcher::parseArguments(
      launcher::launcherArguments("symtab-launcher", given));
  ASSERT_TRUE(read) << read.error().what;
  EXPECT_EQ(read->hostPath, given.hostPath);
  EXPECT_EQ(read->limits.cpuMilliseconds, 1234U);
  EXPECT_EQ(read->limits.memoryMegabytes, 56U);
  EXPECT_EQ(read->limits.diskMegabytes, 7U);
  EXPECT_TRUE(read->limits.sanitized);
  EXPECT_TRUE(read->sandboxed);
  EXPECT_EQ(read->limits.maxTasks, 99U);
  EXPECT_EQ(read->taskFolderFd, 5);
  given.limits.sanitized = false;
  given.taskFolderFd = -1;
  given.sandboxed = false;
  given.limits.diskMegabytes = 0;
  const sys::Expected<launcher::Arguments> off = launcher::parseArguments(
      launcher::launcherArguments("symtab-launcher", given));
  ASSERT_TRUE(off) << off.error().what;
  EXPECT_FALSE(off->limits.sanitized);
  EXPECT_FALSE(off->sandboxed);
  EXPECT_EQ(off->limits.diskMegabytes, 0U);
  EXPECT_EQ(off->taskFolderFd, -1);
}

struct BadArguments {
  std::vector<std::string> argv;
  std::string says;
};

const std::vector<BadArguments> kBadArguments = {
    {{"l"}, "expected 8 arguments, got 0"},
    {{"l", "h", "1", "1", "1", "0", "0", "64"}, "expected 8 arguments, got 7"},
    {{"l", "h", "1", "1", "1", "0", "0", "64", "-", "x"},
     "expected 8 arguments, got 9"},
    {{"l", "", "1", "1", "1", "0", "0", "64", "-"}, "the host's path is empty"},
    {{"l", "h", "0", "1", "1", "0", "0", "64", "-"},
     "CPU-MS is not a positive"},
    {{"l", "h", "-5", "1", "1", "0", "0", "64", "-"},
     "CPU-MS is not a positive"},
    {{"l", "h", "12x", "1", "1", "0", "0", "64", "-"},
     "CPU-MS is not a positive"},
    {{"l", "h", "4294967296", "1", "1", "0", "0", "64", "-"},
     "CPU-MS is not a positive"},
    {{"l", "h", "4294967297", "1", "1", "0", "0", "64", "-"},
     "CPU-MS is not a positive"},
    {{"l", "h", "1", "1", "4294967296", "0", "0", "64", "-"},
     "DISK-MB is not a whole number"},
    {{"l", "h", "1", "0", "1", "0", "0", "64", "-"},
     "MEMORY-MB is not a positive"},
    {{"l", "h", "1", "", "1", "0", "0", "64", "-"},
     "MEMORY-MB is not a positive"},
    {{"l", "h", "1", "1", "+1", "0", "0", "64", "-"},
     "DISK-MB is not a whole number"},
    {{"l", "h", "1", "1", "1", "yes", "0", "64", "-"},
     "SANITIZED is not 0 or 1"},
    {{"l", "h", "1", "1", "1", "0", "2", "64", "-"}, "SANDBOXED is not 0 or 1"},
    {{"l", "h", "1", "1", "1", "0", "0", "0", "-"},
     "MAX-TASKS is not a positive"},
    {{"l", "h", "1", "1", "1", "0", "0", "many", "-"},
     "MAX-TASKS is not a positive"},
    {{"l", "h", "1", "1", "1", "0", "0", "64", ""},
     "TASK-FOLDER-FD is not a descriptor"},
    {{"l", "h", "1", "1", "1", "0", "0", "64", "2147483648"},
     "TASK-FOLDER-FD is not a descriptor"},
};

TEST(LauncherArguments, RefusesWhatIsWrong) {
  for (const BadArguments& bad : kBadArguments) {
    const sys::Expected<launcher::Arguments> read =
        launcher::parseArguments(bad.argv);
    ASSERT_FALSE(read) << bad.says;
    EXPECT_NE(read.error().what.find(bad.says), std::string::npos)
        << read.error().what;
  }
  const std::vector<std::string> largest = {
      "l", "h", "4294967295", "1", "1", "0", "0", "4294967295", "2147483647"};
  EXPECT_TRUE(launcher::parseArguments(largest));
}

// What stays in `tmp` after a table's leavings are swept from it: empty
// when all went and nothing outside was reached through a link.
std::string sweepLeaves(const std::string& tmp, const std::string& outside) {
  if (::mkdir(tmp.c_str(), 0700) != 0 ||
      !sys::writeFile(outside, "kept", 0600)) {
    return "no folder to sweep";
  }
  std::string deep = tmp;
  for (int i = 0; i < 5; ++i) {
    deep += "/d";
    if (::mkdir(deep.c_str(), 0700) != 0) {
      return "no deep folder";
    }
  }
  bool made = static_cast<bool>(sys::writeFile(deep + "/f", "x", 0600));
  for (const char* closed : {"/closed", "/readonly"}) {
    made = made && ::mkdir((tmp + closed).c_str(), 0700) == 0 &&
           static_cast<bool>(sys::writeFile(tmp + closed + "/f", "x", 0600));
  }
  made = made && ::chmod((tmp + "/closed").c_str(), 0) == 0 &&
         ::chmod((tmp + "/readonly").c_str(), 0500) == 0 &&
         ::symlink(outside.c_str(), (tmp + "/link").c_str()) == 0;
  if (!made) {
    return "no leavings";
  }
  std::string left = launcher::emptyFolder(tmp.c_str()) ? "" : "(refused) ";
  DIR* listing = ::opendir(tmp.c_str());
  while (const dirent* entry = listing ? ::readdir(listing) : nullptr) {
    const std::string name = entry->d_name;
    left += name == "." || name == ".." ? "" : name + " ";
  }
  if (listing != nullptr) {
    ::closedir(listing);
  }
  return sys::readFile(outside, 16) ? left : left + "(outside removed)";
}

// The sandbox's /tmp between parts: emptied at every depth, also of the
// folders a table closed to itself, and never through a link. As a user
// that a closed folder stops, which root is not.
TEST(LauncherSweep, EmptiesWhatATableLeftInTmp) {
  std::string root = ::testing::TempDir() + "sweep-XXXXXX";
  ASSERT_NE(::mkdtemp(root.data()), nullptr);
  constexpr uid_t kNobody = 65534;
  const bool asRoot = ::geteuid() == 0;
  ASSERT_TRUE(!asRoot || ::chown(root.c_str(), kNobody, kNobody) == 0);
  sys::Expected<std::pair<sys::Fd, sys::Fd>> said = sys::makePipe();
  ASSERT_TRUE(said);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string left =
        asRoot && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ? "cannot become nobody"
            : sweepLeaves(root + "/tmp", root + "/outside");
    (void)!::write(said->second.get(), left.data(), left.size());
    ::_exit(0);
  }
  said->second.reset();
  std::string left;
  while (sys::readAvailable(said->first.get(), left, 1 << 12) > 0) {
  }
  ASSERT_TRUE(sys::waitFor(child));
  EXPECT_EQ(left, "");
  ::unlink((root + "/outside").c_str());
  ::rmdir((root + "/tmp").c_str());
  ::rmdir(root.c_str());
}

// Runs the launcher program with `arguments`, and `socket` as its
// descriptor 3 when given: its standard error and wait status.
std::pair<std::string, int> runLauncher(std::vector<std::string> arguments,
                                        int socket) {
  sys::Expected<std::pair<sys::Fd, sys::Fd>> errors = sys::makePipe();
  EXPECT_TRUE(errors);
  sys::SpawnOptions options;
  options.argv = std::move(arguments);
  options.argv.insert(options.argv.begin(), kLauncher);
  options.fds = {{STDERR_FILENO, errors->second.get()}};
  if (socket >= 0) {
    options.fds.push_back({launcher::kSocketFd, socket});
  }
  const sys::Expected<pid_t> pid = sys::spawn(options);
  EXPECT_TRUE(pid);
  errors->second.reset();
  std::string said;
  while (sys::readAvailable(errors->first.get(), said, 1 << 16) > 0) {
  }
  const sys::Expected<int> status = sys::waitFor(*pid);
  return {said, status ? *status : -1};
}

TEST(LauncherProgram, BadArgumentsExitWithStatus2) {
  for (const BadArguments& bad : kBadArguments) {
    const std::vector<std::string> words(bad.argv.begin() + 1, bad.argv.end());
    const auto [said, status] = runLauncher(words, -1);
    EXPECT_EQ(sys::describeWaitStatus(status), "exit status 2") << bad.says;
    EXPECT_NE(said.find("symtab-launcher: "), std::string::npos) << said;
    EXPECT_NE(said.find(bad.says), std::string::npos) << said;
    EXPECT_NE(said.find("usage: symtab-launcher HOST"), std::string::npos);
  }
}

TEST(LauncherProgram, WantsTheGradersSocket) {
  const std::vector<std::string> good = {kProbeHost, "1000", "64", "1",
                                         "0",        "0",    "64", "-"};
  auto [said, status] = runLauncher(good, -1);
  EXPECT_EQ(sys::describeWaitStatus(status), "exit status 2");
  EXPECT_NE(said.find("descriptor 3 is not symtab-grade's socket"),
            std::string::npos)
      << said;
  // A stream socket is not the grader's either.
  sys::Expected<std::pair<sys::Fd, sys::Fd>> stream =
      sys::makeSocketPair(SOCK_STREAM);
  ASSERT_TRUE(stream);
  std::tie(said, status) = runLauncher(good, stream->second.get());
  EXPECT_EQ(sys::describeWaitStatus(status), "exit status 2") << said;
  // The right socket, closed at once by this end: the launcher serves and
  // ends when it is gone.
  sys::Expected<std::pair<sys::Fd, sys::Fd>> packets =
      sys::makeSocketPair(SOCK_SEQPACKET);
  ASSERT_TRUE(packets);
  packets->first.reset();
  std::tie(said, status) = runLauncher(good, packets->second.get());
  EXPECT_EQ(sys::describeWaitStatus(status), "exit status 0") << said;
}

// ---- parts ------------------------------------------------------------------

bool sandboxStarts() {
  HostLauncher::Settings settings;
  settings.hostPath = kProbeHost;
  settings.launcherPath = kUnfiltered;
  settings.sandbox = sys::SandboxMode::kOn;
  std::string notice;
  return static_cast<bool>(HostLauncher::open(settings, notice));
}

std::unique_ptr<HostLauncher> openLauncher(const std::string& program,
                                           bool sandboxed) {
  HostLauncher::Settings settings;
  settings.hostPath = kProbeHost;
  settings.launcherPath = program;
  settings.sandbox = sandboxed ? sys::SandboxMode::kOn : sys::SandboxMode::kOff;
  settings.limits.cpuMilliseconds = 20000;
  settings.limits.memoryMegabytes = 512;
  settings.limits.sanitized = kSanitized;
  std::string notice;
  sys::Expected<std::unique_ptr<HostLauncher>> opened =
      HostLauncher::open(settings, notice);
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().what);
  return opened ? std::move(*opened) : nullptr;
}

// One part on the probe host: `word` on its standard input; what it
// printed, read until it closes its output or prints `lines` lines.
class ProbePart {
 public:
  ProbePart(HostLauncher& _launcher, const std::string& word)
      : launcher(_launcher) {
    auto in = sys::makePipe();
    auto out = sys::makePipe();
    auto err = sys::makePipe();
    auto channel = sys::makeSocketPair(SOCK_STREAM);
    EXPECT_TRUE(in && out && err && channel);
    started = launcher.startHost(in->first.get(), out->second.get(),
                                 err->second.get(), channel->second.get());
    // The host's ends are the host's: this process keeps none of them.
    EXPECT_TRUE(sys::writeAll(in->second.get(), word + "\n"));
    output = std::move(out->first);
    hostChannel = std::move(channel->first);
  }

  // Up to `lines` lines of what the host printed; a guard of 30 s against
  // a host that never prints.
  std::string read(std::size_t lines) {
    std::string text;
    while (static_cast<std::size_t>(
               std::count(text.begin(), text.end(), '\n')) < lines) {
      pollfd ready{output.get(), POLLIN, 0};
      if (sys::retry([&] { return ::poll(&ready, 1, 30000); }) <= 0) {
        break;
      }
      char buffer[4096];
      const ssize_t n = sys::retry(
          [&] { return ::read(output.get(), buffer, sizeof buffer); });
      if (n <= 0) {
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  bool started = false;

 private:
  HostLauncher& launcher;
  sys::Fd output;
  sys::Fd hostChannel;
};

bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// The CPU time `pid` has spent, in clock ticks; -1 once it is gone.
long long ticksOf(pid_t pid) {
  sys::ProcStat stat;
  return sys::readStat(pid, stat) ? stat.ticks : -1;
}

TEST(LauncherContainment, EndsWhatLeftTheHostsSessionWithoutASandbox) {
  const std::unique_ptr<HostLauncher> launcher =
      openLauncher(kUnfiltered, false);
  ASSERT_TRUE(launcher);
  ProbePart part(*launcher, "escape");
  ASSERT_TRUE(part.started);
  std::istringstream pids(part.read(1));
  pid_t host = 0;
  pid_t child = 0;
  ASSERT_TRUE(pids >> host >> child);
  // The child spins until it has spent enough to be seen in a clock.
  while (ticksOf(child) >= 0 && ticksOf(child) < 30) {
    ::usleep(10000);
  }
  ASSERT_GE(ticksOf(child), 30);
  launcher->endPart();
  const bool hostGone = gone(host);
  const bool childGone = gone(child);
  // Whatever the launcher left, so that a failure leaves nothing.
  ::kill(host, SIGKILL);
  ::kill(child, SIGKILL);
  EXPECT_TRUE(hostGone);
  EXPECT_TRUE(childGone);
  // The next part is charged for its own time alone.
  ProbePart next(*launcher, "exit 0");
  ASSERT_TRUE(next.started);
  launcher->endPart();
  EXPECT_LT(launcher->partCpuMilliseconds(), 150U);
}

TEST(LauncherContainment, EndsWhatLeftTheHostsSessionInTheSandbox) {
  if (!sandboxStarts()) {
    GTEST_SKIP() << "bubblewrap cannot start a sandbox here";
  }
  const std::unique_ptr<HostLauncher> launcher =
      openLauncher(kUnfiltered, true);
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(launcher->sandboxed());
  {
    ProbePart part(*launcher, "escape");
    ASSERT_TRUE(part.started);
    std::istringstream pids(part.read(1));
    pid_t host = 0;
    pid_t child = 0;
    ASSERT_TRUE(pids >> host >> child);
    ProbePart look(*launcher, "others");
    ASSERT_TRUE(look.started);
    // The escaped child is gone, and so is the host: the launcher is pid 1.
    EXPECT_EQ(look.read(1), "0\n");
  }
  launcher->endPart();
}

TEST(LauncherClient, EndPartSaysHowTheHostEnded) {
  // Unfiltered, so that the second host waits: it forks, then pauses.
  const std::unique_ptr<HostLauncher> launcher =
      openLauncher(kUnfiltered, false);
  ASSERT_TRUE(launcher);
  ProbePart part(*launcher, "exit 3");
  ASSERT_TRUE(part.started);
  // Its output ends as it exits; the status is set by then.
  EXPECT_EQ(part.read(1), "");
  EXPECT_EQ(sys::describeWaitStatus(launcher->endPart()), "exit status 3");
  // Said once: the next part's end has no status of that host's.
  ProbePart next(*launcher, "escape");
  ASSERT_TRUE(next.started);
  EXPECT_NE(next.read(1), "");
  EXPECT_EQ(sys::describeWaitStatus(launcher->endPart()), "signal SIGKILL");
  // A host that ends by itself, leaving a child the part's end kills: the
  // status is the host's, not the child's.
  ProbePart leaving(*launcher, "leave");
  ASSERT_TRUE(leaving.started);
  // Read to its end: the host has exited by then.
  EXPECT_NE(leaving.read(2), "");
  EXPECT_EQ(sys::describeWaitStatus(launcher->endPart()), "exit status 7");
}

TEST(LauncherClient, TellsOfAHostThatEndsByItselfOnce) {
  const std::unique_ptr<HostLauncher> launcher = openLauncher(kLauncher, false);
  ASSERT_TRUE(launcher);
  ProbePart part(*launcher, "exit 5");
  ASSERT_TRUE(part.started);
  EXPECT_EQ(part.read(1), "");
  // No end asked for: the launcher reaps the host by itself and says so. The
  // guard is against a launcher that never does.
  pollfd ready{launcher->eventFd(), POLLIN, 0};
  ASSERT_GT(sys::retry([&] { return ::poll(&ready, 1, 30000); }), 0);
  const launcher::LauncherEvent event = launcher->readEvent();
  EXPECT_EQ(event.kind, launcher::LauncherEvent::kExited);
  EXPECT_EQ(sys::describeWaitStatus(event.status), "exit status 5");
  // Said already, so the part's end has no status to give.
  EXPECT_EQ(launcher->endPart(), -1);
}

TEST(LauncherClient, SeesTheLauncherGo) {
  const std::unique_ptr<HostLauncher> launcher = openLauncher(kLauncher, false);
  ASSERT_TRUE(launcher);
  ASSERT_EQ(::kill(launcher->launcherPid(), SIGKILL), 0);
  // The socket ends with the launcher: this process holds no copy of the
  // launcher's end. The guard is against a socket that never ends.
  pollfd ready{launcher->eventFd(), POLLIN, 0};
  ASSERT_GT(sys::retry([&] { return ::poll(&ready, 1, 20000); }), 0);
  EXPECT_EQ(launcher->readEvent().kind, launcher::LauncherEvent::kNone);
  EXPECT_FALSE(launcher->alive());
  EXPECT_EQ(launcher->endPart(), -1);
}

// An ending signal, in a process of its own (its handlers stay there): the
// handler only notes it, leaving the launcher running and the signal's
// descriptor readable; the loop's endIfSignalled() then ends the launcher,
// and the grader by the function it was given.
pid_t signalledLauncher = -1;

[[noreturn]] void endForTest(int signal) {
  // 100 + the signal once the launcher is gone; 1 while it is not.
  const bool gone = ::kill(signalledLauncher, 0) != 0 && errno == ESRCH;
  ::_exit(gone ? 100 + signal : 1);
}

TEST(LauncherClient, AnEndingSignalIsActedOnByTheLoopNotTheHandler) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::unique_ptr<HostLauncher> launcher =
        openLauncher(kLauncher, false);
    if (!launcher) {
      ::_exit(2);
    }
    signalledLauncher = launcher->launcherPid();
    HostLauncher::endOnSignals(endForTest);
    HostLauncher::endIfSignalled();  // none came: returns
    ::raise(SIGTERM);
    pollfd woken{HostLauncher::signalFd(), POLLIN, 0};
    if (::kill(signalledLauncher, 0) != 0 || ::poll(&woken, 1, 0) != 1) {
      ::_exit(3);
    }
    HostLauncher::endIfSignalled();
    ::_exit(4);  // it returned
  }
  int status = 0;
  ASSERT_EQ(sys::retry([&] { return ::waitpid(child, &status, 0); }), child);
  ASSERT_TRUE(WIFEXITED(status)) << sys::describeWaitStatus(status);
  EXPECT_EQ(WEXITSTATUS(status), 100 + SIGTERM);
}

// ---- counts of tasks
// ---------------------------------------------------------

// Whether this machine gives the grader a pids group of its own; where a
// folder is made, the parent of the graders' folders.
std::optional<std::string> taskFolders() {
  sys::Expected<sys::TaskFolder> folder = sys::TaskFolder::make();
  if (!folder) {
    return std::nullopt;
  }
  return folder->path().substr(0, folder->path().rfind('/'));
}

// The folders of this process's graders left in the pids hierarchy.
std::vector<std::string> ownFolders(const std::string& parent) {
  const std::string mine = "symtab-grade." + std::to_string(::getpid()) + ".";
  std::vector<std::string> found;
  DIR* dir = ::opendir(parent.c_str());
  if (dir != nullptr) {
    while (const dirent* entry = ::readdir(dir)) {
      if (std::string(entry->d_name).rfind(mine, 0) == 0) {
        found.emplace_back(entry->d_name);
      }
    }
    ::closedir(dir);
  }
  return found;
}

struct TaskBomb {
  const char* word;  // the probe host's
  // The launcher: a fork needs the unfiltered one.
  const std::string* program;
};

constexpr unsigned kTaskBound = 16;

// A host that starts thousands of threads, or forks hundreds of children, is
// ended at the bound, with the kernel's count and with the launcher's, in
// the sandbox and out of it. The kernel refuses the task past the bound, so
// the host made one less than it (itself the first); the launcher's count
// sees the tasks only at its tick.
TEST(LauncherTasks, EndsAPartPastItsBound) {
  const std::optional<std::string> folders = taskFolders();
  const bool sandbox = sandboxStarts();
  const TaskBomb bombs[] = {{"threads 3000", &kLauncher},
                            {"forks 200", &kUnfiltered}};
  for (const TaskBomb& bomb : bombs) {
    for (const bool sandboxed : {false, true}) {
      for (const bool kernel : {true, false}) {
        SCOPED_TRACE(std::string(bomb.word) +
                     (sandboxed ? ", sandboxed" : ", no sandbox") +
                     (kernel ? ", the kernel's count" : ", the launcher's"));
        if ((sandboxed && !sandbox) || (kernel && !folders)) {
          continue;
        }
        HostLauncher::Settings settings;
        settings.hostPath = kProbeHost;
        settings.launcherPath = *bomb.program;
        settings.sandbox =
            sandboxed ? sys::SandboxMode::kOn : sys::SandboxMode::kOff;
        settings.limits.cpuMilliseconds = 20000;
        settings.limits.memoryMegabytes = 1024;
        settings.limits.sanitized = kSanitized;
        settings.limits.maxTasks = kTaskBound;
        settings.kernelCount = kernel;
        std::string notice;
        sys::Expected<std::unique_ptr<HostLauncher>> launcher =
            HostLauncher::open(settings, notice);
        ASSERT_TRUE(launcher) << launcher.error().what;
        EXPECT_EQ((*launcher)->kernelCounted(), kernel);
        {
          ProbePart part(**launcher, bomb.word);
          ASSERT_TRUE(part.started);
          if (kernel) {
            // The launcher ends the part at its next tick after the
            // kernel's refusal, which may come before a slow host has said
            // what it holds: then there is nothing to read.
            const std::string made = part.read(1);
            EXPECT_TRUE(made.empty() ||
                        made.find(", holding " + std::to_string(kTaskBound) +
                                  "\n") != std::string::npos)
                << made;
          }
          pollfd ready{(*launcher)->eventFd(), POLLIN, 0};
          ASSERT_GT(sys::retry([&] { return ::poll(&ready, 1, 30000); }), 0);
          const launcher::LauncherEvent event = (*launcher)->readEvent();
          EXPECT_EQ(event.kind, launcher::LauncherEvent::kTooManyTasks);
          EXPECT_EQ(event.status, static_cast<int>(kTaskBound));
        }
        (*launcher)->endPart();
        launcher->reset();
        if (folders) {
          EXPECT_EQ(ownFolders(*folders), std::vector<std::string>{});
        }
      }
    }
  }
}

// A folder whose grader has gone is removed at the next grader's start;
// one whose grader runs stays, and so does another's group that is not
// empty.
TEST(LauncherTasks, SweepsTheFoldersOfGradersGone) {
  const std::optional<std::string> folders = taskFolders();
  if (!folders) {
    GTEST_SKIP() << "no pids group can be had here";
  }
  // A pid that is surely free: a child's, reaped.
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // This process's own pid with a start that is not its own: a grader gone
  // whose pid was taken again.
  const std::vector<std::string> stale = {
      "symtab-grade." + std::to_string(child) + ".1.0",
      "symtab-grade." + std::to_string(::getpid()) + ".1.7"};
  for (const std::string& name : stale) {
    ASSERT_EQ(::mkdir((*folders + "/" + name).c_str(), 0755), 0) << name;
    ASSERT_EQ(::mkdir((*folders + "/" + name + "/part.1").c_str(), 0755), 0);
  }
  sys::Expected<sys::TaskFolder> live = sys::TaskFolder::make();
  ASSERT_TRUE(live) << live.error().what;
  sys::Expected<sys::TaskFolder> next = sys::TaskFolder::make();
  ASSERT_TRUE(next) << next.error().what;
  std::vector<std::string> found = ownFolders(*folders);
  for (const std::string& name : stale) {
    EXPECT_EQ(std::count(found.begin(), found.end(), name), 0) << name;
    ::rmdir((*folders + "/" + name + "/part.1").c_str());
    ::rmdir((*folders + "/" + name).c_str());
  }
  const std::string kept = live->path().substr(live->path().rfind('/') + 1);
  EXPECT_EQ(std::count(found.begin(), found.end(), kept), 1) << kept;
}

// A made-up cgroup v2 hierarchy, in a folder of the test's own: the
// grader's group (its own, delegated, pids on offer, the grader in it) and
// what the grader reads to find it.
class FakeV2 {
 public:
  FakeV2() {
    char name[] = "/tmp/symtab-v2-XXXXXX";
    top = ::mkdtemp(name) != nullptr ? name : "";
    places.mountinfo = top + "/mountinfo";
    places.cgroups = top + "/cgroup";
    places.root = top + "/root";
    group = places.root + "/sys/fs/cgroup/user.slice/grader.scope";
    write(places.mountinfo,
          "25 1 0:23 / /sys/fs/cgroup/pids rw - cgroup cgroup rw,cpu\n"
          "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n");
    write(places.cgroups, "0::/user.slice/grader.scope\n");
    sys::SpawnOptions made;
    made.argv = {"mkdir", "-p", group};
    (void)sys::waitFor(*sys::spawn(made));
    write(group + "/cgroup.controllers", "cpu memory pids\n");
    write(group + "/cgroup.subtree_control", "\n");
    write(group + "/cgroup.procs", std::to_string(::getpid()) + "\n");
    delegated = ::setxattr(group.c_str(), "trusted.delegate", "1", 1, 0) == 0;
  }
  ~FakeV2() {
    sys::SpawnOptions rm;
    rm.argv = {"rm", "-rf", top};
    (void)sys::waitFor(*sys::spawn(rm));
  }
  FakeV2(const FakeV2&) = delete;
  FakeV2& operator=(const FakeV2&) = delete;
  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream file(path);
    std::string word;
    file >> word;
    return word;
  }
  std::string top;
  std::string group;
  sys::CgroupPlaces places;
  bool delegated = false;
};

// Where the grader's cgroup v2 group is its own and offers pids, its
// folder is made there (before any v1 hierarchy): pids enabled for it, and
// threaded beneath a group that holds the grader, a stale folder swept,
// the enabling undone with the folder. Elsewhere no folder, and why.
TEST(LauncherTasks, TakesADelegatedV2GroupAlone) {
  struct Case {
    const char* name;
    std::function<void(FakeV2&)> change;
    const char* refused;  // nullptr: a folder is made
  };
  const Case cases[] = {
      {"the grader in its group", [](FakeV2&) {}, nullptr},
      {"pids enabled already, no process",
       [](FakeV2& v2) {
         FakeV2::write(v2.group + "/cgroup.procs", "");
         FakeV2::write(v2.group + "/cgroup.subtree_control", "pids\n");
       },
       nullptr},
      {"no pids on offer",
       [](FakeV2& v2) {
         FakeV2::write(v2.group + "/cgroup.controllers", "cpu memory\n");
       },
       "is not given the pids controller"},
      {"not marked delegated",
       [](FakeV2& v2) {
         ::removexattr(v2.group.c_str(), "trusted.delegate");
         if (::geteuid() != 0) {
           ::chmod((v2.group + "/cgroup.procs").c_str(), 0444);
         }
       },
       ::geteuid() == 0 ? "is not marked delegated" : "is not delegated"},
      {"a group that leaves the hierarchy",
       [](FakeV2& v2) {
         FakeV2::write(v2.places.cgroups, "0::/../../../tmp\n");
       },
       "names no cgroup v2 group of its own"},
      {"no cgroup2 mounted",
       [](FakeV2& v2) { FakeV2::write(v2.places.mountinfo, ""); },
       "no cgroup v2 hierarchy is mounted; no cgroup v1 pids hierarchy"},
  };
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string stale = "symtab-grade." + std::to_string(child) + ".1.0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeV2 v2;
    ASSERT_FALSE(v2.top.empty());
    if (::geteuid() == 0 && !v2.delegated) {
      GTEST_SKIP() << "no trusted.* attributes in /tmp here";
    }
    ASSERT_EQ(::mkdir((v2.group + "/" + stale).c_str(), 0755), 0);
    c.change(v2);
    const bool holds = !FakeV2::read(v2.group + "/cgroup.procs").empty();
    {
      sys::Expected<sys::TaskFolder> folder = sys::TaskFolder::make(v2.places);
      if (c.refused != nullptr) {
        ASSERT_FALSE(folder) << folder->path();
        EXPECT_NE(folder.error().what.find(c.refused), std::string::npos)
            << folder.error().what;
        continue;
      }
      ASSERT_TRUE(folder) << folder.error().what;
      const std::string& made = folder->path();
      EXPECT_EQ(made.substr(0, made.rfind('/')), v2.group);
      EXPECT_EQ(FakeV2::read(made + "/cgroup.subtree_control"), "+pids");
      EXPECT_EQ(FakeV2::read(made + "/cgroup.type"), holds ? "threaded" : "");
      EXPECT_EQ(FakeV2::read(v2.group + "/cgroup.subtree_control"),
                holds ? "+pids" : "pids");
      EXPECT_NE(::access((v2.group + "/" + stale).c_str(), F_OK), 0);
    }
    EXPECT_EQ(FakeV2::read(v2.group + "/cgroup.subtree_control"),
              holds ? "-pids" : "pids");
  }
}

// A sound part is not ended however long it runs: the count is of tasks
// at once, not of tasks started.
TEST(LauncherTasks, LetsAPartWithinItsBoundRun) {
  for (const bool kernel : {true, false}) {
    SCOPED_TRACE(kernel ? "the kernel's count" : "the launcher's count");
    HostLauncher::Settings settings;
    settings.hostPath = kProbeHost;
    settings.launcherPath = kLauncher;
    settings.sandbox = sys::SandboxMode::kOff;
    settings.limits.sanitized = kSanitized;
    settings.limits.maxTasks = kTaskBound;
    settings.kernelCount = kernel;
    std::string notice;
    sys::Expected<std::unique_ptr<HostLauncher>> launcher =
        HostLauncher::open(settings, notice);
    ASSERT_TRUE(launcher) << launcher.error().what;
    for (int round = 0; round < 3; ++round) {
      ProbePart part(**launcher, "threads " + std::to_string(kTaskBound - 2));
      ASSERT_TRUE(part.started);
      EXPECT_EQ(part.read(1).rfind(
                    "made " + std::to_string(kTaskBound - 2) + ", holding ", 0),
                0U);
      // Ticks enough for the launcher to have counted.
      pollfd ready{(*launcher)->eventFd(), POLLIN, 0};
      EXPECT_EQ(sys::retry([&] { return ::poll(&ready, 1, 200); }), 0);
      EXPECT_EQ(sys::describeWaitStatus((*launcher)->endPart()),
                "signal SIGKILL");
    }
  }
}

// ---- the environment
// ---------------------------------------------------------

std::set<std::string> namesIn(const std::string& environment) {
  std::set<std::string> names;
  std::istringstream lines(environment);
  for (std::string line; std::getline(lines, line);) {
    names.insert(line.substr(0, line.find('=')));
  }
  return names;
}

TEST(LauncherEnvironment, HostsGetTheFilteredEnvironmentOnly) {
  ASSERT_EQ(::setenv("SYMTAB_TEACHERS_SECRET", "do not pass", 1), 0);
  std::set<std::string> expected = {"PATH", "LC_ALL"};
  if (kSanitized) {
    expected.insert({"ASAN_OPTIONS", "UBSAN_OPTIONS"});
  }
  for (const bool sandboxed : {false, true}) {
    if (sandboxed && !sandboxStarts()) {
      continue;
    }
    const std::unique_ptr<HostLauncher> launcher =
        openLauncher(kLauncher, sandboxed);
    ASSERT_TRUE(launcher);
    ProbePart part(*launcher, "env");
    ASSERT_TRUE(part.started);
    const std::string environment = part.read(100);
    // bubblewrap says where it started the launcher, as it always has.
    std::set<std::string> names = namesIn(environment);
    if (sandboxed && names.count("PWD") != 0) {
      EXPECT_NE(environment.find("PWD=/tmp\n"), std::string::npos);
      names.erase("PWD");
    }
    EXPECT_EQ(names, expected) << environment;
    EXPECT_NE(environment.find("PATH=/usr/bin:/bin\n"), std::string::npos);
    launcher->endPart();
  }
  ::unsetenv("SYMTAB_TEACHERS_SECRET");
}

// What a part's host prints for `word`, up to `lines` lines.
std::string hostSays(HostLauncher& launcher, const std::string& word,
                     std::size_t lines) {
  ProbePart part(launcher, word);
  EXPECT_TRUE(part.started);
  std::string said = part.read(lines);
  launcher.endPart();
  return said;
}

// Where the launcher may (root's unconfined, or in the sandbox through the
// capability its user namespace grants it), each part's host has System V
// IPC of its own: neither its namespace nor a segment the part before it
// made is the next one's. An ordinary user's unconfined parts share this
// process's. The segment is made through the launcher without the filter,
// which refuses it.
TEST(LauncherIpc, EachPartHasItsOwnWhereTheLauncherMay) {
  char own[128] = {};
  ASSERT_GT(::readlink("/proc/self/ns/ipc", own, sizeof own - 1), 0);
  for (const bool sandboxed : {false, true}) {
    if (sandboxed && !sandboxStarts()) {
      continue;
    }
    SCOPED_TRACE(sandboxed ? "in the sandbox" : "unconfined");
    const bool shared = !sandboxed && ::geteuid() != 0;
    const std::unique_ptr<HostLauncher> launcher =
        openLauncher(kLauncher, sandboxed);
    ASSERT_TRUE(launcher);
    const std::string first = hostSays(*launcher, "ipc", 1);
    const std::string second = hostSays(*launcher, "ipc", 1);
    ASSERT_EQ(first.rfind("ipc:[", 0), 0U) << first;
    EXPECT_EQ(first == std::string(own) + "\n", shared) << first;
    EXPECT_EQ(first == second, shared) << first << second;
    const std::unique_ptr<HostLauncher> unfiltered =
        openLauncher(kUnfiltered, sandboxed);
    ASSERT_TRUE(unfiltered);
    EXPECT_EQ(hostSays(*unfiltered, "shm-make", 1), "made\n");
    EXPECT_EQ(hostSays(*unfiltered, "shm-take", 1),
              shared ? "found\n" : "none\n");
  }
}

// The capability lines of a part's host, by name.
std::map<std::string, std::string> hostCapabilities(HostLauncher& launcher) {
  std::map<std::string, std::string> caps;
  std::istringstream lines(hostSays(launcher, "caps", 6));
  for (std::string line; std::getline(lines, line) && line != "end";) {
    const std::size_t colon = line.find(':');
    const std::size_t value = line.find_first_not_of(" \t", colon + 1);
    caps[line.substr(0, colon)] =
        value == std::string::npos ? "" : line.substr(value);
  }
  return caps;
}

// Whatever capability the launcher holds (root's unconfined, the sandbox's
// user namespace's), the host holds none, nor any it could gain: every set
// empty in every way a host is started; nor can it open the launcher's
// memory, which the kernel keeps from any process that does not hold
// CAP_SYS_PTRACE (the launcher is not dumpable). An ordinary user's host, which
// holds none and may gain none, keeps the bounding set it inherited, which
// only a holder of CAP_SETPCAP may empty.
TEST(LauncherCapabilities, TheHostHoldsNoneInAnyBox) {
  const bool root = ::geteuid() == 0;
  struct Mode {
    const char* what;
    sys::SandboxMode sandbox;
    bool needsRoot;
  };
  const Mode modes[] = {
      {"in the sandbox", sys::SandboxMode::kOn, false},
      {"unconfined", sys::SandboxMode::kOff, false},
      {"as an unprivileged user", sys::SandboxMode::kAutomatic, true},
  };
  const char* const had = std::getenv("PATH");
  const std::string path = had != nullptr ? had : "";
  for (const Mode& mode : modes) {
    if ((mode.needsRoot && !root) ||
        (mode.sandbox == sys::SandboxMode::kOn && !sandboxStarts())) {
      continue;
    }
    SCOPED_TRACE(mode.what);
    // No bubblewrap on PATH: root's automatic mode runs the table as a
    // user of its own.
    if (mode.sandbox == sys::SandboxMode::kAutomatic) {
      ASSERT_EQ(::setenv("PATH", "/nonexistent", 1), 0);
    }
    HostLauncher::Settings settings;
    settings.hostPath = kProbeHost;
    settings.launcherPath = kLauncher;
    settings.sandbox = mode.sandbox;
    settings.limits.sanitized = kSanitized;
    std::string notice;
    sys::Expected<std::unique_ptr<HostLauncher>> launcher =
        HostLauncher::open(settings, notice);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(launcher) << launcher.error().what;
    EXPECT_EQ(notice.find("as the user ") != std::string::npos, mode.needsRoot)
        << notice;
    const std::map<std::string, std::string> caps =
        hostCapabilities(**launcher);
    const bool boundKept = !root && mode.sandbox == sys::SandboxMode::kOff;
    EXPECT_EQ(hostSays(**launcher, "launcher-mem", 1), "refused\n");
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
      SCOPED_TRACE(set);
      ASSERT_EQ(caps.count(set), 1U);
      if (!(boundKept && std::string(set) == "CapBnd")) {
        EXPECT_EQ(caps.at(set), "0000000000000000");
      }
    }
  }
}

// ---- descriptors
// -------------------------------------------------------------

// How many descriptors process `pid` has open; -1 when that cannot be read.
int openDescriptors(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return -1;
  }
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    count += entry->d_name[0] != '.' ? 1 : 0;
  }
  ::closedir(dir);
  return count - (pid == ::getpid() ? 1 : 0);  // the listing's own
}

// The launcher's process: the launcher itself, or in the sandbox the child
// of bubblewrap's that runs it.
pid_t launcherProcess(const HostLauncher& launcher) {
  pid_t found = launcher.launcherPid();
  if (launcher.sandboxed()) {
    sys::forEachProcess([&](pid_t pid, const sys::ProcStat& stat) {
      if (stat.parent == launcher.launcherPid()) {
        found = pid;
      }
    });
  }
  return found;
}

TEST(LauncherDescriptors, TheLauncherKeepsNoneOfAPartsDescriptors) {
  for (const bool sandboxed : {false, true}) {
    if (sandboxed && !sandboxStarts()) {
      continue;
    }
    const std::unique_ptr<HostLauncher> launcher =
        openLauncher(kLauncher, sandboxed);
    ASSERT_TRUE(launcher);
    const pid_t serving = launcherProcess(*launcher);
    const int selfBefore = openDescriptors(::getpid());
    int launcherBefore = -1;
    for (int part = 0; part < 14; ++part) {
      ProbePart probe(*launcher, part % 2 == 0 ? "fds" : "exit 3");
      ASSERT_TRUE(probe.started);
      if (part % 2 == 0) {
        // Its three streams and the socket as 3 and 4, nothing more.
        EXPECT_EQ(probe.read(1), "5\n") << "part " << part;
      }
      launcher->endPart();
      if (part == 0) {
        launcherBefore = openDescriptors(serving);
      }
    }
    const int launcherAfter = openDescriptors(serving);
    ASSERT_GE(launcherBefore, 0) << "cannot read /proc/PID/fd";
    EXPECT_EQ(launcherAfter, launcherBefore)
        << (sandboxed ? "sandboxed" : "unsandboxed");
    EXPECT_EQ(openDescriptors(::getpid()), selfBefore);
  }
}

TEST(LauncherDescriptors, TheGraderKeepsNoneOverManyParts) {
  // Parts that end each way: a verdict, an abort, an exit, a throw.
  const std::vector<int> endings = {10, 1001, 1003, 1004};
  HostRunner runner(scriptedRunner(std::chrono::milliseconds(2000),
                                   std::chrono::milliseconds(5000)));
  const auto prepared = runner.prepare();
  ASSERT_TRUE(prepared) << prepared.error().what;
  int before = -1;
  for (int round = 0; round < 3; ++round) {
    for (const int buckets : endings) {
      CoutCapture out;
      runner.run(std::cout, [&runner, buckets](std::ostream& /*out*/) {
        const std::unique_ptr<RemoteTable> table =
            runner.tables()(buckets, false);
        return grading::Verdict{true, table->isEmpty()};
      });
    }
    if (round == 0) {
      before = openDescriptors(::getpid());
    }
  }
  EXPECT_EQ(openDescriptors(::getpid()), before);
}

}  // namespace
