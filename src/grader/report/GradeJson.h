// The grader's results in the layout that autograding platforms read
// (Gradescope's results.json): the preliminary score, and one entry per test
// and one for the double-link award, each with its part of the report.
#ifndef SYMTAB_GRADEJSON_H
#define SYMTAB_GRADEJSON_H

#include <iosfwd>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "report/JsonLayout.h"
#include "report/SuiteParts.h"
#include "text/Shown.h"

// The report's buffer: keeps a copy of everything written to it, and passes
// every byte on to `inner` unchanged, flushes included.
class ReportRecorder final : public std::streambuf {
 public:
  explicit ReportRecorder(std::streambuf* _inner) : inner(_inner) {}
  ReportRecorder(const ReportRecorder&) = delete;
  ReportRecorder& operator=(const ReportRecorder&) = delete;

  const std::string& text() const { return recorded; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::streambuf* inner;
  std::string recorded;
};

// The summary's 90 points per test, as a platform that counts each test
// across submissions needs them: every test is worth the same share of the
// 90, to two decimals, whoever's table it ran on, and a passed test scores
// all of it. The suite's own score truncates, so the tests' scores may add
// up to a little more than the report's.
struct TestPoints {
  double score;
  double maxScore;
};
std::vector<TestPoints> testPoints(const std::vector<bool>& passed);

// The most of a part's output, and of its standard error, that the JSON
// keeps: what a results page can show. Longer text keeps its start and its
// end (where the part's ending and verdict are), with a line between them
// saying how much was left out; the text report has all of it.
constexpr std::size_t kJsonOutputLimit = std::size_t{64} << 10;
std::string boundedOutput(const std::string& text);

// The name of the JSON's entry for the double-link award.
constexpr const char* kAwardName = "Double-linked list (next and prev)";

// Where the table's code ran: the JSON's top-level "grading" object.
struct Confinement {
  // Whether the table's build ran inside bubblewrap; unknown (null in the
  // JSON) for a host built elsewhere: symtab's own, or one given by --host.
  std::optional<bool> buildSandboxed;
  // Whether its hosts ran inside bubblewrap.
  bool testsSandboxed = false;
  // Whether the kernel counted each test's threads and processes, or the
  // launcher did.
  bool kernelCounted = false;
  // Whether what ran outside bubblewrap ran as an unprivileged user, the
  // grader being root.
  bool unprivileged = false;
  // Whose count bounded the build's compilers' tasks, "kernel" or
  // "grader"; unknown (null) as buildSandboxed is; last, so that
  // the others may be given in order.
  std::optional<std::string> buildTasksCounted;
};

// How a part was confined, as the JSON names it: "bubblewrap",
// "unprivileged user" or "none".
const char* confinementName(bool sandboxed, bool unprivileged);

// The results of a table that did not build: score 0, the build's messages
// as the output, and every test failed with the ending "did not build".
// `buildSandboxed` is unknown (null) for a build that never began.
std::string buildFailureDocument(
    const shown::Shown& messages, std::optional<bool> buildSandboxed,
    const std::optional<std::string>& buildTasksCounted, bool unprivileged);

// Cuts the recorded report into its tests, the award and the closing
// report as the suite announces them.
class JsonLog final : public grading::PartLog {
 public:
  explicit JsonLog(const ReportRecorder& recorder);

  void begins() override;
  void testDone(int number, const char* title,
                const grading::PartOutcome& outcome) override;
  void scoreDone(int points, bool linksSound) override;
  void reportDone(const grading::PartOutcome& outcome) override;
  void caseFound(int number, const std::string& data,
                 const shown::Shown& block) override;
  void beyondFound(const std::string& data, const shown::Shown& block) override;

  // The parts ran on hosts: each test's CPU time and the "grading" object
  // join the document.
  void ranOnHosts(const Confinement& where) { hosts = where; }

  // What the grader could not see, for the "grading" object's chains_read
  // and placement_checked: why, or empty when it could.
  void unseen(std::string chainsWhy, std::string placementWhy) {
    chainsUnread = std::move(chainsWhy);
    placementUnchecked = std::move(placementWhy);
  }
  // What each part that leaked costs (--leak-cost): taken off the score.
  void chargeLeaks(int pointsEach) { leakCost = pointsEach; }

  std::string document() const;

 private:
  struct Entry {
    std::string name;
    bool passed;
    std::string output;
    grading::PartOutcome outcome;
    // The smallest failing case found, as data, and its block of text.
    std::optional<nlohmann::ordered_json> found;
    std::string caseText;
  };

  // The cases found beyond the suite, as data, and their blocks of text.
  std::vector<nlohmann::ordered_json> beyond;
  std::string beyondText;

  // The report since the last begins(), without the blank lines before it.
  std::string sinceStart() const;
  // The "grading" object.
  nlohmann::ordered_json gradingMembers() const;
  // The parts, the closing report's included, in which memory leaked.
  int leakedParts() const;
  // The "extra_data" object: the score under each rule, the findings.
  nlohmann::ordered_json extraData() const;

  const ReportRecorder& recorder;
  std::string chainsUnread;
  std::string placementUnchecked;
  std::size_t start = 0;
  std::vector<Entry> tests;
  int score = 0;
  bool award = false;
  std::string awardOutput;
  std::string closingReport;
  grading::PartOutcome closingOutcome;
  std::optional<Confinement> hosts;
  int leakCost = 0;
};

#endif  // SYMTAB_GRADEJSON_H
