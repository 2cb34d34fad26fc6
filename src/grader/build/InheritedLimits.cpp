/*
 * Fits the limits set on a compiler under the hard limits the grader itself inherited, since an
 * unprivileged process cannot raise a hard limit. HardLimits::inherited reads those once, and the
 * other two functions take them as an argument. compilerLimits turns them into soft and hard
 * pairs, while withinInherited lowers the settings and appends a line to the notes for each limit
 * that falls short.
 */
#include "build/InheritedLimits.h"

#include <algorithm>
#include <cmath>

namespace {

rlim_t hardOf(int resource) {
  // A failed read counts as no limit, so nothing is lowered for it.
  rlimit value{};
  return ::getrlimit(resource, &value) == 0 ? value.rlim_max : RLIM_INFINITY;
}

rlim_t cpuSoftSeconds(const BuildLimits& limits) {
  // rlimits hold whole seconds: 2.2 becomes 3, and anything under 1 becomes 1.
  return static_cast<rlim_t>(std::ceil(std::max(limits.cpuSeconds, 1.0)));
}

rlimit within(rlim_t soft, rlim_t hard, rlim_t inherited) {
  const rlim_t top = std::min(hard, inherited);
  // Soft never exceeds hard, which setrlimit would refuse: 10 and 11 wanted under an inherited 5
  // give 5 and 5.
  return rlimit{std::min(soft, top), top};
}

std::string inheritedLine(const std::string& what, rlim_t lower,
                          const std::string& unit, rlim_t wanted) {
  return "symtab-grade: " + what + " is " + std::to_string(lower) + unit +
         ", the hard limit this grader inherited, not " +
         std::to_string(wanted) + unit + "\n";
}

}  // namespace

HardLimits HardLimits::inherited() {
  HardLimits hard;
  hard.cpuSeconds = hardOf(RLIMIT_CPU);
  hard.addressSpaceBytes = hardOf(RLIMIT_AS);
  hard.fileBytes = hardOf(RLIMIT_FSIZE);
  return hard;
}

CompilerLimits compilerLimits(const BuildLimits& limits,
                              const HardLimits& hard) {
  const rlim_t cpu = cpuSoftSeconds(limits);
  const rlim_t bytes = rlim_t{limits.memoryMegabytes} << 20;
  // The spare second lets SIGXCPU arrive at the soft limit before SIGKILL at the hard one.
  return {within(cpu, cpu + 1, hard.cpuSeconds),
          within(bytes, bytes, hard.addressSpaceBytes),
          within(kBuildFileBytes, kBuildFileBytes, hard.fileBytes)};
}

BuildLimits withinInherited(const BuildLimits& limits, const HardLimits& hard,
                            std::string& notes) {
  BuildLimits lowered = limits;
  const rlim_t cpu = cpuSoftSeconds(limits);
  // Compares the rounded seconds, so 4.5 under an inherited 5 is not reported.
  if (hard.cpuSeconds != RLIM_INFINITY && cpu > hard.cpuSeconds) {
    lowered.cpuSeconds = static_cast<double>(hard.cpuSeconds);
    notes += inheritedLine("each compiler's CPU time limit", hard.cpuSeconds,
                           " seconds", cpu);
  }
  const rlim_t megabytes = hard.addressSpaceBytes >> 20;
  if (hard.addressSpaceBytes != RLIM_INFINITY &&
      megabytes < limits.memoryMegabytes) {
    lowered.memoryMegabytes = static_cast<unsigned>(megabytes);
    notes += inheritedLine("each compiler's memory limit", megabytes, " MB",
                           limits.memoryMegabytes);
  }
  // Only noted: this bound is a constant, and compilerLimits lowers it itself.
  if (hard.fileBytes != RLIM_INFINITY && hard.fileBytes < kBuildFileBytes) {
    notes += inheritedLine("each file a compiler writes", hard.fileBytes >> 20,
                           " MB at most", kBuildFileBytes >> 20);
  }
  return lowered;
}
