/*
 * Builds the command line for one submission's grader, then runs it as a child process and turns
 * its end into a Status. The caller takes the words of childGraderArgv, may append those of
 * unseenFlags, and hands the whole to runChildGrader. The two ends agree on the core pool by fixed
 * numbers: the argument list names kCorePoolRead and kCorePoolWrite, and the launch puts the
 * class's pipe on those descriptors.
 */
#include "class/ChildGrader.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "build/HostBuild.h"
#include "sys/Fd.h"
#include "sys/Spawn.h"

namespace {

// `seconds` as a flag's value, within the grader's bounds.
std::string secondsWord(double seconds) {
  char text[32];
  // Capped at a day, 86400 seconds, which %g still writes without an exponent; 2.50 becomes "2.5".
  std::snprintf(text, sizeof text, "%g", std::min(seconds, 86400.0));
  return text;
}

}  // namespace

std::vector<std::string> childGraderArgv(const ClassOptions& options,
                                         const std::string& hostPath,
                                         bool buildSandboxed,
                                         const std::string& jsonPath) {
  // /proc/self/exe names the running program itself, whatever path or PATH lookup started it.
  std::vector<std::string> argv = {"/proc/self/exe", "--host", hostPath,
                                   "--json", jsonPath};
  argv.insert(argv.end(), options.graderFlags.begin(),
              options.graderFlags.end());
  // The last --time-limit and --wall-limit given are the ones that count.
  const double factor = options.sanitize ? kSanitizedCpuFactor : 1;
  const double cpu = options.timeLimitSeconds * factor;
  // The numbers passed are the child's, 3 and 4, not this process's own descriptors held in
  // `options`.
  if (options.corePoolRead >= 0 && options.corePoolWrite >= 0) {
    argv.insert(argv.end(), {"--parallel", "15", "--core-pool",
                             std::to_string(kCorePoolRead) + "," +
                                 std::to_string(kCorePoolWrite)});
  }
  // A wall limit the user gave stands even below the CPU limit. Otherwise it is raised to at least
  // that: 30 CPU seconds with a default wall of 20 give 30.
  const double wall = options.wallLimitGiven
                          ? options.wallLimitSeconds
                          : std::max(cpu, options.wallLimitSeconds);
  argv.insert(argv.end(), {"--time-limit", secondsWord(cpu), "--wall-limit",
                           secondsWord(wall), "--build-sandboxed",
                           buildSandboxed ? "yes" : "no"});
  if (options.sanitize) {
    argv.emplace_back("--sanitize");
  }
  return argv;
}

std::vector<std::string> unseenFlags(const std::string& chainsUnread,
                                     const std::string& placementUnchecked) {
  std::vector<std::string> flags;
  if (!chainsUnread.empty()) {
    flags.insert(flags.end(), {"--chains-unread", chainsUnread});
  }
  if (!placementUnchecked.empty()) {
    flags.insert(flags.end(), {"--placement-unchecked", placementUnchecked});
  }
  return flags;
}

sys::Status runChildGrader(const std::vector<std::string>& argv,
                           const std::string& reportPath, int errors,
                           const std::string& errorsName,
                           std::pair<int, int> corePool) {
  // Close-on-exec matters because class mode starts graders from several threads: without it,
  // another submission's grader could inherit this report's descriptor.
  const sys::Fd out(::open(reportPath.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) {
    return sys::failErrno("cannot write " + displayPath(reportPath));
  }
  const sys::Fd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!in) {
    return sys::failErrno("cannot open /dev/null");
  }
  sys::SpawnOptions grader;
  grader.argv = argv;
  // `errors` stays the caller's to close; `in` and `out` close when this function returns.
  grader.fds = {{STDIN_FILENO, in.get()},
                {STDOUT_FILENO, out.get()},
                {STDERR_FILENO, errors}};
  if (corePool.first >= 0 && corePool.second >= 0) {
    grader.fds.push_back({kCorePoolRead, corePool.first});
    grader.fds.push_back({kCorePoolWrite, corePool.second});
  }
  const sys::Expected<pid_t> pid = sys::spawn(grader);
  if (!pid) {
    return sys::fail(std::string("cannot run the grader: ") +
                         std::strerror(pid.error().code),
                     pid.error().code);
  }
  const sys::Expected<int> ended = sys::waitFor(*pid);
  if (!ended) {
    return sys::fail("the grader's end is unknown: " + ended.error().what,
                     ended.error().code);
  }
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; a grader
  // killed by a signal fails here too.
  if (!WIFEXITED(*ended) || WEXITSTATUS(*ended) != 0) {
    return sys::fail("the grader ended with " +
                     sys::describeWaitStatus(*ended) + " (see " +
                     displayPath(errorsName) + ")");
  }
  return {};
}
