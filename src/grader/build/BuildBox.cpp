#include "build/BuildBox.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "build/Files.h"
#include "sys/BwrapPolicy.h"
#include "sys/Fd.h"
#include "sys/Io.h"
#include "sys/Process.h"
#include "sys/Retry.h"
#include "sys/Spawn.h"

extern char** environ;  // NOLINT(readability-identifier-naming): POSIX's

namespace {

// Compilers of one build running at once: a folder of many sources must not
// start hundreds of them.
constexpr std::size_t kParallelSteps = 4;

// A step's messages kept for the report; the rest is counted.
constexpr std::size_t kKeptPerStep = std::size_t{256} * 1024;

// Each file a compiler writes, and the box's /tmp: far above any object or
// host of a table, far below a full disk.
constexpr rlim_t kFileSizeLimit = rlim_t{512} << 20;
constexpr std::uint64_t kBoxTmpBytes = 536870912;

// Entries of a folder looked at; the rest is said in one line.
constexpr std::size_t kEntriesLimit = 4096;

// ---------------------------------------------------------------------------
// The running builds, for the signal handler: each slot holds the process
// group of one running compiler (0 for none). Lock-free atomics, so the
// handler may read them.

constexpr std::size_t kGroupSlots = 1024;
std::atomic<pid_t> runningGroups[kGroupSlots];
// For a compiler in the box, the first process of the box's PID namespace
// (0 until bubblewrap has said which): ending it ends the namespace, and
// bubblewrap, which reaps it, only then exits, so that no process of the box
// outlives bubblewrap's end.
std::atomic<pid_t> runningBoxes[kGroupSlots];
volatile std::sig_atomic_t stopSignal = 0;

void endBuildsOnSignal(int signal) {
  stopSignal = signal;
  for (std::size_t i = 0; i < kGroupSlots; ++i) {
    const pid_t box = runningBoxes[i].load();
    const pid_t group = runningGroups[i].load();
    if (box > 0) {
      ::kill(box, SIGKILL);
    } else if (group > 0) {
      ::kill(-group, SIGKILL);
    }
  }
}

// The slot now holding `group`; kGroupSlots when all are taken.
std::size_t holdGroup(pid_t group) {
  for (std::size_t i = 0; i < kGroupSlots; ++i) {
    pid_t empty = 0;
    if (runningGroups[i].compare_exchange_strong(empty, group)) {
      return i;
    }
  }
  return kGroupSlots;
}

void releaseGroup(std::size_t slot) {
  if (slot < kGroupSlots) {
    runningBoxes[slot].store(0);
    runningGroups[slot].store(0);
  }
}

// ---------------------------------------------------------------------------
// Files

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

const char* kindOf(mode_t mode) {
  if (S_ISLNK(mode)) {
    return "a symbolic link";
  }
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "a device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "not a regular file";
}

std::string leftOutLine(const std::string& name, const std::string& why) {
  return "symtab: not copied for the build, " + why + ": " + displayPath(name) +
         "\n";
}

// The entry names of the open folder, sorted; `more` is set when there were
// more than kEntriesLimit.
std::vector<std::string> entryNames(DIR* folder, bool& more) {
  std::vector<std::string> names;
  more = false;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    if (names.size() == kEntriesLimit) {
      more = true;
      break;
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the regular file `name` of the folder `dirFd`: opened without
// following a link and without waiting on a FIFO, then checked to be a
// regular file on that same descriptor, so a swap after the lstat gains
// nothing. Empty `why` when it was read.
std::string readEntry(int dirFd, const std::string& name, std::string& into) {
  const sys::Fd fd(
      ::openat(dirFd, name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    return errno == ELOOP ? "a symbolic link"
                          : std::string("unreadable: ") + std::strerror(errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return kindOf(info.st_mode);
  }
  into.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n =
        sys::retry([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) {
      return std::string("unreadable: ") + std::strerror(errno);
    }
    if (n == 0) {
      return {};
    }
    into.append(buffer, static_cast<std::size_t>(n));
    if (into.size() > kCopiedFileBytesLimit) {
      return "larger than 1 MiB";
    }
  }
}

bool writeNew(const std::string& path, const std::string& text) {
  const sys::Fd fd(::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600));
  return fd && static_cast<bool>(sys::writeAll(fd.get(), text));
}

// ---------------------------------------------------------------------------
// Starting a compiler

// The compiler's environment: the search path and the language of its
// messages, nothing else of the teacher's, and a TMPDIR of the build's own.
std::vector<std::string> stepEnvironment(const BuildBox& box) {
  std::vector<std::string> env;
  bool hasPath = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const bool path = variable.rfind("PATH=", 0) == 0;
    if (path || variable.rfind("LANG=", 0) == 0 ||
        variable.rfind("LANGUAGE=", 0) == 0 || variable.rfind("LC_", 0) == 0) {
      env.push_back(variable);
      hasPath = hasPath || path;
    }
  }
  if (!hasPath) {
    env.emplace_back("PATH=/usr/bin:/bin");
  }
  env.push_back("TMPDIR=" + (box.confined ? std::string("/tmp")
                                          : joinPath(box.outDir, "tmp")));
  return env;
}

// bubblewrap's words before the compiler's: no network, no other process,
// no capabilities, the system read-only, a /dev of /dev/null alone (no
// /dev/zero or /dev/urandom for an #include to read for ever), a /tmp of
// its own and bounded, and of the machine's files only the host's sources,
// the copy and the output folder.
std::vector<std::string> boxArguments(const BuildBox& box) {
  using Mount = sys::BwrapPolicy::Mount;
  sys::BwrapPolicy policy;
  // The compiler's own links (c++ -> /etc/alternatives/c++) and the
  // linker's configuration: no other file of /etc.
  policy.addSystemFolders({"/etc/alternatives", "/etc/ld.so.cache",
                           "/etc/ld.so.conf", "/etc/ld.so.conf.d"});
  policy.add(Mount::kDir, {}, "/dev");
  policy.add(Mount::kDevBind, "/dev/null", "/dev/null");
  policy.addTmpfs("/tmp", kBoxTmpBytes);
  if (!box.copyDir.empty()) {
    policy.add(Mount::kRoBind, box.copyDir, box.sourceDir);
  }
  for (const auto& [copy, seen] : box.shares) {
    policy.add(Mount::kRoBind, copy, seen);
  }
  if (!box.hostSources.empty()) {
    policy.add(Mount::kRoBind, box.hostSources, box.hostSources);
  }
  if (!box.outDir.empty()) {
    policy.add(Mount::kBind, box.outDir, box.outDir);
  }
  if (!box.compilerPrefix.empty()) {
    policy.add(Mount::kRoBind, box.compilerPrefix, box.compilerPrefix);
  }
  // --as-pid-1: the compiler is bubblewrap's own child, reaped by it, with
  // no init of bubblewrap's left to be reparented when it ends.
  policy.asPid1 = true;
  policy.chdir = box.sourceDir;
  policy.infoFd = 4;
  return policy.argv(box.bwrap, {});
}

// A compiler started: its process, which leads a group of its own, and the
// pipe of its messages.
struct Child {
  std::size_t step = 0;
  pid_t pid = -1;
  sys::Fd output;
  std::size_t slot = kGroupSlots;
  // In the box: the first process of its PID namespace; -1 when unknown.
  pid_t box = -1;
  // When it was asked to end, and whether it was.
  bool ending = false;
  std::chrono::steady_clock::time_point endedAt;
};

// How a step is started: its words after bubblewrap's, its environment,
// standard input from /dev/null, its output to `output`, bubblewrap's
// --info-fd on 4, and its limits. The CPU limit's hard one lies a second
// past the soft one, so that SIGXCPU, not SIGKILL, tells it; and the address
// space is limited last, as a sanitized grader's runtime may still map
// memory until exec.
sys::SpawnOptions spawnOptions(const BuildStep& step, const BuildBox& box,
                               const BuildLimits& limits, int devNull,
                               int output, int info) {
  sys::SpawnOptions options;
  if (box.confined) {
    options.argv = boxArguments(box);
  }
  options.argv.insert(options.argv.end(), step.argv.begin(), step.argv.end());
  options.env = stepEnvironment(box);
  options.fds = {{STDIN_FILENO, devNull},
                 {STDOUT_FILENO, output},
                 {STDERR_FILENO, output}};
  if (info >= 0) {
    options.fds.push_back({4, info});  // bubblewrap's --info-fd
  }
  options.newProcessGroup = true;
  options.runAs = box.runAs;
  options.limits = {{RLIMIT_CORE, 0}, {RLIMIT_FSIZE, kFileSizeLimit}};
  const auto cpuSeconds =
      static_cast<rlim_t>(std::ceil(std::max(limits.cpuSeconds, 1.0)));
  const rlimit cpu{cpuSeconds, cpuSeconds + 1};
  const rlim_t bytes = rlim_t{limits.memoryMegabytes} << 20;
  const rlimit memory{bytes, bytes};
  options.beforeExec = [cpu, memory] {
    // A grader killed outright cannot end the group; the compiler's driver
    // then ends with it (in the box, bubblewrap's --die-with-parent does).
    return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 &&
           ::setrlimit(RLIMIT_CPU, &cpu) == 0 &&
           ::setrlimit(RLIMIT_AS, &memory) == 0;
  };
  return options;
}

// The box's first process, from what bubblewrap writes on its --info-fd
// ("child-pid": N) once it has started it, then closes; -1 when it said
// nothing (it failed, or a signal came first).
pid_t boxProcess(int info) {
  std::string said;
  char buffer[512];
  // A signal to the grader ends the box, and so bubblewrap's writing end.
  while (said.size() < 4096) {
    const ssize_t n =
        sys::retry([&] { return ::read(info, buffer, sizeof buffer); });
    if (n <= 0) {
      break;
    }
    said.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t key = said.find("\"child-pid\":");
  if (key == std::string::npos) {
    return -1;
  }
  const long pid = std::strtol(said.c_str() + key + 12, nullptr, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

// Starts `step`; false, with its startError, when it cannot run.
bool startStep(BuildStep& step, std::size_t index, const BuildBox& box,
               const BuildLimits& limits, Child& child) {
  const auto failed = [&step](int code) {
    step.startError = std::strerror(code);
    return false;
  };
  const sys::Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto output = sys::makePipe();
  if (!devNull || !output) {
    return failed(devNull ? output.error().code : errno);
  }
  sys::Fd infoRead;
  sys::Fd infoWrite;
  if (box.confined) {
    if (auto info = sys::makePipe()) {
      infoRead = std::move(info->first);
      infoWrite = std::move(info->second);
    }
  }
  const sys::Expected<pid_t> pid = sys::spawn(spawnOptions(
      step, box, limits, devNull.get(), output->second.get(), infoWrite.get()));
  output->second.reset();
  infoWrite.reset();
  if (!pid) {
    return failed(pid.error().code);
  }
  step.started = true;
  child.step = index;
  child.pid = *pid;
  child.output = std::move(output->first);
  child.slot = holdGroup(*pid);
  // A signal noted before the slot was taken found nothing to end.
  if (stopSignal != 0 || child.slot == kGroupSlots) {
    ::kill(-*pid, SIGKILL);
  }
  if (infoRead) {
    child.box = boxProcess(infoRead.get());
    if (child.box > 0 && child.slot < kGroupSlots) {
      runningBoxes[child.slot].store(child.box);
    }
  }
  ::fcntl(child.output.get(), F_SETFL, O_NONBLOCK);
  return true;
}

// Reads what the child's pipe holds now into its step; the bytes read, -1
// at its end.
long drain(Child& child, BuildStep& step) {
  char buffer[65536];
  long total = 0;
  for (;;) {
    const ssize_t n = sys::retry(
        [&] { return ::read(child.output.get(), buffer, sizeof buffer); });
    if (n == 0) {
      return total == 0 ? -1 : total;
    }
    if (n < 0) {
      return total;
    }
    const std::size_t room =
        kKeptPerStep - std::min(kKeptPerStep, step.messages.size());
    step.messages.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    total += n;
    if (total >= (1L << 20)) {
      return total;  // the limits are checked between reads
    }
  }
}

// Ends the child's processes: in the box, the namespace's first process,
// after which bubblewrap exits by itself once the namespace is empty;
// elsewhere, the whole group.
void endGroup(Child& child) {
  if (child.ending) {
    return;  // once: a pid that was ended may be another's by now
  }
  child.ending = true;
  child.endedAt = std::chrono::steady_clock::now();
  if (child.box > 0) {
    ::kill(child.box, SIGKILL);
  } else {
    ::kill(-child.pid, SIGKILL);
  }
}

// A box whose bubblewrap did not exit soon after its namespace was ended is
// ended whole.
void endLingering(Child& child) {
  if (child.ending && std::chrono::steady_clock::now() - child.endedAt >
                          std::chrono::seconds(2)) {
    ::kill(-child.pid, SIGKILL);
  }
}

// Whether the child has ended, seen without reaping it: a zombie still holds
// its process group, so ending the group cannot reach another's.
bool hasEnded(const Child& child) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(child.pid), &info,
                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child.pid;
}

int reap(Child& child) {
  // Whatever is left in its group: bubblewrap and the compiler's driver
  // have reaped their own.
  ::kill(-child.pid, SIGKILL);
  const sys::Expected<int> status = sys::waitFor(child.pid);
  releaseGroup(child.slot);
  return status ? *status : -1;
}

bool mentions(const std::string& text, const char* what) {
  return text.find(what) != std::string::npos;
}

bool ranOutOfCpu(const BuildStep& step) {
  return (WIFSIGNALED(step.status) && WTERMSIG(step.status) == SIGXCPU) ||
         mentions(step.messages, "CPU time limit exceeded");
}

bool ranOutOfMemory(const BuildStep& step) {
  return mentions(step.messages, "out of memory") ||
         mentions(step.messages, "memory exhausted") ||
         mentions(step.messages, "std::bad_alloc") ||
         mentions(step.messages, "Cannot allocate memory");
}

std::string wholeSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

// Whether `path` lies in a folder the box shows from the system, or one it
// makes of its own.
bool inSystemFolder(const std::string& path) {
  for (const char* system : {"/usr", "/etc", "/bin", "/sbin", "/lib", "/lib32",
                             "/lib64", "/libx32", "/dev", "/proc", "/sys"}) {
    const std::size_t n = std::strlen(system);
    if (path.compare(0, n, system) == 0 &&
        (path.size() == n || path[n] == '/')) {
      return true;
    }
  }
  return false;
}

FolderCopy copyFolder(const std::string& from, const std::string& to) {
  FolderCopy copy;
  DIR* folder = ::opendir(from.c_str());
  if (folder == nullptr) {
    copy.error = std::strerror(errno);
    return copy;
  }
  bool more = false;
  const std::vector<std::string> names = entryNames(folder, more);
  const int dirFd = ::dirfd(folder);
  std::size_t bytes = 0;
  copy.ok = true;
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      copy.notes += leftOutLine(name, std::strerror(errno));
      continue;
    }
    if (!S_ISREG(info.st_mode)) {
      copy.notes += leftOutLine(name, kindOf(info.st_mode));
      continue;
    }
    if (copy.names.size() == kCopiedFilesLimit) {
      copy.notes += leftOutLine(name, "past the first 256 files");
      continue;
    }
    std::string text;
    std::string why = readEntry(dirFd, name, text);
    if (why.empty() && bytes + text.size() > kCopiedBytesLimit) {
      why = "past 8 MiB of files";
    }
    if (!why.empty()) {
      copy.notes += leftOutLine(name, why);
      continue;
    }
    if (!writeNew(joinPath(to, name), text)) {
      copy.ok = false;
      copy.error =
          "cannot copy " + displayPath(name) + ": " + std::strerror(errno);
      break;
    }
    bytes += text.size();
    copy.names.push_back(name);
    copy.contents.push_back(std::move(text));
  }
  if (more) {
    copy.notes +=
        "symtab: not copied for the build: the folder's entries "
        "past its first 4096\n";
  }
  ::closedir(folder);
  return copy;
}

std::string boxedSourceDir(const std::string& dir) {
  return dir == "/" || inSystemFolder(dir) ? "/submission" : dir;
}

std::string compilerInstallation(const std::string& program,
                                 std::string& resolvedProgram) {
  const std::string found = sys::findInPath(program).value_or("");
  char resolved[PATH_MAX];
  if (found.empty() || ::realpath(found.c_str(), resolved) == nullptr ||
      inSystemFolder(resolved)) {
    return {};
  }
  resolvedProgram = resolved;
  std::string prefix = resolved;
  for (int up = 0; up < 2 && prefix.rfind('/') > 0; ++up) {
    prefix.resize(prefix.rfind('/'));
  }
  return prefix;
}

bool boxCanStart(std::string& bwrap, std::string& why) {
  static std::once_flag once;
  static std::string found;
  static std::string reason;
  std::call_once(once, [] {
    BuildBox box;
    box.confined = true;
    box.bwrap = sys::findInPath("bwrap").value_or("");
    if (box.bwrap.empty()) {
      reason = "bubblewrap (bwrap) is not on PATH";
      return;
    }
    std::vector<BuildStep> probe(1);
    probe[0].argv = {"true"};
    BuildLimits limits;
    limits.wallSeconds = 30;
    runBuildSteps(probe, box, limits);
    if (probe[0].started && WIFEXITED(probe[0].status) &&
        WEXITSTATUS(probe[0].status) == 0) {
      found = box.bwrap;
    } else {
      reason = "bubblewrap could not start a box for the build";
      const std::string said =
          probe[0].messages.substr(0, probe[0].messages.find('\n'));
      if (!said.empty()) {
        reason += " (" + said + ")";
      }
    }
  });
  bwrap = found;
  why = reason;
  return !found.empty();
}

BuildEnding runBuildSteps(std::vector<BuildStep>& steps, const BuildBox& box,
                          const BuildLimits& limits) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<long long>(
                         std::ceil(limits.wallSeconds * 1000)));
  const std::size_t outputLimit = limits.outputKilobytes * 1024;
  std::vector<Child> running;
  std::vector<std::size_t> totals(steps.size(), 0);
  std::size_t next = 0;
  std::size_t output = 0;
  BuildEnding ending = BuildEnding::kFinished;
  const auto endAll = [&running, &ending](BuildEnding why) {
    if (ending == BuildEnding::kFinished) {
      ending = why;
    }
    for (Child& child : running) {
      endGroup(child);
    }
  };
  while (!running.empty() ||
         (next < steps.size() && ending == BuildEnding::kFinished)) {
    while (running.size() < kParallelSteps && next < steps.size() &&
           ending == BuildEnding::kFinished && stopSignal == 0) {
      Child child;
      if (startStep(steps[next], next, box, limits, child)) {
        running.push_back(std::move(child));
      }
      ++next;
    }
    if (stopSignal != 0) {
      endAll(BuildEnding::kStopped);
      next = steps.size();
    }
    std::vector<pollfd> fds;
    for (const Child& child : running) {
      if (child.output) {
        fds.push_back({child.output.get(), POLLIN, 0});
      }
    }
    ::poll(fds.data(), fds.size(), fds.empty() ? 10 : 50);
    for (auto it = running.begin(); it != running.end();) {
      BuildStep& step = steps[it->step];
      const long got = it->output ? drain(*it, step) : 0;
      if (got > 0) {
        totals[it->step] += static_cast<std::size_t>(got);
        output += static_cast<std::size_t>(got);
      }
      if (got < 0) {
        it->output.reset();
      }
      if (!hasEnded(*it)) {
        endLingering(*it);
        ++it;
        continue;
      }
      step.status = reap(*it);
      if (it->output) {
        const long rest = drain(*it, step);
        totals[it->step] += rest > 0 ? static_cast<std::size_t>(rest) : 0;
        it->output.reset();
      }
      if (totals[it->step] > step.messages.size()) {
        step.messages +=
            "\n[" + std::to_string(totals[it->step] - step.messages.size()) +
            " more bytes left out]\n";
      }
      if (ending == BuildEnding::kFinished && ranOutOfCpu(step)) {
        endAll(BuildEnding::kCpuTime);
      } else if (ending == BuildEnding::kFinished && step.status != 0 &&
                 ranOutOfMemory(step)) {
        endAll(BuildEnding::kMemory);
      }
      it = running.erase(it);
    }
    if (output > outputLimit) {
      endAll(BuildEnding::kOutput);
    }
    if (Clock::now() >= deadline) {
      endAll(BuildEnding::kWallTime);
    }
  }
  if (stopSignal != 0) {
    ending = BuildEnding::kStopped;
  }
  return ending;
}

std::string buildEndingText(BuildEnding ending, const BuildLimits& limits) {
  switch (ending) {
    case BuildEnding::kCpuTime:
      return "the build ran out of time: stopped after " +
             wholeSeconds(limits.cpuSeconds) + " seconds of CPU time";
    case BuildEnding::kWallTime:
      return "the build ran out of time: stopped after " +
             wholeSeconds(limits.wallSeconds) + " seconds by the clock";
    case BuildEnding::kMemory:
      return "the build ran out of memory: a compiler process needed more "
             "than the limit of " +
             std::to_string(limits.memoryMegabytes) + " MB";
    case BuildEnding::kOutput:
      return "the build's messages ran past the limit of " +
             std::to_string(limits.outputKilobytes) + " KB";
    case BuildEnding::kStopped:
      return "the build was stopped by a signal to the grader";
    case BuildEnding::kFinished:
      break;
  }
  return {};
}

void stopBuildsOnSignals() {
  struct sigaction action {};
  action.sa_handler = endBuildsOnSignal;
  sigemptyset(&action.sa_mask);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(s, &action, nullptr);
  }
}

int buildStopSignal() { return stopSignal; }
