// Runs each part of the grading suite in a child process of its own, so a
// table that crashes, aborts, throws, calls exit or never returns costs the
// part that met it and nothing more.
//
// The child inherits everything from the grader at the fork: the suite's
// state, the random generator, the streams. Its standard output goes through
// a pipe that the grader copies to its own as it arrives, so prompts show up
// as soon as the child flushes them. Its verdict comes back on a second pipe;
// a child that ends without sending one did not finish, and the outcome says
// how it ended. Standard input is shared, unbuffered (see prepareStdin), so
// the child reads no further than the reply it needs.
#ifndef SYMTAB_ISOLATEDRUNNER_H
#define SYMTAB_ISOLATEDRUNNER_H

#include <chrono>
#include <functional>
#include <string>

#include "testMe.h"

class IsolatedRunner final : public grading::PartRunner {
 public:
  // A part still running after `timeLimit` is killed, with its process
  // group. Time spent waiting at the link check's prompt for a person at a
  // terminal does not count.
  explicit IsolatedRunner(std::chrono::milliseconds timeLimit);

  // Makes standard input unbuffered, so that no process reads ahead into a
  // reply meant for another. Call before anything reads standard input.
  static void prepareStdin();

  grading::PartOutcome run(
      const std::function<grading::Verdict()>& part) override;
  bool separateProcesses() const override { return true; }

  // Whether the last part that finished leaked memory; only a build with
  // LeakSanitizer can tell (the report is on standard error).
  bool lastPartLeaked() const { return leaked; }

 private:
  std::chrono::milliseconds timeLimit;
  bool leaked = false;
};

#endif  // SYMTAB_ISOLATEDRUNNER_H
