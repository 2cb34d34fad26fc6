// Runs each part of the grading suite on a table host of its own, so the
// table's code never runs in the grader and whatever it does costs the part
// that met it and nothing more.
//
// For each part the runner has the launcher (HostLauncher.h) start a fresh
// host, makes it the part's RemoteHost, and runs the part here, in the
// grader: the suite, its random draws and its verdicts are the grader's own,
// and only the table's operations cross to the host. What the host writes on
// its standard output during an operation is copied into the report where
// the operation stands; its standard error goes on to the grader's. Both are
// the table's words, never the grader's: their control bytes are shown
// escaped, and on standard output a line that reads as a verdict of the
// grader's is marked as the table's. The host's standard input is fed from
// the grader's a line at a time, only when the table asks for one.
//
// A part ends early when its host ends, spends its CPU time, outstays the
// wall-clock backstop or what is left of the submission's time, runs out of
// memory, throws, writes more than the output bound, or answers with bytes
// that are no reply; the outcome then says how, in one line. A host that
// ends abnormally after its last reply gets a note instead.
#ifndef SYMTAB_HOSTRUNNER_H
#define SYMTAB_HOSTRUNNER_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "report/testMe.h"
#include "run/HostLauncher.h"

class HostRunner final : public grading::PartRunner {
 public:
  struct Settings {
    HostLauncher::Settings launcher;
    // How long a part may take by the clock on the wall, whatever its CPU
    // time: for a table that sleeps or waits.
    std::chrono::milliseconds wallLimit{60000};
    // How long all of a submission's parts together may take by the clock:
    // the part running then ends, and the rest end at once, unseen.
    std::chrono::milliseconds submissionLimit{300000};
    // A finding of the grader's own check fails the part and withholds the
    // double-link award.
    bool strict = false;
  };

  // The most of a part's standard output, and of its standard error, that
  // the grader shows (as shown, escaped); a part that writes more ends.
  static constexpr std::size_t kOutputLimit = std::size_t{1} << 20;
  // The most of a submission's output, and of its standard error, shown
  // over all of its parts; the rest is counted and left out, with a note.
  static constexpr std::size_t kSubmissionOutputLimit = std::size_t{4} << 20;

  explicit HostRunner(Settings settings);
  ~HostRunner() override;
  HostRunner(const HostRunner&) = delete;
  HostRunner& operator=(const HostRunner&) = delete;

  // Starts the launcher, and with it the sandbox; false, with the reason in
  // `error`, when the table cannot be run at all. `notice`, when set, is
  // one line to show once (the table runs without a sandbox).
  bool prepare(std::string& error, std::string& notice);

  // Whether the hosts run inside bubblewrap (false before prepare()).
  bool sandboxed() const;

  grading::PartOutcome run(
      const std::function<grading::Verdict()>& part) override;

 private:
  class Part;
  // What the parts of one submission share.
  struct Submission {
    // When the submission's time is spent: from the start of its first
    // part.
    std::chrono::steady_clock::time_point budgetEnd;
    // The grader's standard input has ended: a table that asks for a line
    // reads the end of its input.
    bool inputEnded = false;
    // What the parts have shown of the table's two streams.
    std::size_t outputShown = 0;
    std::size_t errorsShown = 0;
  };
  static void runUnseen(const std::function<grading::Verdict()>& part);

  Settings settings;
  std::unique_ptr<HostLauncher> launcher;
  std::optional<Submission> submission;  // from the first part on
};

#endif  // SYMTAB_HOSTRUNNER_H
