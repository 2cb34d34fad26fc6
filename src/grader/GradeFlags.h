// symtab-grade's flags: one table of them (GradeFlags.cpp) reads each flag
// and says which of them class mode passes on to each submission's grader.
#ifndef SYMTAB_GRADEFLAGS_H
#define SYMTAB_GRADEFLAGS_H

#include <optional>
#include <string>
#include <vector>

#include "build/HostBuild.h"
#include "class/ClassGrade.h"
#include "run/HostLauncher.h"

extern const char* const kUsage;

struct GradeOptions {
  double timeLimitSeconds = 10;
  double wallLimitSeconds = 60;
  bool wallLimitGiven = false;  // --wall-limit, which then holds as given
  double submissionLimitSeconds = 300;
  unsigned memoryLimitMegabytes = 1024;
  unsigned diskLimitMegabytes = 64;
  unsigned maxTasks = 64;
  // Tests of one table run at once; 0 for one per core (run/PartFork.h).
  unsigned parallelParts = 0;
  // A class's pool of spare cores, read end and write end (internal, as
  // --host: how class mode shares --jobs out); -1 for none.
  int corePoolRead = -1;
  int corePoolWrite = -1;
  // The smallest failing cases after the report (run/Shrink.h): off with
  // --no-cases; their bound of replays and of time per submission.
  bool noCases = false;
  int caseReplays = 200;
  double caseSeconds = 60;
  std::string jsonFile;
  // The table host to run instead of symtab's own (internal: how class mode
  // hands each submission's grader the host it built).
  std::string hostPath;
  // The SHA-256 of the submission's files, the seed of the run beyond the
  // suite (run/Shrink.h); empty for symtab's own table, which has none.
  std::string contentsKey;
  // --new-table's folder.
  std::optional<std::string> newTable;
  // --page's folder; --out then names the site's folder.
  std::optional<std::string> page;
  bool inProcess = false;
  bool strict = false;
  bool lenient = false;
  // Points off for each part in which memory leaked.
  int leakCost = 0;
  bool sanitize = false;
  bool noSanitize = false;
  // For a class's grader: whether its host's build ran in bubblewrap
  // (internal, as --host).
  std::optional<bool> buildSandboxed;
  // The user a class's submission's hosts run as outside bubblewrap as
  // root (internal, as --host): its id, from sys::classIdentity().
  std::optional<unsigned> tableUid;
  // And whose count bounded its compilers' tasks: "kernel" or "grader".
  std::optional<std::string> buildTasksCounted;
  // What the build found the grader cannot see of the table: why its chains
  // cannot be read, why no key's bucket can be checked; empty when it can
  // (internal, as --host, for a class's grader).
  std::string chainsUnread;
  std::string placementUnchecked;
  sys::SandboxMode sandbox = sys::SandboxMode::kAutomatic;
  BuildLimits buildLimits;
  std::vector<std::string> buildShares;
  std::string compilerDir;
  // The table folders, and class mode's --out and --jobs.
  ClassOptions group;
  // The flags a class's graders get, as they were given, in their order.
  std::vector<std::string> passOn;
  bool help = false;
  bool version = false;
};

// Reads argv's flags and folders; writes what is wrong, one line on standard
// error, and returns nothing when they make no sense.
std::optional<GradeOptions> parseFlags(int argc, char** argv);

// What class mode makes of the flags: the folders, --out and --jobs, each
// submission's build, and the flags each submission's grader gets.
ClassOptions classOptions(const GradeOptions& options);

// The same as parseFlags(argc, argv), of words: argv[0] first.
std::optional<GradeOptions> parseFlags(const std::vector<std::string>& words);

// Whether the kernel counts a part's and a build's tasks where it can
// (SYMTAB_GRADE_KERNEL_COUNT is not "off"); else the launcher's and the
// build's own counts hold everywhere, so both paths run on one machine.
bool kernelCountWanted();

#endif  // SYMTAB_GRADEFLAGS_H
