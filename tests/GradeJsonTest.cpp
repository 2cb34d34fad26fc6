// The grader's JSON: jsonString, for which any byte string, UTF-8 or not,
// comes out as one valid JSON string literal; the log that cuts the report
// into its entries; the whole points of each test; and the class gradebook's
// reading of it, with why a file cannot be read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "class/GradeJsonReader.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "report/GradeJson.h"
#include "report/testMe.h"

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Sequences cut short by a byte that belongs to the text after them: the cut
// sequence becomes U+FFFD, and the byte that cut it is still read, and
// escaped, as itself.
TEST(GradeJsonString, CutSequenceLeavesTheByteAfterItToBeEscaped) {
  const std::string r = kReplacement;
  const std::vector<std::pair<std::string, std::string>> cases = {
      // A three-byte lead, a valid second byte, then a quote: unescaped, the
      // quote would end the literal and leave the rest outside it.
      {"\xE2\x82\"", "\"" + r + r + "\\\"\""},
      {"\xE2\x82\\", "\"" + r + r + "\\\\\""},
      {"\xE2\x82\n", "\"" + r + r + "\\n\""},
      {"\xE2\x82z", "\"" + r + r + "z\""},
      // A four-byte lead cut after two and after three valid bytes.
      {"\xF0\x9F\x98\"", "\"" + r + r + r + "\\\"\""},
      {"\xF0\x9F\"x", "\"" + r + r + "\\\"x\""},
      // A two-byte lead followed at once by a quote.
      {"\xC3\"", "\"" + r + "\\\"\""},
      // A cut sequence, then a whole one that is kept.
      {"\xE2\x82\xC3\xA9", "\"" + r + r + "\xC3\xA9\""},
  };
  for (const auto& [bytes, quoted] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(jsonString(bytes), quoted);
  }
}

TEST(GradeJson, StringsAreEscapedAndAlwaysValidUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain key:1", "\"plain key:1\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // A stray continuation byte, a byte no UTF-8 has, a cut sequence,
      // an overlong form, a surrogate and a code point past U+10FFFF.
      {"\x80", "\"\xEF\xBF\xBD\""},
      {"x\xFFy", "\"x\xEF\xBF\xBDy\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xE0\xA0\x80", "\"\xE0\xA0\x80\""},
      {"\xF4\x90\x80\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [bytes, quoted] : cases) {
    EXPECT_EQ(jsonString(bytes), quoted) << bytes;
  }
}

// A host that ended by `words`, a signal's.
grading::Ending endedBy(const char* words) {
  grading::Ending ending;
  ending.kind = grading::Ending::Kind::kEnded;
  ending.detail = words;
  return ending;
}

grading::PartOutcome finishedWith(bool passed) {
  grading::PartOutcome outcome;
  outcome.finished = true;
  outcome.verdict = {passed, true};
  return outcome;
}

// The log cuts the recorded report at each part's start, and gives each
// test whole points that add up to the report's score.
TEST(GradeJson, EachEntryHoldsItsPartOfTheReport) {
  std::ostringstream stream;
  std::string document;
  {
    ReportRecorder recorder(stream.rdbuf());
    std::ostream report(&recorder);
    JsonLog log(recorder);
    report << "banner\n";
    log.begins();
    report << "\nTest #1 first:\n  Passed Test \n";
    log.testDone(1, " first:", finishedWith(true));
    log.begins();
    report << "\nTest #2 second\n Failed Test \n";
    grading::PartOutcome crashed;
    crashed.ending = endedBy("ended by signal SIGSEGV (Segmentation fault)");
    crashed.findings = {"\"a\" was lost"};
    log.testDone(2, " second", crashed);
    log.begins();
    report << "score lines\n";
    log.scoreDone(6, false);
    log.begins();
    report << "closing\n";
    log.reportDone(finishedWith(true));
    document = log.document();
  }
  EXPECT_EQ(stream.str(),
            "banner\n\nTest #1 first:\n  Passed Test \n\nTest #2 second\n "
            "Failed Test \nscore lines\nclosing\n");
  EXPECT_EQ(
      document,
      "{\n  \"score\": 6,\n  \"output\": \"closing\\n\",\n"
      "  \"extra_data\": {\"strict_score\": 6, \"lenient_score\": 6, "
      "\"findings\": 1, \"build\": "
      "\"built\"},\n  \"tests\": [\n"
      "    {\"name\": \"Test #1 first:\", \"score\": 6.43, "
      "\"max_score\": 6.43, "
      "\"status\": \"passed\", \"output\": \"Test #1 first:\\n  Passed "
      "Test \\n\"},\n"
      "    {\"name\": \"Test #2 second\", \"score\": 0.00, "
      "\"max_score\": 6.43, "
      "\"status\": \"failed\", \"output\": \"Test #2 second\\n Failed "
      "Test \\n\", \"extra_data\": {\"ending\": \"ended by signal SIGSEGV "
      "(Segmentation fault)\", \"findings\": [\"\\\"a\\\" was lost\"]}},\n"
      "    {\"name\": \"Double-linked list (next and prev)\", \"score\": 0, "
      "\"max_score\": 10, \"status\": \"failed\", \"output\": \"score "
      "lines\\n\"}\n  ]\n}\n");
}

// The JSON's strict score, the score being the suite's as it was given.
// Under the rule a finding costs what it concerns: one about what the table
// holds fails its test, one about the links withholds the award.
TEST(GradeJson, StrictScoreCostsEachFindingOnce) {
  struct Case {
    const char* name;
    std::vector<int> testsWithFindings;
    bool closingFinding;
    int strictScore;
    int failedTest = 0;  // a test failed by the suite, without findings
    bool aboutLinks = false;
  };
  for (const Case& c : std::vector<Case>{
           {"none", {}, false, 100},
           {"one test", {3}, false, grading::summaryPoints(13) + 10},
           {"two tests", {3, 9}, false, grading::summaryPoints(12) + 10},
           {"the closing report", {}, true, 100},
           {"a link in one test", {3}, false, 90, 0, true},
           {"links in two tests", {3, 9}, false, 90, 0, true},
           {"a link in the closing report", {}, true, 90, 0, true},
           // A failed test costs its points, and the award only when the
           // suite withheld it.
           {"a failed test", {}, false, grading::summaryPoints(13) + 10, 6},
           {"a failed test and a finding",
            {3},
            false,
            grading::summaryPoints(12) + 10,
            6},
           {"a failed test and a link",
            {3},
            false,
            grading::summaryPoints(13),
            6,
            true}}) {
    SCOPED_TRACE(c.name);
    std::ostringstream stream;
    ReportRecorder recorder(stream.rdbuf());
    JsonLog log(recorder);
    std::size_t findings = 0;
    for (int n = 1; n <= grading::kTests; ++n) {
      log.begins();
      grading::PartOutcome outcome = finishedWith(n != c.failedTest);
      if (std::find(c.testsWithFindings.begin(), c.testsWithFindings.end(),
                    n) != c.testsWithFindings.end()) {
        outcome.findings = {"\"a\" was lost"};
        if (c.aboutLinks) {
          outcome.linkFindings = outcome.findings;
        }
        ++findings;
      }
      log.testDone(n, "", outcome);
    }
    log.begins();
    log.scoreDone(100, true);
    log.begins();
    grading::PartOutcome closing = finishedWith(true);
    if (c.closingFinding) {
      closing.findings = {"\"b\" was lost"};
      if (c.aboutLinks) {
        closing.linkFindings = closing.findings;
      }
      ++findings;
    }
    log.reportDone(closing);
    const sys::Expected<GradedSubmission> read = readGradeJson(log.document());
    ASSERT_TRUE(read) << read.error().what;
    EXPECT_EQ(read->score, 100);
    EXPECT_EQ(read->strictScore, c.strictScore);
    EXPECT_EQ(read->findings, static_cast<int>(findings));
  }
}

// A strict run's parts keep the suite's own verdict beside the strict one:
// the lenient score is the suite's, found in the same run, and the leaks'
// cost comes off every score.
TEST(GradeJson, LenientScoreAndLeakCostFromTheSameRun) {
  struct Case {
    const char* name;
    std::vector<int> testsWithFindings;
    std::vector<int> leakedTests;
    int leakCost;
    int score;
    int lenientScore;
  };
  // Findings about what the table holds fail their tests and keep the
  // award.
  const int twoFindings = grading::summaryPoints(12) + 10;
  for (const Case& c :
       std::vector<Case>{{"clean", {}, {}, 0, 100, 100},
                         {"findings, strict", {2, 5}, {}, 0, twoFindings, 100},
                         {"leaks free", {}, {1, 4}, 0, 100, 100},
                         {"leaks charged", {}, {1, 4, 7}, 3, 91, 91},
                         {"both", {2, 5}, {1}, 4, twoFindings - 4, 96},
                         {"never below 0", {}, {1, 2, 3}, 40, 0, 0}}) {
    SCOPED_TRACE(c.name);
    std::ostringstream stream;
    ReportRecorder recorder(stream.rdbuf());
    JsonLog log(recorder);
    log.chargeLeaks(c.leakCost);
    const auto has = [](const std::vector<int>& numbers, int n) {
      return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
    };
    for (int n = 1; n <= grading::kTests; ++n) {
      log.begins();
      grading::PartOutcome outcome = finishedWith(true);
      if (has(c.testsWithFindings, n)) {
        // As a strict runner leaves it.
        outcome.findings = {"\"a\" was lost"};
        outcome.suiteVerdict = outcome.verdict;
        outcome.verdict = grading::strictVerdict(outcome);
      }
      outcome.leaked = has(c.leakedTests, n);
      log.testDone(n, "", outcome);
    }
    log.begins();
    log.scoreDone(c.testsWithFindings.empty() ? 100 : twoFindings, true);
    log.begins();
    log.reportDone(finishedWith(true));
    const sys::Expected<GradedSubmission> read = readGradeJson(log.document());
    ASSERT_TRUE(read) << read.error().what;
    EXPECT_EQ(read->score, c.score);
    EXPECT_EQ(read->lenientScore, std::optional<int>(c.lenientScore));
    EXPECT_EQ(read->strictScore, c.score);
  }
}

// Every test is worth the same for every submission, 90 / 14 to the
// hundredth, and a passed test scores all of it; the tests' scores exceed
// the suite's truncated summary by less than a point.
TEST(GradeJson, EveryTestIsWorthTheSameWhoeverPasses) {
  for (int passedCount = 0; passedCount <= grading::kTests; ++passedCount) {
    SCOPED_TRACE(passedCount);
    std::vector<bool> passed(grading::kTests, false);
    for (int i = 0; i < passedCount; ++i) {
      passed[static_cast<std::size_t>(i * 5 % grading::kTests)] = true;
    }
    ASSERT_EQ(std::count(passed.begin(), passed.end(), true), passedCount);
    double won = 0;
    for (std::size_t i = 0; i < passed.size(); ++i) {
      const TestPoints points = testPoints(passed)[i];
      EXPECT_DOUBLE_EQ(points.maxScore, 6.43);
      EXPECT_DOUBLE_EQ(points.score, passed[i] ? 6.43 : 0.0);
      won += points.score;
    }
    const double summary = grading::summaryPoints(passedCount);
    EXPECT_GE(won + 1e-9, summary);
    EXPECT_LT(won, summary + 1);
  }
}

// On hosts, each test carries its CPU time and the sanitizer's finding, and
// the "grading" object says where the table ran; the gradebook reads them
// back as written.
TEST(GradeJson, HostedDocumentCarriesCpuTimeSandboxesAndSanitizers) {
  std::ostringstream stream;
  std::string document;
  {
    ReportRecorder recorder(stream.rdbuf());
    std::ostream report(&recorder);
    JsonLog log(recorder);
    log.ranOnHosts({false, true, true, false, "kernel"});
    for (int n = 1; n <= grading::kTests; ++n) {
      log.begins();
      report << "\nTest #" << n << "\n";
      grading::PartOutcome outcome = finishedWith(n != 3);
      outcome.cpuMilliseconds = static_cast<std::uint32_t>(n * 1001);
      outcome.leaked = n == 2;
      if (n == 3) {
        outcome.finished = false;
        outcome.ending = endedBy("ended by signal SIGABRT (Aborted)");
        outcome.memoryError =
            shown::asLine("ERROR: AddressSanitizer: heap-use-after-free");
      }
      log.testDone(n, "", outcome);
    }
    log.begins();
    log.scoreDone(84, false);
    log.begins();
    grading::PartOutcome closing = finishedWith(true);
    closing.cpuMilliseconds = 5;
    closing.leaked = true;
    log.reportDone(closing);
    document = log.document();
  }
  EXPECT_NE(document.find("\"grading\": {\"build_sandboxed\": false, "
                          "\"tests_sandboxed\": true, \"build_confinement\": "
                          "\"none\", \"tests_confinement\": \"bubblewrap\", "
                          "\"build_tasks_counted_by\": \"kernel\", "
                          "\"tasks_counted_by\": \"kernel\", "
                          "\"cpu_seconds\": 105.110, \"memory_errors\": 1, "
                          "\"leaks\": 2, \"chains_read\": \"yes\", "
                          "\"placement_checked\": \"yes\"}"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("\"memory_error\": \"ERROR: AddressSanitizer: "
                          "heap-use-after-free\", \"cpu_seconds\": 3.003}"),
            std::string::npos)
      << document;
  const sys::Expected<GradedSubmission> parsed = readGradeJson(document);
  ASSERT_TRUE(parsed) << parsed.error().what;
  const GradedSubmission& read = *parsed;
  EXPECT_TRUE(read.hasGrading);
  EXPECT_EQ(read.buildSandboxed, std::optional<bool>(false));
  EXPECT_EQ(read.testsSandboxed, std::optional<bool>(true));
  EXPECT_EQ(read.tasksCountedBy, "kernel");
  EXPECT_DOUBLE_EQ(read.cpuSeconds, 105.11);
  EXPECT_EQ(read.memoryErrors, 1);
  EXPECT_EQ(read.leaks, 2);
  EXPECT_FALSE(read.tests[2].passed);
  EXPECT_EQ(read.tests[2].ending.text(), "ended by signal SIGABRT (Aborted)");
}

// A build that failed: its sandbox is known, its tests never ran.
TEST(GradeJson, BuildFailureSaysWhereTheBuildRan) {
  const sys::Expected<GradedSubmission> parsed =
      readGradeJson(buildFailureDocument(shown::asOutput("no\n"), true,
                                         std::string("grader"), false));
  ASSERT_TRUE(parsed) << parsed.error().what;
  const GradedSubmission& read = *parsed;
  EXPECT_EQ(read.build, "failed");
  EXPECT_EQ(read.buildSandboxed, std::optional<bool>(true));
  EXPECT_EQ(read.testsSandboxed, std::nullopt);
  EXPECT_EQ(read.tasksCountedBy, "");
}

// Whose count bounded the build's compilers, as the build said; null for a
// build that never began, and where the host was built elsewhere.
TEST(GradeJson, BuildTasksSayWhoseCountHeld) {
  for (const char* counted : {"kernel", "grader"}) {
    SCOPED_TRACE(counted);
    const nlohmann::json failed = nlohmann::json::parse(buildFailureDocument(
        shown::asOutput("no\n"), true, std::string(counted), false));
    EXPECT_EQ(failed["grading"]["build_tasks_counted_by"], counted);
    std::ostringstream stream;
    ReportRecorder recorder(stream.rdbuf());
    JsonLog log(recorder);
    log.ranOnHosts({true, true, false, false, std::string(counted)});
    EXPECT_EQ(nlohmann::json::parse(
                  log.document())["grading"]["build_tasks_counted_by"],
              counted);
  }
  const nlohmann::json never = nlohmann::json::parse(buildFailureDocument(
      shown::asOutput("no\n"), std::nullopt, std::nullopt, false));
  EXPECT_TRUE(never["grading"]["build_tasks_counted_by"].is_null());
  std::ostringstream stream;
  ReportRecorder recorder(stream.rdbuf());
  JsonLog log(recorder);
  log.ranOnHosts({std::nullopt, true, false, false, std::nullopt});
  EXPECT_TRUE(
      nlohmann::json::parse(log.document())["grading"]["build_tasks_counted_by"]
          .is_null());
}

// Which confinement held each part: bubblewrap wherever it did, else an
// unprivileged user when the grader was root, else none; a build that
// failed names its own and no tests'.
TEST(GradeJson, ConfinementSaysWhatHeldEachPart) {
  struct Case {
    bool buildSandboxed;
    bool testsSandboxed;
    bool unprivileged;
    const char* build;
    const char* tests;
  };
  const Case cases[] = {
      {true, true, false, "bubblewrap", "bubblewrap"},
      {true, true, true, "bubblewrap", "bubblewrap"},
      {false, false, true, "unprivileged user", "unprivileged user"},
      {false, true, true, "unprivileged user", "bubblewrap"},
      {false, false, false, "none", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.build) + " / " + c.tests);
    std::ostringstream stream;
    ReportRecorder recorder(stream.rdbuf());
    JsonLog log(recorder);
    log.ranOnHosts({c.buildSandboxed, c.testsSandboxed, false, c.unprivileged,
                    std::nullopt});
    const nlohmann::json hosted = nlohmann::json::parse(log.document());
    EXPECT_EQ(hosted["grading"]["build_confinement"], c.build);
    EXPECT_EQ(hosted["grading"]["tests_confinement"], c.tests);
    const nlohmann::json failed = nlohmann::json::parse(
        buildFailureDocument(shown::asOutput("no\n"), c.buildSandboxed,
                             std::nullopt, c.unprivileged));
    EXPECT_EQ(failed["grading"]["build_confinement"], c.build);
    EXPECT_TRUE(failed["grading"]["tests_confinement"].is_null());
  }
}

class GradeFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/symtab-gradefile-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    for (const char* name : {"/bad.json", "/large.json"}) {
      std::remove((dir + name).c_str());
    }
    ::rmdir((dir + "/folder.json").c_str());
    ::rmdir(dir.c_str());
  }

  std::string readError(const std::string& path) {
    const sys::Expected<GradedSubmission> read = readGradeFile(path);
    EXPECT_FALSE(read);
    return read ? std::string() : read.error().what;
  }

  std::string dir;
};

// Each way a file fails says so in words that are true: the failed call's
// own error, the place where the text stops being JSON, the size.
TEST_F(GradeFileTest, UnreadableFilesSayWhy) {
  EXPECT_EQ(readError(dir + "/missing.json"),
            "cannot open it: No such file or directory");

  ASSERT_EQ(::mkdir((dir + "/folder.json").c_str(), 0700), 0);
  EXPECT_EQ(readError(dir + "/folder.json"), "cannot read it: Is a directory");

  const std::vector<std::pair<std::string, std::string>> texts = {
      {"{\n  \"score\": 1,\n  \"output\" \"x\"\n}\n",
       "not valid JSON at line 3, column 12"},
      {"{\"score\": [1, 2",
       "not valid JSON at line 1, column 16: the text "
       "ends there"},
      {std::string(20, '[') + std::string(20, ']'),
       "not valid JSON at line 1, column 10: nested deeper than 8"},
      {"{\"score\": 1}",
       "not a gradebook document: it needs score, "
       "extra_data (build, strict_score) and 15 tests"},
  };
  for (const auto& [text, error] : texts) {
    SCOPED_TRACE(text);
    std::ofstream(dir + "/bad.json", std::ios::binary) << text;
    EXPECT_EQ(readError(dir + "/bad.json"), error);
  }

  // Sparse: past the largest document the grader writes, yet no disk.
  const std::string large = dir + "/large.json";
  std::ofstream(large, std::ios::binary) << "{";
  ASSERT_EQ(::truncate(large.c_str(), off_t{1} << 30), 0);
  const std::string tooLarge = readError(large);
  EXPECT_EQ(tooLarge.rfind("it is larger than ", 0), 0U) << tooLarge;
  EXPECT_NE(tooLarge.find(" MiB, more than any document of the grader's"),
            std::string::npos)
      << tooLarge;
}

}  // namespace
