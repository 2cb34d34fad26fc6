// Grading a class: every submission's table host built (HostBuild.h), then
// the grader run on it in a process of its own, a few at once, each writing
// RESULTS/NAME.txt (its report), RESULTS/NAME.json (the gradebook JSON) and
// RESULTS/NAME.build.txt (the build's messages); then RESULTS/gradebook.csv,
// a row per submission, and a summary on standard output.
//
// Standard input is never read: each grader gets /dev/null, so the report's
// closing prompt gets no reply.
#ifndef SYMTAB_CLASSGRADE_H
#define SYMTAB_CLASSGRADE_H

#include <string>
#include <string_view>
#include <vector>

#include "HostBuild.h"

struct ClassOptions {
  // The results folder, made when it is not there.
  std::string outDir;
  // Submissions graded at once; 0 for the number of cores.
  unsigned jobs = 0;
  // The submissions' folders, as given.
  std::vector<std::string> folders;
  // Hosts built with the sanitizers.
  bool sanitize = false;
  // Flags for each submission's grader, already checked, as words:
  // "--time-limit", "2", "--strict", ...
  std::vector<std::string> graderFlags;
  // The grader program; empty for this program (/proc/self/exe).
  std::string grader;
  // Where and how hosts are built; its tableDir and sanitize are set per
  // submission.
  HostBuildOptions build;
};

enum class ClassFlag {
  kNotMine,  // not a flag of class mode: the caller reads it
  kTaken,    // read, with its value; `i` is at the value
  kBad,      // a bad value or a missing one: the line is written
};

// Reads argv[i] when it is --out or --jobs, and its value; the caller's
// flag loop calls it for each word first.
ClassFlag parseClassFlag(int argc, char** argv, int& i, ClassOptions& options);

// Grades the class; returns the exit status: 0 when every submission was
// graded or scored 0 for not building, 1 when a results file cannot be
// written or a grader failed (one line on standard error says which).
int gradeClass(const ClassOptions& options);

// One submission's results, as its JSON holds them.
struct TestResult {
  std::string name;
  int score = 0;
  int maxScore = 0;
  bool passed = false;
  std::string ending;  // how it ended, when it did not finish
};

struct GradedSubmission {
  int score = 0;
  int strictScore = 0;
  int findings = 0;
  std::string build;  // "built" or "failed"
  // The 14 tests, then the double-link award.
  std::vector<TestResult> tests;
};

// Reads a gradebook JSON document as the grader writes it; false, with
// `error`, for anything else.
bool readGradeJson(std::string_view text, GradedSubmission& into,
                   std::string& error);

// The results' file names, one per folder: each folder's base name, made
// safe as a file name (control characters and '/' become '_', as does a
// leading '.', '-', '=', '+' or '@', so no name is hidden, read as a flag or
// as a spreadsheet formula; at most 200 bytes) and unique (a second
// "alice" is "alice-2").
std::vector<std::string> submissionNames(
    const std::vector<std::string>& folders);

// `field` as one field of a CSV record (RFC 4180).
std::string csvField(std::string_view field);

#endif  // SYMTAB_CLASSGRADE_H
