// One part of the suite on a table host of its own: the protocol's socket,
// the relays of the host's two output streams, its standard input and its
// clocks. Every way a host can fail to answer ends in fail(), which marks
// the part ended with the Ending that says how.
#ifndef SYMTAB_HOSTPART_H
#define SYMTAB_HOSTPART_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/Ending.h"
#include "report/SuiteParts.h"
#include "run/HostLauncher.h"
#include "run/InputFeed.h"
#include "run/OutputRelay.h"
#include "run/PartClock.h"
#include "run/RemoteTable.h"
#include "sys/Fd.h"
#include "text/Shown.h"

struct RunnerSettings {
  HostLauncher::Settings launcher;
  // How long a part may take by the clock on the wall, whatever its CPU
  // time: for a table that sleeps or waits.
  std::chrono::milliseconds wallLimit{60000};
  // How long all of a submission's parts together may take by the clock:
  // the part running then ends, and the rest end at once, unseen.
  std::chrono::milliseconds submissionLimit{300000};
  // A finding of the grader's own check costs what it concerns (see
  // grading::strictVerdict).
  bool strict = false;
};

// What the parts of one submission share.
struct SubmissionState {
  // When the submission's time is spent: from the start of its first part.
  std::chrono::steady_clock::time_point budgetEnd;
  // The grader's standard input has ended: a table that asks for a line
  // reads the end of its input.
  bool inputEnded = false;
  // What the parts have shown of the table's two streams.
  std::size_t outputShown = 0;
  std::size_t errorsShown = 0;
  // In a part's own process (PartFork.h): where the table's words are
  // marked, and the descriptor that gives the part its turn at the input.
  TableMarks* marks = nullptr;
  int inputTurn = -1;
  int part = 0;  // the suite's part running now, from 0
};

// The note of a part whose output went past the submission's bound.
shown::Shown leftOutNote(std::size_t bytes);

class HostPart final : public RemoteHost {
 public:
  // `report`: where the table's output goes; `suite`: the suite's way
  // there, closed once the part has ended.
  HostPart(HostLauncher& _launcher, const RunnerSettings& _settings,
           LineTracker& _report, Gate& _suite, SubmissionState& submission);
  ~HostPart() override;
  HostPart(const HostPart&) = delete;
  HostPart& operator=(const HostPart&) = delete;

  // Starts the host and waits for its first word; false when it ended
  // before, with the ending set.
  bool start();

  std::optional<hostproto::Reply> call(
      const hostproto::Request& request) override;
  std::string listing() const override { return output.copy.text(); }

  // The suite's lines of the part are shown again (see fail()).
  void unmute() { suite.reopen(); }

  // After the part's last operation: asks the host to end as a program
  // ends, so a sanitizer can look for leaks, then ends whatever is left.
  // A host that ends otherwise than a sound one after that, in a static
  // destructor or at exit, gets a note.
  void finish();

  // `findings`: what the grader's own check found in the part.
  grading::PartOutcome outcome(grading::Verdict verdict,
                               FindingLog findings) const;

 private:
  bool fail(grading::Ending why);
  bool sendAll(const unsigned char* bytes, std::size_t length);
  grading::Ending outOfCpuTime() const;
  grading::Ending outOfMemory() const;
  grading::Ending endedWith(int status) const;
  void noteEndAfterLastOperation(const std::optional<grading::Ending>& stuck);
  void checkBounds();
  long relayOutput();
  void wantLine();
  bool readChannel();
  bool await(hostproto::Reply& reply);
  bool waitForHost();
  bool onEvent(const launcher::LauncherEvent& event);
  void awaitEnd();
  std::optional<grading::Ending> awaitExit();

  // Reads smaller than this gather for kGatherTime before the next.
  static constexpr long kSmallRead = 4096;
  static constexpr std::chrono::milliseconds kGatherTime{5};

  HostLauncher& launcher;
  const RunnerSettings& settings;
  LineTracker& report;
  Gate& suite;
  const PartClock clock;
  sys::Fd channel;  // the protocol's socket
  InputFeed feed;
  PartClock::Clock::time_point gatherUntil;
  shown::Shown endAfterLastOperation;
  Relay output;
  Relay errors;
  std::string pending;  // bytes of a reply not yet complete
  bool serving = false;
  std::optional<grading::Ending> ending;  // once the part has ended
  // `containsKey("a")` while the host serves that operation: where an
  // ending that comes meanwhile happened.
  std::string during;
  // The host's wait status once it has ended, -1 before.
  int hostStatus = -1;
  std::uint32_t cpuMilliseconds = 0;
};

#endif  // SYMTAB_HOSTPART_H
