#include "class/ChildGrader.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "build/HostBuild.h"
#include "sys/Subprocess.h"

namespace {

// `seconds` as a flag's value, within the grader's bounds.
std::string secondsWord(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::min(seconds, 86400.0));
  return text;
}

}  // namespace

std::vector<std::string> childGraderArgv(const ClassOptions& options,
                                         const std::string& hostPath,
                                         bool buildSandboxed,
                                         const std::string& jsonPath) {
  std::vector<std::string> argv = {"/proc/self/exe", "--host", hostPath,
                                   "--json", jsonPath};
  argv.insert(argv.end(), options.graderFlags.begin(),
              options.graderFlags.end());
  // The last --time-limit and --wall-limit given are the ones that count.
  const double factor = options.sanitize ? kSanitizedCpuFactor : 1;
  const double cpu = options.timeLimitSeconds * factor;
  argv.insert(argv.end(), {"--time-limit", secondsWord(cpu), "--wall-limit",
                           secondsWord(std::max(cpu, options.wallLimitSeconds)),
                           "--build-sandboxed", buildSandboxed ? "yes" : "no"});
  if (options.sanitize) {
    argv.emplace_back("--sanitize");
  }
  return argv;
}

std::string runChildGrader(const std::vector<std::string>& argv,
                           const std::string& reportPath, int errors,
                           const std::string& errorsName) {
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(reportPath.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  std::string notGraded;
  if (out < 0) {
    notGraded =
        "cannot write " + displayPath(reportPath) + ": " + std::strerror(errno);
  } else {
    std::string error;
    const pid_t pid = subprocess::start(argv, {in, out, errors}, error);
    if (pid < 0) {
      notGraded = "cannot run the grader: " + error;
    } else {
      const int status = subprocess::wait(pid);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        notGraded = "the grader ended with " +
                    subprocess::describeStatus(status) + " (see " +
                    displayPath(errorsName) + ")";
      }
    }
    ::close(out);
  }
  if (in >= 0) {
    ::close(in);
  }
  return notGraded;
}
