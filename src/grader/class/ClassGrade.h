// Grading a class: every submission's table host built (HostBuild.h), then
// the grader run on it in a process of its own, a few at once, each writing
// into a folder of the submission's own, RESULTS/NAME/: report.txt (its
// report), results.json (the gradebook JSON), build.txt (the build's
// messages) and stderr.txt (the build's messages, then everything the
// grading wrote to standard error, the table's own and its sanitizers'
// included); then RESULTS/gradebook.csv, a row per submission, the class
// page RESULTS/index.html (ClassPage.h), and a summary on standard output. The
// teacher's terminal gets only the progress line, the summary and the grader's
// own messages.
//
// Standard input is never read: each grader gets /dev/null, so the report's
// closing prompt gets no reply.
#ifndef SYMTAB_CLASSGRADE_H
#define SYMTAB_CLASSGRADE_H

#include <string>
#include <vector>

#include "build/HostBuild.h"

struct ClassOptions {
  // The results folder, made when it is not there.
  std::string outDir;
  // An earlier gradebook in outDir is replaced whole, none of its rows kept.
  bool fresh = false;
  // Submissions graded at once; 0 for the number of cores.
  unsigned jobs = 0;
  // The submissions' folders, as given.
  std::vector<std::string> folders;
  // Hosts built with the sanitizers; each test's CPU limit is then
  // kSanitizedCpuFactor times timeLimitSeconds.
  bool sanitize = false;
  // Each test's --time-limit and --wall-limit as given. A --wall-limit the
  // teacher gives holds as given; the default is raised to the scaled CPU
  // limit when that is the longer.
  double timeLimitSeconds = 10;
  double wallLimitSeconds = 60;
  bool wallLimitGiven = false;
  // The class's pool of spare cores, a pipe of one byte per core that no
  // grader holds (ClassGrade.cpp): each grader runs one test at a time of
  // its own and one more for each byte it takes (--core-pool).
  int corePoolRead = -1;
  int corePoolWrite = -1;
  // Flags for each submission's grader, already checked, as words:
  // "--time-limit", "2", "--strict", ...
  std::vector<std::string> graderFlags;
  // Where and how hosts are built; its tableDir and sanitize are set per
  // submission.
  HostBuildOptions build;
};

// A sanitized table spends a few times the CPU time of the same table
// unsanitized (bench/grade-class.sh measures it); its tests' CPU limit is
// scaled by this much so that the sanitizers' cost stops no sound table.
constexpr double kSanitizedCpuFactor = 5;

// Grades the class; returns the exit status: 0 when every submission was
// graded or scored 0 for not building, 1 when a results file cannot be
// written or a grader failed (one line on standard error says which).
int gradeClass(const ClassOptions& options);

#endif  // SYMTAB_CLASSGRADE_H
