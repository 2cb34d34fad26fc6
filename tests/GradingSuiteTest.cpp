// The grading suite run on deliberately faulty tables: each fault must cost
// exactly the checks, tests and points that it should.
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ChainWriter.h"
#include "SymbolTable.h"
#include "TestSupport.h"
#include "gtest/gtest.h"
#include "report/testMe.h"

namespace {

// A sound table that forwards every operation; each fault hides one.
struct SoundTable {
  SoundTable(int _maxBuckets, bool _debug)
      : table(_maxBuckets, _debug), buckets(_maxBuckets) {}
  bool insertKeyVal(std::string key, int value) {
    return table.insertKeyVal(std::move(key), value);
  }
  bool deleteKey(std::string key) { return table.deleteKey(std::move(key)); }
  int getValue(std::string key) const { return table.getValue(std::move(key)); }
  bool containsKey(std::string key) const {
    return table.containsKey(std::move(key));
  }
  bool isEmpty() const { return table.isEmpty(); }
  int getSize() const { return table.getSize(); }
  float loadFactor() const { return table.loadFactor(); }
  void printMe() const { table.printMe(); }
  bool testLinks() const { return table.testLinks(); }
  void rehashIntoNew(SoundTable* other) { table.rehashIntoNew(&other->table); }

  SymbolTable table;
  int buckets;
};

struct IntegerLoadFactor : SoundTable {
  using SoundTable::SoundTable;
  // The fault itself: the quotient is taken in integers.
  float loadFactor() const {
    const int whole = getSize() / buckets;
    return static_cast<float>(whole);
  }
};

// The stress test's draws in a run that goes well: a word and an
// insert-or-delete per step, and a value for each insert.
void stressTestDraws() {
  for (int i = 0; i < 200; ++i) {
    std::rand();
    if (std::rand() % 2 == 0) {
      std::rand();
    }
  }
}

// The pairs of the rehash test, as a run from srand(1) draws them: after
// the stress test's draws, which are the only ones before it.
std::vector<std::pair<std::string, int>> rehashPairs() {
  std::srand(1);
  stressTestDraws();
  std::vector<std::pair<std::string, int>> pairs;
  for (int i = 0; i < 100; ++i) {
    std::string word = grading::randomWord();
    const int value = std::rand() % 100;
    pairs.emplace_back(std::move(word), value);
  }
  return pairs;
}

// The rehash test's message for each time the first pair's key comes up:
// what a rehash that loses that key, or changes its value, costs.
std::vector<std::string> firstKeyLostMessages() {
  const auto pairs = rehashPairs();
  const std::string& first = pairs.front().first;
  int last = 0;
  for (const auto& [key, value] : pairs) {
    last = key == first ? value : last;
  }
  std::vector<std::string> messages;
  for (const auto& pair : pairs) {
    if (pair.first == first) {
      messages.push_back("   rehashIntoNew() lost key " + first +
                         " or its value " + std::to_string(last));
    }
  }
  return messages;
}

// Remembers the first key it is given, for the rehash faults.
struct FirstKeyKept : SoundTable {
  using SoundTable::SoundTable;
  bool insertKeyVal(std::string key, int value) {
    if (first.empty()) {
      first = key;
    }
    return table.insertKeyVal(std::move(key), value);
  }
  std::string first;
};

// Rehashes every key but the first one it was given.
struct RehashLosesAKey : FirstKeyKept {
  using FirstKeyKept::FirstKeyKept;
  void rehashIntoNew(RehashLosesAKey* other) {
    table.rehashIntoNew(&other->table);
    other->table.deleteKey(first);
  }
};

// Rehashes every key, the first one with a value one too high.
struct RehashChangesAValue : FirstKeyKept {
  using FirstKeyKept::FirstKeyKept;
  void rehashIntoNew(RehashChangesAValue* other) {
    table.rehashIntoNew(&other->table);
    other->table.insertKeyVal(first, other->table.getValue(first) + 1);
  }
};

// Copies every key into the new table and keeps it in the old one too.
struct RehashKeepsOldKeys : SoundTable {
  using SoundTable::SoundTable;
  void rehashIntoNew(RehashKeepsOldKeys* other) {
    for (int b = 0; b < ChainAccess::buckets(table); ++b) {
      for (const Node* n = ChainAccess::head(table, b); n != nullptr;
           n = n->next) {
        other->table.insertKeyVal(n->key, n->value);
      }
    }
  }
};

// Deletes, but answers false, and counts keys as if nothing was ever
// deleted: the stress test's count of keys agrees with it, so only its
// check of each delete's answer can catch it.
struct DeleteAnswersFalse : SoundTable {
  using SoundTable::SoundTable;
  bool insertKeyVal(std::string key, int value) {
    const bool added = table.insertKeyVal(std::move(key), value);
    inserted += added ? 1 : 0;
    return added;
  }
  bool deleteKey(std::string key) {
    table.deleteKey(std::move(key));
    return false;
  }
  int getSize() const { return inserted; }
  int inserted = 0;
};

// Sound operations, but every link check after a delete fails.
struct LinksBreakOnDelete : SoundTable {
  using SoundTable::SoundTable;
  bool deleteKey(std::string key) {
    deleted = true;
    return table.deleteKey(std::move(key));
  }
  bool testLinks() const { return table.testLinks() && !deleted; }
  bool deleted = false;
};

// Reports an update as one, but adds a second node for the key instead of
// overwriting the first.
struct DuplicateNodes : SoundTable {
  using SoundTable::SoundTable;
  bool insertKeyVal(const std::string& key, int value) {
    if (!table.containsKey(key)) {
      return table.insertKeyVal(key, value);
    }
    ChainWriter::placeChain(table, table.hashFunction(key, buckets),
                            {{key.c_str(), value}});
    return false;
  }
};

// Compares keys by their first 13 bytes only.
struct PrefixKeys : SoundTable {
  using SoundTable::SoundTable;
  static std::string prefix(const std::string& key) {
    return key.substr(0, 13);
  }
  bool insertKeyVal(const std::string& key, int value) {
    return table.insertKeyVal(prefix(key), value);
  }
  bool deleteKey(const std::string& key) {
    return table.deleteKey(prefix(key));
  }
  int getValue(const std::string& key) const {
    return table.getValue(prefix(key));
  }
  bool containsKey(const std::string& key) const {
    return table.containsKey(prefix(key));
  }
};

struct ZeroForAbsent : SoundTable {
  using SoundTable::SoundTable;
  int getValue(const std::string& key) const {
    return table.containsKey(key) ? table.getValue(key) : 0;
  }
};

struct NeverEmpty : SoundTable {
  using SoundTable::SoundTable;
  static bool isEmpty() { return false; }
};

struct AlwaysEmpty : SoundTable {
  using SoundTable::SoundTable;
  static bool isEmpty() { return true; }
};

// Stores new keys but reports every insert as an update.
struct InsertReportsFalse : SoundTable {
  using SoundTable::SoundTable;
  bool insertKeyVal(std::string key, int value) {
    table.insertKeyVal(std::move(key), value);
    return false;
  }
};

// Operations are sound, but the link check finds every prev link empty.
struct EmptyPrevLinks : SoundTable {
  using SoundTable::SoundTable;
  bool testLinks() const {
    // The suite checks links on a const table; this fault breaks them for
    // the check alone and puts them back, and `table` itself is not const.
    auto& links = const_cast<SymbolTable&>(table);
    std::vector<std::pair<Node*, Node*>> saved;
    for (int b = 0; b < ChainAccess::buckets(table); ++b) {
      for (Node* n = ChainWriter::head(links, b); n != nullptr; n = n->next) {
        saved.emplace_back(n, n->prev);
        n->prev = nullptr;
      }
    }
    const bool sound = table.testLinks();
    for (const auto& [node, prev] : saved) {
      node->prev = prev;
    }
    return sound;
  }
};

// Runs the suite on `Table` from the generator's first draw, as a fresh
// process would, answering every prompt.
template <class Table>
std::string reportOf() {
  std::srand(1);
  CinFeed in(std::string(200, 'y') + " 1");
  CoutCapture out;
  grading::Suite<Table>().run();
  return out.text();
}

// What a report says about one test.
struct TestOutcome {
  std::vector<std::string> messages;
  bool passed = false;
  bool linkNote = false;
  std::string note;  // the link check's note, when it failed
  std::string totalLine;
};

struct Report {
  std::map<int, TestOutcome> tests;
  std::string summary;
  std::string awardVerdict;
  std::string awardTotal;
  std::string score;
};

bool startsWith(const std::string& line, const char* prefix) {
  return line.rfind(prefix, 0) == 0;
}

// Splits a report into its tests. Check messages are the lines that begin
// with three blanks or with "Fail: ", other than notes and totals.
Report parse(const std::string& text) {
  Report report;
  std::istringstream lines(text);
  std::string line;
  TestOutcome* current = nullptr;
  bool awardSeen = false;
  while (std::getline(lines, line)) {
    if (startsWith(line, "Test #")) {
      const int number = std::stoi(line.substr(6));
      awardSeen = line.find("Double-Linked") != std::string::npos;
      current = awardSeen ? nullptr : &report.tests[number];
    } else if (startsWith(line, "Summary: ")) {
      report.summary = line;
      current = nullptr;
    } else if (awardSeen && startsWith(line, "    ")) {
      report.awardVerdict = line;
    } else if (startsWith(line, "   Total so far = ")) {
      report.awardTotal = line;
    } else if (startsWith(line, " **** ")) {
      report.score = line;
    } else if (current == nullptr) {
      continue;
    } else if (startsWith(line, "   Total passed so far = ")) {
      current->totalLine = line;
    } else if (startsWith(line, "   NOTE: ")) {
      current->linkNote = true;
      current->note = line;
    } else if (line == "  Passed Test ") {
      current->passed = true;
    } else if (startsWith(line, "   ") || startsWith(line, "Fail: ")) {
      current->messages.push_back(line);
    }
  }
  return report;
}

struct Fault {
  const char* name;
  std::string (*report)();
  // The failed tests, each with the messages it writes, in order.
  std::map<int, std::vector<std::string>> failures;
  int points;  // the summary's score, before the award
  friend void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }
};

class GradingSuiteOnFault : public ::testing::TestWithParam<Fault> {};

TEST_P(GradingSuiteOnFault, CostsExactlyItsChecksAndPoints) {
  const Fault& fault = GetParam();
  const Report report = parse(fault.report());
  ASSERT_EQ(report.tests.size(), 14U);
  int passed = 0;
  for (const auto& [number, outcome] : report.tests) {
    SCOPED_TRACE("test " + std::to_string(number));
    const auto failure = fault.failures.find(number);
    const bool shouldFail = failure != fault.failures.end();
    EXPECT_EQ(outcome.passed, !shouldFail);
    EXPECT_EQ(outcome.messages,
              shouldFail ? failure->second : std::vector<std::string>{});
    EXPECT_FALSE(outcome.linkNote);
    passed += shouldFail ? 0 : 1;
    std::string total = "   Total passed so far = " + std::to_string(passed);
    if (number > 1) {
      total += " out of " + std::to_string(number) + " tests";
    }
    EXPECT_EQ(outcome.totalLine, total);
  }
  EXPECT_EQ(report.summary, "Summary: Passed " + std::to_string(passed) +
                                " out of 14 = " + std::to_string(fault.points) +
                                " points out of 90 points possible up to "
                                "this point");
  EXPECT_EQ(report.awardVerdict,
            "    Passed Test : double-linked list passed (+10) ");
  EXPECT_EQ(report.awardTotal,
            "   Total so far = " + std::to_string(fault.points + 10));
  EXPECT_EQ(report.score, " **** Your preliminary score is " +
                              std::to_string(fault.points + 10) +
                              " (Subject to review)");
}

const char kLoad[] = "   loadFactor() failed ";
const char kSize[] = "   getSize() failed ";
const char kInsert[] = "   insert failed";
const char kFiveMissing[] =
    "   containsKey(\"five\") failed. (It should be in bucket #6) ";
const char kNoMinusOne[] =
    "   getValue() failed to return -1 when checking a non-existent key ";

INSTANTIATE_TEST_SUITE_P(
    Faults, GradingSuiteOnFault,
    ::testing::Values(
        Fault{"IntegerLoadFactor",
              reportOf<IntegerLoadFactor>,
              {{1, {kLoad}},
               {4, {kLoad}},
               {6, {kLoad}},
               {7, {kLoad}},
               {8, {kLoad, kLoad}},
               {9, {kLoad}},
               {10, {kLoad}}},
              45},
        Fault{"DuplicateNodes",
              reportOf<DuplicateNodes>,
              {{3,
                {kSize,
                 "   loadFactor() failed with 2 which should have been 1"}},
               {6, {kSize, kLoad}},
               {8,
                {"Fail: insertKeyVal() may have failed to detect duplicate "
                 "key...",
                 kLoad,
                 "Fail: insertKeyVal() may have failed to overwrite "
                 "duplicate key's value with 15..."}},
               {12, {}}},
              64},
        Fault{"PrefixKeys",
              reportOf<PrefixKeys>,
              {{6, {kInsert, kSize, kLoad}}},
              83},
        Fault{
            "ZeroForAbsent",
            reportOf<ZeroForAbsent>,
            {{9, {"   getValue() failed "}}, {10, {kNoMinusOne, kNoMinusOne}}},
            77},
        Fault{"NeverEmpty",
              reportOf<NeverEmpty>,
              {{9, {"   isEmpty() failed after delete"}},
               {10,
                {"   isEmpty() incorrectly reported false after deleting the "
                 "last key",
                 "   isEmpty() incorrectly reported true when the table was "
                 "empty"}},
               {11, {"   isEmpty() failed "}}},
              70},
        Fault{"AlwaysEmpty",
              reportOf<AlwaysEmpty>,
              {{8, {"   isEmpty() failed "}}, {10, {"   isEmpty() failed "}}},
              77},
        Fault{"InsertReportsFalse",
              reportOf<InsertReportsFalse>,
              {{2,
                {"   insertKeyVal() failed to return true for insert of 2 "
                 "keys in a table size of 1"}},
               {4, {kInsert}},
               {6, {kInsert}},
               {7, {"   insert failed "}},
               {8, {kInsert}},
               {9, {kInsert}},
               {10, {"   insertKeyVal() failed"}},
               {12, {}},
               {13,
                {kInsert, kSize, kLoad, "   containsKey(\"two\") failed ",
                 "   containsKey(\"three\") failed ",
                 "   containsKey(\"four\") failed ", kFiveMissing}}},
              32},
        Fault{"RehashLosesAKey",
              reportOf<RehashLosesAKey>,
              {{14, firstKeyLostMessages()}},
              83},
        Fault{"RehashChangesAValue",
              reportOf<RehashChangesAValue>,
              {{14, firstKeyLostMessages()}},
              83},
        // The rehash test checks the new table only: keys left behind in the
        // old one cost nothing.
        Fault{"RehashKeepsOldKeys", reportOf<RehashKeepsOldKeys>, {}, 90},
        Fault{"DeleteAnswersFalse",
              reportOf<DeleteAnswersFalse>,
              {{9, {"   deleteKey() failed after delete"}},
               {10,
                {"   deleteKey() failed to report true when deleting a known "
                 "key"}},
               {12, {}}},
              70}),
    CaseName());

// Each failed link check costs the award and writes its test's note; the
// delete tests' note says so.
TEST(GradingSuiteAward, FailedLinkCheckWritesItsTestsNote) {
  const Report report = parse(reportOf<LinksBreakOnDelete>());
  ASSERT_EQ(report.tests.size(), 14U);
  const std::map<int, std::string> notes = {
      {9, "   NOTE: testLinks() failed.after delete"},
      {11, "   NOTE: testLinks() failed."},
      {12, "   NOTE: testLinks() failed."}};
  for (const auto& [number, outcome] : report.tests) {
    SCOPED_TRACE("test " + std::to_string(number));
    EXPECT_TRUE(outcome.passed);
    const auto note = notes.find(number);
    EXPECT_EQ(outcome.note, note == notes.end() ? "" : note->second);
  }
  EXPECT_EQ(report.awardVerdict,
            "    FAILED Test : double-linked list does not appear to work "
            "fully (+0).");
  EXPECT_EQ(report.score,
            " **** Your preliminary score is 90 (Subject to review)");
}

// Sound operations with broken prev links pass every test, but every link
// check with a chain of two or more nodes fails, and the award is lost.
TEST(GradingSuiteAward, BrokenLinksCostOnlyTheAward) {
  const std::string text = reportOf<EmptyPrevLinks>();
  const Report report = parse(text);
  ASSERT_EQ(report.tests.size(), 14U);
  for (const auto& [number, outcome] : report.tests) {
    SCOPED_TRACE("test " + std::to_string(number));
    EXPECT_TRUE(outcome.passed);
    EXPECT_TRUE(outcome.messages.empty());
  }
  for (const int number : {2, 12, 13}) {
    EXPECT_TRUE(report.tests.at(number).linkNote) << "test " << number;
  }
  EXPECT_FALSE(report.tests.at(1).linkNote);
  EXPECT_FALSE(report.tests.at(10).linkNote);
  EXPECT_NE(text.find("Reverse link check failed. Continue?"),
            std::string::npos);
  EXPECT_EQ(report.summary,
            "Summary: Passed 14 out of 14 = 90 points out of 90 points "
            "possible up to this point");
  EXPECT_EQ(report.awardVerdict,
            "    FAILED Test : double-linked list does not appear to work "
            "fully (+0).");
  EXPECT_EQ(report.awardTotal, "   Total so far = 90");
  EXPECT_EQ(report.score,
            " **** Your preliminary score is 90 (Subject to review)");
}

TEST(GradingSuiteScore, SummaryPointsFollowTheScoreTable) {
  const int expected[] = {0,  6,  12, 19, 25, 32, 38, 45,
                          51, 57, 64, 70, 77, 83, 90};
  for (int passed = 0; passed <= 14; ++passed) {
    EXPECT_EQ(grading::summaryPoints(passed), expected[passed])
        << passed << " passed";
  }
}

// Runs each part here, as InProcessRunner does, and gives the first part
// the findings a check of the grader's own would have made.
class FindingRunner final : public grading::PartRunner {
 public:
  explicit FindingRunner(std::vector<std::string> _findings)
      : findings(std::move(_findings)) {}
  grading::PartOutcome run(std::ostream& report,
                           const grading::PartBody& part) override {
    grading::PartOutcome outcome;
    outcome.finished = true;
    outcome.verdict = part(report);
    if (first) {
      outcome.findings = findings;
      first = false;
    }
    return outcome;
  }

 private:
  std::vector<std::string> findings;
  bool first = true;
};

// The first three findings stand in their test, one line each, after its
// link check and before its verdict; the last line counts the rest.
TEST(GradingSuiteFindings, ShowTheFirstThreeAndCountTheRest) {
  struct Case {
    std::size_t count;
    std::vector<std::string> lines;
  };
  const std::string own = "   the grader's own check: ";
  for (const Case& c : std::vector<Case>{
           {1, {own + "f1"}},
           {3, {own + "f1", own + "f2", own + "f3"}},
           {5, {own + "f1", own + "f2", own + "f3 (and 2 more)"}}}) {
    std::vector<std::string> findings;
    for (std::size_t i = 1; i <= c.count; ++i) {
      findings.push_back("f" + std::to_string(i));
    }
    EXPECT_EQ(grading::findingsLines(findings), c.lines);
    CinFeed in("1\n");
    CoutCapture out;
    FindingRunner runner(findings);
    grading::PartLog silent;
    grading::Suite<SymbolTable>().run(runner, silent);
    std::string expected = "Load Factor: 0.1\n\n";
    for (const std::string& line : c.lines) {
      expected += line + "\n";
    }
    expected += "  Passed Test \n";
    EXPECT_NE(out.text().find(expected), std::string::npos) << out.text();
  }
}

// Gives the first part one finding, about the links or about an answer,
// and judges it by the rule where findings cost points, as the hosts'
// runner does.
class CostingRunner final : public grading::PartRunner {
 public:
  CostingRunner(std::string _finding, bool _aboutLinks, bool _counted)
      : finding(std::move(_finding)),
        aboutLinks(_aboutLinks),
        counted(_counted) {}
  grading::PartOutcome run(std::ostream& report,
                           const grading::PartBody& part) override {
    grading::PartOutcome outcome;
    outcome.finished = true;
    outcome.verdict = part(report);
    if (first && !finding.empty()) {
      outcome.findings = {finding};
      if (aboutLinks) {
        outcome.linkFindings = outcome.findings;
      }
    }
    first = false;
    outcome.findingsCost = counted;
    if (counted) {
      outcome.verdict = grading::strictVerdict(outcome);
    }
    return outcome;
  }

 private:
  std::string finding;
  bool aboutLinks;
  bool counted;
  bool first = true;
};

// A finding about the links costs the award and not its test; one about an
// answer costs its test and not the award; the line after the award says
// which, only where findings counted, so a report without them stays the
// suite's own.
TEST(GradingSuiteAward, ItsLineSaysWhatTheFindingsCost) {
  const std::string prev =
      "bucket 0: \"foo\".next is \"bar\", but \"bar\".prev is empty, not "
      "\"foo\"";
  const std::string deleted =
      "\"gone\" was inserted and not deleted, but deleteKey(\"gone\") "
      "returned false";
  struct Case {
    const char* name;
    std::string finding;
    bool aboutLinks;
    bool counted;
    bool firstPassed;
    std::string awardLine;  // empty: none
    int score;
  };
  for (const Case& c : std::vector<Case>{
           {"none", "", false, true, true, "", 100},
           {"a link", prev, true, true, true, "   the award: withheld: " + prev,
            90},
           {"an answer", deleted, false, true, false,
            "   the award: kept, no link finding",
            grading::summaryPoints(13) + 10},
           {"a link, lenient", prev, true, false, true, "", 100}}) {
    SCOPED_TRACE(c.name);
    CinFeed in("1\n");
    CoutCapture out;
    CostingRunner runner(c.finding, c.aboutLinks, c.counted);
    grading::PartLog silent;
    grading::Suite<SymbolTable>().run(runner, silent);
    const std::string text = out.text();
    const std::size_t first = text.find("\nTest #2 ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(
        text.substr(0, first).find("  Passed Test \n") != std::string::npos,
        c.firstPassed);
    const std::size_t award = text.find("double-linked list");
    ASSERT_NE(award, std::string::npos);
    const std::size_t next = text.find('\n', award) + 1;
    const std::string after = text.substr(next, text.find('\n', next) - next);
    EXPECT_EQ(after, c.awardLine.empty()
                         ? "   Total so far = " + std::to_string(c.score)
                         : c.awardLine);
    EXPECT_NE(
        text.find("preliminary score is " + std::to_string(c.score) + " "),
        std::string::npos)
        << text;
  }
}

TEST(GradingSuiteWords, HaveThreeToNineLowerCaseLetters) {
  std::srand(1);
  for (int i = 0; i < 2000; ++i) {
    const std::string word = grading::randomWord();
    ASSERT_GE(word.size(), 3U);
    ASSERT_LE(word.size(), 9U);
    for (const char c : word) {
      ASSERT_TRUE(c >= 'a' && c <= 'z') << word;
    }
  }
}

TEST(GradingSuiteProgram, FinishingPromptTakesAnyAnswerOrNone) {
  for (const char* input : {"", "1\n", "abc\n", "7"}) {
    SCOPED_TRACE(input);
    const auto [output, status] = runWithInput(SYMTAB_GRADE, input);
    EXPECT_EQ(status, 0);
    const std::string prompt =
        "Table Size (M): 10\nEnter 1 and return to finish test";
    ASSERT_GE(output.size(), prompt.size());
    EXPECT_EQ(output.substr(output.size() - prompt.size()), prompt);
  }
}

}  // namespace
