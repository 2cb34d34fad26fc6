// symtab-grade as a program: its flags, its prompts through pipes, failed
// writes, the isolated runner's endings, and the JSON it writes.
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "GradeJson.h"
#include "IsolatedRunner.h"
#include "TestSupport.h"
#include "gtest/gtest.h"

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
        "--time-limit 1x", "--time-limit 1e9", "--json", "extra"}) {
    SCOPED_TRACE(flags);
    const ShellRun run = shell(std::string("\"$GRADE\" ") + flags);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("symtab-grade: ", 0), 0U) << run.err;
    EXPECT_NE(run.err.find("\nusage: symtab-grade "), std::string::npos);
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

// How a part in a process of its own ended, for parts that end each way.
struct Ending {
  const char* name;
  std::function<grading::Verdict()> part;
  std::string ending;  // empty: the part finished with its verdict
  std::string output;
};

class IsolatedPart : public ::testing::TestWithParam<Ending> {};

TEST_P(IsolatedPart, EndsAsItShould) {
  const Ending& expected = GetParam();
  std::string heard;
  IsolatedRunner runner(std::chrono::milliseconds(300),
                        [&heard](const std::string& s) { heard = s; });
  const grading::PartOutcome outcome = runner.run(expected.part);
  EXPECT_EQ(outcome.finished, expected.ending.empty());
  EXPECT_EQ(outcome.ending, expected.ending);
  EXPECT_EQ(runner.lastPartOutput(), expected.output);
  EXPECT_EQ(heard, expected.output);
  if (outcome.finished) {
    EXPECT_TRUE(outcome.verdict.passed);
    EXPECT_FALSE(outcome.verdict.linksSound);
  }
}

grading::Verdict passedWithBrokenLinks() {
  std::cout << "ran\n" << std::flush;
  return {true, false};
}

INSTANTIATE_TEST_SUITE_P(
    Endings, IsolatedPart,
    ::testing::Values(
        Ending{"Verdict", passedWithBrokenLinks, "", "ran\n"},
        Ending{"Abort",
               [] {
                 std::cout << "line" << std::endl;
                 std::abort();
                 return grading::Verdict{};
               },
               "   ended by signal SIGABRT (Aborted)", "line\n"},
        Ending{"SignalMidLine",
               [] {
                 std::cout << "half" << std::flush;
                 ::raise(SIGTERM);
                 return grading::Verdict{};
               },
               "\n   ended by signal SIGTERM (Terminated)", "half"},
        Ending{"Exit",
               [] {
                 std::exit(4);
                 return grading::Verdict{};
               },
               "   ended with exit status 4", ""},
        Ending{"Throw",
               []() -> grading::Verdict {
                 throw std::runtime_error("no such key");
               },
               "   ended by an exception: no such key", ""},
        Ending{"Endless",
               [] {
                 std::cout << "looping" << std::endl;
                 for (;;) {
                   std::this_thread::sleep_for(std::chrono::seconds(1));
                 }
                 return grading::Verdict{};
               },
               "   ran out of time: stopped after 0.3 seconds", "looping\n"}),
    [](const auto& info) { return std::string(info.param.name); });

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

// A person at a terminal may take longer than the time limit to answer the
// link check's prompt: that wait is not the table's time.
TEST(IsolatedPartAtTerminal, WaitAtTheLinkPromptDoesNotCount) {
  TerminalInput terminal;
  ASSERT_TRUE(terminal.ready());
  IsolatedRunner runner(std::chrono::milliseconds(200));
  terminal.typeLater("y\n", std::chrono::milliseconds(600));
  const grading::PartOutcome outcome = runner.run([] {
    std::cout << "Reverse link check failed. Continue?" << std::flush;
    char reply = 0;
    std::cin >> reply;
    return grading::Verdict{reply == 'y', false};
  });
  EXPECT_TRUE(terminal.waitForTypist());
  EXPECT_TRUE(outcome.finished) << outcome.ending;
  EXPECT_TRUE(outcome.verdict.passed);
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
      {"\xF4\x90\x80\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [bytes, quoted] : cases) {
    EXPECT_EQ(jsonString(bytes), quoted) << bytes;
  }
}

// The log cuts the recorded report at each part's start.
TEST(GradeJson, EachEntryHoldsItsPartOfTheReport) {
  std::ostringstream stream;
  std::string document;
  {
    ReportRecorder recorder(stream);
    JsonLog log(recorder, nullptr);
    stream << "banner\n";
    log.begins();
    stream << "\nTest #1 first:\n  Passed Test \n";
    log.testDone(1, " first:", true);
    log.begins();
    stream << "\nTest #2 second\n Failed Test \n";
    log.testDone(2, " second", false);
    log.begins();
    recorder.recordOnly("score lines\n");
    log.scoreDone(45, false);
    log.begins();
    stream << "closing\n";
    log.reportDone();
    document = log.document();
  }
  EXPECT_EQ(stream.str(),
            "banner\n\nTest #1 first:\n  Passed Test \n\nTest #2 second\n "
            "Failed Test \nclosing\n");
  const std::string points = "6.428571428571429";  // 90 / 14, shortest form
  EXPECT_EQ(
      document,
      "{\n  \"score\": 45,\n  \"output\": \"closing\\n\",\n  \"tests\": [\n"
      "    {\"name\": \"Test #1 first:\", \"score\": " +
          points + ", \"max_score\": " + points +
          ", \"status\": \"passed\", \"output\": \"Test #1 first:\\n  Passed "
          "Test \\n\"},\n"
          "    {\"name\": \"Test #2 second\", \"score\": 0, \"max_score\": " +
          points +
          ", \"status\": \"failed\", \"output\": \"Test #2 second\\n Failed "
          "Test \\n\"},\n"
          "    {\"name\": \"Double-linked list (next and prev)\", \"score\": "
          "0, "
          "\"max_score\": 10, \"status\": \"failed\", \"output\": \"score "
          "lines\\n\"}\n  ]\n}\n");
}

}  // namespace
