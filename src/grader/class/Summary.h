// The summary of a class on standard output: how many built, the scores by
// band, the tests most failed, the endings by kind, the sanitizers', the
// findings' and the sandboxes' counts, the slowest and those not graded.
// Each count is of what happened, and names the submissions it counts.
#ifndef SYMTAB_CLASS_SUMMARY_H
#define SYMTAB_CLASS_SUMMARY_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "class/GradeJsonReader.h"
#include "class/Submission.h"
#include "report/SuiteParts.h"

// What a class's graded submissions come to, for the summary.
struct ClassTally {
  int built = 0;
  int graded = 0;
  std::map<int, int> bands;  // lowest score of the band -> submissions
  std::vector<int> failures = std::vector<int>(grading::kTests, 0);
  std::vector<std::string> testNames =
      std::vector<std::string>(grading::kTests);
  // The results folders of those that did not build, had memory errors,
  // leaks or findings, and whose build or tests ran outside bubblewrap (a
  // build that never began is in neither list).
  std::vector<std::string> buildFailed;
  std::vector<std::string> withMemoryErrors;
  std::vector<std::string> withLeaks;
  std::vector<std::string> withFindings;
  std::vector<std::string> builtUnconfined;
  std::vector<std::string> testedUnconfined;
  // What ran outside bubblewrap ran as an unprivileged user (the grader
  // being root), not with the grader's rights.
  bool unconfinedUnprivileged = false;
  // Kind of ending ("ran out of time") -> the submissions with a test that
  // ended so.
  std::map<std::string, std::vector<std::string>> endings;
  // (CPU seconds, results folder) of each that built.
  std::vector<std::pair<double, std::string>> cpu;
  std::string notGraded;
  // The results folders of those whose chains the grader could not read,
  // graded by their answers alone, and of those whose keys' buckets it
  // could not check.
  std::vector<std::string> chainsUnread;
  std::vector<std::string> placementUnchecked;

  void add(const Submission& s, const GradedSubmission& g);
  // One not graded, and why.
  void addUngraded(const Submission& s);
};

// The kind of an ending, its words before the details: "ran out of time",
// "ended by signal SIGSEGV (Segmentation fault)".
std::string endingKind(const std::string& ending);

// Names as the summary lists them: the first few, then "and N more".
std::string namesText(const std::vector<std::string>& names);

// The summary of `total` submissions.
std::string summaryText(const ClassTally& t, std::size_t total);

#endif  // SYMTAB_CLASS_SUMMARY_H
