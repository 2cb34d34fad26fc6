// The pieces of the smallest failing cases: the suite's operations as
// recorded, the delta debugging that cuts them down, the kinds of failure
// it keeps, and the forms a case is shown in.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SymbolTable.h"
#include "report/Case.h"
#include "report/CaseText.h"
#include "run/Shrink.h"

namespace {

using cases::Case;
using cases::Operation;
using cases::OpKind;

// The braces fill Operation in the order kind, key, value. An operation that lacks a key or a
// value is written out further down with "" or 0 in that place.
Operation insert(const std::string& key, int value) {
  return {OpKind::kInsertKeyVal, key, value};
}

// Operations told apart by their values alone.
std::vector<Operation> numbered(int count) {
  std::vector<Operation> ops;
  // Values count from 1 and the key stays "k", so numbered(3) holds the values 1, 2, 3 and a set
  // of values names one subsequence without doubt.
  for (int i = 1; i <= count; ++i) {
    ops.push_back(insert("k", i));
  }
  return ops;
}

// The set forgets order and repeats, so a caller that cares whether an operation was kept twice
// must compare sizes as well.
std::set<int> valuesOf(const std::vector<Operation>& ops) {
  std::set<int> values;
  for (const Operation& op : ops) {
    values.insert(op.value);
  }
  return values;
}

// A failure that needs every one of `needed` among the operations.
shrink::OpsTest needs(std::set<int> needed, int* calls) {
  // `needed` is copied into the returned test, which outlives the parameter. `calls` is only a
  // pointer, so the caller's counter must live as long as the test is used.
  return [needed, calls](const std::vector<Operation>& ops) {
    ++*calls;
    const std::set<int> values = valuesOf(ops);
    // One absent value means the failure is gone, while extra operations do no harm: with {3, 7}
    // needed, the values {1, 3, 7} still fail and {3, 8} do not.
    for (const int value : needed) {
      if (values.count(value) == 0) {
        return false;
      }
    }
    return true;
  };
}

TEST(CaseShrinkTest, DeltaDebuggingKeepsExactlyWhatTheFailureNeeds) {
  // The rows cover a list that cannot shrink, needed operations at both ends, a single one in the
  // middle, neighbours with one far off, and ones spread evenly.
  const struct {
    int count;
    std::set<int> needed;
  } rows[] = {
      {1, {1}},           {2, {2}},
      {8, {3, 7}},        {200, {1, 200}},
      {200, {57}},        {403, {10, 11, 300}},
      {16, {2, 4, 6, 8}}, {5, {1, 2, 3, 4, 5}},
  };
  for (const auto& row : rows) {
    int calls = 0;
    const std::vector<Operation> kept =
        shrink::ddmin(numbered(row.count), needs(row.needed, &calls));
    // Equal sets show that nothing needed was lost and nothing else stayed; the size check after
    // it rules out an operation kept twice.
    EXPECT_EQ(valuesOf(kept), row.needed) << row.count << " operations";
    EXPECT_EQ(kept.size(), row.needed.size());
    // A search of a few, not of every subsequence.
    EXPECT_LT(calls, 40 * static_cast<int>(row.needed.size()) + 20)
        << row.count << " operations";
  }
}

TEST(CaseShrinkTest, DeltaDebuggingStopsOnAnEmptyFailure) {
  const auto always = [](const std::vector<Operation>&) { return true; };
  EXPECT_TRUE(shrink::ddmin(numbered(9), always).empty());
  // A bound reached at once: nothing is cut.
  const auto spent = [](const std::vector<Operation>&) { return false; };
  // The test never reports a failure, not even for the whole list, so no smaller list can be
  // accepted and all nine operations must come back.
  EXPECT_EQ(shrink::ddmin(numbered(9), spent).size(), 9U);
}

TEST(CaseShrinkTest, KindsLeaveOutKeysAndNumbersAlone) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } rows[] = {
      {R"(bucket 7: the chain is empty, but "celery" and "month" were )"
       R"(inserted and not deleted)",
       R"(bucket 0: the chain is empty, but "b" was inserted and not )"
       R"(deleted)",
       true},
      {R"("a" was not in the table, but insertKeyVal("a", 1) returned )"
       R"(false)",
       R"("quo\"te" was not in the table, but insertKeyVal("quo\"te", 42) )"
       R"(returned false)",
       true},
      {"the table holds 1 keys, but getSize() is 2",
       "the table holds 3 keys, but getSize() is 12", true},
      {"the table holds 1 keys, but getSize() is 2",
       "the table holds 1 keys, but isEmpty() is true", false},
      {R"("a" holds 1, but getValue("a") is 2)",
       R"("a" is not in the table, but getValue("a") is 2)", false},
  };
  for (const auto& row : rows) {
    // Only equality of kinds is checked, so the wording of a kind may change freely. The rows ask
    // that one key or two, and a key with an escaped quote inside, come to the same kind, while
    // another method or another complaint does not.
    EXPECT_EQ(shrink::kindOf(row.a) == shrink::kindOf(row.b), row.same)
        << row.a << "\n"
        << row.b;
  }
}

TEST(CaseShrinkTest, EndingsOfTheSameKindInTheSameMethodAreOneFailure) {
  grading::PartOutcome a;
  a.ending =
      grading::Ending{grading::Ending::Kind::kEnded, 11, R"(deleteKey("foo"))",
                      "ended by signal SIGSEGV (Segmentation fault)"};
  // Each variant is a copy with one field changed, so a difference in kind can come from that
  // field alone: here the key, then the method, then the signal.
  grading::PartOutcome b = a;
  b.ending->operation = R"(deleteKey("a"))";
  grading::PartOutcome elsewhere = a;
  elsewhere.ending->operation = R"(getValue("a"))";
  grading::PartOutcome aborted = a;
  aborted.ending->detail = "ended by signal SIGABRT (Aborted)";
  EXPECT_EQ(shrink::targetOf(a)->kind, shrink::targetOf(b)->kind);
  EXPECT_NE(shrink::targetOf(a)->kind, shrink::targetOf(elsewhere)->kind);
  EXPECT_NE(shrink::targetOf(a)->kind, shrink::targetOf(aborted)->kind);
  // The ending comes before the findings made on the way to it.
  a.findings = {"the table holds 1 keys, but getSize() is 2"};
  EXPECT_EQ(shrink::targetOf(a)->kind, shrink::targetOf(b)->kind);
  grading::PartOutcome spent = a;
  // The copy was taken after `a` got its finding, so this also shows that such an ending gives no
  // target even when a finding is there to fall back on.
  spent.ending->kind = grading::Ending::Kind::kOutOfSubmission;
  EXPECT_FALSE(shrink::targetOf(spent).has_value());
}

// The recorded operations are those of the suite's own draws: test 12's,
// replayed on symtab's own table, list it as the golden report does.
TEST(CaseShrinkTest, RecordedOperationsAreTheSuitesOwn) {
  const std::vector<Case> tests = cases::suiteCases();
  // This must stop the test on failure, since the lines below index up to tests[13]. Test numbers
  // are one above the index: test 12 is tests[11].
  ASSERT_EQ(tests.size(), 14U);
  EXPECT_EQ(tests[1].buckets, 1);
  EXPECT_EQ(tests[1].operations,
            (std::vector<Operation>{insert("foo", 1),
                                    insert("bar", 2),
                                    {OpKind::kLoadFactor, "", 0},
                                    {OpKind::kTestLinks, "", 0}}));
  const Case& stress = tests[11];
  EXPECT_EQ(stress.buckets, 10);
  EXPECT_EQ(stress.operations.size(), 403U);
  EXPECT_EQ(tests[13].operations.back().kind, OpKind::kGetValue);
  // A second call must draw the very same operations; otherwise a recorded case would not be the
  // one the suite ran.
  const std::vector<Case> again = cases::suiteCases();
  for (std::size_t i = 0; i < tests.size(); ++i) {
    EXPECT_EQ(again[i].operations, tests[i].operations) << "test " << i + 1;
  }

  SymbolTable st(stress.buckets, false);
  std::ostringstream listing;
  // Only inserts, deletes and listings are replayed, in recorded order; operations of other kinds
  // are passed over.
  for (const Operation& op : stress.operations) {
    if (op.kind == OpKind::kInsertKeyVal) {
      st.insertKeyVal(op.key, op.value);
    } else if (op.kind == OpKind::kDeleteKey) {
      st.deleteKey(op.key);
    } else if (op.kind == OpKind::kPrintMe) {
      // printMe() is captured by lending std::cout the listing's buffer for this one call. The old
      // buffer goes back at once, so that later output is not swallowed and std::cout does not
      // keep a pointer to a dead stream.
      std::streambuf* const own = std::cout.rdbuf(listing.rdbuf());
      st.printMe();
      std::cout.rdbuf(own);
    }
  }
  std::ifstream golden(SYMTAB_SOURCE_DIR "/tests/golden/grade.out");
  std::stringstream report;
  report << golden.rdbuf();
  // An empty string is found in any text, so without this check a replay that printed nothing
  // would pass the search below.
  ASSERT_FALSE(listing.str().empty());
  EXPECT_NE(report.str().find(listing.str()), std::string::npos)
      << listing.str();
}

TEST(CaseShrinkTest, FormsOfACase) {
  cases::Found found;
  found.test = 12;
  found.found = Case{1,
                     {insert("a", 1),
                      insert("b", 2),
                      {OpKind::kDeleteKey, "a", 0},
                      {OpKind::kContainsKey, "b", 0},
                      {OpKind::kGetSize, "", 0},
                      {OpKind::kRehashIntoNew, "", 20}}};
  // The text holds a raw escape byte, quotes and a backslash. asLine spells the escape byte as the
  // four characters \x1b and leaves the others; the JSON below then doubles each backslash and
  // escapes the quotes.
  found.fails = shown::asLine("ended \x1b[2J by \"x\"\\");
  EXPECT_EQ(
      cases::caseJson(found).dump(),
      R"({"buckets":1,"operations":[["insertKeyVal","a",1],)"
      R"(["insertKeyVal","b",2],["deleteKey","a"],["containsKey","b"],)"
      R"(["getSize"],["rehashIntoNew",20]],)"
      R"("fails":"ended \\x1b[2J by \"x\"\\","minimal":true,"replays":0})");
  // The bucket count comes first, then a line for each insert, delete and lookup. getSize and
  // rehashIntoNew leave no line, so six operations give four lines after the count.
  EXPECT_EQ(cases::consoleForm(found.found), "1\na 1\nb 2\na d\nb g\n");
  // A key with a space in it would read as two words in this form, so the result is the empty
  // string.
  EXPECT_EQ(cases::consoleForm(Case{3, {insert("two words", 1)}}), "");
  // Newline and question mark come out as three-digit octal, which cannot absorb a character that
  // follows, and the two question marks cannot form a trigraph with the equals sign. The argument
  // itself is written with an escaped one for the same reason.
  EXPECT_EQ(cases::cppLiteral("a\"b\\c\n?\?="), R"("a\"b\\c\012\077\077=")");
  const std::string cpp = cases::cppForm(found);
  // The expected values follow from the operations: after "a" is deleted, "b" is present and the
  // size is 1. The getValue line is in no recorded operation; the form adds it after the rehash to
  // check that "b" still holds 2.
  for (const char* line :
       {R"x(  SymbolTable* st = new SymbolTable(1, false);)x",
        R"x(  expect("deleteKey(\"a\")", st->deleteKey("a"), true);)x",
        R"x(  expect("containsKey(\"b\")", st->containsKey("b"), true);)x",
        R"x(  expect("getSize()", st->getSize(), 1);)x",
        "  st->rehashIntoNew(t1);",
        R"x(  expect("getValue(\"b\")", st->getValue("b"), 2);)x"}) {
    EXPECT_NE(cpp.find(line), std::string::npos) << line << "\n" << cpp;
  }
  const std::string block = cases::caseBlock(found, 0).text();
  EXPECT_EQ(block.find('\x1b'), std::string::npos);
  EXPECT_NE(block.find("6 operations on a fresh table of 1 bucket\n"),
            std::string::npos);
  // A second argument of 0 asks for the full block; another number names the earlier test with the
  // same case, and one sentence replaces the listing.
  EXPECT_EQ(cases::caseBlock(found, 3).text(),
            "\nThe smallest failing case of test #12: the same as test "
            "#3's\n");
}

}  // namespace
