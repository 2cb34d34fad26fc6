// Runs each part of the grading suite on a table host of its own, so the
// table's code never runs in the grader and whatever it does costs the part
// that met it and nothing more.
//
// For each part the runner has the launcher (HostLauncher.h) start a fresh
// host, makes it the part's RemoteHost (HostPart.h), and runs the part here,
// in the grader: the suite, its random draws and its verdicts are the
// grader's own, and only the table's operations cross to the host. What the
// host writes on its standard output during an operation is copied into the
// report where the operation stands (OutputRelay.h); its standard error goes
// on to the grader's. Both are the table's words, never the grader's
// (TableText.h). The host's standard input is fed from the grader's a line
// at a time, only when the table asks for one (InputFeed.h).
//
// A part ends early when its host ends, spends its CPU time, outstays the
// wall-clock backstop or what is left of the submission's time, runs out of
// memory, throws, writes more than the output bound, or answers with bytes
// that are no reply (ReplyCheck.h); the outcome then holds the Ending. A
// host that ends abnormally after its last reply gets a note instead.
#ifndef SYMTAB_HOSTRUNNER_H
#define SYMTAB_HOSTRUNNER_H

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "report/SuiteParts.h"
#include "run/HostLauncher.h"
#include "run/HostPart.h"
#include "run/OutputRelay.h"
#include "sys/Result.h"

class HostRunner final : public grading::PartRunner {
 public:
  using Settings = RunnerSettings;

  static constexpr std::size_t kOutputLimit = kPartOutputLimit;
  static constexpr std::size_t kSubmissionOutputLimit =
      ::kSubmissionOutputLimit;

  explicit HostRunner(Settings settings);
  ~HostRunner() override;
  HostRunner(const HostRunner&) = delete;
  HostRunner& operator=(const HostRunner&) = delete;

  // Starts the launcher, and with it the sandbox: an Error when the table
  // cannot be run at all, else the one line to show once, if there is one
  // (the table runs without a sandbox).
  sys::Expected<std::optional<std::string>> prepare();

  // Whether the hosts run inside bubblewrap (false before prepare()).
  bool sandboxed() const;
  // Whether the kernel bounds each part's tasks (else the launcher does).
  bool kernelCounted() const;

  grading::PartOutcome run(std::ostream& report,
                           const grading::PartBody& part) override;

  // The suite's tables: each on the host of the part that builds it, its
  // findings in the part's log.
  grading::TableFactory<RemoteTable> tables();

  // What the submission's parts share, its clock started at the first call.
  SubmissionState& submissionState();
  // In a copy of the grader made to run one part (PartFork.h): the
  // grader's launcher is left to the grader, and the next part starts one
  // of this process's own.
  void leaveLauncher();
  // Ends this process's launcher and all it started.
  void closeLauncher() { launcher.reset(); }

  // No host: the part runs on the grader's model alone, unseen, for its
  // random draws.
  static void runUnseen(const grading::PartBody& part);

 private:
  Settings settings;
  std::unique_ptr<HostLauncher> launcher;
  std::optional<SubmissionState> submission;  // from the first part on
  // The host of the part running now; none between parts, and for a part
  // that runs unseen.
  RemoteHost* running = nullptr;
  FindingLog findings;  // of the part running now
};

#endif  // SYMTAB_HOSTRUNNER_H
