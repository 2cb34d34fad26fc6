// One submission of a class as its grading goes, and the files it gets in
// its folder of RESULTS.
#ifndef SYMTAB_CLASS_SUBMISSION_H
#define SYMTAB_CLASS_SUBMISSION_H

#include <string>

struct Submission {
  std::string folder;  // as given
  std::string name;    // its folder in RESULTS
  bool built = false;
  // Why it was not graded; empty when it was, or when it did not build.
  std::string notGraded;
};

constexpr const char* kReport = "report.txt";
constexpr const char* kJson = "results.json";
constexpr const char* kBuild = "build.txt";
constexpr const char* kErrors = "stderr.txt";

#endif  // SYMTAB_CLASS_SUBMISSION_H
