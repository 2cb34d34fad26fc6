// The summary of a class on standard output: how many built, the scores by
// band, the tests most failed, the sanitizers' and the sandboxes' counts, the
// slowest and those not graded.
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
  int withMemoryErrors = 0;
  int withLeaks = 0;
  int builtUnconfined = 0;  // the build ran outside bubblewrap
  int testedUnconfined = 0;
  // What ran outside bubblewrap ran as an unprivileged user (the grader
  // being root), not with the grader's rights.
  bool unconfinedUnprivileged = false;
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

// The summary of `total` submissions.
std::string summaryText(const ClassTally& t, std::size_t total);

#endif  // SYMTAB_CLASS_SUMMARY_H
