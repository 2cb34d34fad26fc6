// Each submission's grader: this program again, on the host built from the
// submission's folder, in a process of its own.
#ifndef SYMTAB_CLASS_CHILDGRADER_H
#define SYMTAB_CLASS_CHILDGRADER_H

#include <string>
#include <utility>
#include <vector>

#include "class/ClassGrade.h"
#include "sys/Result.h"

// The words that start a submission's grader on `hostPath`, writing its JSON
// to `jsonPath`: the flags class mode passes on, then each test's CPU and
// wall-clock limit as class mode sets them, which count over any given
// before.
std::vector<std::string> childGraderArgv(const ClassOptions& options,
                                         const std::string& hostPath,
                                         bool buildSandboxed,
                                         const std::string& jsonPath);

// The words that tell a submission's grader what its build found it cannot
// see (HostBuildResult's chainsUnread and placementUnchecked); none when it
// sees everything.
std::vector<std::string> unseenFlags(const std::string& chainsUnread,
                                     const std::string& placementUnchecked);
// Where a grader finds the class's pool of cores.
constexpr int kCorePoolRead = 3;
constexpr int kCorePoolWrite = 4;

// Runs `argv` with /dev/null as standard input, its output into the file at
// `reportPath` and its standard error on `errors`: an Error saying why the
// submission is not graded unless it ran and ended with status 0.
// `errorsName` is stderr.txt as the message names it. `corePool`: the
// class's pool of cores (read end, write end), given to the grader as
// descriptors 3 and 4, or none.
sys::Status runChildGrader(const std::vector<std::string>& argv,
                           const std::string& reportPath, int errors,
                           const std::string& errorsName,
                           std::pair<int, int> corePool = {-1, -1});

#endif  // SYMTAB_CLASS_CHILDGRADER_H
