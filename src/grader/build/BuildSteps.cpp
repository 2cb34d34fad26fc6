#include "build/BuildSteps.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "build/BuildGroups.h"
#include "build/CompilerEnvironment.h"
#include "build/InheritedLimits.h"
#include "sys/Fd.h"
#include "sys/ProcessTable.h"
#include "sys/Retry.h"
#include "sys/Spawn.h"
#include "sys/TaskGroup.h"

extern char** environ;  // NOLINT(readability-identifier-naming): POSIX's

namespace {

using Clock = std::chrono::steady_clock;

// Compilers of one build running at once: a folder of many sources must not
// start hundreds of them.
constexpr std::size_t kParallelSteps = 4;

// Where a compiler finds its build's cgroup.procs before its exec, to join
// it; closed before the exec.
constexpr int kJoinFd = 5;

// A step's messages kept for the report; the rest is counted.
constexpr std::size_t kKeptPerStep = std::size_t{256} * 1024;

// The CPU limit each compiler process gets, in whole seconds.
rlim_t cpuLimitSeconds(const BuildLimits& limits) {
  return static_cast<rlim_t>(std::ceil(std::max(limits.cpuSeconds, 1.0)));
}

// A compiler started: its process, which leads a group of its own, and the
// pipe of its messages.
struct Child {
  std::size_t step = 0;
  pid_t pid = -1;
  sys::Fd output;
  GroupSlot slot = kNoGroupSlot;
  // In the box: the first process of its PID namespace; -1 when unknown.
  pid_t box = -1;
  // When it was asked to end, and whether it was.
  bool ending = false;
  Clock::time_point endedAt;
  // The bytes it wrote, kept or not.
  std::size_t written = 0;
};

// How a step is started: its words after bubblewrap's, its environment,
// standard input from /dev/null, its output to `output`, bubblewrap's
// --info-fd on kBoxInfoFd, and its limits, each within the hard one the
// grader inherited (InheritedLimits.h); the address space is limited last,
// as a sanitized grader's runtime may still map memory until exec.
sys::SpawnOptions spawnOptions(const BuildStep& step, const BuildBox& box,
                               const BuildLimits& limits, int devNull,
                               int output, int info) {
  sys::SpawnOptions options;
  if (box.confined) {
    options.argv = boxArguments(box);
  }
  options.argv.insert(options.argv.end(), step.argv.begin(), step.argv.end());
  options.env = compilerEnvironment(box, environ);
  options.fds = {{STDIN_FILENO, devNull},
                 {STDOUT_FILENO, output},
                 {STDERR_FILENO, output}};
  if (info >= 0) {
    options.fds.push_back({kBoxInfoFd, info});
  }
  const bool joins = box.tasks != nullptr;
  if (joins) {
    options.fds.push_back({kJoinFd, box.tasks->procsFd()});
  }
  options.newProcessGroup = true;
  options.runAs = box.runAs;
  const CompilerLimits set = compilerLimits(limits, HardLimits::inherited());
  options.limits = {
      {RLIMIT_CORE, 0},
      {RLIMIT_FSIZE, set.fileSize.rlim_cur, set.fileSize.rlim_max}};
  const rlimit cpu = set.cpu;
  const rlimit memory = set.addressSpace;
  options.beforeExec = [cpu, memory, joins] {
    // A grader killed outright cannot end the group; the compiler's driver
    // then ends with it (in the box, bubblewrap's --die-with-parent does).
    if (const sys::Status bound = sys::dieWithParent(SIGKILL); !bound) {
      errno = bound.error().code;
      return false;
    }
    // Joined before the exec: bubblewrap and all it starts are counted.
    if (joins) {
      const bool joined = sys::joinGroup(kJoinFd);
      const int error = errno;
      ::close(kJoinFd);
      if (!joined) {
        errno = error;
        return false;
      }
    }
    return ::setrlimit(RLIMIT_CPU, &cpu) == 0 &&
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

// Starts `step` as the child `index`; an error, with the step's startError
// set, when it cannot run.
sys::Expected<Child> startStep(BuildStep& step, std::size_t index,
                               const BuildBox& box, const BuildLimits& limits) {
  const auto failed = [&step](int code) {
    step.startError = std::strerror(code);
    return sys::fail(step.startError, code);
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
  Child child;
  child.step = index;
  child.pid = *pid;
  child.output = std::move(output->first);
  child.slot = holdGroup(*pid);
  // A signal noted before the slot was taken found nothing to end.
  if (buildStopSignal() != 0 || child.slot == kNoGroupSlot) {
    ::kill(-*pid, SIGKILL);
  }
  if (infoRead) {
    child.box = boxProcess(infoRead.get());
    if (child.box > 0) {
      holdBoxOfGroup(child.slot, child.box);
    }
  }
  ::fcntl(child.output.get(), F_SETFL, O_NONBLOCK);
  return child;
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
  child.endedAt = Clock::now();
  if (child.box > 0) {
    ::kill(child.box, SIGKILL);
  } else {
    ::kill(-child.pid, SIGKILL);
  }
}

// A box whose bubblewrap did not exit soon after its namespace was ended is
// ended whole.
void endLingering(Child& child) {
  if (child.ending && Clock::now() - child.endedAt > std::chrono::seconds(2)) {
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

double secondsOf(const timeval& time) {
  return static_cast<double>(time.tv_sec) +
         static_cast<double>(time.tv_usec) / 1e6;
}

// Reaps the child into its step: the wait status, and what the kernel
// counted for it and the processes it reaped (bubblewrap the compiler's
// driver, the driver cc1plus and the assembler).
void reap(Child& child, BuildStep& step) {
  // Whatever is left in its group: bubblewrap and the compiler's driver
  // have reaped their own.
  ::kill(-child.pid, SIGKILL);
  int status = 0;
  rusage usage{};
  const pid_t done =
      sys::retry([&] { return ::wait4(child.pid, &status, 0, &usage); });
  releaseGroup(child.slot);
  step.status = done == child.pid ? status : -1;
  step.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
  step.maxResidentKilobytes = usage.ru_maxrss;
}

// The rest of the child's messages once it has ended, and the count of
// those left out.
void finishMessages(Child& child, BuildStep& step) {
  if (child.output) {
    const long rest = drain(child, step);
    child.written += rest > 0 ? static_cast<std::size_t>(rest) : 0;
    child.output.reset();
  }
  if (child.written > step.messages.size()) {
    step.messages += "\n[" +
                     std::to_string(child.written - step.messages.size()) +
                     " more bytes left out]\n";
  }
}

std::string wholeSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// The steps of one build and the compilers running them.
class StepRunner {
 public:
  StepRunner(std::vector<BuildStep>& _steps, const BuildBox& _box,
             const BuildLimits& _limits)
      : steps(_steps),
        box(_box),
        limits(_limits),
        deadline(Clock::now() +
                 std::chrono::milliseconds(static_cast<long long>(
                     std::ceil(limits.wallSeconds * 1000)))) {}

  BuildEnding run() {
    while (!running.empty() || (next < steps.size() && !ended())) {
      startWhatFits();
      if (buildStopSignal() != 0) {
        endAll(BuildEnding::kStopped);
        next = steps.size();
      }
      awaitOutput();
      for (auto it = running.begin(); it != running.end();) {
        it = readAndReap(it);
      }
      if (output > limits.outputKilobytes * 1024) {
        endAll(BuildEnding::kOutput);
      }
      if (tooManyTasks()) {
        endAll(BuildEnding::kTooManyTasks);
      }
      if (Clock::now() >= deadline) {
        endAll(BuildEnding::kWallTime);
      }
    }
    return buildStopSignal() != 0 ? BuildEnding::kStopped : ending;
  }

 private:
  bool ended() const { return ending != BuildEnding::kFinished; }

  // Whether the compilers ran more tasks at once than the bound: the kernel
  // refused one (in the build's group), or, where there is none, the
  // running compilers and all they started hold more threads than it at
  // this tick. A process that left its compiler's tree (unconfined, by a
  // new session and a parent that ended) is not counted, nor ended.
  bool tooManyTasks() {
    if (box.tasks != nullptr) {
      return box.tasks->refused() > 0;
    }
    if (running.empty()) {
      return false;
    }
    const auto now = Clock::now();
    if (now - lastTaskTick < std::chrono::milliseconds(kTaskTickMs)) {
      return false;
    }
    lastTaskTick = now;
    return countedTasks() > static_cast<long>(limits.maxTasks);
  }

  long countedTasks() const {
    std::unordered_map<pid_t, sys::ProcStat> table;
    sys::forEachProcess([&table](pid_t pid, const sys::ProcStat& stat) {
      table.emplace(pid, stat);
    });
    std::unordered_set<pid_t> roots;
    for (const Child& child : running) {
      roots.insert(child.pid);
    }
    long tasks = 0;
    for (const auto& [pid, stat] : table) {
      // Up the chain of parents to a compiler, or to a process of none.
      pid_t at = pid;
      for (int depth = 0; depth < 4096 && at > 1; ++depth) {
        if (roots.count(at) != 0) {
          tasks += std::max(stat.threads, 1L);
          break;
        }
        const auto up = table.find(at);
        if (up == table.end()) {
          break;
        }
        at = up->second.parent;
      }
    }
    return tasks;
  }

  void startWhatFits() {
    while (running.size() < kParallelSteps && next < steps.size() && !ended() &&
           buildStopSignal() == 0) {
      if (sys::Expected<Child> child =
              startStep(steps[next], next, box, limits)) {
        running.push_back(std::move(*child));
      }
      ++next;
    }
  }

  // The first ending wins; every compiler still running is ended.
  void endAll(BuildEnding why) {
    if (!ended()) {
      ending = why;
    }
    for (Child& child : running) {
      endGroup(child);
    }
  }

  void awaitOutput() {
    std::vector<pollfd> fds;
    for (const Child& child : running) {
      if (child.output) {
        fds.push_back({child.output.get(), POLLIN, 0});
      }
    }
    ::poll(fds.data(), fds.size(), fds.empty() ? 10 : 50);
  }

  // Reads what the child wrote; once it has ended, reaps it and lets what
  // the kernel says of it end the build. The next running child.
  std::vector<Child>::iterator readAndReap(std::vector<Child>::iterator it) {
    BuildStep& step = steps[it->step];
    const long got = it->output ? drain(*it, step) : 0;
    if (got > 0) {
      it->written += static_cast<std::size_t>(got);
      output += static_cast<std::size_t>(got);
    }
    if (got < 0) {
      it->output.reset();
    }
    if (!hasEnded(*it)) {
      endLingering(*it);
      return it + 1;
    }
    reap(*it, step);
    finishMessages(*it, step);
    if (!ended()) {
      if (const BuildEnding why = stepEnding(step, limits);
          why != BuildEnding::kFinished) {
        endAll(why);
      }
    }
    return running.erase(it);
  }

  std::vector<BuildStep>& steps;
  const BuildBox& box;
  const BuildLimits& limits;
  const Clock::time_point deadline;
  std::vector<Child> running;
  std::size_t next = 0;
  std::size_t output = 0;
  Clock::time_point lastTaskTick;
  BuildEnding ending = BuildEnding::kFinished;
};

}  // namespace

BuildEnding runBuildSteps(std::vector<BuildStep>& steps, const BuildBox& box,
                          const BuildLimits& limits) {
  return StepRunner(steps, box, limits).run();
}

BuildEnding stepEnding(const BuildStep& step, const BuildLimits& limits) {
  if (WIFSIGNALED(step.status) && WTERMSIG(step.status) == SIGXCPU) {
    return BuildEnding::kCpuTime;
  }
  if (step.status == 0) {
    return BuildEnding::kFinished;
  }
  // The kernel sends SIGXCPU once a process's clock reaches the soft limit,
  // but the usage it reports at the end is split from ticks and falls short
  // of it, the more so on a loaded machine (1.987 s of a 2 s limit alone,
  // 0.83 s of 1 s beside a dozen builds): a quarter is left for that.
  if (step.cpuSeconds >= 0.75 * static_cast<double>(cpuLimitSeconds(limits))) {
    return BuildEnding::kCpuTime;
  }
  if (static_cast<double>(step.maxResidentKilobytes) * 3 >=
      static_cast<double>(limits.memoryMegabytes) * 1024) {
    return BuildEnding::kMemory;
  }
  return BuildEnding::kFinished;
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
    case BuildEnding::kTooManyTasks:
      return "the build ran more than " + std::to_string(limits.maxTasks) +
             " threads and processes at once: stopped there";
    case BuildEnding::kStopped:
      return "the build was stopped by a signal to the grader";
    case BuildEnding::kFinished:
      break;
  }
  return {};
}
