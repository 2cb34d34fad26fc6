// The smallest failing case of a failed test: the test's operations
// (cases::suiteCases()) replayed on a fresh host under the test's box and
// limits, cut down by delta debugging to fewest operations that still fail
// in the same way, then made plainer (one bucket, short keys, small values)
// where the failure survives that too.
//
// "The same way" is the grader's judgement, never the table's: the same
// ending (its kind, its signal, the operation it happened in), or a finding
// of the grader's own model or walk of the same kind (its words with the
// keys and numbers left out), or a wrong loadFactor(), which the model
// alone does not check.
#ifndef SYMTAB_SHRINK_H
#define SYMTAB_SHRINK_H

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "report/Case.h"
#include "report/CaseText.h"
#include "report/SuiteParts.h"
#include "run/HostRunner.h"

namespace shrink {

// How much a submission's shrinking may cost, all its failed tests together.
struct Bounds {
  int replays = 200;
  std::chrono::milliseconds time{60000};
};

// One way a replay failed: `kind` to compare, `words` to show.
struct Failure {
  std::string kind;
  std::string words;
};

struct Shrunk {
  cases::Case found;
  Failure fails;
  // False when a bound stopped the search first: smaller may exist.
  bool minimal = true;
  int replays = 0;  // those this test's search made, not found in a memo
  std::chrono::milliseconds spent{0};
};

// A finding's kind: its words with each quoted key and each number
// replaced, so that the same fault on other keys and buckets is the same.
std::string kindOf(const std::string& finding);

// The failure of `outcome` that a case must show again: its ending, or
// else its first finding; nothing when it has neither.
std::optional<Failure> targetOf(const grading::PartOutcome& outcome);

// The failures a replay's outcome shows, its ending among them.
std::vector<Failure> failuresOf(const grading::PartOutcome& outcome);

// Delta debugging of `items` (Zeller's ddmin) to a subsequence on which
// `fails` still holds and from which no one item can be dropped; `fails`
// says false when the bound is reached.
using OpsTest = std::function<bool(const std::vector<cases::Operation>&)>;
std::vector<cases::Operation> ddmin(std::vector<cases::Operation> items,
                                    const OpsTest& fails);

// Shrinks the failed tests of one submission on `hosts`, all within one
// bound; replays already made (the same case) are not made again.
class Shrinker {
 public:
  Shrinker(HostRunner& _hosts, Bounds _bounds);

  // The smallest case that fails as `outcome` did, from the test's
  // operations `recorded`; nothing when the test's operations, replayed,
  // do not fail so, or the bound was spent before they were.
  std::optional<Shrunk> shrink(const cases::Case& recorded,
                               const grading::PartOutcome& outcome);

  int replaysMade() const { return replays; }

 private:
  // Whether `candidate`, replayed, fails as `target`; false once the bound
  // is spent, with `stopped` set.
  bool failsAs(const cases::Case& candidate, const Failure& target,
               Failure* shown);
  std::vector<Failure> replay(const cases::Case& candidate);
  bool spent() const;
  cases::Case plainer(cases::Case found, const Failure& target);
  // Leaves out the operations after the one `outcome` ended in.
  void cutAfterEnding(cases::Case& found, const Failure& target,
                      const grading::PartOutcome& outcome);

  HostRunner& hosts;
  Bounds bounds;
  std::chrono::steady_clock::time_point began;
  int replays = 0;
  bool stopped = false;
  std::map<std::string, std::vector<Failure>> memo;
};

// The operations of `c` on the table of a host: the part a replay runs,
// with the failures that the grader's model alone does not catch (a wrong
// loadFactor) added to `found`.
grading::PartBody replayBody(const cases::Case& c,
                             const grading::TableFactory<RemoteTable>& tables,
                             std::vector<std::string>& found);

// Passes each piece of the report on to `inner`, and keeps each test's
// outcome for the cases that follow the report.
class OutcomeLog final : public grading::PartLog {
 public:
  explicit OutcomeLog(grading::PartLog& _inner) : inner(_inner) {}

  void begins() override { inner.begins(); }
  void testDone(int number, const char* title,
                const grading::PartOutcome& outcome) override {
    outcomes.push_back(outcome);
    inner.testDone(number, title, outcome);
  }
  void scoreDone(int points, bool linksSound) override {
    inner.scoreDone(points, linksSound);
  }
  void reportDone(const grading::PartOutcome& outcome) override {
    inner.reportDone(outcome);
  }
  void caseFound(int number, const std::string& data,
                 const shown::Shown& block) override {
    inner.caseFound(number, data, block);
  }
  void beyondFound(const std::string& data,
                   const shown::Shown& block) override {
    inner.beyondFound(data, block);
  }

  std::vector<grading::PartOutcome> outcomes;

 private:
  grading::PartLog& inner;
};

// Whether a test's outcome asks for a case: it failed, ended, or the
// grader's own check found something in it.
bool wantsCase(const grading::PartOutcome& outcome);

// The run beyond the suite: kBeyondRuns cases of random operations over
// few short keys in one to three buckets, so that keys collide and chains
// lose nodes in their middle, drawn from `seed` alone (the submission's
// contents), the same on every machine.
constexpr int kBeyondRuns = 8;
constexpr int kBeyondOperations = 40;
std::vector<cases::Case> beyondCases(const std::string& seed);

// After the suite's report: the smallest case of each test of `outcomes`
// that wants one, then, when `beyondSeed` is not empty, the first case of
// the run beyond the suite that fails; each shrunk on hosts of `settings`,
// all within `bounds`, written to `report` and told to `log`. A sound
// table's report gets nothing.
void showCases(const RunnerSettings& settings, const Bounds& bounds,
               const std::vector<grading::PartOutcome>& outcomes,
               const std::string& beyondSeed, std::ostream& report,
               grading::PartLog& log);

}  // namespace shrink

#endif  // SYMTAB_SHRINK_H
