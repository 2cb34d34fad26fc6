// The grading suite: 14 self-checking tests of a table's operations, each on
// a fresh table, with a link check of every chain, a pass or fail line and a
// running total; then a score out of 90, an award of 10 for sound double
// links, and a closing load-factor report.
//
// The suite is written once for any table type with SymbolTable's interface,
// so the tests of the suite itself can run it on deliberately faulty tables.
// testMe() runs it on SymbolTable.
//
// The suite is a list of parts, each a test or the closing report, that
// touch the table; everything else (headers, verdict lines, totals, the
// score) is written by the suite around them. A PartRunner (SuiteParts.h)
// runs each part: in this process, or with the table in a process of its own
// (see HostRunner.h), so a table that crashes or hangs costs that part only.
#ifndef SYMTAB_TESTME_H
#define SYMTAB_TESTME_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report/Ending.h"
#include "report/SuiteParts.h"
#include "text/Shown.h"

// Runs the whole suite on SymbolTable, writing its report to standard output,
// and waits for one number at the end.
void testMe();

namespace grading {

// A word of 3 to 9 lower-case letters. Each letter costs two draws, a bound
// and the letter, and one last bound ends the word; the number and order of
// draws are part of the report, which repeats from run to run.
inline std::string randomWord() {
  std::string newWord;
  for (;;) {
    const int x = std::rand() % 7;
    if (static_cast<int>(newWord.size()) > x + 2) {
      return newWord;
    }
    newWord += static_cast<char>('a' + std::rand() % 26);
  }
}

// The single-precision load factor that a sound table reports.
inline float quotient(int keys, int buckets) {
  return static_cast<float>(keys) / static_cast<float>(buckets);
}

template <class Table>
class Suite {
 public:
  // One test: its header's title and its body.
  struct Part {
    const char* title;
    bool (Suite::*body)();
  };

  static const std::array<Part, kTests>& tests() {
    static const std::array<Part, kTests> all = {{
        {" insertKeyVal() Insert one key in a table of size 10:",
         &Suite::loadFactorOfOneKey},
        {" insertKeyVal() Insert 2 keys in a table of size 1:",
         &Suite::twoKeysInOneBucket},
        {" insertKeyVal() Insert-Update, Insert 2 identical keys with a "
         "different value in a table of size 1:",
         &Suite::updateInOneBucket},
        {" insertKeyVal() a single key", &Suite::insertReportsNewKey},
        {" getSize() after multiple inserts", &Suite::sizeAfterThreeInserts},
        {" insertKeyVal() insert update return value false",
         &Suite::updateReportsFalse},
        {" constainsKey() ", &Suite::insertedKeyIsContained},
        {" getValue()", &Suite::valueAfterInsertAndUpdate},
        {" deleteKey() insert one key, delete one key",
         &Suite::deleteOnlyKeyWithLinkCheck},
        {" deleteKey()", &Suite::deleteKnownThenAbsentKey},
        {" isEmtpy(): insert a key, delete it (should be empty) ",
         &Suite::emptyAfterDelete},
        {" stress test", &Suite::randomInsertsAndDeletes},
        {" insertKeyVal() with collisions", &Suite::fiveKeysInOneBucket},
        {" rehash() old table into new one using rehashIntoNew()",
         &Suite::rehashKeepsLastValues},
    }};
    return all;
  }

  // The closing report after the score: no test, so it has no title.
  static Part closingReport() { return {nullptr, &Suite::bonusReport}; }

  // The report goes to `_report`; the tests' tables come from `_tables`.
  Suite(std::ostream& _report, TableFactory<Table> _tables)
      : report(_report), tables(std::move(_tables)), out(&_report) {}
  // testMe()'s: the report on standard output, on tables of its own.
  Suite() : Suite(std::cout, plainTable<Table>) {}

  // What each part that leaked costs, named in the leaks' line (--leak-cost).
  void chargeLeaks(int pointsEach) { leakCost = pointsEach; }

  void run() {
    InProcessRunner runner;
    PartLog silent;
    run(runner, silent);
  }

  // What the grader cannot see of the table, a line each, said after the
  // banner; with `withholdAward`, the award is not given on the table's own
  // link checks alone.
  void unseen(std::vector<std::string> lines, bool withholdAward) {
    unseenLines = std::move(lines);
    doubleLinksWork = doubleLinksWork && !withholdAward;
  }

  // The whole report, each test and the closing report run by `runner`,
  // then the closing prompt.
  void run(PartRunner& runner, PartLog& log) {
    runParts(runner, log);
    *out << "Enter 1 and return to finish test" << std::flush;
    // Only a pause: neither the number nor the success of the read matters.
    int finish = 0;
    std::cin >> finish;
  }

  // The report without its closing prompt: each part once, in order.
  void runParts(PartRunner& runner, PartLog& log) {
    *out << "*********************************" << std::endl;
    *out << "testMe() here..." << std::endl;
    *out << "*********************************" << std::endl;
    for (const std::string& line : unseenLines) {
      *out << line << std::endl;
    }
    for (const Part& test : tests()) {
      log.begins();
      header(test.title);
      const PartOutcome outcome = runPart(runner, test.body);
      // A test that did not finish had its chains left unchecked.
      doubleLinksWork = doubleLinksWork && outcome.verdict.linksSound;
      noteAwardCost(outcome);
      finish(outcome.verdict.passed);
      if (outcome.leaked) {
        leakedTests.push_back(testNumber);
      }
      log.testDone(testNumber, test.title, outcome);
    }
    log.begins();
    const int points = finalScore();
    log.scoreDone(points, doubleLinksWork);
    log.begins();
    const PartOutcome closing = runPart(runner, closingReport().body);
    leaksLine(closing.leaked, points);
    log.reportDone(closing);
  }

 private:
  PartOutcome runPart(PartRunner& runner, bool (Suite::*body)()) {
    PartOutcome outcome = runner.run(report, [this, body](std::ostream& part) {
      out = &part;
      linksSound = true;
      const bool passed = (this->*body)();
      out = &report;
      return Verdict{passed, linksSound};
    });
    if (!outcome.finished) {
      *out << reportedEnding(outcome) << std::endl;
      outcome.verdict = Verdict{};
      outcome.suiteVerdict.reset();
    }
    for (const shown::Shown& note : outcome.notes) {
      *out << note << std::endl;
    }
    for (const std::string& line : findingsLines(outcome.findings)) {
      *out << line << std::endl;
    }
    return outcome;
  }

  // After the closing report, when a sanitizer found memory that a part
  // never freed: which parts, and what they cost (nothing by default).
  void leaksLine(bool closingLeaked, int score) const {
    if (leakedTests.empty() && !closingLeaked) {
      return;
    }
    std::string parts;
    for (const int number : leakedTests) {
      parts += (parts.empty() ? "" : ", ") + std::to_string(number);
    }
    if (!parts.empty()) {
      parts = (leakedTests.size() == 1 ? "test " : "tests ") + parts;
    }
    if (closingLeaked) {
      parts += (parts.empty() ? "" : " and ") + std::string("the bonus report");
    }
    const int leaked =
        static_cast<int>(leakedTests.size()) + (closingLeaked ? 1 : 0);
    *out << "   LeakSanitizer found memory never freed in " << parts;
    if (leakCost == 0) {
      *out << " (leaks cost no points)" << std::endl;
    } else {
      *out << " (" << leakCost << " points each: the score is "
           << leaksCharged(score, leaked, leakCost) << ")" << std::endl;
    }
  }

  // What withheld the award first, for the line after it, and whether a
  // finding of the grader's own check counted in any test.
  void noteAwardCost(const PartOutcome& outcome) {
    findingsCounted =
        findingsCounted || (outcome.findingsCost && !outcome.findings.empty());
    if (outcome.verdict.linksSound || !awardCost.empty()) {
      return;
    }
    const std::string test = "test " + std::to_string(testNumber);
    if (!outcome.linkFindings.empty()) {
      awardCost = outcome.linkFindings.front();
    } else if (!outcome.finished) {
      awardCost = test + " ended before its links were checked";
    } else {
      awardCost = "testLinks() failed in " + test;
    }
  }

  // Where findings counted, what they cost the award: a report with none
  // stays the suite's own.
  void awardCostLine() const {
    if (!findingsCounted) {
      return;
    }
    *out << "   the award: "
         << (doubleLinksWork ? "kept, no link finding"
                             : "withheld: " + awardCost)
         << std::endl;
  }

  // Starts a test: every test after the first advances the number.
  void header(const char* title) {
    if (begun) {
      ++testNumber;
    }
    begun = true;
    *out << "\nTest #" << testNumber << title << std::endl;
  }

  // A check that holds writes nothing; one that fails writes its message
  // and fails the test, which goes on with its next step.
  void check(bool holds, bool& pass, const char* message) {
    if (!holds) {
      *out << message << std::endl;
      pass = false;
    }
  }

  // A failed load-factor check that shows the value it got.
  void checkLoad(const Table& st, float expected, bool& pass,
                 const char* shouldBe) {
    const float got = st.loadFactor();
    if (got != expected) {
      *out << "   loadFactor() failed with " << static_cast<double>(got)
           << " which should have been " << shouldBe << std::endl;
      pass = false;
    }
  }

  // A broken chain costs the award, never the test.
  void linkCheck(const Table& st,
                 const char* note = "   NOTE: testLinks() failed.") {
    if (!st.testLinks()) {
      *out << note << std::endl;
      linksSound = false;
    }
  }

  void finish(bool pass) {
    if (pass) {
      *out << "  Passed Test " << std::endl;
      ++totalPassed;
    } else {
      *out << " Failed Test " << std::endl;
    }
    *out << "   Total passed so far = " << totalPassed;
    if (testNumber > 1) {
      *out << " out of " << testNumber << " tests";
    }
    *out << std::endl;
  }

  bool loadFactorOfOneKey() {
    bool pass = true;
    const std::unique_ptr<Table> stOwned = tables(10, false);
    Table& st = *stOwned;
    st.insertKeyVal("foo", 1);
    check(st.loadFactor() == quotient(1, 10), pass, "   loadFactor() failed ");
    linkCheck(st);
    return pass;
  }

  bool twoKeysInOneBucket() {
    bool pass = true;
    const std::unique_ptr<Table> stOwned = tables(1, false);
    Table& st = *stOwned;
    const bool first = st.insertKeyVal("foo", 1);
    const bool second = st.insertKeyVal("bar", 2);
    check(first && second, pass,
          "   insertKeyVal() failed to return true for insert of 2 keys in a "
          "table size of 1");
    checkLoad(st, quotient(2, 1), pass, "2");
    linkCheck(st);
    return pass;
  }

  bool updateInOneBucket() {
    bool pass = true;
    const std::unique_ptr<Table> stOwned = tables(1, false);
    Table& st = *stOwned;
    st.insertKeyVal("foooooooooooo", 1);
    st.insertKeyVal("foooooooooooo", 2);
    check(st.getSize() == 1, pass, "   getSize() failed ");
    checkLoad(st, quotient(1, 1), pass, "1");
    linkCheck(st);
    return pass;
  }

  bool insertReportsNewKey() {
    bool pass = true;
    const std::unique_ptr<Table> stOwned = tables(10, false);
    Table& st = *stOwned;
    const bool inserted = st.insertKeyVal("foo", 1);
    check(inserted, pass, "   insert failed");
    check(st.getSize() == 1, pass, "   getSize() failed ");
    check(st.loadFactor() == quotient(1, 10), pass, "   loadFactor() failed ");
    linkCheck(st);
    return pass;
  }

  bool sizeAfterThreeInserts() {
    bool pass = true;
    const std::unique_ptr<Table> stOwned = tables(10, false);
    Table& st = *stOwned;
    st.insertKeyVal("foo", 1);
    st.insertKeyVal("foo2", 2);
    st.insertKeyVal("foo3", 3);
    check(st.getSize() == 3, pass, "   getSize() failed ");
    linkCheck(st);
    return pass;
  }

  bool updateReportsFalse() {
    bool pass = true;
    const std::unique_ptr<Table> stOwned = tables(10, false);
    Table& st = *stOwned;
    const bool first = st.insertKeyVal("foooooooooooo", 1);
    const bool update = st.insertKeyVal("foooooooooooo", 2);
    check(!update, pass,
          "   insertKeyVal() failed to return false for the update of a "
          "present key");
    // One character longer than the first: a different, new key.
    const bool longer = st.insertKeyVal("fooooooooooooo", 3);
    check(first && longer, pass, "   insert failed");
    check(st.getSize() == 2, pass, "   getSize() failed ");
    check(st.loadFactor() == quotient(2, 10), pass, "   loadFactor() failed ");
    linkCheck(st);
    return pass;
  }

  bool insertedKeyIsContained() {
    bool pass = true;
    const std::unique_ptr<Table> stOwned = tables(10, false);
    Table& st = *stOwned;
    const bool inserted = st.insertKeyVal("foo", 1);
    check(inserted, pass, "   insert failed ");
    check(st.getSize() == 1, pass, "   getSize() failed ");
    check(st.loadFactor() == quotient(1, 10), pass, "   loadFactor() failed ");
    check(st.containsKey("foo"), pass, "   constainsKey() failed ");
    linkCheck(st);
    return pass;
  }

  bool valueAfterInsertAndUpdate() {
    bool pass = true;
    const std::unique_ptr<Table> stOwned = tables(10, false);
    Table& st = *stOwned;
    const bool inserted = st.insertKeyVal("foo", 12);
    check(inserted, pass, "   insert failed");
    check(!st.isEmpty(), pass, "   isEmpty() failed ");
    check(st.loadFactor() == quotient(1, 10), pass, "   loadFactor() failed ");
    check(st.containsKey("foo"), pass,
          "   constainsKey() failed to return true");
    check(st.getValue("foo") == 12, pass, "   getValue() failed to return 12");
    const bool update = st.insertKeyVal("foo", 15);
    check(!update && st.getSize() == 1, pass,
          "Fail: insertKeyVal() may have failed to detect duplicate key...");
    check(st.loadFactor() == quotient(1, 10), pass, "   loadFactor() failed ");
    check(st.containsKey("foo"), pass,
          "   constainsKey() failed to return true");
    check(st.getValue("foo") == 15, pass,
          "Fail: insertKeyVal() may have failed to overwrite duplicate key's "
          "value with 15...");
    linkCheck(st);
    return pass;
  }

  bool deleteOnlyKeyWithLinkCheck() {
    bool pass = true;
    const std::unique_ptr<Table> stOwned = tables(10, false);
    Table& st = *stOwned;
    const int v = 9;
    const bool inserted = st.insertKeyVal("foo", v);
    check(inserted, pass, "   insert failed");
    check(st.getSize() == 1, pass, "   getSize() failed ");
    check(st.loadFactor() == quotient(1, 10), pass, "   loadFactor() failed ");
    check(st.containsKey("foo"), pass, "   containsKey() failed ");
    check(st.getValue("foo") == v, pass, "   getValue() failed ");
    const bool deleted = st.deleteKey("foo");
    check(deleted, pass, "   deleteKey() failed after delete");
    check(st.isEmpty(), pass, "   isEmpty() failed after delete");
    check(st.loadFactor() == quotient(0, 10), pass, "   loadFactor() failed ");
    check(!st.containsKey("foo"), pass,
          "   containsKey() failed to return false after delete");
    check(st.getValue("foo") == -1, pass, "   getValue() failed ");
    linkCheck(st, "   NOTE: testLinks() failed.after delete");
    return pass;
  }

  // The only test without a link check.
  bool deleteKnownThenAbsentKey() {
    bool pass = true;
    const std::unique_ptr<Table> stOwned = tables(10, false);
    Table& st = *stOwned;
    const bool inserted = st.insertKeyVal("foo", 12);
    check(inserted, pass, "   insertKeyVal() failed");
    check(!st.isEmpty(), pass, "   isEmpty() failed ");
    check(st.loadFactor() == quotient(1, 10), pass, "   loadFactor() failed ");
    check(st.containsKey("foo"), pass, "   contains() failed ");
    check(st.getValue("foo") == 12, pass,
          "   getValue() failed to return 12 for foo");
    const bool deleted = st.deleteKey("foo");
    check(deleted, pass,
          "   deleteKey() failed to report true when deleting a known key");
    check(st.isEmpty(), pass,
          "   isEmpty() incorrectly reported false after deleting the last "
          "key");
    check(st.loadFactor() == quotient(0, 10), pass,
          "   loadFactor() after delete failed ");
    check(!st.containsKey("foo"), pass,
          "   containsKey() failed to return false after delete");
    check(st.getValue("foo") == -1, pass,
          "   getValue() failed to return -1 when checking a non-existent "
          "key ");
    check(!st.deleteKey("foo"), pass,
          "   deleteKey() failed to return false for a non-existent key");
    check(st.isEmpty(), pass,
          "   isEmpty() incorrectly reported true when the table was empty");
    check(st.loadFactor() == quotient(0, 10), pass, "   loadFactor() failed ");
    check(!st.containsKey("foo"), pass,
          "   containsKey() failed to return false for a non-existent key");
    check(st.getValue("foo") == -1, pass,
          "   getValue() failed to return -1 when checking a non-existent "
          "key ");
    return pass;
  }

  bool emptyAfterDelete() {
    bool pass = true;
    const std::unique_ptr<Table> stOwned = tables(10, false);
    Table& st = *stOwned;
    st.insertKeyVal("foo", 1);
    st.deleteKey("foo");
    check(st.isEmpty(), pass, "   isEmpty() failed ");
    linkCheck(st);
    return pass;
  }

  // 200 random inserts and deletes over 20 words, each result checked
  // against whether the word was present just before, and the words present
  // counted against getSize(). Its failures write nothing: the bucket
  // listing shows what the table made of the words.
  bool randomInsertsAndDeletes() {
    bool pass = true;
    const int M = 10;
    const std::unique_ptr<Table> stOwned = tables(M, false);
    Table& st = *stOwned;
    const std::vector<std::string> words = {
        "advertisement", "teeny",    "purring",   "new",    "rule",
        "black",         "question", "deafening", "books",  "trouble",
        "sweet",         "dirty",    "fish",      "coil",   "celery",
        "trousers",      "rainy",    "gamy",      "weight", "month"};
    int myCount = 0;
    for (int i = 0; i < 200; ++i) {
      const int r = std::rand() % 20;
      const std::string& myWord = words[static_cast<std::size_t>(r)];
      const bool insert = std::rand() % 2 == 0;
      const bool didContain = st.containsKey(myWord);
      bool success = false;
      if (insert) {
        success = st.insertKeyVal(myWord, std::rand() % 100);
      } else {
        success = st.deleteKey(myWord);
      }
      // An insert is new exactly when the word was absent; a delete
      // succeeds exactly when it was present.
      if (success != (insert ? !didContain : didContain)) {
        pass = false;
      }
      if (success) {
        myCount += insert ? 1 : -1;
      }
    }
    if (myCount != st.getSize()) {
      pass = false;
    }
    linkCheck(st);
    st.printMe();
    return pass;
  }

  bool fiveKeysInOneBucket() {
    bool pass = true;
    const int M = 1;
    const std::unique_ptr<Table> stOwned = tables(M, false);
    Table& st = *stOwned;
    const char* const keys[] = {"one", "two", "three", "four", "five"};
    bool success = true;
    for (int i = 0; i < 5 && success; ++i) {
      success = st.insertKeyVal(keys[i], i + 1);
    }
    check(success, pass, "   insert failed");
    check(st.getSize() == 5, pass, "   getSize() failed ");
    check(st.loadFactor() == quotient(5, M), pass, "   loadFactor() failed ");
    const char* const messages[] = {
        "   containsKey(\"one\") failed ", "   containsKey(\"two\") failed ",
        "   containsKey(\"three\") failed ", "   containsKey(\"four\") failed ",
        "   containsKey(\"five\") failed. (It should be in bucket #6) "};
    for (int i = 0; i < 5; ++i) {
      check(st.containsKey(keys[i]), pass, messages[i]);
    }
    linkCheck(st);
    return pass;
  }

  // 100 random pairs into 10 buckets, rehashed into a table of 20. Words can
  // repeat, so each key must come back with the value it was given last.
  bool rehashKeepsLastValues() {
    bool pass = true;
    std::vector<std::pair<std::string, int>> allKVs;
    const int M = 10;
    const int N = 100;
    *out << "REHASH INFO:  building table with  " << N
         << " inserts and table size " << M << std::endl;
    const std::unique_ptr<Table> stOwned = tables(M, false);
    Table& st = *stOwned;
    for (int i = 0; i < N; ++i) {
      std::string newWord = randomWord();
      const int rndVal = std::rand() % 100;
      allKVs.emplace_back(newWord, rndVal);
      st.insertKeyVal(std::move(newWord), rndVal);
    }
    *out << "BEFORE REHASH INFO:  load facter of old table =  "
         << static_cast<double>(st.loadFactor()) << std::endl;
    *out << "BEFORE REHASH INFO:  size of old table =  " << st.getSize()
         << std::endl;
    const std::unique_ptr<Table> stNewOwned = tables(2 * M, false);
    Table& stNew = *stNewOwned;
    st.rehashIntoNew(&stNew);
    *out << "AFTER REHASH INFO:  load facter after rehash=  "
         << static_cast<double>(stNew.loadFactor()) << std::endl;
    *out << "AFTER REHASH INFO:  size after rehash=  " << stNew.getSize()
         << std::endl;
    std::unordered_map<std::string, int> lastValue;
    for (const auto& kv : allKVs) {
      lastValue[kv.first] = kv.second;
    }
    for (const auto& kv : allKVs) {
      const std::pair<std::string, int> item = kv;
      const int expected = lastValue[item.first];
      if (stNew.getValue(item.first) != expected) {
        *out << "   rehashIntoNew() lost key " << item.first << " or its value "
             << expected << std::endl;
        pass = false;
      }
    }
    return pass;
  }

  // Writes the summary, the award and the preliminary score; returns it.
  int finalScore() {
    int totalPoints = summaryPoints(totalPassed);
    *out << "\n\nSummary: Passed " << totalPassed << " out of " << kTests
         << " = " << totalPoints
         << " points out of 90 points possible up to this point" << std::endl;
    // The award repeats the last test's number: it is no test of its own.
    *out << "\nTest #" << testNumber
         << " Testing Double-Linked List(next and prev): " << std::endl;
    if (doubleLinksWork) {
      *out << "    Passed Test : double-linked list passed (+10) " << std::endl;
      totalPoints += 10;
    } else {
      *out << "    FAILED Test : double-linked list does not appear to "
              "work fully (+0)."
           << std::endl;
    }
    awardCostLine();
    *out << "   Total so far = " << totalPoints << std::endl;
    *out << "\n\n **** Your preliminary score is " << totalPoints
         << " (Subject to review)" << std::endl
         << std::endl;
    return totalPoints;
  }

  // The closing report; it has no verdict of its own.
  bool bonusReport() {
    const int M = 10;
    const int N = 100;
    *out << "\nBONUS INFO:  load facter after " << N
         << " inserts with table size " << M << std::endl;
    const std::unique_ptr<Table> stOwned = tables(M, false);
    Table& st = *stOwned;
    for (int i = 0; i < N; ++i) {
      std::string newWord = randomWord();
      st.insertKeyVal(std::move(newWord), std::rand() % 100);
    }
    st.printMe();
    *out << "load Factor after  = " << static_cast<double>(st.loadFactor())
         << std::endl;
    *out << "Current Size (N): " << st.getSize() << std::endl;
    *out << "Table Size (M): " << M << std::endl;
    return true;
  }

  std::ostream& report;
  TableFactory<Table> tables;
  // Where the suite writes now: the report, or the running part's stream.
  std::ostream* out;
  int totalPassed = 0;
  bool doubleLinksWork = true;
  std::string awardCost;  // see noteAwardCost
  bool findingsCounted = false;
  std::vector<std::string> unseenLines;
  // The tests in which a sanitizer found memory never freed.
  std::vector<int> leakedTests;
  int leakCost = 0;
  bool linksSound = true;  // of the part running now
  int testNumber = 1;
  bool begun = false;
};

}  // namespace grading

#endif  // SYMTAB_TESTME_H
