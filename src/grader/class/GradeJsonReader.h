// Reading back the gradebook JSON each submission's grader wrote
// (report/GradeJson.h writes it).
#ifndef SYMTAB_CLASS_GRADEJSONREADER_H
#define SYMTAB_CLASS_GRADEJSONREADER_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/Result.h"
#include "text/Shown.h"

// One test's result, as its JSON holds it.
struct TestResult {
  std::string name;
  // Points, to the hundredth: a test's share of the 90, or the award's 10.
  double score = 0;
  double maxScore = 0;
  bool passed = false;
  // How it ended, when it did not finish: read back through the door, as
  // the JSON sits where a submission's folder may be.
  shown::Shown ending;
  // Its report's first message, when it failed: the ending, else the first
  // line the suite or the grader's check wrote for it (indented, as the
  // table's own output is not); empty when there is none. Read back through
  // the door, as the ending is.
  shown::Shown message;
  // The block of its smallest failing case after the report, when the
  // grader found one (run/Shrink.h), read back through the door.
  shown::Shown caseText;
  // How many operations that case has; none when there is no case.
  std::optional<int> caseLength;
};

// One submission's results, as its JSON holds them.
struct GradedSubmission {
  int score = 0;
  int strictScore = 0;
  // The score under --lenient, from the same run; unknown in a document of
  // a grader that did not write it.
  std::optional<int> lenientScore;
  int findings = 0;
  std::string build;  // "built" or "failed"
  // The 14 tests, then the double-link award.
  std::vector<TestResult> tests;
  // The block of the case found beyond the suite, when the grader found
  // one, read back through the door.
  shown::Shown beyondText;
  // The JSON's "grading" object, when it has one.
  bool hasGrading = false;
  std::optional<bool> buildSandboxed;  // unknown: null in the JSON
  std::optional<bool> testsSandboxed;  // unknown, or never run
  // "kernel" or "launcher": whose count bounded the tests' tasks; empty
  // when unknown, or never run.
  std::string tasksCountedBy;
  // "kernel" or "grader": whose count bounded the build's compilers; empty
  // when unknown, or the build never began.
  std::string buildTasksCountedBy;
  double cpuSeconds = 0;
  int memoryErrors = 0;
  int leaks = 0;
  // "yes", or "no: " and why; empty when unknown.
  std::string chainsRead;
  std::string placementChecked;
};

// Reads a gradebook JSON document as the grader writes it; an Error for
// anything else. A byte that is not UTF-8 reads as U+FFFD, as the grader
// writes one.
sys::Expected<GradedSubmission> readGradeJson(std::string_view text);

// Reads the gradebook JSON file at `path`; an Error saying why in words: the
// failed call's own error, where the text stops being JSON, or that the file
// is larger than any document of the grader's.
sys::Expected<GradedSubmission> readGradeFile(const std::string& path);

#endif  // SYMTAB_CLASS_GRADEJSONREADER_H
