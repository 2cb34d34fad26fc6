// The bucket listing and the link check, text for text.
#include <algorithm>
#include <climits>
#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "ChainWriter.h"
#include "SymbolTable.h"
#include "TestSupport.h"
#include "gtest/gtest.h"

namespace {

// Both endings start right after a walk's last "prev". They are arrays, so one side of each + must
// already be a std::string.
const char kOk[] = "==nullptr (OK, count==0)\n";
// No newline ends this text, because the check pauses here for a reply. The tests add the "\n"
// that follows the reply.
const char kBroken[] =
    "==nullptr (ERROR, count!=0, prev pointer broken?!)\n"
    "Reverse link check failed. Continue?";

// x:5 in bucket 0, y:-2 then z:7 in bucket 2 of a table of 3 buckets.
class SampleTable : public ::testing::Test {
 protected:
  // placeChain is given the bucket number, so the expected text does not depend on where the hash
  // would put these keys. Three keys in three buckets make the load factor 1.
  SampleTable() {
    ChainWriter::placeChain(st, 0, {{"x", 5}});
    ChainWriter::placeChain(st, 2, {{"y", -2}, {"z", 7}});
  }
  // Built before the constructor's body runs, although it is declared below it, so placeChain
  // finds a finished table.
  SymbolTable st{3, false};
};

TEST_F(SampleTable, ListingShowsEachChainInOrder) {
  CoutCapture out;
  st.printMe();
  // The second call must print the same text again, which shows that a listing leaves nothing
  // behind for the next one.
  st.printMe();
  const std::string once =
      "Bucket #0| x:5.\n"
      "Bucket #1| \n"
      "Bucket #2| y:-2, z:7.\n"
      "Load Factor: 1\n"
      "\n";
  EXPECT_EQ(out.text(), once + once);
}

TEST_F(SampleTable, LinkCheckWalksBothWaysAndPasses) {
  CinFeed in("");
  CoutCapture out;
  EXPECT_TRUE(st.testLinks());
  EXPECT_TRUE(st.testLinks());
  // The number in parentheses is the step count. It rises along next and falls along prev, so z,
  // the turning point, is printed once with 1 and y comes back to 0. The OK text ends its own
  // line, so a bucket with keys is followed by a blank line and an empty bucket is not.
  const std::string once =
      "Testing Links on all buckets...\n"
      "Bucket #0| x:5(0)->prev==nullptr (OK, count==0)\n"
      "\n"
      "Bucket #1| \n"
      "Bucket #2| y:-2(0)->next:z:7(1)->prev:y:-2(0)->prev==nullptr (OK, "
      "count==0)\n"
      "\n"
      "Load Factor: 1\n"
      "\n";
  EXPECT_EQ(out.text(), once + once);
}

TEST(LinkCheck, TableOfOneEmptyBucket) {
  SymbolTable st(1, false);
  CoutCapture out;
  st.printMe();
  EXPECT_TRUE(st.testLinks());
  EXPECT_EQ(out.text(),
            "Bucket #0| \nLoad Factor: 0\n\n"
            "Testing Links on all buckets...\nBucket #0| \nLoad Factor: 0\n\n");
}

TEST(LinkCheck, LongHealthyChainCountsUpAndDown) {
  SymbolTable st(1, false);
  // With one bucket every key joins the same chain. The expected text relies on each insert going
  // to the tail: a, b, c, d.
  for (const char* key : {"a", "b", "c", "d"}) {
    st.insertKeyVal(key, 1);
  }
  CoutCapture out;
  EXPECT_TRUE(st.testLinks());
  EXPECT_EQ(out.text(),
            "Testing Links on all buckets...\n"
            "Bucket #0| a:1(0)->next:b:1(1)->next:c:1(2)->next:"
            "d:1(3)->prev:c:1(2)->prev:b:1(1)->prev:a:1(0)->prev" +
                std::string(kOk) + "\nLoad Factor: 4\n\n");
}

TEST(Listing, PrintsKeysExactlyAsStored) {
  SymbolTable st(1, false);
  st.insertKeyVal("a:b, c", -7);
  // The explicit length keeps the bytes after the NUL; a plain literal would end the key at "n".
  st.insertKeyVal(std::string("n\0l", 3), 0);
  CoutCapture out;
  st.printMe();
  // The 29 counts the bytes by hand, as the literal holds a NUL: 11 for "Bucket #0| ", 11 for
  // "a:b, c:-7, " and 7 for the last entry, its full stop and the newline. Change the count with
  // the text.
  EXPECT_EQ(out.text(), std::string("Bucket #0| a:b, c:-7, n\0l:0.\n", 29) +
                            "Load Factor: 2\n\n");
}

// One chain built soundly, then broken on purpose.
struct BrokenChain {
  const char* name;
  // Gets the three nodes in chain order and changes their links in place.
  std::function<void(std::vector<Node*>&)> breakLinks;
  std::string bucketLine;  // what follows "Bucket #0| "
  // Found by GoogleTest through the argument's type, so a failing case is shown by its name.
  friend void PrintTo(const BrokenChain& c, std::ostream* os) { *os << c.name; }
};

class LinkCheckBroken : public ::testing::TestWithParam<BrokenChain> {};

TEST_P(LinkCheckBroken, FailsTheChainPromptsAndReadsOneReply) {
  const BrokenChain& c = GetParam();
  // The second bucket stays empty; its line in the expected text shows that the check goes on
  // after a failed chain. Three keys in two buckets give the load factor 1.5.
  SymbolTable st(2, false);
  std::vector<Node*> nodes =
      ChainWriter::placeChain(st, 0, {{"one", 1}, {"two", 2}, {"three", 3}});
  c.breakLinks(nodes);
  CinFeed in("y n");
  CoutCapture out;
  EXPECT_FALSE(st.testLinks());
  EXPECT_EQ(out.text(), "Testing Links on all buckets...\nBucket #0| " +
                            c.bucketLine + kBroken +
                            "\nBucket #1| \nLoad Factor: 1.5\n\n");
  // One character, the "y", answers the one prompt. More reads would eat into the " n" that must
  // be left.
  EXPECT_EQ(in.rest(), " n");
  // Restore the links the destructor relies on.
  nodes[0]->next = nodes[1];
  nodes[1]->next = nodes[2];
  // After NextRing this link leads back to the head, and a walk along next would never end. The
  // prev links may stay as they are.
  nodes[2]->next = nullptr;
}

// The way back passes if prev is null exactly when the count is 0. LastPrevEmpty meets null at
// count 2, and PrevSkipsNode goes from three(2) to one(1) and meets it at 1. HeadHasPrev and
// PrevRing reach 0 with a prev that is not null; the walk stops there, so a ring cannot hold it. A
// walk stopped at a node prints a colon after "prev" or "next" and then the same error text.
INSTANTIATE_TEST_SUITE_P(
    Faults, LinkCheckBroken,
    ::testing::Values(
        BrokenChain{"LastPrevEmpty", [](auto& n) { n[2]->prev = nullptr; },
                    "one:1(0)->next:two:2(1)->next:three:3(2)->prev"},
        BrokenChain{"HeadHasPrev", [](auto& n) { n[0]->prev = n[2]; },
                    "one:1(0)->next:two:2(1)->next:three:3(2)->prev:"
                    "two:2(1)->prev:one:1(0)->prev:"},
        BrokenChain{"PrevSkipsNode", [](auto& n) { n[2]->prev = n[0]; },
                    "one:1(0)->next:two:2(1)->next:three:3(2)->prev:"
                    "one:1(1)->prev"},
        BrokenChain{"PrevRing", [](auto& n) { n[1]->prev = n[2]; },
                    "one:1(0)->next:two:2(1)->next:three:3(2)->prev:"
                    "two:2(1)->prev:three:3(0)->prev:"},
        // The table holds 3 keys, so the walk stops at the third node.
        BrokenChain{"NextRing", [](auto& n) { n[2]->next = n[0]; },
                    "one:1(0)->next:two:2(1)->next:three:3(2)->next:"}),
    CaseName());

TEST(LinkCheck, HeadWithPrevInChainOfTwoStopsAfterTheHead) {
  SymbolTable st(1, false);
  std::vector<Node*> n =
      ChainWriter::placeChain(st, 0, {{"one", 1}, {"two", 2}});
  // The two nodes now form a ring along prev. The walk back still ends, because it stops when the
  // count reaches 0 at the head. The next links stay whole, so nothing has to be put back for the
  // destructor.
  n[0]->prev = n[1];
  CinFeed in("c");
  CoutCapture out;
  EXPECT_FALSE(st.testLinks());
  EXPECT_EQ(out.text(),
            "Testing Links on all buckets...\n"
            "Bucket #0| one:1(0)->next:two:2(1)->prev:one:1(0)->prev:" +
                std::string(kBroken) + "\nLoad Factor: 2\n\n");
}

// A walk back through nodes outside the chain passes when it takes the
// counted number of steps: the check compares counts only.
TEST(LinkCheck, StrangerOnTheWayBackStillCountsAsSound) {
  SymbolTable st(2, false);
  std::vector<Node*> chain =
      ChainWriter::placeChain(st, 0, {{"one", 1}, {"two", 2}});
  std::vector<Node*> other = ChainWriter::placeChain(st, 1, {{"far", 9}});
  // The way back is now two(1), far(0), then null: one step, as many as the way forward took,
  // though "one" is never reached again.
  chain[1]->prev = other[0];
  CinFeed in("");
  CoutCapture out;
  EXPECT_TRUE(st.testLinks());
  EXPECT_NE(out.text().find("one:1(0)->next:two:2(1)->prev:far:9(0)->prev" +
                            std::string(kOk)),
            std::string::npos);
}

TEST(LinkCheck, EveryBrokenChainGetsItsOwnPromptAndTheRestIsWalked) {
  SymbolTable st(3, false);
  std::vector<Node*> a = ChainWriter::placeChain(st, 0, {{"a", 1}, {"b", 2}});
  ChainWriter::placeChain(st, 1, {{"ok", 3}});
  std::vector<Node*> c = ChainWriter::placeChain(st, 2, {{"c", 4}, {"d", 5}});
  a[1]->prev = nullptr;
  c[1]->prev = nullptr;
  // Three replies for two broken chains: each prompt takes one and skips the space before it,
  // which leaves " 3".
  CinFeed in("1 2 3");
  CoutCapture out;
  EXPECT_FALSE(st.testLinks());
  // The sound bucket between the broken ones gets its usual OK line and no prompt. Five keys in
  // three buckets print as 1.66667, six significant digits.
  EXPECT_EQ(out.text(),
            "Testing Links on all buckets...\n"
            "Bucket #0| a:1(0)->next:b:2(1)->prev" +
                std::string(kBroken) +
                "\n"
                "Bucket #1| ok:3(0)->prev" +
                kOk +
                "\n"
                "Bucket #2| c:4(0)->next:d:5(1)->prev" +
                kBroken + "\nLoad Factor: 1.66667\n\n");
  EXPECT_EQ(in.rest(), " 3");
}

TEST(LinkCheck, EndOfInputAtThePromptDoesNotStopTheCheck) {
  SymbolTable st(2, false);
  std::vector<Node*> n = ChainWriter::placeChain(st, 0, {{"a", 1}, {"b", 2}});
  ChainWriter::placeChain(st, 1, {{"c", 3}});
  n[1]->prev = nullptr;
  CinFeed in("");
  CoutCapture out;
  EXPECT_FALSE(st.testLinks());
  // The newline straight after the prompt, then bucket 1, shows that a read that fails counts as
  // an answer and the walk goes on.
  EXPECT_NE(out.text().find("Continue?\nBucket #1| c:3(0)->prev==nullptr"),
            std::string::npos);
}

// The texts below are built a line at a time in a buffer of 4096 bytes that
// goes to the stream whenever the next piece does not fit. Each is checked
// against the text the same calls made when they wrote every piece with <<
// and ended every line with std::endl, written out here with << again.

std::string streamLoadFactor(const SymbolTable& st) {
  std::ostringstream out;
  out << "Load Factor: " << static_cast<double>(st.loadFactor()) << "\n\n";
  return out.str();
}

std::string streamListing(const SymbolTable& st) {
  std::ostringstream out;
  for (int b = 0; b < ChainAccess::buckets(st); ++b) {
    out << "Bucket #" << b << "| ";
    for (const Node* n = ChainAccess::head(st, b); n != nullptr; n = n->next) {
      // The separator depends on whether a node follows: two entries give "y:-2, z:7." and a
      // single one "x:5.".
      out << n->key << ':' << n->value << (n->next != nullptr ? ", " : ".");
    }
    out << '\n';
  }
  return out.str() + streamLoadFactor(st);
}

// The link check of a table whose chains are all sound.
std::string streamLinkCheck(const SymbolTable& st) {
  std::ostringstream out;
  out << "Testing Links on all buckets...\n";
  for (int b = 0; b < ChainAccess::buckets(st); ++b) {
    out << "Bucket #" << b << "| ";
    // Filled along next alone. The way back below is this list reversed and no prev is read, so
    // the text is right just for tables whose prev links are sound.
    std::vector<const Node*> chain;
    for (const Node* n = ChainAccess::head(st, b); n != nullptr; n = n->next) {
      chain.push_back(n);
    }
    if (!chain.empty()) {
      // For three nodes last is 2: the first loop prints 0 and 1, the second 2, 1 and 0, so the
      // last node appears once, as the turning point.
      const int last = static_cast<int>(chain.size()) - 1;
      for (int i = 0; i < last; ++i) {
        out << chain[i]->key << ':' << chain[i]->value << '(' << i
            << ")->next:";
      }
      for (int i = last; i >= 0; --i) {
        out << chain[i]->key << ':' << chain[i]->value << '(' << i
            << (i > 0 ? ")->prev:" : ")->prev");
      }
      out << kOk;
    }
    out << '\n';
  }
  return out.str() + streamLoadFactor(st);
}

// Entries for a table of one bucket, in chain order.
struct ChainCase {
  const char* name;
  // Keys must differ within a case, since inserting a key that is already there adds no node.
  std::vector<std::pair<std::string, int>> entries;
  friend void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<std::pair<std::string, int>> manyEntries(int count) {
  std::vector<std::pair<std::string, int>> entries;
  for (int i = 0; i < count; ++i) {
    // Keys and values of every width, so that entries end at every offset
    // of the buffer.
    const int value = i % 3 == 0 ? INT_MIN + i : (i % 3 == 1 ? i : -i * 7919);
    // From 1 to 23 copies of one letter; entry 25 becomes "zzz" and then, with its number added,
    // "zzz25".
    entries.emplace_back(
        std::string(1 + i % 23, static_cast<char>('a' + i % 26)), value);
    // The number makes each key unique. Without it the letters would repeat after 23 * 26 = 598
    // entries, and those inserts would be refused.
    entries.back().first += std::to_string(i);
  }
  return entries;
}

class LongLines : public ::testing::TestWithParam<ChainCase> {
 protected:
  // Fills the table through insertKeyVal; with a single bucket the chain has the order of the
  // entries.
  LongLines() {
    for (const auto& [key, value] : GetParam().entries) {
      st.insertKeyVal(key, value);
    }
  }
  SymbolTable st{1, false};
};

TEST_P(LongLines, ListingIsTheStreamsText) {
  CoutCapture out;
  st.printMe();
  EXPECT_EQ(out.text(), streamListing(st));
}

TEST_P(LongLines, LinkCheckIsTheStreamsText) {
  CinFeed in("");
  CoutCapture out;
  EXPECT_TRUE(st.testLinks());
  EXPECT_EQ(out.text(), streamLinkCheck(st));
}

// The 10000 byte key is longer than the whole buffer. The one of 4096 would fit an empty buffer
// exactly, but 11 bytes of "Bucket #0| " come before it. The NUL keys carry explicit lengths, so a
// writer that stopped at a NUL would lose bytes.
INSTANTIATE_TEST_SUITE_P(
    Buffer, LongLines,
    ::testing::Values(
        ChainCase{"KeyLongerThanTheBuffer",
                  {{std::string(10000, 'x'), INT_MIN}, {"after", 1}}},
        ChainCase{"KeyOfTheBufferSize", {{std::string(4096, 'b'), INT_MAX}}},
        // "Bucket #0| " takes 11 bytes, so this key fills the buffer.
        ChainCase{"KeyFillingTheBuffer",
                  {{std::string(4085, 'f'), -1}, {"g", 2}}},
        ChainCase{"NulBytes",
                  {{std::string("\0a\0", 3), 0},
                   {std::string(5000, '\0'), -1},
                   {std::string(1, '\0'), 3}}},
        ChainCase{
            "IntLimits",
            {{"min", INT_MIN}, {"max", INT_MAX}, {"zero", 0}, {"m1", -1}}},
        ChainCase{"ThousandsOfEntries", manyEntries(3000)}),
    CaseName());

// Keys of lengths around the buffer's size put the boundary at every offset
// of an entry, and of the step texts of the link check.
TEST(LongLinesAtEveryOffset, ListingAndLinkCheckAreTheStreamsText) {
  // The first key ends at byte 11 + length, from 4011 to 4121, so the boundary at 4096 moves
  // through the key's end, its value and the text after it, one byte at a time.
  for (std::size_t length = 4000; length <= 4110; ++length) {
    SCOPED_TRACE(length);
    SymbolTable st(1, false);
    st.insertKeyVal(std::string(length, 'a'), INT_MIN);
    st.insertKeyVal("b", INT_MAX);
    st.insertKeyVal(std::string(length, 'c'), -1);
    CinFeed in("");
    CoutCapture out;
    st.printMe();
    EXPECT_TRUE(st.testLinks());
    // One capture holds both texts, so bytes left in the buffer by the listing would show up here.
    // ASSERT stops at the first length that fails.
    ASSERT_EQ(out.text(), streamListing(st) + streamLinkCheck(st));
  }
}

struct LoadFactorCase {
  int keys;
  int buckets;
  const char* text;  // what the stream writes for the float as a double
};

// Six significant digits in the stream's general format, an exact tie on
// the sixth going to the even digit.
TEST(ListingLoadFactor, IsTheStreamsDefaultFormat) {
  // Ties: 1/512 is 0.001953125 and goes down to the even 2, while 3/512 is 0.005859375 and goes up
  // to the even 8. The e form starts below 1e-04 and at 1e+06. The key counts are all below 2^24,
  // so a float holds them exactly.
  const std::vector<LoadFactorCase> cases = {
      {0, 7, "0"},
      {1, 3, "0.333333"},
      {2, 3, "0.666667"},
      {10, 7, "1.42857"},
      {5, 4, "1.25"},
      {1, 512, "0.00195312"},
      {3, 512, "0.00585938"},
      {1, 1024, "0.000976562"},
      {1, 100000, "1e-05"},
      {3, 70000, "4.28571e-05"},
      {999999, 1, "999999"},
      {1000000, 1, "1e+06"},
      {1234567, 1, "1.23457e+06"},
      {1234565, 1, "1.23456e+06"},
  };
  for (const LoadFactorCase& c : cases) {
    SCOPED_TRACE(c.text);
    SymbolTable st(c.buckets, false);
    ChainWriter::fillOneBucket(st, c.keys);
    std::ostringstream stream;
    stream << static_cast<double>(st.loadFactor());
    // Checks the row itself against the stream first, so that a wrong row is not taken for a fault
    // in printMe.
    ASSERT_EQ(stream.str(), c.text);
    CoutCapture out;
    st.printMe();
    const std::string& text = out.text();
    const std::string expected = std::string("Load Factor: ") + c.text + "\n\n";
    // Without this a shorter text would make the unsigned subtraction below wrap, and substr would
    // throw.
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
  }
}

TEST(ListingTrace, MutatorsReportAsTheStreamDid) {
  // 5002 bytes: longer than the buffer, with a NUL near the end that the trace line must carry
  // through.
  const std::string longKey = std::string(5000, 'q') + std::string("\0z", 2);
  SymbolTable st(3, true);
  CoutCapture out;
  st.insertKeyVal(longKey, 1);
  st.insertKeyVal(longKey, 2);
  st.insertKeyVal("a", 3);
  st.deleteKey("absent");
  st.deleteKey(longKey);
  std::ostringstream expected;
  // Builds one expected trace line. The bucket comes from the table's own hashFunction, so the
  // test names no bucket number.
  auto line = [&](const char* op, const std::string& key, bool result, int size,
                  int used) {
    expected << "debug: " << op << '(' << key << ") in bucket "
             << st.hashFunction(key, 3) << " returned "
             << (result ? "true" : "false") << "; size " << size
             << ", buckets used " << used << '\n';
  };
  // 1 when both keys share a bucket, else 0, so 2 - bothInOne is the number of buckets in use
  // while both are stored. Once longKey is deleted, "a" alone uses one bucket in either case.
  const int bothInOne = st.hashFunction(longKey, 3) == st.hashFunction("a", 3);
  line("insertKeyVal", longKey, true, 1, 1);
  line("insertKeyVal", longKey, false, 1, 1);
  line("insertKeyVal", "a", true, 2, 2 - bothInOne);
  line("deleteKey", "absent", false, 2, 2 - bothInOne);
  line("deleteKey", longKey, true, 1, 1);
  EXPECT_EQ(out.text(), expected.str());
}

// Keeps what is written to it and the length written at each flush.
class FlushLog : public std::streambuf {
 public:
  std::string text;
  std::vector<std::size_t> flushes;

  // The lengths just after each '\n' and each of `prompts`: where std::endl
  // and std::flush flushed.
  std::vector<std::size_t> lineEnds(const std::string& prompt = "") const {
    // For the text "a\nb\n" this gives 2 and 4. An empty prompt is passed over, as it would match
    // at every position.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        ends.push_back(i + 1);
      } else if (!prompt.empty() &&
                 text.compare(i, prompt.size(), prompt) == 0) {
        ends.push_back(i + prompt.size());
      }
    }
    return ends;
  }

 protected:
  // No put area is ever set, so single characters arrive here at once and text is complete at each
  // flush. An eof argument carries no character, and not_eof turns it into a value that means
  // success.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      text += traits_type::to_char_type(c);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text.append(s, static_cast<std::size_t>(n));
    return n;
  }
  // Reached by std::flush and std::endl. Bytes handed over without a flush leave no entry here,
  // which is how the tests tell the two apart.
  int sync() override {
    flushes.push_back(text.size());
    return 0;
  }
};

// Sends std::cout to `buffer` for the guard's lifetime, and leaves it good.
class CoutTo {
 public:
  // rdbuf returns the buffer it replaces. The guard must end before the new buffer does, so
  // declare it after that buffer or in an inner block.
  explicit CoutTo(std::streambuf* buffer) : saved(std::cout.rdbuf(buffer)) {}
  ~CoutTo() {
    std::cout.rdbuf(saved);
    std::cout.clear();
  }
  // A copy that ended first would give std::cout its old buffer back while the other guard still
  // stood.
  CoutTo(const CoutTo&) = delete;
  CoutTo& operator=(const CoutTo&) = delete;

 private:
  std::streambuf* saved;
};

TEST(ListingFlushes, AfterEveryLineEndAndNowhereElse) {
  SymbolTable st(3, true);
  FlushLog log;
  {
    const CoutTo to(&log);
    st.insertKeyVal(std::string(9000, 'k'), 1);  // a trace line, and long
    for (const auto& [key, value] : manyEntries(2000)) {
      st.insertKeyVal(key, value);
    }
    // Drops the trace lines of the inserts, so the lengths below count from the listing's first
    // byte.
    log.text.clear();
    log.flushes.clear();
    st.printMe();
  }
  EXPECT_EQ(log.flushes, log.lineEnds());
  // Three bucket lines, the load factor's line and the blank line. Each long line passes through
  // the buffer many times, and those writes must not flush. The keys hold no newline, so lineEnds
  // finds real line ends.
  EXPECT_EQ(log.flushes.size(), 5U);
}

TEST(ListingFlushes, LinkCheckFlushesLinesAndPromptsBeforeEachRead) {
  SymbolTable st(2, false);
  std::vector<Node*> nodes =
      ChainWriter::placeChain(st, 0, {{"one", 1}, {"two", 2}, {"three", 3}});
  nodes[2]->prev = nullptr;
  FlushLog log;
  CinFeed in("y");
  {
    const CoutTo to(&log);
    EXPECT_FALSE(st.testLinks());
  }
  nodes[2]->prev = nodes[1];
  // Must stay equal to the end of kBroken, since lineEnds searches for it.
  const std::string prompt = "Reverse link check failed. Continue?";
  // Without a prompt in the text, lineEnds would list just the newlines and the comparison below
  // could pass for the wrong reason.
  EXPECT_NE(log.text.find(prompt), std::string::npos);
  // Reading std::cin flushes std::cout, its tie, once more at the prompt.
  std::vector<std::size_t> flushes = log.flushes;
  // The extra flush happens at the same length as the prompt's own, so the equal neighbours are
  // merged into one.
  flushes.erase(std::unique(flushes.begin(), flushes.end()), flushes.end());
  EXPECT_EQ(flushes, log.lineEnds(prompt));
  EXPECT_EQ(in.rest(), "");
}

// Takes nothing: every write and every flush fails.
class Unwritable : public std::streambuf {
 protected:
  // Returning eof here, or fewer characters than were offered in xsputn, makes the stream set
  // badbit; so does the -1 from sync on a flush.
  int_type overflow(int_type /*c*/) override { return traits_type::eof(); }
  std::streamsize xsputn(const char* /*s*/, std::streamsize /*n*/) override {
    return 0;
  }
  int sync() override { return -1; }
};

TEST(ListingFailedWrites, LeaveTheStreamBadAndTheLinkCheckStillPauses) {
  SymbolTable st(2, false);
  std::vector<Node*> nodes =
      ChainWriter::placeChain(st, 0, {{"a", 1}, {"b", 2}});
  // Longer than the buffer, so a write also fails in the middle of a line and not just at its end.
  ChainWriter::placeChain(st, 1, {{std::string(5000, 'c').c_str(), 3}});
  Unwritable sink;
  const CoutTo to(&sink);
  st.printMe();
  EXPECT_TRUE(std::cout.bad());
  // Cleared so that the next bad() comes from the link check and is not left over from the
  // listing.
  std::cout.clear();
  nodes[1]->prev = nullptr;
  CinFeed in("y n");
  EXPECT_FALSE(st.testLinks());
  EXPECT_TRUE(std::cout.bad());
  // The reply was read although the prompt could not be written: a failed output stream does not
  // skip the pause.
  EXPECT_EQ(in.rest(), " n");
  nodes[1]->prev = nodes[0];
}

}  // namespace
