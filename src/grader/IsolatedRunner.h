// Runs each part of the grading suite in a child process of its own, so a
// table that crashes, aborts, throws, calls exit or never returns costs the
// part that met it and nothing more.
//
// The child inherits everything from the grader at the fork: the suite's
// state, the random generator, the streams. It writes to the grader's own
// standard output, and a copy of what it writes comes back on a pipe (for
// --json, and to know what the child waits at). Its verdict comes back on a
// second pipe; a child that ends without sending one did not finish, and the
// outcome says how it ended. Standard input is shared, unbuffered (see
// prepareStdin), so the child reads no further than the reply it needs.
#ifndef SYMTAB_ISOLATEDRUNNER_H
#define SYMTAB_ISOLATEDRUNNER_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "testMe.h"

class IsolatedRunner final : public grading::PartRunner {
 public:
  // A part still running after `timeLimit` is killed, with its process
  // group. Time spent waiting at the link check's prompt for a person at a
  // terminal does not count.
  // `heard`, when given, gets what each part wrote through std::cout, once
  // the part has ended and before the grader writes anything more.
  explicit IsolatedRunner(
      std::chrono::milliseconds timeLimit,
      std::function<void(const std::string&)> heard = nullptr);

  // Makes standard input unbuffered, so that no process reads ahead into a
  // reply meant for another. Call before anything reads standard input.
  static void prepareStdin();
  // Waits for the children that are still ending.
  ~IsolatedRunner() override;

  grading::PartOutcome run(
      const std::function<grading::Verdict()>& part) override;
  bool separateProcesses() const override { return true; }

  // Whether the last part that finished leaked memory; only a build with
  // LeakSanitizer can tell (the report is on standard error).
  bool lastPartLeaked() const { return leaked; }
  // What the last part wrote to standard output through std::cout.
  const std::string& lastPartOutput() const { return output; }

 private:
  std::chrono::milliseconds timeLimit;
  std::function<void(const std::string&)> heard;
  // Reaps the finishing children; with WNOHANG in `options`, only those
  // that have ended.
  void reapFinishing(int options);

  bool leaked = false;
  std::string output;
  // Children that sent their verdict and have only to end; the destructor
  // waits for the last of them.
  std::vector<pid_t> finishing;
};

#endif  // SYMTAB_ISOLATEDRUNNER_H
