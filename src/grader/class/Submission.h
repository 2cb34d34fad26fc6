// One submission of a class as its grading goes, and the files it gets in
// its folder of RESULTS.
#ifndef SYMTAB_CLASS_SUBMISSION_H
#define SYMTAB_CLASS_SUBMISSION_H

#include <string>

#include "sys/Result.h"

struct Submission {
  std::string folder;  // as given
  std::string name;    // its folder in RESULTS
  bool built = false;
  // An Error saying why it was not graded; a build that failed is graded
  // (it scores 0).
  sys::Status graded;
};

constexpr const char* kReport = "report.txt";
constexpr const char* kJson = "results.json";
constexpr const char* kBuild = "build.txt";
constexpr const char* kErrors = "stderr.txt";
// The smallest failing cases, one after another, when any was found.
constexpr const char* kCases = "cases.txt";

#endif  // SYMTAB_CLASS_SUBMISSION_H
