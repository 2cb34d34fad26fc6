#include "run/HostRunner.h"

#include <chrono>
#include <iostream>
#include <utility>

HostRunner::HostRunner(Settings _settings) : settings(std::move(_settings)) {}

HostRunner::~HostRunner() = default;

bool HostRunner::prepare(std::string& error, std::string& notice) {
  launcher.reset(HostLauncher::open(settings.launcher, error, notice));
  return launcher != nullptr;
}

bool HostRunner::sandboxed() const {
  return launcher != nullptr && launcher->sandboxed();
}

grading::PartOutcome HostRunner::run(
    const std::function<grading::Verdict()>& part) {
  using Clock = std::chrono::steady_clock;
  if (!submission) {
    submission = SubmissionState{Clock::now() + settings.submissionLimit};
  }
  grading::PartOutcome unseen;
  if (Clock::now() >= submission->budgetEnd) {
    unseen.ending = outOfBudget(settings.submissionLimit);
    runUnseen(part);
    return unseen;
  }
  std::string error;
  if (!launcher || !launcher->alive()) {
    // A launcher that went away (without a sandbox, a table may end it) is
    // started again for the next part.
    std::string notice;
    launcher.reset();  // and with it whatever the lost one left behind
    launcher.reset(HostLauncher::open(settings.launcher, error, notice));
  }
  std::cout.flush();
  if (!launcher) {
    runUnseen(part);
    grading::Ending why;
    why.kind = grading::Ending::Kind::kCouldNotRun;
    why.detail = error;
    unseen.ending = why;
    return unseen;
  }
  LineTracker lines(std::cout);
  HostPart host(*launcher, settings, std::cout.rdbuf(), lines, *submission);
  host.start();
  RemoteHost::setCurrent(&host);
  const grading::Verdict verdict = part();
  RemoteHost::setCurrent(nullptr);
  host.unmute();
  host.finish();
  std::cout.flush();
  return host.outcome(verdict, lines.atLineStart());
}

// No host: the part runs on the grader's model alone, unseen, for its random
// draws.
void HostRunner::runUnseen(const std::function<grading::Verdict()>& part) {
  Quiet quiet(std::cout);
  quiet.on();
  part();
}
