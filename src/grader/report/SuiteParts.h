// What the grading suite and the runners of its parts share: the number of
// tests and the score they give, a part's body and its outcome (its verdict,
// or how it ended, with what the runner found on the way), the runner that
// runs a part, the factory of the suite's tables and the log that hears of
// each piece of the report. The suite itself is testMe.h; the hosts'
// runner (run/HostRunner.h), the class's readers (class/) and the JSON
// (GradeJson.h) need these types alone.
#ifndef SYMTAB_SUITEPARTS_H
#define SYMTAB_SUITEPARTS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "report/Ending.h"
#include "text/Shown.h"

namespace grading {

constexpr int kTests = 14;

// The summary's score out of 90: the share of passed tests, computed in
// single precision and truncated, so 7 passed tests give 45 and 13 give 83.
inline int summaryPoints(int totalPassed) {
  return static_cast<int>(static_cast<float>(totalPassed) / 14.0F * 90.0F);
}

// What a part reports when it runs to its end.
struct Verdict {
  bool passed = false;
  bool linksSound = false;  // every link check of the part held
};

// How a part ended: with its verdict, or, when it did not finish, with how
// it ended instead (a signal, an exit, the time limit).
struct PartOutcome {
  bool finished = false;
  Verdict verdict;
  // The verdict under the suite's rules alone, when --strict's rule took the
  // findings into `verdict`: what the part scores under --lenient.
  std::optional<Verdict> suiteVerdict;
  std::optional<Ending> ending;
  // The table's last words left the report inside a line: the ending's line
  // starts a line of its own.
  bool endsMidLine = false;
  // Lines the runner adds to the part's report after the ending, or after
  // the part's own lines when it finished (what a sanitizer found, output
  // left out).
  std::vector<shown::Shown> notes;
  // What the grader's own model of the table found wrong, in order.
  std::vector<std::string> findings;
  // Those of `findings` about the links themselves (a broken link, a cycle,
  // a key in two chains); the rest are about what the table holds or says.
  std::vector<std::string> linkFindings;
  // The findings cost points here (the rule below holds for the part).
  bool findingsCost = false;
  bool leaked = false;  // LeakSanitizer found memory the table never freed
  shown::Shown errors;  // what the table wrote to standard error
  // The sanitizer's finding that ended the part, without its indent.
  shown::Shown memoryError;
  std::uint32_t cpuMilliseconds = 0;  // what the part's processes spent
};

// What the report shows of an ending: its line, on a line of its own.
inline std::string reportedEnding(const PartOutcome& outcome) {
  if (!outcome.ending) {
    return {};
  }
  return (outcome.endsMidLine ? "\n" : "") + endingLine(*outcome.ending).text();
}

// The findings of the grader's own check that a report shows, one line each;
// the last line shown says how many more there were.
constexpr std::size_t kFindingsShown = 3;

// The lines of the report that give the first findings of the grader's own
// check, and how many more there were.
inline std::vector<std::string> findingsLines(
    const std::vector<std::string>& findings) {
  std::vector<std::string> lines;
  const std::size_t shown = std::min(findings.size(), kFindingsShown);
  for (std::size_t i = 0; i < shown; ++i) {
    lines.push_back("   the grader's own check: " + findings[i]);
  }
  if (findings.size() > shown) {
    lines.back() +=
        " (and " + std::to_string(findings.size() - shown) + " more)";
  }
  return lines;
}

// Under --strict a finding of the grader's own check costs what it
// concerns: one about the links withholds the double-link award, one about
// what the table holds or answers fails its part: the rule, here alone.
// `verdict` is the one the rule applies to, `outcome` holds the findings.
inline Verdict strictVerdict(const Verdict& verdict,
                             const PartOutcome& outcome) {
  const bool answersHeld =
      outcome.findings.size() == outcome.linkFindings.size();
  return {verdict.passed && answersHeld,
          verdict.linksSound && outcome.linkFindings.empty()};
}

inline Verdict strictVerdict(const PartOutcome& outcome) {
  return strictVerdict(outcome.verdict, outcome);
}

// The part's verdict under the suite's rules alone.
inline Verdict lenientVerdict(const PartOutcome& outcome) {
  return outcome.suiteVerdict.value_or(outcome.verdict);
}

// A score once the leaks are charged: `pointsEach` for each part in which a
// sanitizer found memory never freed, never below 0.
inline int leaksCharged(int score, int leakedParts, int pointsEach) {
  return std::max(0, score - leakedParts * pointsEach);
}

// A part: writes its lines to the stream it is given, and says how it went.
using PartBody = std::function<Verdict(std::ostream&)>;

class PartRunner {
 public:
  PartRunner() = default;
  PartRunner(const PartRunner&) = delete;
  PartRunner& operator=(const PartRunner&) = delete;
  virtual ~PartRunner() = default;
  // Runs `part`, whose lines belong in `report` where it stands now.
  virtual PartOutcome run(std::ostream& report, const PartBody& part) = 0;
};

// Runs every part here: a crash ends the whole run.
class InProcessRunner final : public PartRunner {
 public:
  PartOutcome run(std::ostream& report, const PartBody& part) override {
    PartOutcome outcome;
    outcome.finished = true;
    outcome.verdict = part(report);
    return outcome;
  }
};

// Where the suite's tables come from: a fresh table of `buckets` buckets.
template <class Table>
using TableFactory =
    std::function<std::unique_ptr<Table>(int buckets, bool debug)>;

// Tables that need nothing but their arguments.
template <class Table>
std::unique_ptr<Table> plainTable(int buckets, bool debug) {
  return std::make_unique<Table>(buckets, debug);
}

// Hears of each piece of the report once all of its lines are written.
class PartLog {
 public:
  PartLog() = default;
  PartLog(const PartLog&) = delete;
  PartLog& operator=(const PartLog&) = delete;
  virtual ~PartLog() = default;
  // Before the first line of a test, of the score, or of the closing report.
  virtual void begins() {}
  // `title` as the test's header has it, after "Test #N".
  virtual void testDone(int /*number*/, const char* /*title*/,
                        const PartOutcome& /*outcome*/) {}
  virtual void scoreDone(int /*points*/, bool /*linksSound*/) {}
  virtual void reportDone(const PartOutcome& /*outcome*/) {}
  // After the report: the smallest failing case of test `number`, as a
  // JSON object's text and as the block the report shows after the suite.
  virtual void caseFound(int /*number*/, const std::string& /*data*/,
                         const shown::Shown& /*block*/) {}
  // After those: the smallest case the run beyond the suite found, so.
  virtual void beyondFound(const std::string& /*data*/,
                           const shown::Shown& /*block*/) {}
};

}  // namespace grading

#endif  // SYMTAB_SUITEPARTS_H
