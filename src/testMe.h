// The grading suite: 14 self-checking tests of a table's operations, each on
// a fresh table, with a link check of every chain, a pass or fail line and a
// running total; then a score out of 90, an award of 10 for sound double
// links, and a closing load-factor report.
//
// The suite is written once for any table type with SymbolTable's interface,
// so the tests of the suite itself can run it on deliberately faulty tables.
// testMe() runs it on SymbolTable.
#ifndef SYMTAB_TESTME_H
#define SYMTAB_TESTME_H

#include <cstdlib>
#include <iostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Runs the whole suite on SymbolTable, writing its report to standard output,
// and waits for one number at the end.
void testMe();

namespace grading {

constexpr int kTests = 14;

// The summary's score out of 90: the share of passed tests, computed in
// single precision and truncated, so 7 passed tests give 45 and 13 give 83.
inline int summaryPoints(int totalPassed) {
  return static_cast<int>(static_cast<float>(totalPassed) / 14.0F * 90.0F);
}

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
  void run() {
    std::cout << "*********************************" << std::endl;
    std::cout << "testMe() here..." << std::endl;
    std::cout << "*********************************" << std::endl;
    insertOneKey();
    insertTwoKeysInOneBucket();
    insertUpdateInOneBucket();
    insertSingleKey();
    sizeAfterInserts();
    updateReturnsFalse();
    containsKey();
    getValue();
    deleteOneKey();
    deleteKey();
    isEmptyAfterDelete();
    stressTest();
    collisionTest();
    rehashTest();
    finalScore();
    bonusReport();
    std::cout << "Enter 1 and return to finish test" << std::flush;
    // Only a pause: neither the number nor the success of the read matters.
    int finish = 0;
    std::cin >> finish;
  }

 private:
  // Starts a test: every test after the first advances the number.
  void header(const char* title) {
    if (begun) {
      ++testNumber;
    }
    begun = true;
    std::cout << "\nTest #" << testNumber << title << std::endl;
  }

  // A check that holds writes nothing; one that fails writes its message
  // and fails the test, which goes on with its next step.
  static void check(bool holds, bool& pass, const char* message) {
    if (!holds) {
      std::cout << message << std::endl;
      pass = false;
    }
  }

  // A failed load-factor check that shows the value it got.
  static void checkLoad(const Table& st, float expected, bool& pass,
                        const char* shouldBe) {
    const float got = st.loadFactor();
    if (got != expected) {
      std::cout << "   loadFactor() failed with " << static_cast<double>(got)
                << " which should have been " << shouldBe << std::endl;
      pass = false;
    }
  }

  // A broken chain costs the award, never the test.
  void linkCheck(const Table& st,
                 const char* note = "   NOTE: testLinks() failed.") {
    if (!st.testLinks()) {
      std::cout << note << std::endl;
      doubleLinksWork = false;
    }
  }

  void finish(bool pass) {
    if (pass) {
      std::cout << "  Passed Test " << std::endl;
      ++totalPassed;
    } else {
      std::cout << " Failed Test " << std::endl;
    }
    std::cout << "   Total passed so far = " << totalPassed;
    if (testNumber > 1) {
      std::cout << " out of " << testNumber << " tests";
    }
    std::cout << std::endl;
  }

  void insertOneKey() {
    header(" insertKeyVal() Insert one key in a table of size 10:");
    bool pass = true;
    Table st(10, false);
    st.insertKeyVal("foo", 1);
    check(st.loadFactor() == quotient(1, 10), pass, "   loadFactor() failed ");
    linkCheck(st);
    finish(pass);
  }

  void insertTwoKeysInOneBucket() {
    header(" insertKeyVal() Insert 2 keys in a table of size 1:");
    bool pass = true;
    Table st(1, false);
    const bool first = st.insertKeyVal("foo", 1);
    const bool second = st.insertKeyVal("bar", 2);
    check(first && second, pass,
          "   insertKeyVal() failed to return true for insert of 2 keys in a "
          "table size of 1");
    checkLoad(st, quotient(2, 1), pass, "2");
    linkCheck(st);
    finish(pass);
  }

  void insertUpdateInOneBucket() {
    header(
        " insertKeyVal() Insert-Update, Insert 2 identical keys with a "
        "different value in a table of size 1:");
    bool pass = true;
    Table st(1, false);
    st.insertKeyVal("foooooooooooo", 1);
    st.insertKeyVal("foooooooooooo", 2);
    check(st.getSize() == 1, pass, "   getSize() failed ");
    checkLoad(st, quotient(1, 1), pass, "1");
    linkCheck(st);
    finish(pass);
  }

  void insertSingleKey() {
    header(" insertKeyVal() a single key");
    bool pass = true;
    Table st(10, false);
    const bool inserted = st.insertKeyVal("foo", 1);
    check(inserted, pass, "   insert failed");
    check(st.getSize() == 1, pass, "   getSize() failed ");
    check(st.loadFactor() == quotient(1, 10), pass, "   loadFactor() failed ");
    linkCheck(st);
    finish(pass);
  }

  void sizeAfterInserts() {
    header(" getSize() after multiple inserts");
    bool pass = true;
    Table st(10, false);
    st.insertKeyVal("foo", 1);
    st.insertKeyVal("foo2", 2);
    st.insertKeyVal("foo3", 3);
    check(st.getSize() == 3, pass, "   getSize() failed ");
    linkCheck(st);
    finish(pass);
  }

  void updateReturnsFalse() {
    header(" insertKeyVal() insert update return value false");
    bool pass = true;
    Table st(10, false);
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
    finish(pass);
  }

  void containsKey() {
    header(" constainsKey() ");
    bool pass = true;
    Table st(10, false);
    const bool inserted = st.insertKeyVal("foo", 1);
    check(inserted, pass, "   insert failed ");
    check(st.getSize() == 1, pass, "   getSize() failed ");
    check(st.loadFactor() == quotient(1, 10), pass, "   loadFactor() failed ");
    check(st.containsKey("foo"), pass, "   constainsKey() failed ");
    linkCheck(st);
    finish(pass);
  }

  void getValue() {
    header(" getValue()");
    bool pass = true;
    Table st(10, false);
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
    finish(pass);
  }

  void deleteOneKey() {
    header(" deleteKey() insert one key, delete one key");
    bool pass = true;
    Table st(10, false);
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
    finish(pass);
  }

  // The only test without a link check.
  void deleteKey() {
    header(" deleteKey()");
    bool pass = true;
    Table st(10, false);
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
    finish(pass);
  }

  void isEmptyAfterDelete() {
    header(" isEmtpy(): insert a key, delete it (should be empty) ");
    bool pass = true;
    Table st(10, false);
    st.insertKeyVal("foo", 1);
    st.deleteKey("foo");
    check(st.isEmpty(), pass, "   isEmpty() failed ");
    linkCheck(st);
    finish(pass);
  }

  // 200 random inserts and deletes over 20 words, each result checked
  // against whether the word was present just before, and the words present
  // counted against getSize(). Its failures write nothing: the bucket
  // listing shows what the table made of the words.
  void stressTest() {
    header(" stress test");
    bool pass = true;
    const int M = 10;
    Table st(M, false);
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
    finish(pass);
  }

  void collisionTest() {
    header(" insertKeyVal() with collisions");
    bool pass = true;
    const int M = 1;
    Table st(M, false);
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
    finish(pass);
  }

  // 100 random pairs into 10 buckets, rehashed into a table of 20. Words can
  // repeat, so each key must come back with the value it was given last.
  void rehashTest() {
    header(" rehash() old table into new one using rehashIntoNew()");
    bool pass = true;
    std::vector<std::pair<std::string, int>> allKVs;
    const int M = 10;
    const int N = 100;
    std::cout << "REHASH INFO:  building table with  " << N
              << " inserts and table size " << M << std::endl;
    Table st(M, false);
    for (int i = 0; i < N; ++i) {
      std::string newWord = randomWord();
      const int rndVal = std::rand() % 100;
      allKVs.emplace_back(newWord, rndVal);
      st.insertKeyVal(std::move(newWord), rndVal);
    }
    std::cout << "BEFORE REHASH INFO:  load facter of old table =  "
              << static_cast<double>(st.loadFactor()) << std::endl;
    std::cout << "BEFORE REHASH INFO:  size of old table =  " << st.getSize()
              << std::endl;
    Table stNew(2 * M, false);
    st.rehashIntoNew(&stNew);
    std::cout << "AFTER REHASH INFO:  load facter after rehash=  "
              << static_cast<double>(stNew.loadFactor()) << std::endl;
    std::cout << "AFTER REHASH INFO:  size after rehash=  " << stNew.getSize()
              << std::endl;
    std::unordered_map<std::string, int> lastValue;
    for (const auto& kv : allKVs) {
      lastValue[kv.first] = kv.second;
    }
    for (const auto& kv : allKVs) {
      const std::pair<std::string, int> item = kv;
      const int expected = lastValue[item.first];
      if (stNew.getValue(item.first) != expected) {
        std::cout << "   rehashIntoNew() lost key " << item.first
                  << " or its value " << expected << std::endl;
        pass = false;
      }
    }
    finish(pass);
  }

  void finalScore() {
    int totalPoints = summaryPoints(totalPassed);
    std::cout << "\n\nSummary: Passed " << totalPassed << " out of " << kTests
              << " = " << totalPoints
              << " points out of 90 points possible up to this point"
              << std::endl;
    // The award repeats the last test's number: it is no test of its own.
    std::cout << "\nTest #" << testNumber
              << " Testing Double-Linked List(next and prev): " << std::endl;
    if (doubleLinksWork) {
      std::cout << "    Passed Test : double-linked list passed (+10) "
                << std::endl;
      totalPoints += 10;
    } else {
      std::cout << "    FAILED Test : double-linked list does not appear to "
                   "work fully (+0)."
                << std::endl;
    }
    std::cout << "   Total so far = " << totalPoints << std::endl;
    std::cout << "\n\n **** Your preliminary score is " << totalPoints
              << " (Subject to review)" << std::endl
              << std::endl;
  }

  void bonusReport() {
    const int M = 10;
    const int N = 100;
    std::cout << "\nBONUS INFO:  load facter after " << N
              << " inserts with table size " << M << std::endl;
    Table st(M, false);
    for (int i = 0; i < N; ++i) {
      std::string newWord = randomWord();
      st.insertKeyVal(std::move(newWord), std::rand() % 100);
    }
    st.printMe();
    std::cout << "load Factor after  = " << static_cast<double>(st.loadFactor())
              << std::endl;
    std::cout << "Current Size (N): " << st.getSize() << std::endl;
    std::cout << "Table Size (M): " << M << std::endl;
  }

  int totalPassed = 0;
  bool doubleLinksWork = true;
  int testNumber = 1;
  bool begun = false;
};

}  // namespace grading

#endif  // SYMTAB_TESTME_H
