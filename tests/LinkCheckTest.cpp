// The bucket listing and the link check, text for text.
#include <functional>
#include <string>
#include <vector>

#include "SymbolTable.h"
#include "TestSupport.h"
#include "gtest/gtest.h"

namespace {

const char kOk[] = "==nullptr (OK, count==0)\n";
const char kBroken[] =
    "==nullptr (ERROR, count!=0, prev pointer broken?!)\n"
    "Reverse link check failed. Continue?";

// x:5 in bucket 0, y:-2 then z:7 in bucket 2 of a table of 3 buckets.
class SampleTable : public ::testing::Test {
 protected:
  SampleTable() {
    ChainAccess::placeChain(st, 0, {{"x", 5}});
    ChainAccess::placeChain(st, 2, {{"y", -2}, {"z", 7}});
  }
  SymbolTable st{3, false};
};

TEST_F(SampleTable, ListingShowsEachChainInOrder) {
  CoutCapture out;
  st.printMe();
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
  st.insertKeyVal(std::string("n\0l", 3), 0);
  CoutCapture out;
  st.printMe();
  EXPECT_EQ(out.text(), std::string("Bucket #0| a:b, c:-7, n\0l:0.\n", 29) +
                            "Load Factor: 2\n\n");
}

// One chain built soundly, then broken on purpose.
struct BrokenChain {
  const char* name;
  std::function<void(std::vector<Node*>&)> breakLinks;
  std::string bucketLine;  // what follows "Bucket #0| "
  friend void PrintTo(const BrokenChain& c, std::ostream* os) { *os << c.name; }
};

class LinkCheckBroken : public ::testing::TestWithParam<BrokenChain> {};

TEST_P(LinkCheckBroken, FailsTheChainPromptsAndReadsOneReply) {
  const BrokenChain& c = GetParam();
  SymbolTable st(2, false);
  std::vector<Node*> nodes =
      ChainAccess::placeChain(st, 0, {{"one", 1}, {"two", 2}, {"three", 3}});
  c.breakLinks(nodes);
  CinFeed in("y n");
  CoutCapture out;
  EXPECT_FALSE(st.testLinks());
  EXPECT_EQ(out.text(), "Testing Links on all buckets...\nBucket #0| " +
                            c.bucketLine + kBroken +
                            "\nBucket #1| \nLoad Factor: 1.5\n\n");
  EXPECT_EQ(in.rest(), " n");
  // Restore the links the destructor relies on.
  nodes[0]->next = nodes[1];
  nodes[1]->next = nodes[2];
  nodes[2]->next = nullptr;
}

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
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkCheck, HeadWithPrevInChainOfTwoStopsAfterTheHead) {
  SymbolTable st(1, false);
  std::vector<Node*> n =
      ChainAccess::placeChain(st, 0, {{"one", 1}, {"two", 2}});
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
      ChainAccess::placeChain(st, 0, {{"one", 1}, {"two", 2}});
  std::vector<Node*> other = ChainAccess::placeChain(st, 1, {{"far", 9}});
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
  std::vector<Node*> a = ChainAccess::placeChain(st, 0, {{"a", 1}, {"b", 2}});
  ChainAccess::placeChain(st, 1, {{"ok", 3}});
  std::vector<Node*> c = ChainAccess::placeChain(st, 2, {{"c", 4}, {"d", 5}});
  a[1]->prev = nullptr;
  c[1]->prev = nullptr;
  CinFeed in("1 2 3");
  CoutCapture out;
  EXPECT_FALSE(st.testLinks());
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
  std::vector<Node*> n = ChainAccess::placeChain(st, 0, {{"a", 1}, {"b", 2}});
  ChainAccess::placeChain(st, 1, {{"c", 3}});
  n[1]->prev = nullptr;
  CinFeed in("");
  CoutCapture out;
  EXPECT_FALSE(st.testLinks());
  EXPECT_NE(out.text().find("Continue?\nBucket #1| c:3(0)->prev==nullptr"),
            std::string::npos);
}

}  // namespace
