// The build's limits within those the grader inherited. A process may lower
// its hard limits but never raise them, so a limit of the build's above the
// inherited hard one could not be set, and the compiler would not start.
// Each such limit is lowered to the inherited figure, and the build says so.
#ifndef SYMTAB_BUILD_INHERITEDLIMITS_H
#define SYMTAB_BUILD_INHERITEDLIMITS_H

#include <sys/resource.h>

#include <string>

#include "build/BuildBox.h"

// Each file a compiler writes, and so the output of a build: far above any
// object or host of a table, far below a full disk.
constexpr rlim_t kBuildFileBytes = rlim_t{512} << 20;

// The inherited hard limits that bound the build's (RLIM_INFINITY for none).
struct HardLimits {
  rlim_t cpuSeconds = RLIM_INFINITY;
  rlim_t addressSpaceBytes = RLIM_INFINITY;
  rlim_t fileBytes = RLIM_INFINITY;

  // This process's.
  static HardLimits inherited();
};

// The limits a compiler gets: soft and hard, each within the inherited hard
// one. The CPU limit's hard one lies a second past the soft one where it
// can, so that SIGXCPU, not SIGKILL, tells it.
struct CompilerLimits {
  rlimit cpu;
  rlimit addressSpace;
  rlimit fileSize;
};
CompilerLimits compilerLimits(const BuildLimits& limits,
                              const HardLimits& hard);

// `limits` lowered to `hard` where they lie above it, the build's file size
// limit checked too; `notes` gains a line for each, naming the lower figure.
BuildLimits withinInherited(const BuildLimits& limits, const HardLimits& hard,
                            std::string& notes);

#endif  // SYMTAB_BUILD_INHERITEDLIMITS_H
