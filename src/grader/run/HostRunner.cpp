/*
 * Runs the suite's parts on table hosts, each on a HostPart that lives for one run() call, while
 * the launcher is kept from part to part and replaced once it is gone. During a part, `running`
 * points at that HostPart, and the tables made by tables() are given it together with `findings`,
 * which run() then moves into the outcome. A part that cannot have a host still executes, with its
 * output dropped.
 */
#include "run/HostRunner.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

HostRunner::HostRunner(Settings _settings) : settings(std::move(_settings)) {}

HostRunner::~HostRunner() = default;

sys::Expected<std::optional<std::string>> HostRunner::prepare() {
  std::string notice;
  sys::Expected<std::unique_ptr<HostLauncher>> opened =
      HostLauncher::open(settings.launcher, notice);
  if (!opened) {
    return opened.error();
  }
  launcher = std::move(*opened);
  // Success has two forms: no value when there is nothing to tell, else the notice to show.
  if (notice.empty()) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(notice));
}

bool HostRunner::kernelCounted() const {
  return launcher != nullptr && launcher->kernelCounted();
}

bool HostRunner::sandboxed() const {
  return launcher != nullptr && launcher->sandboxed();
}

grading::TableFactory<RemoteTable> HostRunner::tables() {
  return [this](int buckets, bool debug) {
    return std::make_unique<RemoteTable>(running, findings, buckets, debug);
  };
}

SubmissionState& HostRunner::submissionState() {
  // The budget starts at the first call, not at construction: with a limit of 300000 ms, a part
  // that would start 300 s after it goes unseen.
  if (!submission) {
    submission = SubmissionState{std::chrono::steady_clock::now() +
                                 settings.submissionLimit};
  }
  return *submission;
}

void HostRunner::leaveLauncher() {
  // This leaves `launcher` null, so the next run() opens one that belongs to this process.
  HostLauncher::leaveToParent(std::move(launcher));
}

grading::PartOutcome HostRunner::run(std::ostream& report,
                                     const grading::PartBody& part) {
  using Clock = std::chrono::steady_clock;
  // A signal that came between parts, or while one ran unseen, ends the
  // grader before the next.
  HostLauncher::endIfSignalled();
  submissionState();
  grading::PartOutcome unseen;
  if (Clock::now() >= submission->budgetEnd) {
    unseen.ending = outOfBudget(settings.submissionLimit);
    runUnseen(part);
    return unseen;
  }
  sys::Status relaunched;
  if (!launcher || !launcher->alive()) {
    // A launcher that went away (without a sandbox, a table may end it) is
    // started again for the next part.
    std::string notice;
    launcher.reset();  // and with it whatever the lost one left behind
    sys::Expected<std::unique_ptr<HostLauncher>> opened =
        HostLauncher::open(settings.launcher, notice);
    if (opened) {
      launcher = std::move(*opened);
    } else {
      relaunched = opened.error();
    }
  }
  report.flush();
  if (!launcher) {
    runUnseen(part);
    grading::Ending why;
    why.kind = grading::Ending::Kind::kCouldNotRun;
    why.detail = relaunched.error().what;
    unseen.ending = why;
    return unseen;
  }
  LineTracker lines(report.rdbuf());
  Gate gate(&lines);
  std::ostream suite(&gate);
  HostPart host(*launcher, settings, lines, gate, *submission);
  // A failed start needs no branch: it has set the ending and closed the gate, so the body runs on
  // silently.
  host.start();
  running = &host;
  const grading::Verdict verdict = part(suite);
  running = nullptr;
  host.unmute();
  // Must precede outcome(), which reports the CPU time and last output gathered here.
  host.finish();
  report.flush();
  // The log is left empty for the next part.
  return host.outcome(verdict, std::exchange(findings, {}));
}

void HostRunner::runUnseen(const grading::PartBody& part) {
  Gate nowhere(nullptr);
  nowhere.close();
  std::ostream unseen(&nowhere);
  part(unseen);
}
