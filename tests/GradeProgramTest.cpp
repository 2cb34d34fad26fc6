// symtab-grade as a program: its flags, its prompts through pipes, failed
// writes; and the host runner's endings.
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ScriptedRunner.h"
#include "TestSupport.h"
#include "gtest/gtest.h"
#include "run/HostRunner.h"
#include "run/RemoteTable.h"
#include "run/SanitizerReport.h"
#include "text/TableText.h"

namespace {

const std::string kGrade = SYMTAB_GRADE;
const char kNoOutput[] =
    "symtab-grade: standard output can no longer be written\n";

std::string fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

struct ShellRun {
  std::string out;
  std::string err;
  int status;
};

// Runs `command` under sh with the grader's path in $GRADE; its standard
// output and error go to files, unless the command redirects them itself.
ShellRun shell(const std::string& command) {
  // ctest runs each test in a process of its own, several at once.
  const std::string base =
      ::testing::TempDir() + "grade-test-" + std::to_string(::getpid());
  const std::string out = base + ".out";
  const std::string err = base + ".err";
  const std::string line = "GRADE='" + kGrade + "' sh -c '" + command + "' >" +
                           out + " 2>" + err + " </dev/null";
  const int status = std::system(line.c_str());
  return {fileText(out), fileText(err),
          WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(GradeProgram, BadFlagsGetTheUsageAndStatus2) {
  for (const char* flags :
       {"--bogus", "--time-limit", "--time-limit 0", "--time-limit -1",
        "--time-limit 1x", "--time-limit 1e9", "--json", "--submission-limit",
        "--submission-limit 0", "--submission-limit x", "--disk-limit",
        "--disk-limit 15", "--disk-limit 1x", "--max-tasks", "--max-tasks 1",
        "--max-tasks 32769", "--max-tasks x",
        // Folders that do not go with the other flags.
        "one two", "--out", "--out results", "--jobs 2 dir",
        "--out r --jobs 0 dir", "--out r --jobs x dir", "--in-process dir",
        "--out r --json f dir", "--host h dir",
        // --new-table writes one folder and grades none.
        "--new-table", "--new-table \"\"", "--new-table n dir",
        "--out r --new-table n dir",
        // --page builds one folder's page and grades none.
        "--page", "--page \"\"", "--page p dir", "--page p --new-table n"}) {
    SCOPED_TRACE(flags);
    const ShellRun run = shell(std::string("\"$GRADE\" ") + flags);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("symtab-grade: ", 0), 0U) << run.err;
    EXPECT_NE(run.err.find("\nusage: symtab-grade "), std::string::npos);
  }
}

// The first line names the flag and what is wrong with it, as given.
TEST(GradeProgram, BadFlagsSayWhatIsWrong) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--bogus", "unknown argument --bogus"},
      {"--time=5", "unknown argument --time=5"},
      {"--strict=1", "unknown argument --strict=1"},
      {"-", "unknown argument -"},
      {"--time-limit", "missing value for --time-limit"},
      {"--time-limit=0",
       "--time-limit takes a number of seconds above 0 and at most 86400, "
       "not '0'"},
      {"--wall-limit 86401",
       "--wall-limit takes a number of seconds above 0 and at most 86400, "
       "not '86401'"},
      {"--build-wall-limit nan",
       "--build-wall-limit takes a number of seconds above 0 and at most "
       "86400, not 'nan'"},
      {"--memory-limit 15",
       "--memory-limit takes a whole number of megabytes from 16 to 1048576, "
       "not '15'"},
      {"--build-memory-limit=-16",
       "--build-memory-limit takes a whole number of megabytes from 16 to "
       "1048576, not '-16'"},
      {"--disk-limit 1048577",
       "--disk-limit takes a whole number of megabytes from 16 to 1048576, "
       "not '1048577'"},
      {"--max-tasks 1",
       "--max-tasks takes a whole number from 2 to 32768, not '1'"},
      {"--build-output-limit 0",
       "--build-output-limit takes a whole number of kilobytes from 1 to "
       "1048576, not '0'"},
      {"--sandbox maybe", "--sandbox takes auto, on or off, not 'maybe'"},
      {"--out= dir", "--out takes a folder, not ''"},
      {"--out r --jobs 1025 dir",
       "--jobs takes a number from 1 to 1024, not '1025'"},
      {"--out r dir --json f",
       "--json is for one table; --out writes a "
       "JSON per folder"},
      {"--sanitize --no-sanitize dir",
       "--sanitize and --no-sanitize exclude each other"},
      {"--leak-cost 101",
       "--leak-cost takes a whole number of points from 0 to 100, not '101'"},
      {"--leak-cost=-1",
       "--leak-cost takes a whole number of points from 0 to 100, not '-1'"},
      {"--fresh dir", "--fresh is for grading with --out"},
      {"--cache-size 0",
       "--cache-size takes a whole number of megabytes from 1 to 1048576, "
       "not '0'"},
      {"--cache-size=+5",
       "--cache-size takes a whole number of megabytes from 1 to 1048576, "
       "not '+5'"},
  };
  for (const auto& [flags, line] : cases) {
    SCOPED_TRACE(flags);
    const ShellRun run = shell("\"$GRADE\" " + flags);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "symtab-grade: " + line);
  }
}

TEST(GradeProgram, HelpWritesTheUsage) {
  const ShellRun run = shell("\"$GRADE\" --help");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("usage: symtab-grade ", 0), 0U) << run.out;
  EXPECT_EQ(run.err, "");
}

// Once standard output fails, one line says so and the status is 1, so no
// script takes a lost or cut report for a whole one.
TEST(GradeProgram, FailedOutputEndsWithOneLineAndStatus1) {
  for (const char* command : {"\"$GRADE\" >/dev/full", "\"$GRADE\" >&-",
                              "ulimit -f 1; \"$GRADE\" >\"$TMPDIR/cut-$$\"",
                              "\"$GRADE\" --in-process >/dev/full"}) {
    SCOPED_TRACE(command);
    const std::string dir = ::testing::TempDir();
    const ShellRun run = shell(std::string("TMPDIR=") + dir + "; " + command);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, kNoOutput);
  }
}

TEST(GradeProgram, ClosedPipeWithSigpipeIgnoredEndsWithStatus1) {
  ChildProcess child(kGrade, {ChildProcess::Output::kClosedPipe});
  child.endInput();
  EXPECT_EQ(child.wait(), 1);
}

// Both waits are for a person at a terminal: each prompt is on screen before
// the read, as the grader runs through pipes here.
TEST(GradeProgram, FinishingPromptIsShownBeforeTheRead) {
  ChildProcess child(kGrade);
  ASSERT_TRUE(child.waitFor("Enter 1 and return to finish test"))
      << child.output();
  child.type("1\n");
  child.endInput();
  EXPECT_EQ(child.wait(), 0);
}

TEST(GradeProgram, LinkCheckPromptIsShownBeforeTheRead) {
  ChildProcess child(SYMTAB_BROKEN_LINKS);
  ASSERT_TRUE(child.waitFor("Reverse link check failed. Continue?"))
      << child.output();
  child.type("y next\n");
  child.endInput();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_NE(child.output().find("links broken, then next\n"), std::string::npos)
      << child.output();
}

TEST(GradeProgram, UnwritableJsonFileCostsStatus1NotTheReport) {
  const ShellRun run = shell("\"$GRADE\" --json /nonexistent/dir/r.json");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "symtab-grade: cannot write /nonexistent/dir/r.json: No such "
            "file or directory\n");
  EXPECT_EQ(run.out, fileText(std::string(SYMTAB_SOURCE_DIR) +
                              "/tests/golden/grade.out"));
}

// A part that builds a table of `buckets`, which the scripted table acts on,
// and passes with sound links when the table is built.
grading::PartBody partOn(HostRunner& runner, int buckets) {
  return [&runner, buckets](std::ostream& /*out*/) {
    const std::unique_ptr<RemoteTable> table = runner.tables()(buckets, false);
    return grading::Verdict{true, table->isEmpty()};
  };
}

// How a part ended, for a table that ends each way.
struct Ending {
  const char* name;
  int buckets;
  std::string ending;  // empty: the part finished with its verdict
  std::string output;  // what the table wrote, as the report shows it
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class HostPart : public ::testing::TestWithParam<Ending> {};

TEST_P(HostPart, EndsAsItShould) {
  const Ending& expected = GetParam();
  HostRunner runner(scriptedRunner(std::chrono::milliseconds(300),
                                   std::chrono::milliseconds(3000)));
  const auto prepared = runner.prepare();
  ASSERT_TRUE(prepared) << prepared.error().what;
  grading::PartOutcome outcome;
  std::string output;
  {
    CoutCapture out;
    outcome = runner.run(std::cout, partOn(runner, expected.buckets));
    output = out.text();
  }
  EXPECT_EQ(outcome.finished, expected.ending.empty());
  EXPECT_EQ(grading::reportedEnding(outcome), expected.ending);
  EXPECT_EQ(output, expected.output);
  if (outcome.finished) {
    EXPECT_TRUE(outcome.verdict.passed);
    EXPECT_TRUE(outcome.verdict.linksSound);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, HostPart,
    ::testing::Values(
        Ending{"Verdict", 10, "", ""},
        Ending{
            "Abort", 1001,
            "   ended by signal SIGABRT (Aborted) in SymbolTable(1001, false)",
            "line\n"},
        Ending{"SignalMidLine", 1002,
               "\n   ended by signal SIGTERM (Terminated) in SymbolTable(1002, "
               "false)",
               "half"},
        Ending{"Exit", 1003,
               "   ended with exit status 4 in SymbolTable(1003, false)", ""},
        Ending{
            "Throw", 1004,
            "   ended by an exception in SymbolTable(1004, false): no such key",
            ""},
        Ending{"ThrowInt", 1006,
               "   ended by an exception in SymbolTable(1006, false): an "
               "exception of type int",
               ""},
        Ending{"Spin", 1005,
               "   ran out of time: stopped after 0.3 seconds in "
               "SymbolTable(1005, false)",
               "looping\n"},
        Ending{"Sleep", 1008,
               "   ran out of time: stopped after 3 seconds by the clock in "
               "SymbolTable(1008, false)",
               ""},
        Ending{"Allocate", 1010,
               "   ran out of memory: it needed more than the limit of 256 MB "
               "in SymbolTable(1010, false)",
               ""},
        // The table's control bytes are shown escaped; a line feed, a tab,
        // a carriage return before a line feed and UTF-8 text are not.
        Ending{"Controls", 1013, "",
               "\\x1b[2J\\rA\r\nB\\xc2\\x9b\xc2\xa3\\x7f\tC\n"},
        // Its lines that read as the grader's verdicts are marked as the
        // table's, and so is a start of one that it leaves for the suite.
        Ending{"ForgedVerdicts", 1014, "",
               "[table]   Passed Test \n[table]    Total passed so far = "
               "1\nBucket #0| Passed Test\n[table]   Pass"}),
    CaseName());

// Output past the grader's limit ends the part there: the report keeps the
// limit's worth, and the grader's memory stays bounded.
TEST(HostPartOutput, PastTheLimitEndsThePart) {
  HostRunner runner(scriptedRunner(std::chrono::milliseconds(5000),
                                   std::chrono::milliseconds(10000)));
  const auto prepared = runner.prepare();
  ASSERT_TRUE(prepared) << prepared.error().what;
  grading::PartOutcome outcome;
  std::size_t written = 0;
  {
    CoutCapture out;
    outcome = runner.run(std::cout, partOn(runner, 1009));
    written = out.text().size();
  }
  EXPECT_FALSE(outcome.finished);
  EXPECT_EQ(grading::reportedEnding(outcome),
            "   wrote more than 1 MiB to standard output: stopped there in "
            "SymbolTable(1009, false)");
  EXPECT_EQ(written, HostRunner::kOutputLimit);
  EXPECT_TRUE(outcome.notes.empty());
}

// Over all of a submission's parts the report shows a bound of the table's
// output; the rest is counted in a note, and each flood still ends its part.
TEST(HostPartOutput, PastTheSubmissionsLimitIsLeftOutAndCounted) {
  HostRunner runner(scriptedRunner(std::chrono::milliseconds(5000),
                                   std::chrono::milliseconds(10000)));
  const auto prepared = runner.prepare();
  ASSERT_TRUE(prepared) << prepared.error().what;
  const std::size_t parts =
      HostRunner::kSubmissionOutputLimit / HostRunner::kOutputLimit + 1;
  std::vector<grading::PartOutcome> outcomes;
  std::size_t written = 0;
  {
    CoutCapture out;
    for (std::size_t i = 0; i < parts; ++i) {
      outcomes.push_back(runner.run(std::cout, partOn(runner, 1009)));
    }
    written = out.text().size();
  }
  EXPECT_EQ(written, HostRunner::kSubmissionOutputLimit);
  for (const grading::PartOutcome& outcome : outcomes) {
    EXPECT_FALSE(outcome.finished);
  }
  EXPECT_TRUE(outcomes[parts - 2].notes.empty());
  EXPECT_EQ(shownTexts(outcomes[parts - 1].notes),
            std::vector<std::string>{
                "   (" + std::to_string(HostRunner::kOutputLimit) +
                " more bytes of the table's output were left out of this "
                "report: its first 4 MiB over all tests are shown)"});
}

// A host that ends abnormally after its last reply, at exit, gets one note;
// the part keeps its verdict. A sanitized host's end is noted as well when
// its standard error holds no leak report, which alone explains it.
TEST(HostPartAtExit, AnAbnormalEndIsNoted) {
  struct Case {
    int buckets;
    std::vector<std::string> notes;
    bool sanitized;
  };
  for (const Case& c :
       {Case{10, {}, false},
        Case{1011,
             {"   after its last operation: ended with exit status 3"},
             false},
        Case{1011,
             {"   after its last operation: ended with exit status 3"},
             true},
        Case{1012,
             {"   after its last operation: ended by signal SIGABRT "
              "(Aborted)"},
             false},
        Case{1012,
             {"   after its last operation: ended by signal SIGABRT "
              "(Aborted)"},
             true},
        Case{1015,
             {"   after its last operation: ran out of time: stopped after "
              "2 seconds by the clock"},
             false}}) {
    SCOPED_TRACE(c.buckets);
    SCOPED_TRACE(c.sanitized);
    HostRunner::Settings settings = scriptedRunner(
        std::chrono::milliseconds(1000), std::chrono::milliseconds(2000));
    settings.launcher.limits.sanitized =
        settings.launcher.limits.sanitized || c.sanitized;
    HostRunner runner(settings);
    const auto prepared = runner.prepare();
    ASSERT_TRUE(prepared) << prepared.error().what;
    grading::PartOutcome outcome;
    {
      CoutCapture out;
      outcome = runner.run(std::cout, partOn(runner, c.buckets));
    }
    EXPECT_TRUE(outcome.finished) << grading::reportedEnding(outcome);
    EXPECT_TRUE(outcome.verdict.passed);
    EXPECT_EQ(shownTexts(outcome.notes), c.notes);
  }
}

// A launcher that cannot start: prepare() says why, naming the program, and
// each part then ends as one that could not run, for the same reason, on the
// grader's model alone.
TEST(HostPartStart, ALauncherThatCannotStartIsAnErrorForEachPart) {
  HostRunner::Settings settings = scriptedRunner(
      std::chrono::milliseconds(1000), std::chrono::milliseconds(2000));
  settings.launcher.launcherPath = "/nonexistent/symtab-launcher";
  HostRunner runner(settings);
  const auto prepared = runner.prepare();
  ASSERT_FALSE(prepared);
  EXPECT_NE(prepared.error().what.find(settings.launcher.launcherPath),
            std::string::npos)
      << prepared.error().what;
  EXPECT_FALSE(runner.sandboxed());
  grading::PartOutcome outcome;
  {
    CoutCapture out;
    outcome = runner.run(std::cout, partOn(runner, 10));
  }
  EXPECT_FALSE(outcome.finished);
  ASSERT_TRUE(outcome.ending);
  EXPECT_EQ(outcome.ending->kind, grading::Ending::Kind::kCouldNotRun);
  EXPECT_EQ(outcome.ending->detail, prepared.error().what);
}

// The table's words in the pieces they arrive in, as the report shows them.
struct TextCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string shown;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TableTextEscaped : public ::testing::TestWithParam<TextCase> {};

TEST_P(TableTextEscaped, ControlBytesAndNoOthers) {
  tabletext::ControlEscaper escaper;
  std::string shown;
  for (const std::string& piece : GetParam().pieces) {
    shown += escaper.escape(piece);
  }
  EXPECT_EQ(shown + escaper.finish(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, TableTextEscaped,
    ::testing::Values(
        TextCase{"Escape", {"\x1b[1m"}, "\\x1b[1m"},
        TextCase{"Nul", {std::string("a\0b", 3)}, "a\\x00b"},
        TextCase{"UnitSeparator", {"\x1f"}, "\\x1f"},
        TextCase{"Space", {" ~"}, " ~"}, TextCase{"Delete", {"\x7f"}, "\\x7f"},
        TextCase{"LineFeedAndTab", {"a\tb\n"}, "a\tb\n"},
        TextCase{"CarriageReturnBeforeLineFeed", {"a\r", "\nb"}, "a\r\nb"},
        TextCase{"CarriageReturnAlone", {"a\rb"}, "a\\rb"},
        TextCase{"CarriageReturnAtTheEnd", {"a\r"}, "a\\r"},
        TextCase{"CarriageReturnTwice", {"\r\r\n"}, "\\r\r\n"},
        TextCase{"FirstC1", {"\xc2\x80"}, "\\xc2\\x80"},
        TextCase{"LastC1", {"\xc2\x9f"}, "\\xc2\\x9f"},
        TextCase{"C1SplitBetweenPieces", {"a\xc2", "\x9b"}, "a\\xc2\\x9b"},
        TextCase{"NoBreakSpace", {"\xc2\xa0"}, "\xc2\xa0"},
        TextCase{"PoundSign", {"\xc2\xa3"}, "\xc2\xa3"},
        TextCase{"LeadByteAtTheEnd", {"\xc2"}, "\xc2"},
        TextCase{"LeadByteBeforeAControl", {"\xc2\x1b"}, "\xc2\\x1b"},
        TextCase{"LeadByteBeforeAReturn", {"\xc2\r"}, "\xc2\\r"}),
    CaseName());

class TableTextMarked : public ::testing::TestWithParam<TextCase> {};

// Each piece comes at a line's start of the report; whatever is held at the
// end is flushed, as before a line of the grader's.
TEST_P(TableTextMarked, OnlyLinesThatReadAsVerdicts) {
  tabletext::VerdictMarker marker;
  std::string shown;
  for (const std::string& piece : GetParam().pieces) {
    shown += marker.feed(piece, shown.empty() || shown.back() == '\n');
  }
  EXPECT_EQ(shown + marker.flush(), GetParam().shown);
}

const std::string kMostBlanks(tabletext::kMostBlanks, ' ');

INSTANTIATE_TEST_SUITE_P(
    Lines, TableTextMarked,
    ::testing::Values(
        TextCase{"Plain", {"hello\n"}, "hello\n"},
        TextCase{"Indented", {"  hello\n"}, "  hello\n"},
        TextCase{"IndentedInPieces", {" ", " ", "hello\n"}, "  hello\n"},
        TextCase{"BlankLine", {"   \n"}, "   \n"},
        TextCase{"Verdict", {"Passed Test 1\n"}, "[table] Passed Test 1\n"},
        TextCase{"IndentedVerdict",
                 {"\t Failed Test\n"},
                 "[table] \t Failed Test\n"},
        TextCase{"VerdictInPieces",
                 {"  Pas", "sed Te", "st\n"},
                 "[table]   Passed Test\n"},
        TextCase{"EachStart",
                 {"FAILED Test\nTotal passed so far\nTotal so far\nSummary:\n"
                  "**** Your preliminary score\nTest #3\n"},
                 "[table] FAILED Test\n[table] Total passed so far\n[table] "
                 "Total so far\n[table] Summary:\n[table] **** Your "
                 "preliminary score\n[table] Test #3\n"},
        TextCase{"NotAtItsStart",
                 {"Bucket #0| Passed Test\n"},
                 "Bucket #0| Passed Test\n"},
        TextCase{
            "AfterTheTablesOwnStart", {"x", "Passed Test\n"}, "xPassed Test\n"},
        TextCase{"StartThatEndsItsLine", {"  Pass\n"}, "  Pass\n"},
        TextCase{"HeldStartFlushed", {"  Pass"}, "[table]   Pass"},
        TextCase{"HeldBlanksFlushed", {"  "}, "[table]   "},
        TextCase{
            "MostBlanks", {kMostBlanks + "hello\n"}, kMostBlanks + "hello\n"},
        TextCase{"MoreBlanks",
                 {kMostBlanks + " hello\n"},
                 "[table] " + kMostBlanks + " hello\n"},
        TextCase{"OnlyMoreBlanks",
                 {kMostBlanks, " ", "x\n"},
                 "[table] " + kMostBlanks + " x\n"}),
    CaseName());

// What a sanitized host's standard error comes down to. The reports are
// AddressSanitizer's and UndefinedBehaviorSanitizer's own (g++ 12), from
// tables built with them; the two wild-pointer runs differ only in the
// addresses that move from run to run, and must give one line.
struct SanitizerCase {
  const char* name;
  std::string errors;
  std::string finding;
  bool leaks;
  bool outOfMemory;
};

void PrintTo(const SanitizerCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kDeleteKeyFrame =
    "    #0 0x55e038c2f3f8 in SymbolTable::deleteKey(std::__cxx11::basic_"
    "string<char, std::char_traits<char>, std::allocator<char> > const&) "
    "/tmp/edges-asan/SymbolTable.cpp:13\n"
    "    #1 0x55e038c2f752 in main /tmp/edges-asan/SymbolTable.cpp:23\n";

class SanitizerLines : public ::testing::TestWithParam<SanitizerCase> {};

TEST_P(SanitizerLines, ComeDownToTheirKindAndTheTablesFrame) {
  const SanitizerCase& c = GetParam();
  EXPECT_EQ(sanitizerFinding(c.errors).text(), c.finding);
  EXPECT_EQ(sanitizerFoundLeaks(c.errors), c.leaks);
  EXPECT_EQ(sanitizerRanOutOfMemory(c.errors), c.outOfMemory);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, SanitizerLines,
    ::testing::Values(
        SanitizerCase{"WildPointer",
                      "AddressSanitizer:DEADLYSIGNAL\n"
                      "=================================================="
                      "===============\n"
                      "==25027==ERROR: AddressSanitizer: SEGV on unknown "
                      "address 0x0000975b01c1 (pc 0x55e038c2f3f8 bp "
                      "0x7fffd6216790 sp 0x7fffd6216770 T0)\n"
                      "==25027==The signal is caused by a READ memory "
                      "access.\n" +
                          std::string(kDeleteKeyFrame),
                      "   ERROR: AddressSanitizer: SEGV in "
                      "SymbolTable::deleteKey at SymbolTable.cpp:13",
                      false, false},
        SanitizerCase{"WildPointerAgain",
                      "==25039==ERROR: AddressSanitizer: SEGV on unknown "
                      "address 0x0000975b01c1 (pc 0x562419a5c3f8 bp "
                      "0x7fffab3a8f10 sp 0x7fffab3a8ef0 T0)\n" +
                          std::string(kDeleteKeyFrame),
                      "   ERROR: AddressSanitizer: SEGV in "
                      "SymbolTable::deleteKey at SymbolTable.cpp:13",
                      false, false},
        SanitizerCase{"NullBucket",
                      "==23939==ERROR: AddressSanitizer: SEGV on unknown "
                      "address 0x000000000010 (pc 0x563669847c23 bp "
                      "0x7ffc667878d0 sp 0x7ffc66787760 T0)\n"
                      "==23939==The signal is caused by a READ memory "
                      "access.\n"
                      "==23939==Hint: address points to the zero page.\n"
                      "    #0 0x563669847c23 in main "
                      "/tmp/edges-asan/SymbolTable.cpp:25\n",
                      "   ERROR: AddressSanitizer: SEGV in main at "
                      "SymbolTable.cpp:25",
                      false, false},
        SanitizerCase{"UseAfterFree",
                      "==23931==ERROR: AddressSanitizer: heap-use-after-free "
                      "on address 0x606000000040 at pc 0x55c1190e2732 bp "
                      "0x7ffdd82f7b80 sp 0x7ffdd82f7b78\n"
                      "READ of size 4 at 0x606000000040 thread T0\n"
                      "    #0 0x55c1190e2731 in SymbolTable::getValue(std::__"
                      "cxx11::basic_string<char, std::char_traits<char>, "
                      "std::allocator<char> > const&) const "
                      "/tmp/edges-asan/SymbolTable.cpp:18\n",
                      "   ERROR: AddressSanitizer: heap-use-after-free in "
                      "SymbolTable::getValue at SymbolTable.cpp:18",
                      false, false},
        // The host's own walk meets a node that the table freed and left
        // linked: the frames of the walk, the host's main and the C
        // library's are none of the table's.
        SanitizerCase{
            "HostsWalkMeetsAFreedNode",
            "==30416==ERROR: AddressSanitizer: heap-use-after-free on address "
            "0x604000000030 at pc 0x563bb5d0c89a bp 0x7ffeb5f73680 sp "
            "0x7ffeb5f73678\n"
            "READ of size 4 at 0x604000000030 thread T0\n"
            "    #0 0x563bb5d0c899 in chainreader::readChain(SymbolTable "
            "const&) /tmp/edges-asan/h2/ChainReader.h:2\n"
            "    #1 0x563bb5d0c73f in tableside::serve(SymbolTable&) "
            "/tmp/edges-asan/h2/TableHost.cpp:2\n"
            "    #2 0x563bb5d0d177 in main /tmp/edges-asan/h2/HostMain.cpp:3\n"
            "    #3 0x7f9825245249 in __libc_start_call_main "
            "../sysdeps/nptl/libc_start_call_main.h:58\n"
            "    #4 0x7f9825245304 in __libc_start_main_impl "
            "../csu/libc-start.c:360\n"
            "    #5 0x563bb5d0c290 in _start (/tmp/edges-asan/h2/host+0x2290)\n"
            "\n"
            "0x604000000030 is located 32 bytes inside of 48-byte region "
            "[0x604000000010,0x604000000040)\n"
            "freed by thread T0 here:\n"
            "    #0 0x7f98254ba3c8 in operator delete(void*, unsigned long) "
            "../../../../src/libsanitizer/asan/asan_new_delete.cpp:164\n"
            "    #1 0x563bb5d0c406 in SymbolTable::deleteKey(std::__cxx11::"
            "basic_string<char, std::char_traits<char>, std::allocator<char> "
            "> const&) /tmp/edges-asan/h2/SymbolTable.cpp:3\n",
            "   ERROR: AddressSanitizer: heap-use-after-free in "
            "SymbolTable::deleteKey at SymbolTable.cpp:3",
            false, false},
        // The same in the host's shared part: the node read by the table's
        // side, the walk and the request in HostServe.cpp, none the table's.
        SanitizerCase{
            "SharedPartsWalkMeetsAFreedNode",
            "==30416==ERROR: AddressSanitizer: heap-use-after-free on address "
            "0x604000000030 at pc 0x563bb5d0c89a bp 0x7ffeb5f73680 sp "
            "0x7ffeb5f73678\n"
            "READ of size 4 at 0x604000000030 thread T0\n"
            "    #0 0x563bb5d0c899 in tableside::valueOf(tableside::Node "
            "const&) /tmp/edges-asan/h2/TableHost.cpp:2\n"
            "    #1 0x563bb5d0c8a0 in chainwalk::WalkedChain "
            "chainfollow::followChain<tableside::Node, (anonymous "
            "namespace)::SideNodes>(int, tableside::Node const*, (anonymous "
            "namespace)::SideNodes const&) "
            "/tmp/edges-asan/h2/ChainFollow.h:5\n"
            "    #2 0x563bb5d0c73f in tableside::serve(hostproto::Request "
            "const&) /tmp/edges-asan/h2/HostServe.cpp:2\n"
            "    #3 0x563bb5d0d177 in main /tmp/edges-asan/h2/HostMain.cpp:3\n"
            "\n"
            "0x604000000030 is located 32 bytes inside of 48-byte region "
            "[0x604000000010,0x604000000040)\n"
            "freed by thread T0 here:\n"
            "    #0 0x7f98254ba3c8 in operator delete(void*, unsigned long) "
            "../../../../src/libsanitizer/asan/asan_new_delete.cpp:164\n"
            "    #1 0x563bb5d0c406 in SymbolTable::deleteKey(std::__cxx11::"
            "basic_string<char, std::char_traits<char>, std::allocator<char> "
            "> const&) /tmp/edges-asan/h2/SymbolTable.cpp:3\n",
            "   ERROR: AddressSanitizer: heap-use-after-free in "
            "SymbolTable::deleteKey at SymbolTable.cpp:3",
            false, false},
        SanitizerCase{"InACallOperator",
                      "==26604==ERROR: AddressSanitizer: SEGV on unknown "
                      "address 0x000000000020 (pc 0x55d1dac6b65d bp "
                      "0x7fff094f50c0 sp 0x7fff094f50b0 T0)\n"
                      "==26604==The signal is caused by a READ memory "
                      "access.\n"
                      "==26604==Hint: address points to the zero page.\n"
                      "    #0 0x55d1dac6b65d in Hasher::operator()(Node "
                      "const*) const /tmp/edges-asan/Functor.cpp:3\n",
                      "   ERROR: AddressSanitizer: SEGV in Hasher::operator() "
                      "at Functor.cpp:3",
                      false, false},
        SanitizerCase{"SignedOverflow",
                      "SymbolTable.cpp:26:32: runtime error: signed integer "
                      "overflow: 2 + 2147483647 cannot be represented in "
                      "type 'int'\n",
                      "   UndefinedBehaviorSanitizer: runtime error: signed "
                      "integer "
                      "overflow: 2 + 2147483647 cannot be represented in "
                      "type 'int' at SymbolTable.cpp:26",
                      false, false},
        SanitizerCase{"Leak",
                      "\n=================================================="
                      "===============\n"
                      "==7047==ERROR: LeakSanitizer: detected memory leaks\n"
                      "\n"
                      "Direct leak of 40 byte(s) in 1 object(s) allocated "
                      "from:\n"
                      "    #0 0x7f15a28b9628 in operator new[](unsigned long) "
                      "../../../../src/libsanitizer/asan/"
                      "asan_new_delete.cpp:98\n",
                      "", true, false},
        SanitizerCase{"TooBigAnAllocation",
                      "==23946==ERROR: AddressSanitizer: requested "
                      "allocation size 0x100000000000 (0x100000001000 after "
                      "adjustments for alignment, red zones etc.) exceeds "
                      "maximum supported size of 0x10000000000 (thread T0)\n",
                      "   ERROR: AddressSanitizer: requested allocation size "
                      "0x100000000000 (0x100000001000 after adjustments for "
                      "alignment, red zones etc.) exceeds maximum supported "
                      "size of 0x10000000000 (thread T0)",
                      false, true},
        SanitizerCase{"AllocatorOutOfMemory",
                      "==23949==ERROR: AddressSanitizer: allocator is out of "
                      "memory trying to allocate 0xf000000000 bytes\n",
                      "   ERROR: AddressSanitizer: allocator is out of "
                      "memory trying to allocate 0xf000000000 bytes",
                      false, true},
        SanitizerCase{"RssLimit",
                      "==23952==AddressSanitizer: hard rss limit exhausted "
                      "(100Mb vs 161Mb)\n"
                      "==23952==Process memory map follows:\n",
                      "", false, true},
        SanitizerCase{"NoReport", "a table's own line on standard error\n", "",
                      false, false}),
    CaseName());

// Once the submission's time is spent, the part running ends, and every
// later one ends at once, still run on the grader's model for its draws.
TEST(HostPartBudget, SpentBudgetEndsThisPartAndTheRest) {
  HostRunner::Settings settings = scriptedRunner(
      std::chrono::milliseconds(5000), std::chrono::milliseconds(20000));
  settings.submissionLimit = std::chrono::milliseconds(1000);
  HostRunner runner(settings);
  const auto prepared = runner.prepare();
  ASSERT_TRUE(prepared) << prepared.error().what;
  // The part that was running names its operation; a later one never ran.
  const std::string spent =
      "   ran out of time: the submission's 1 seconds by the clock were spent";
  int runs = 0;
  const auto sleeping = [&runs, &runner](std::ostream& out) {
    ++runs;
    return partOn(runner, 1008)(out);
  };
  std::string output;
  grading::PartOutcome first;
  grading::PartOutcome second;
  {
    CoutCapture out;
    first = runner.run(std::cout, sleeping);
    second = runner.run(std::cout, sleeping);
    output = out.text();
  }
  EXPECT_FALSE(first.finished);
  EXPECT_EQ(grading::reportedEnding(first),
            spent + " in SymbolTable(1008, false)");
  EXPECT_FALSE(second.finished);
  EXPECT_EQ(grading::reportedEnding(second), spent);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(output, "");
}

// Standard input as a pipe: a table that asks gets one line of it, and the
// rest stays for the grader's own prompts.
TEST(HostPartInput, OneLineGoesToTheTableAndNoMore) {
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const std::string typed = "y\nrest\n";
  ASSERT_EQ(::write(input[1], typed.data(), typed.size()),
            static_cast<ssize_t>(typed.size()));
  ::close(input[1]);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(input[0], STDIN_FILENO);
  ::close(input[0]);
  grading::PartOutcome outcome;
  {
    HostRunner runner(scriptedRunner(std::chrono::milliseconds(1000),
                                     std::chrono::milliseconds(5000)));
    const auto prepared = runner.prepare();
    ASSERT_TRUE(prepared) << prepared.error().what;
    CoutCapture out;
    outcome = runner.run(std::cout, partOn(runner, 1007));
  }
  char rest[16] = {};
  const ssize_t left = ::read(STDIN_FILENO, rest, sizeof rest);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  EXPECT_TRUE(outcome.finished) << grading::reportedEnding(outcome);
  EXPECT_TRUE(outcome.verdict.passed);
  EXPECT_EQ(std::string(rest, left > 0 ? static_cast<std::size_t>(left) : 0),
            "rest\n");
}

// Standard input on a terminal for the guard's lifetime: the slave end of a
// new pseudo-terminal, whose master end the test types on.
class TerminalInput {
 public:
  TerminalInput() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
      saved = ::dup(STDIN_FILENO);
      ::dup2(slave, STDIN_FILENO);
    }
  }
  ~TerminalInput() {
    if (saved >= 0) {
      ::dup2(saved, STDIN_FILENO);
      ::close(saved);
    }
    ::close(slave);
    ::close(master);
  }
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;

  bool ready() const { return saved >= 0; }
  // Types `text` after `delay`, from a process of its own: a thread alive
  // when the runner forks could hold a lock that the forked test never gets
  // back (AddressSanitizer's allocator takes them), and it would then wait
  // at the prompt for ever. The typist is reaped by waitForTypist().
  void typeLater(const std::string& text, std::chrono::milliseconds delay) {
    typist = ::fork();
    if (typist == 0) {
      std::this_thread::sleep_for(delay);
      const bool typed = ::write(master, text.data(), text.size()) ==
                         static_cast<ssize_t>(text.size());
      ::_exit(typed ? 0 : 1);
    }
  }
  // True when the typist typed all of its text.
  bool waitForTypist() const {
    int status = 0;
    return typist > 0 && ::waitpid(typist, &status, 0) == typist &&
           WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  int master = -1;
  int slave = -1;
  int saved = -1;
  pid_t typist = -1;
};

// A person at a terminal may take longer than the CPU limit to answer a
// prompt of the table's: that wait costs the table no CPU time.
TEST(HostPartAtTerminal, WaitAtAPromptDoesNotCount) {
  TerminalInput terminal;
  ASSERT_TRUE(terminal.ready());
  HostRunner runner(scriptedRunner(std::chrono::milliseconds(200),
                                   std::chrono::milliseconds(5000)));
  const auto prepared = runner.prepare();
  ASSERT_TRUE(prepared) << prepared.error().what;
  terminal.typeLater("y\n", std::chrono::milliseconds(600));
  grading::PartOutcome outcome;
  {
    CoutCapture out;
    outcome = runner.run(std::cout, partOn(runner, 1007));
  }
  EXPECT_TRUE(terminal.waitForTypist());
  EXPECT_TRUE(outcome.finished) << grading::reportedEnding(outcome);
  EXPECT_TRUE(outcome.verdict.passed);
}

}  // namespace
