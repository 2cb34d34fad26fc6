// Replies forged by a table on the host's own descriptor (the scripted
// table's keys, tests/tables/scripted): each check the grader makes on a
// reply ends the part with its own line, in the operation it answered.
#include <chrono>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ScriptedRunner.h"
#include "gtest/gtest.h"
#include "run/HostRunner.h"
#include "run/RemoteTable.h"

namespace {

HostRunner::Settings scriptedHost() {
  return scriptedRunner(std::chrono::milliseconds(5000),
                        std::chrono::milliseconds(20000));
}

struct Forged {
  const char* name;
  int buckets;
  const char* key;  // inserted once the table is built; none: nothing
  std::string ending;
};

void PrintTo(const Forged& forged, std::ostream* out) { *out << forged.name; }

std::string caseName(const ::testing::TestParamInfo<Forged>& info) {
  return info.param.name;
}

class HostReply : public ::testing::TestWithParam<Forged> {};

TEST_P(HostReply, EndsThePartWithItsLine) {
  const Forged& c = GetParam();
  HostRunner runner(scriptedHost());
  const auto prepared = runner.prepare();
  ASSERT_TRUE(prepared) << prepared.error().what;
  std::ostringstream report;
  bool partRanToItsEnd = false;
  const grading::PartOutcome outcome =
      runner.run(report, [&](std::ostream& /*out*/) {
        const std::unique_ptr<RemoteTable> table =
            runner.tables()(c.buckets, false);
        if (c.key != nullptr) {
          table->insertKeyVal(c.key, 1);
        }
        partRanToItsEnd = true;
        return grading::Verdict{true, true};
      });
  EXPECT_TRUE(partRanToItsEnd);  // on the model, for the suite's draws
  EXPECT_FALSE(outcome.finished);
  EXPECT_EQ(grading::reportedEnding(outcome), c.ending);
  EXPECT_EQ(report.str(), "");
}

const std::string kBroke = "   broke the table host's protocol: ";
const std::string kNoReply = kBroke + "its reply was no reply of the host's";

INSTANTIATE_TEST_SUITE_P(
    Forgeries, HostReply,
    ::testing::Values(
        Forged{"GreetingSentTwice", 10, "greet",
               kBroke + "it greeted again in insertKeyVal(\"greet\", 1)"},
        Forged{"BooleanOfTwo", 10, "bool2",
               kNoReply + " in insertKeyVal(\"bool2\", 1)"},
        Forged{"BytesAfterAReply", 10, "trail",
               kNoReply + " in insertKeyVal(\"trail\", 1)"},
        Forged{"TextOneByteOverItsBound", 10, "over",
               kNoReply + " in insertKeyVal(\"over\", 1)"},
        Forged{"NoStatus", 10, "nostatus",
               kNoReply + " in insertKeyVal(\"nostatus\", 1)"},
        Forged{"TheHostsOwnTextCap", 10, "cap",
               "   ended by an exception in insertKeyVal(\"cap\", 1): " +
                   std::string(1024, 'e')},
        Forged{"TableNumberOutOfRange", 1016, nullptr,
               kNoReply + " in SymbolTable(1016, false)"}),
    caseName);

}  // namespace

namespace {

// A reply that lies is a finding about an answer; --strict, applied by the
// runner alone, fails the part for it and leaves the award, which only a
// finding about the links costs; without it the part keeps its verdict.
TEST(HostReplyStrict, AFindingFailsThePartOnlyUnderStrict) {
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict);
    HostRunner::Settings settings = scriptedHost();
    settings.strict = strict;
    HostRunner runner(settings);
    const auto prepared = runner.prepare();
    ASSERT_TRUE(prepared) << prepared.error().what;
    std::ostringstream report;
    const grading::PartOutcome outcome =
        runner.run(report, [&](std::ostream& /*out*/) {
          const std::unique_ptr<RemoteTable> table = runner.tables()(10, false);
          table->insertKeyVal("lie", 1);
          table->insertKeyVal("mend", 2);
          return grading::Verdict{true, true};
        });
    EXPECT_TRUE(outcome.finished) << grading::reportedEnding(outcome);
    ASSERT_FALSE(outcome.findings.empty());
    EXPECT_EQ(outcome.findings.front(),
              "\"lie\" was not in the table, but insertKeyVal(\"lie\", 1) "
              "returned false");
    EXPECT_TRUE(outcome.linkFindings.empty());
    EXPECT_EQ(outcome.verdict.passed, !strict);
    EXPECT_TRUE(outcome.verdict.linksSound);
  }
}

// A part's findings are its own: the next part on the same runner starts
// with none.
TEST(HostReplyStrict, FindingsStayWithTheirPart) {
  HostRunner runner(scriptedHost());
  const auto prepared = runner.prepare();
  ASSERT_TRUE(prepared) << prepared.error().what;
  std::ostringstream report;
  std::vector<std::size_t> counts;
  for (const char* key : {"lie", "sound"}) {
    const grading::PartOutcome outcome =
        runner.run(report, [&](std::ostream& /*out*/) {
          const std::unique_ptr<RemoteTable> table = runner.tables()(10, false);
          table->insertKeyVal(key, 1);
          table->insertKeyVal("mend", 2);
          return grading::Verdict{true, true};
        });
    counts.push_back(outcome.findings.size());
  }
  ASSERT_EQ(counts.size(), 2U);
  EXPECT_GT(counts[0], 0U);
  EXPECT_EQ(counts[1], 0U);
}

}  // namespace
