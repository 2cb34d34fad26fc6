// The console: its commands in-process, and the real executable end to end,
// fed through pipes.
#include <chrono>
#include <climits>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ConsoleCommands.h"
#include "ConsoleTexts.h"
#include "CountingAllocator.h"
#include "SymbolTable.h"
#include "TestSupport.h"
#include "gtest/gtest.h"

namespace {

const std::string kConsole = SYMTAB_CONSOLE;

const std::string kBadSize =
    "The size must be a whole number from 1 to 2147483647.\n";

// The listing that printMe writes for `st`.
std::string listingOf(const SymbolTable& st) {
  CoutCapture out;
  st.printMe();
  return out.text();
}

// One command's prompts and its listing, for a table built the same way.
std::string command(const SymbolTable& st) {
  return kKeyPrompt + kValuePrompt + listingOf(st);
}

TEST(Console, ValueWordsConvertLikeAtoiAndSaturate) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"x", 0},
      {"12abc", 12},
      {"+3", 3},
      {"-7", -7},
      {"D", 0},
      {"G", 0},
      {"dd", 0},
      {"get", 0},
      {"-1", -1},
      {"0x1A", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"4294967295", INT_MAX},
      {"99999999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-99999999999999999999999", INT_MIN},
  };
  std::string input = "1\n";
  for (const auto& [word, value] : cases) {
    input += "k " + word + "\n";
  }
  const auto [output, status] = runWithInput(kConsole, input);
  EXPECT_EQ(status, 0);
  std::size_t at = 0;
  for (const auto& [word, value] : cases) {
    SCOPED_TRACE(word);
    const std::string line = "Bucket #0| k:" + std::to_string(value) + ".\n";
    const std::size_t found = output.find(line, at);
    ASSERT_NE(found, std::string::npos);
    at = found + line.size();
  }
}

TEST(Console, CommandWordsAreExactAndKeysMayBeAnyWord) {
  SymbolTable st(3, false);
  std::string expected = kGreeting + kSizePrompt;
  st.insertKeyVal("d", 4);
  expected += command(st);
  st.insertKeyVal("g", 9);
  expected += command(st);
  expected +=
      kKeyPrompt + kValuePrompt + "The value for key g = 9\n" + listingOf(st);
  expected += kKeyPrompt + kValuePrompt + "The value for key zzz = -1\n" +
              listingOf(st);
  expected += command(st);  // zzz d: deleting an absent key
  st.deleteKey("d");
  expected += command(st);
  expected += kKeyPrompt + "\n";
  // The size answer shares its line with the first command, and a command's
  // two words may stand on two lines.
  const auto [output, status] =
      runWithInput(kConsole, "3 d 4\ng\n9\ng g\nzzz g\nzzz d\n\td\t d \n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, expected);
}

// The count reader that the console and the web page share: what it
// accepts, and what it leaves for the next read after each answer.
TEST(ConsoleCommands, BucketCountIsOneWordReadLikeAnInt) {
  struct Row {
    const char* input;
    std::optional<int> count;
    const char* rest;
  };
  const Row rows[] = {
      {"5", 5, ""},
      {" \t+7 k", 7, " k"},
      {"2147483647", INT_MAX, ""},
      {"2abc 5", 2, "abc 5"},
      {"0", std::nullopt, ""},
      {"-3 4", std::nullopt, " 4"},
      {"0x10 4", std::nullopt, " 4"},
      {"-5abc 2", std::nullopt, " 2"},
      {"99999999999 4", std::nullopt, " 4"},
      {"-99999999999 4", std::nullopt, " 4"},
      {"abc 2", std::nullopt, " 2"},
      {"+ 2", std::nullopt, " 2"},
      {"", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    std::istringstream in(row.input);
    EXPECT_EQ(readBucketCount(in), row.count);
    // A rejected answer leaves the stream fit for the next read.
    EXPECT_FALSE(in.fail());
    const std::string rest(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(rest, row.rest);
  }
}

struct SizeCase {
  const char* name;
  std::string input;
  std::string afterGreeting;
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class ConsoleSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ConsoleSize, BadAnswersAreRejectedAndAskedAgain) {
  const SizeCase& c = GetParam();
  const auto [output, status] = runWithInput(kConsole, c.input);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, kGreeting + c.afterGreeting);
}

std::string oneKeyListing(int buckets, const char* key, int value) {
  SymbolTable st(buckets, false);
  st.insertKeyVal(key, value);
  return command(st);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ConsoleSize,
    ::testing::Values(
        SizeCase{"NotANumber", "abc 2 k 1\n",
                 kSizePrompt + kBadSize + kSizePrompt +
                     oneKeyListing(2, "k", 1) + kKeyPrompt + "\n"},
        SizeCase{"BeyondIntKeepsTheNextWord", "99999999999 4\nk 1\n",
                 kSizePrompt + kBadSize + kSizePrompt +
                     oneKeyListing(4, "k", 1) + kKeyPrompt + "\n"},
        SizeCase{"BelowIntRange", "-99999999999\n1 k 1\n",
                 kSizePrompt + kBadSize + kSizePrompt +
                     oneKeyListing(1, "k", 1) + kKeyPrompt + "\n"},
        SizeCase{"ZeroAndNegative", "0\n-3\n2 k 1\n",
                 kSizePrompt + kBadSize + kSizePrompt + kBadSize + kSizePrompt +
                     oneKeyListing(2, "k", 1) + kKeyPrompt + "\n"},
        SizeCase{"SignWithoutDigits", "+ -\n1 k 1\n",
                 kSizePrompt + kBadSize + kSizePrompt + kBadSize + kSizePrompt +
                     oneKeyListing(1, "k", 1) + kKeyPrompt + "\n"},
        // A count below 1 with text after its digits is one bad answer.
        SizeCase{"HexIsOneBadAnswer", "0x10 4\nk 1\n",
                 kSizePrompt + kBadSize + kSizePrompt +
                     oneKeyListing(4, "k", 1) + kKeyPrompt + "\n"},
        SizeCase{"NegativeWithTextIsOneBadAnswer", "-5abc 2 k 1\n",
                 kSizePrompt + kBadSize + kSizePrompt +
                     oneKeyListing(2, "k", 1) + kKeyPrompt + "\n"},
        SizeCase{"ZeroWithTextThenEnd", "0abc",
                 kSizePrompt + kBadSize + kSizePrompt + "\n"},
        SizeCase{"TrailingTextIsTheFirstKey", "2abc 5\n",
                 kSizePrompt + oneKeyListing(2, "abc", 5) + kKeyPrompt + "\n"},
        SizeCase{"EndOfInputAtTheSize", "", kSizePrompt + "\n"},
        SizeCase{"OnlyBlanksThenEnd", " \n\t\n", kSizePrompt + "\n"},
        SizeCase{"RejectedThenEnd", "abc",
                 kSizePrompt + kBadSize + kSizePrompt + "\n"},
        SizeCase{"BeyondIntThenEnd", "99999999999",
                 kSizePrompt + kBadSize + kSizePrompt + "\n"}),
    CaseName());

TEST(ConsoleEndOfInput, AtEachReadEndsCleanly) {
  SymbolTable st(1, false);
  st.insertKeyVal("apple", 5);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1\n", kSizePrompt + kKeyPrompt + "\n"},
      // The second word never arrives: the command is not applied.
      {"1\napple", kSizePrompt + kKeyPrompt + kValuePrompt + "\n"},
      {"1\napple\n", kSizePrompt + kKeyPrompt + kValuePrompt + "\n"},
      // A last word without a line end still counts.
      {"1\napple 5", kSizePrompt + command(st) + kKeyPrompt + "\n"},
  };
  for (const auto& [input, afterGreeting] : cases) {
    SCOPED_TRACE(input);
    const auto [output, status] = runWithInput(kConsole, input);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, kGreeting + afterGreeting);
  }
}

TEST(ConsoleFaults, UnreadableInputEndsWithFailure) {
  ChildProcess::Options options;
  options.inputIsDirectory = true;
  ChildProcess child(kConsole, options);
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(child.output(), kGreeting + kSizePrompt);
}

TEST(ConsoleFaults, UnwritableOutputEndsWithoutReadingOn) {
  for (const auto output :
       {ChildProcess::Output::kClosedPipe, ChildProcess::Output::kDevFull}) {
    ChildProcess::Options options;
    options.output = output;
    // Standard input stays open and silent: only the failed writes can end
    // the program.
    ChildProcess child(kConsole, options);
    EXPECT_EQ(child.wait(), 1);
  }
}

TEST(ConsoleFaults, SizeThatCannotBeAllocatedIsAskedAgain) {
  if (SYMTAB_UNDER_ASAN) {
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
  }
  ChildProcess::Options options;
  options.addressSpaceLimit = 256UL << 20;
  ChildProcess child(kConsole, options);
  child.type("2147483647\n3\nk 1\n");
  child.endInput();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.output(),
            kGreeting + kSizePrompt +
                "There is not enough memory for 2147483647 buckets; please "
                "choose a smaller size.\n" +
                kSizePrompt + oneKeyListing(3, "k", 1) + kKeyPrompt + "\n");
}

// Without overcommit the system refuses what it could not back at once.
bool overcommitIsOff() {
  std::ifstream mode("/proc/sys/vm/overcommit_memory");
  int value = 0;
  return mode >> value && value == 2;
}

// 2^28 heads are 2 GiB of address space; they must not become resident
// before the first prompt, nor on the way out.
TEST(ConsoleFaults, HugeSizeCostsNoMemoryUntilUsed) {
  if (SYMTAB_UNDER_ASAN) {
    GTEST_SKIP() << "AddressSanitizer writes shadow memory for the whole array";
  }
  if (overcommitIsOff()) {
    GTEST_SKIP() << "vm.overcommit_memory is 2: 2 GiB of buckets cannot be "
                    "had without being backed";
  }
  ChildProcess child(kConsole);
  child.type("268435456\n");
  child.endInput();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.output(), kGreeting + kSizePrompt + kKeyPrompt + "\n");
  EXPECT_LT(child.maxResidentKiB(), 64 * 1024);
}

// A word that cannot be held is no end of input: the words after it are
// never read, so the program says so and fails.
TEST(ConsoleFaults, MemoryRunningOutWhileReadingAWordEndsWithFailure) {
  if (SYMTAB_UNDER_ASAN) {
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
  }
  ChildProcess::Options options;
  options.addressSpaceLimit = 24UL << 20;
  options.errorsToOutput = true;
  ChildProcess child(kConsole, options);
  child.type("3\nsmall 1\n" + std::string(32UL << 20, 'k') + " 5\nafter 7\n");
  child.endInput();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(child.output(),
            kGreeting + kSizePrompt + oneKeyListing(3, "small", 1) +
                kKeyPrompt +
                "symtab: there is not enough memory to read the next word\n");
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// Keys of 3 MiB under a 20 MiB limit: the word buffer is reused from command
// to command, so reading them costs nothing after the first, while each
// stored key costs its length until the table cannot take one more.
TEST(ConsoleFaults, CommandThatRunsOutOfMemoryIsAnsweredAndSkipped) {
  if (SYMTAB_UNDER_ASAN) {
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
  }
  ChildProcess::Options options;
  options.addressSpaceLimit = 20UL << 20;
  ChildProcess child(kConsole, options);
  const int commands = 8;
  child.type("1\n");
  for (int i = 0; i < commands; ++i) {
    child.type(std::to_string(i) + std::string(3UL << 20, 'k') + " 1\n");
  }
  child.endInput();
  EXPECT_EQ(child.wait(), 0);
  const std::string& out = child.output();
  const std::size_t listed = occurrences(out, "Load Factor: ");
  const std::size_t rejected = occurrences(
      out,
      "There is not enough memory for this command; it was not applied.\n");
  EXPECT_GE(listed, 1U);
  EXPECT_GE(rejected, 1U);
  EXPECT_EQ(listed + rejected, static_cast<std::size_t>(commands));
  EXPECT_EQ(out.substr(out.size() - kKeyPrompt.size() - 1), kKeyPrompt + "\n");
}

// Every command copies its key into the table's operation; when that copy
// fails, the command writes nothing and changes nothing.
TEST(ConsoleCommands, CommandThatRunsOutOfMemoryWritesNothing) {
  const std::string key(40, 'k');
  for (const char* sval : {"g", "d", "5"}) {
    SCOPED_TRACE(sval);
    SymbolTable st(1, false);
    st.insertKeyVal(key, 7);
    CoutCapture out;
    CountingAllocator::failAfter(0);
    EXPECT_THROW(applyCommand(st, key, sval), std::bad_alloc);
    EXPECT_TRUE(CountingAllocator::failNever());
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(st.getValue(key), 7);
    EXPECT_EQ(st.getSize(), 1);
  }
}

// A parent may hand over pipes in non-blocking mode. A full output pipe and
// an empty input pipe then mean "not yet", and the dialogue waits them out
// without spinning: over a pause of the reader or the writer, the child uses
// a small part of the pause in CPU time (a loop that retries the read or
// write at once uses all of it).
constexpr std::chrono::milliseconds kPause{500};

// Holds the child's output, or its next input, for kPause, and checks that
// the child slept through it.
void pauseAndExpectNoSpin(ChildProcess& child) {
  const auto before = child.cpuTime();
  child.holdOutput(kPause);
  const auto after = child.cpuTime();
  ASSERT_TRUE(before && after) << "the child's CPU clock cannot be read";
  const double usedMs =
      std::chrono::duration<double, std::milli>(*after - *before).count();
  EXPECT_LT(usedMs, 0.2 * static_cast<double>(kPause.count()))
      << "ms of CPU time over a pause of " << kPause.count() << " ms";
}

TEST(ConsoleNonBlocking, FullOutputPipeIsWaitedOut) {
  ChildProcess::Options options;
  options.nonBlocking = true;
  ChildProcess child(kConsole, options);
  // Started up, so the pause below counts only the dialogue's own work.
  ASSERT_TRUE(child.waitFor(kGreeting + kSizePrompt)) << child.output();
  // 300 listings of 1000 buckets are megabytes, many pipes full.
  SymbolTable st(1000, false);
  std::string expected = kGreeting + kSizePrompt;
  child.type("1000\n");
  for (int i = 0; i < 300; ++i) {
    child.type("k" + std::to_string(i) + " 1\n");
    st.insertKeyVal("k" + std::to_string(i), 1);
    expected += command(st);
  }
  child.endInput();
  pauseAndExpectNoSpin(child);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.output(), expected + kKeyPrompt + "\n");
}

TEST(ConsoleNonBlocking, EmptyInputPipeIsWaitedOut) {
  ChildProcess::Options options;
  options.nonBlocking = true;
  ChildProcess child(kConsole, options);
  child.type("5\napple 12");
  ASSERT_TRUE(child.waitFor(kValuePrompt)) << child.output();
  // The value's last digits come later: its first ones are no whole word.
  pauseAndExpectNoSpin(child);
  child.type("345\n");
  child.endInput();
  EXPECT_EQ(child.wait(), 0);
  SymbolTable st(5, false);
  st.insertKeyVal("apple", 12345);
  EXPECT_EQ(child.output(),
            kGreeting + kSizePrompt + command(st) + kKeyPrompt + "\n");
}

// Waits for every prompt before typing the answer, as a person at a terminal
// would: a prompt that is not flushed before the read never shows up.
TEST(ConsoleInteractive, EachPromptIsOnScreenBeforeTheRead) {
  ChildProcess child(kConsole);
  ASSERT_TRUE(child.waitFor(kSizePrompt)) << child.output();
  child.type("1\n");
  ASSERT_TRUE(child.waitFor(kKeyPrompt)) << child.output();
  child.type("apple\n");
  ASSERT_TRUE(child.waitFor(kValuePrompt)) << child.output();
  child.type("5\n");
  ASSERT_TRUE(child.waitFor("Load Factor: 1\n\n" + kKeyPrompt))
      << child.output();
  child.type("apple\n");
  ASSERT_TRUE(child.waitFor(kValuePrompt)) << child.output();
  child.type("g\n");
  ASSERT_TRUE(
      child.waitFor("The value for key apple = 5\nBucket #0| "
                    "apple:5.\nLoad Factor: 1\n\n" +
                    kKeyPrompt))
      << child.output();
  child.endInput();
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace

namespace {

TEST(ConsoleFaults, TenMegabyteKeyIsStoredListedAndFound) {
  const std::string key(10 << 20, 'k');
  ChildProcess child(kConsole);
  child.type("1\n" + key + " 5\n" + key + " g\n");
  child.endInput();
  EXPECT_EQ(child.wait(), 0);
  const std::string& out = child.output();
  EXPECT_NE(out.find("Bucket #0| " + key + ":5.\nLoad Factor: 1\n"),
            std::string::npos);
  EXPECT_NE(out.find("The value for key " + key + " = 5\n"), std::string::npos);
}

}  // namespace
