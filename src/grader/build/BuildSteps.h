// The compiler runs of a build: started a few at once, each in a process
// group of its own (BuildGroups.h), in the box or unconfined, under the
// build's limits; how the build ended is read from what the kernel says of
// each compiler, never from the words it wrote.
#ifndef SYMTAB_BUILD_BUILDSTEPS_H
#define SYMTAB_BUILD_BUILDSTEPS_H

#include <string>
#include <vector>

#include "build/BuildBox.h"

// One compiler run of a build.
struct BuildStep {
  std::vector<std::string> argv;
  std::string what;  // "compiling X", "linking"
  // Set by runBuildSteps():
  bool started = false;
  std::string startError;
  int status = -1;       // the wait status
  std::string messages;  // what it wrote, bounded
  // What the kernel counted for it and every process it waited for: CPU
  // time, user and system, and the most memory any one held resident.
  double cpuSeconds = 0;
  long maxResidentKilobytes = 0;
};

enum class BuildEnding {
  kFinished,  // every step ran to its end, well or not
  kCpuTime,
  kWallTime,
  kMemory,
  kOutput,
  kTooManyTasks,  // more threads and processes at once than the bound
  kStopped,       // by a signal to the grader
};

// Runs the steps in `box`, a few at once, under `limits`; the steps left
// unstarted when the build ends early keep started == false. The compilers'
// threads and processes are counted by the kernel in `box.tasks`, which
// refuses the one past the bound, or else here, from /proc, every
// kTaskTickMs; either ends the build past the bound.
constexpr int kTaskTickMs = 20;
BuildEnding runBuildSteps(std::vector<BuildStep>& steps, const BuildBox& box,
                          const BuildLimits& limits);

// How a step that ended stopped the build, from its wait status and what
// the kernel counted: kCpuTime when it failed having used three quarters of
// the CPU limit or more (a compiler's driver reports its cc1plus's SIGXCPU as
// a failure of its own), kMemory when it failed having held a third of the
// address-space limit resident (a compiler refused memory has, by then, touched
// most of what it had), kFinished otherwise, whatever it wrote.
BuildEnding stepEnding(const BuildStep& step, const BuildLimits& limits);

// The words for an ending other than kFinished: "the build ran out of time:
// ...".
std::string buildEndingText(BuildEnding ending, const BuildLimits& limits);

#endif  // SYMTAB_BUILD_BUILDSTEPS_H
