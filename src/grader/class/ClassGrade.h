// Grading a class: every submission's table host built (HostBuild.h), then
// the grader run on it in a process of its own, a few at once, each writing
// into a folder of the submission's own, RESULTS/NAME/: report.txt (its
// report), results.json (the gradebook JSON), build.txt (the build's
// messages) and stderr.txt (the build's messages, then everything the
// grading wrote to standard error, the table's own and its sanitizers'
// included); then RESULTS/gradebook.csv, a row per submission, and a summary
// on standard output. The teacher's terminal gets only the progress line, the
// summary and the grader's own messages.
//
// Standard input is never read: each grader gets /dev/null, so the report's
// closing prompt gets no reply.
#ifndef SYMTAB_CLASSGRADE_H
#define SYMTAB_CLASSGRADE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build/HostBuild.h"

struct ClassOptions {
  // The results folder, made when it is not there.
  std::string outDir;
  // Submissions graded at once; 0 for the number of cores.
  unsigned jobs = 0;
  // The submissions' folders, as given.
  std::vector<std::string> folders;
  // Hosts built with the sanitizers; each test's CPU limit is then
  // kSanitizedCpuFactor times timeLimitSeconds.
  bool sanitize = false;
  // Each test's --time-limit and --wall-limit as given; the wall-clock limit
  // is raised to the scaled CPU limit when that is the longer.
  double timeLimitSeconds = 10;
  double wallLimitSeconds = 60;
  // Flags for each submission's grader, already checked, as words:
  // "--time-limit", "2", "--strict", ...
  std::vector<std::string> graderFlags;
  // The grader program; empty for this program (/proc/self/exe).
  std::string grader;
  // Where and how hosts are built; its tableDir and sanitize are set per
  // submission.
  HostBuildOptions build;
};

// A sanitized table spends a few times the CPU time of the same table
// unsanitized (bench/grade-class.sh measures it); its tests' CPU limit is
// scaled by this much so that the sanitizers' cost stops no sound table.
constexpr double kSanitizedCpuFactor = 5;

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
  // The JSON's "grading" object, when it has one.
  bool hasGrading = false;
  std::optional<bool> buildSandboxed;  // unknown: null in the JSON
  std::optional<bool> testsSandboxed;  // unknown, or never run
  double cpuSeconds = 0;
  int memoryErrors = 0;
  int leaks = 0;
};

// Reads a gradebook JSON document as the grader writes it; false, with
// `error`, for anything else.
bool readGradeJson(std::string_view text, GradedSubmission& into,
                   std::string& error);

// Reads the gradebook JSON file at `path`; false, with `error` saying why in
// words: the failed call's own error, where the text stops being JSON, or
// that the file is larger than any document of the grader's.
bool readGradeFile(const std::string& path, GradedSubmission& into,
                   std::string& error);

// The results' folder names, one per folder: each folder's base name, made
// safe as a file name (control characters and '/' become '_', as does a
// leading '.', '-', '=', '+' or '@', so no name is hidden, read as a flag or
// as a spreadsheet formula; at most 200 bytes) and unique (a second
// "alice" is "alice-2"), and never "gradebook.csv".
std::vector<std::string> submissionNames(
    const std::vector<std::string>& folders);

// `field` as one field of a CSV record (RFC 4180).
std::string csvField(std::string_view field);

#endif  // SYMTAB_CLASSGRADE_H
