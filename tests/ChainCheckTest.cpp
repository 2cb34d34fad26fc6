// The grader's own check of a table's chains: hand-made walks against a
// model, line for line, and the host's reader on symtab's own table, whose
// chains a test can break.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ChainWriter.h"
#include "SymbolTable.h"
#include "TestSupport.h"
#include "gtest/gtest.h"
#include "host/ChainReader.h"
#include "host/HostProtocol.h"
#include "report/ChainCheck.h"

namespace {

using chainwalk::kPrevElsewhere;
using chainwalk::kPrevEmpty;
using chainwalk::WalkedChain;
using chainwalk::WalkedNode;
using End = WalkedChain::End;

// A node as a walk finds it: its key, value, home bucket (none: the table
// has no hashFunction) and prev.
WalkedNode node(const char* key, int value, std::optional<int> home, int prev) {
  // `prev` is the index in the chain of the node pointed to, or one of the two constants
  // kPrevEmpty and kPrevElsewhere when there is no such index.
  WalkedNode walked;
  walked.key = key;
  walked.value = value;
  walked.home = home;
  walked.prev = prev;
  return walked;
}

// The defaults describe a chain that ends properly. A looping one passes End::kLoops and the index
// of the node that its last next leads back to.
WalkedChain chain(int bucket, std::vector<WalkedNode> nodes,
                  End end = End::kEnds, int loopsTo = 0) {
  WalkedChain walked;
  walked.bucket = bucket;
  walked.nodes = std::move(nodes);
  walked.end = end;
  walked.loopsTo = loopsTo;
  return walked;
}

// One row of the table below: the walk handed to the check, what the check is told to expect, and
// the exact lines it must give. The fields are filled by position, so their order here must match
// the rows.
struct ChainCase {
  const char* name;
  std::vector<WalkedChain> chains;
  // True when `chains` are the whole table. Then a key found nowhere, a key in two buckets and a
  // wrong total can be told; with false the rows judge only the chains they give.
  bool whole;
  // False hands over no model at all, which is not the same as an empty one: with an empty model a
  // key in a chain is reported as deleted or never inserted, with none it is left alone.
  bool modelKnown;
  chaincheck::Model model;
  // The home bucket of keys that may be absent from the walk. It lets a partial walk blame the
  // right chain: with "z" at home in bucket 5, a walk of bucket 3 says nothing of it.
  std::map<std::string, int, std::less<>> homes;
  // What getSize() returned, or -1 where it is not known; the rows with a partial walk use -1.
  int size;
  std::vector<std::string> findings;
  // How many of `findings` are about the links themselves, which cost the
  // award where the others cost their test.
  std::size_t aboutLinks = 0;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing row would be shown as raw bytes.
void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

class ChainCheckCase : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainCheckCase, FindsWhatIsWrongInTheStudentsTerms) {
  const ChainCase& c = GetParam();
  chaincheck::Expected expected;
  // `expected` holds plain pointers into the parameter and into locals of this test, all of which
  // outlive the call to checkChains.
  expected.model = c.modelKnown ? &c.model : nullptr;
  expected.homes = &c.homes;
  // Ten buckets for each row, which is why the lines on wrong buckets quote hashFunction("a", 10).
  expected.buckets = 10;
  expected.size = c.size;
  std::vector<std::string> aboutLinks;
  expected.aboutLinks = &aboutLinks;
  const std::vector<std::string> found =
      chaincheck::checkChains(c.chains, c.whole, expected);
  // The vectors must match in order too, and an empty one means the walk has to pass without a
  // word.
  EXPECT_EQ(found, c.findings);
  EXPECT_EQ(aboutLinks.size(), c.aboutLinks);
  // Lines about links are not kept apart from the findings: each must also stand in the full
  // result, so the second list only marks which of them concern links.
  for (const std::string& line : aboutLinks) {
    EXPECT_NE(std::find(found.begin(), found.end(), line), found.end()) << line;
  }
}

// a:1 b:2 c:3, all of bucket 3, soundly linked.
std::vector<WalkedNode> abc() {
  // The prev numbers are indexes: "a" at 0 heads the chain and has none, "b" at 1 points back to
  // 0, "c" at 2 points back to 1.
  return {node("a", 1, 3, kPrevEmpty), node("b", 2, 3, 0), node("c", 3, 3, 1)};
}

const chaincheck::Model kAbc = {{"a", 1}, {"b", 2}, {"c", 3}};

// A sound chain may run in either order, since the model does not fix one. A chain gets one line
// on its links however many are broken: in PrevNeverSet both "b" and "c" lack a prev, but only "b"
// is told. Missing keys are named in full up to four; with five, three are named and the line ends
// in "and 2 more". Rows that leave out the last number expect no line about links.
INSTANTIATE_TEST_SUITE_P(
    Walks, ChainCheckCase,
    ::testing::Values(
        ChainCase{"Sound",
                  {chain(3, abc()), chain(4, {})},
                  true,
                  true,
                  kAbc,
                  {},
                  3,
                  {}},
        ChainCase{"SoundHeadFirstOrder",
                  {chain(3, {node("c", 3, 3, kPrevEmpty), node("b", 2, 3, 0),
                             node("a", 1, 3, 1)})},
                  true,
                  true,
                  kAbc,
                  {},
                  3,
                  {}},
        ChainCase{"HeadWithPrev",
                  {chain(3, {node("a", 1, 3, 1), node("b", 2, 3, 0)})},
                  false,
                  true,
                  {{"a", 1}, {"b", 2}},
                  {},
                  -1,
                  {"bucket 3: \"a\" heads the chain, but \"a\".prev is "
                   "\"b\", not empty"},
                  1},
        ChainCase{"HeadWithPrevOutsideTheChain",
                  {chain(3, {node("a", 1, 3, kPrevElsewhere)})},
                  false,
                  true,
                  {{"a", 1}},
                  {},
                  -1,
                  {"bucket 3: \"a\" heads the chain, but \"a\".prev is a "
                   "node outside the chain, not empty"},
                  1},
        ChainCase{"PrevTwoBack",
                  {chain(3, {node("a", 1, 3, kPrevEmpty), node("b", 2, 3, 0),
                             node("c", 3, 3, 0)})},
                  false,
                  true,
                  kAbc,
                  {},
                  -1,
                  {"bucket 3: \"b\".next is \"c\", but \"c\".prev is \"a\", "
                   "not \"b\""},
                  1},
        ChainCase{
            "PrevNeverSet",
            {chain(3, {node("a", 1, 3, kPrevEmpty), node("b", 2, 3, kPrevEmpty),
                       node("c", 3, 3, kPrevEmpty)})},
            false,
            true,
            kAbc,
            {},
            -1,
            {"bucket 3: \"a\".next is \"b\", but \"b\".prev is empty, "
             "not \"a\""},
            1},
        ChainCase{"PrevOutsideTheChain",
                  {chain(3, {node("a", 1, 3, kPrevEmpty),
                             node("b", 2, 3, kPrevElsewhere)})},
                  false,
                  true,
                  {{"a", 1}, {"b", 2}},
                  {},
                  -1,
                  {"bucket 3: \"a\".next is \"b\", but \"b\".prev is a node "
                   "outside the chain, not \"a\""},
                  1},
        ChainCase{"Cycle",
                  {chain(3, abc(), End::kLoops, 0)},
                  false,
                  true,
                  kAbc,
                  {},
                  -1,
                  {"bucket 3: \"c\".next is \"a\", which comes before it: "
                   "the chain never ends"},
                  1},
        ChainCase{"NextToItself",
                  {chain(3, {node("a", 1, 3, kPrevEmpty)}, End::kLoops, 0)},
                  false,
                  true,
                  {{"a", 1}},
                  {},
                  -1,
                  {"bucket 3: \"a\".next is \"a\" itself: the chain never "
                   "ends"},
                  1},
        ChainCase{"PastTheWalksBound",
                  {chain(3, {node("a", 1, 3, kPrevEmpty)}, End::kGoesOn)},
                  false,
                  true,
                  {{"a", 1}},
                  {},
                  -1,
                  {"bucket 3: the chain goes on past 1000 nodes"},
                  1},
        ChainCase{"EndsEarly",
                  {chain(3, {node("a", 1, 3, kPrevEmpty)})},
                  false,
                  true,
                  kAbc,
                  {{"a", 3}, {"b", 3}, {"c", 3}},
                  -1,
                  {"bucket 3: the chain ends after \"a\", but \"b\" and "
                   "\"c\" were inserted and not deleted"}},
        ChainCase{"EmptiedByADelete",
                  {chain(3, {})},
                  false,
                  true,
                  {{"b", 2}},
                  {{"a", 3}, {"b", 3}},
                  -1,
                  {"bucket 3: the chain is empty, but \"b\" was inserted and "
                   "not deleted"}},
        ChainCase{"MissingFromAnotherChainIsNotThisOnesConcern",
                  {chain(3, {node("a", 1, 3, kPrevEmpty)})},
                  false,
                  true,
                  {{"a", 1}, {"z", 9}},
                  {{"a", 3}, {"z", 5}},
                  -1,
                  {}},
        ChainCase{"MissingEverywhere",
                  {chain(3, {node("a", 1, 3, kPrevEmpty)})},
                  true,
                  true,
                  {{"a", 1}, {"v", 2}, {"w", 3}, {"x", 4}, {"y", 5}, {"z", 6}},
                  {},
                  1,
                  {"\"v\", \"w\", \"x\" and 2 more were inserted and not "
                   "deleted, but no chain holds them"}},
        ChainCase{"FourMissingAreAllNamed",
                  {chain(3, {})},
                  true,
                  true,
                  {{"w", 1}, {"x", 2}, {"y", 3}, {"z", 4}},
                  {},
                  0,
                  {"\"w\", \"x\", \"y\" and \"z\" were inserted and not "
                   "deleted, but no chain holds them"}},
        ChainCase{"WrongBucket",
                  {chain(2, {node("a", 1, 7, kPrevEmpty)})},
                  false,
                  true,
                  {{"a", 1}},
                  {},
                  -1,
                  {"bucket 2 holds \"a\", but hashFunction(\"a\", 10) is 7"}},
        ChainCase{"NegativeHashIsAWrongBucket",
                  {chain(0, {node("a", 1, -1, kPrevEmpty)})},
                  false,
                  true,
                  {{"a", 1}},
                  {},
                  -1,
                  {"bucket 0 holds \"a\", but hashFunction(\"a\", 10) is -1"}},
        ChainCase{"NoHashFunctionJudgesNoBucket",
                  {chain(2, {node("a", 1, std::nullopt, kPrevEmpty)})},
                  false,
                  true,
                  {{"a", 1}},
                  {},
                  -1,
                  {}},
        ChainCase{"WrongBucketWhereBucketZeroIsHome",
                  {chain(2, {node("a", 1, 0, kPrevEmpty)})},
                  false,
                  true,
                  {{"a", 1}},
                  {},
                  -1,
                  {"bucket 2 holds \"a\", but hashFunction(\"a\", 10) is 0"}},
        ChainCase{"TwiceInAChain",
                  {chain(3, {node("a", 1, 3, kPrevEmpty), node("a", 1, 3, 0)})},
                  false,
                  true,
                  {{"a", 1}},
                  {},
                  -1,
                  {"bucket 3: \"a\" is in the chain twice"},
                  1},
        ChainCase{"InTwoBuckets",
                  {chain(3, {node("a", 1, 3, kPrevEmpty)}),
                   chain(5, {node("a", 1, 3, kPrevEmpty)})},
                  true,
                  true,
                  {{"a", 1}},
                  {},
                  2,
                  {"\"a\" is in bucket 3 and in bucket 5"},
                  1},
        ChainCase{"StaleValue",
                  {chain(3, {node("a", 5, 3, kPrevEmpty)})},
                  false,
                  true,
                  {{"a", 7}},
                  {},
                  -1,
                  {"bucket 3 holds \"a:5\", but \"a\" was last given 7"}},
        ChainCase{"DeletedKeyStillThere",
                  {chain(3, {node("x", 1, 3, kPrevEmpty)})},
                  false,
                  true,
                  {},
                  {},
                  -1,
                  {"bucket 3 holds \"x\", which was deleted or never "
                   "inserted"}},
        ChainCase{"CountOffByOne",
                  {chain(3, abc())},
                  true,
                  true,
                  kAbc,
                  {},
                  4,
                  {"the chains hold 3 keys, but getSize() is 4"}},
        ChainCase{"KeysHeldWhereGetSizeIsZero",
                  {chain(3, {node("a", 1, 3, kPrevEmpty)})},
                  true,
                  true,
                  {{"a", 1}},
                  {},
                  0,
                  {"the chains hold 1 key, but getSize() is 0"}},
        ChainCase{"ContentsUnknownAfterARehash",
                  {chain(3, {node("x", 1, 3, kPrevEmpty), node("y", 2, 3, 0)})},
                  true,
                  false,
                  {},
                  {},
                  2,
                  {}},
        ChainCase{"KeysEscaped",
                  {chain(3, {node("a\"b\n\xc3\xa9", 1, 3, kPrevEmpty)})},
                  false,
                  true,
                  {},
                  {},
                  -1,
                  {"bucket 3 holds \"a\\\"b\\n\\xc3\\xa9\", which was deleted "
                   "or never inserted"}},
        ChainCase{"ControlBytesOfAKeyEscaped",
                  {chain(3, {node("\x1f\x7f ~", 1, 3, kPrevEmpty)})},
                  false,
                  true,
                  {},
                  {},
                  -1,
                  {"bucket 3 holds \"\\x1f\\x7f ~\", which was deleted or "
                   "never inserted"}}),
    CaseName());

// A chain found broken once gets no more lines on its links as it changes;
// another chain's break still gets its own.
TEST(ChainCheckUnit, BrokenChainIsToldOnce) {
  // checkChains both reads this set and adds to it, so it must live across the calls; it is the
  // only memory of which chains were already reported.
  std::set<int> broken;
  chaincheck::Expected expected;
  expected.brokenBuckets = &broken;
  // `expected` is captured by reference, so each walk sees the same set of broken buckets. The
  // walks are partial, so no totals are judged.
  const auto walk = [&expected](std::vector<WalkedChain> chains) {
    return chaincheck::checkChains(chains, false, expected);
  };
  const WalkedChain first =
      chain(3, {node("a", 1, 3, kPrevEmpty), node("b", 2, 3, kPrevEmpty)});
  // The same chain one node later, with the new link broken as well: without the set this walk
  // would give a line again.
  const WalkedChain grown =
      chain(3, {node("a", 1, 3, kPrevEmpty), node("b", 2, 3, kPrevEmpty),
                node("c", 3, 3, kPrevEmpty)});
  // Two calls in this order matter: the first puts bucket 3 into the set, and the second stays
  // silent because of it.
  EXPECT_EQ(walk({first}).size(), 1U);
  EXPECT_TRUE(walk({grown}).empty());
  // A prev of 0 on the head is the head itself, hence "x" pointing to "x". Bucket 4 is not yet in
  // the set, so it gets its line.
  EXPECT_EQ(walk({chain(4, {node("x", 1, 4, 0)})}),
            std::vector<std::string>{"bucket 4: \"x\" heads the chain, but "
                                     "\"x\".prev is \"x\", not empty"});
  EXPECT_EQ(broken, (std::set<int>{3, 4}));
}

// Every broken link of a chain, for a page that draws them all: each at its
// node, of its kind, with where its own words start; the first is the line
// that checkChains reports for the chain.
TEST(ChainCheckUnit, BrokenLinksNamesEveryLinkAndTheFirstIsTheFinding) {
  using Kind = chaincheck::BrokenLink::Kind;
  struct Expect {
    // The index of the node whose prev is wrong. For a loop it is one past the last node: a chain
    // of two that leads back to its head gives 2.
    int node;
    Kind kind;
    const char* said;
  };
  const struct {
    WalkedChain walked;
    std::vector<Expect> links;
  } cases[] = {
      {chain(1, {node("a", 1, 1, kPrevEmpty), node("b", 2, 1, kPrevEmpty),
                 node("c", 3, 1, kPrevEmpty)}),
       {{1, Kind::kPrevMissing, "\"b\".prev is empty, not \"a\""},
        {2, Kind::kPrevMissing, "\"c\".prev is empty, not \"b\""}}},
      {chain(2, {node("a", 1, 2, 1), node("b", 2, 2, 0),
                 node("c", 3, 2, kPrevElsewhere)}),
       {{0, Kind::kHeadPrev, "\"a\".prev is \"b\", not empty"},
        {2, Kind::kPrevWrong,
         "\"c\".prev is a node outside the chain, not \"b\""}}},
      {chain(3, {node("a", 1, 3, kPrevEmpty), node("b", 2, 3, 0)}, End::kLoops,
             0),
       {{2, Kind::kLoops,
         "\"b\".next is \"a\", which comes before it: the chain never "
         "ends"}}},
      {chain(4, {node("a", 1, 4, kPrevEmpty), node("b", 2, 4, 0)}), {}},
  };
  for (const auto& c : cases) {
    // The links are judged one by one, so a sound link between two broken ones is skipped: in
    // bucket 2 nodes 0 and 2 are named, while "b", whose prev is rightly "a", is not.
    const std::vector<chaincheck::BrokenLink> links =
        chaincheck::brokenLinks(c.walked);
    ASSERT_EQ(links.size(), c.links.size()) << "bucket " << c.walked.bucket;
    for (std::size_t i = 0; i < links.size(); ++i) {
      EXPECT_EQ(links[i].node, c.links[i].node);
      EXPECT_EQ(links[i].kind, c.links[i].kind);
      // `said` is an offset into the line. What follows it is the complaint itself; what stands
      // before it is the bucket and any words leading up to the complaint.
      EXPECT_EQ(links[i].line.substr(links[i].said), c.links[i].said);
      // rfind with position 0 can match only at the very start, so a result of 0 means the lead
      // begins with the bucket's name.
      EXPECT_EQ(
          links[i]
              .line.substr(0, links[i].said)
              .rfind("bucket " + std::to_string(c.walked.bucket) + ": ", 0),
          0U);
    }
    // checkChains gets the same chain with nothing to expect, so its findings can come from the
    // links alone, and the first must be word for word the first broken link's line.
    const std::vector<std::string> findings =
        chaincheck::checkChains({c.walked}, false, chaincheck::Expected{});
    if (links.empty()) {
      EXPECT_TRUE(findings.empty());
    } else {
      // front() on an empty vector is undefined, so the test has to stop here if there are no
      // findings.
      ASSERT_FALSE(findings.empty());
      EXPECT_EQ(findings.front(), links.front().line);
    }
  }
}

TEST(ChainCheckUnit, CutKeyIsShownCutAndNeverModelled) {
  WalkedNode cut = node("kkkk", 1, 3, kPrevEmpty);
  // The model below holds exactly "kkkk", so the flag alone must keep the two from matching: a cut
  // key is only the start of some longer one. The dots in the finding show the cut.
  cut.keyCut = true;
  chaincheck::Expected expected;
  const chaincheck::Model model = {{"kkkk", 1}};
  expected.model = &model;
  EXPECT_EQ(chaincheck::checkChains({chain(3, {cut})}, false, expected),
            std::vector<std::string>{
                "bucket 3 holds \"kkkk...\", which was deleted or never "
                "inserted"});
}

// A listing as printMe might print it, and the lines that comparing it with the two fixed chains
// must give.
struct ListingCase {
  const char* name;
  const char* listing;
  std::vector<std::string> findings;
};

void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.name; }

class ChainListingCase : public ::testing::TestWithParam<ListingCase> {};

// Bucket 0 empty, bucket 1 a:1 then b:2.
TEST_P(ChainListingCase, ComparesEachListedChainInOrder) {
  // Both chains are sound, so each finding comes from the listing's text and not from the walk.
  const std::vector<WalkedChain> chains = {
      chain(0, {}),
      chain(1, {node("a", 1, 1, kPrevEmpty), node("b", 2, 1, 0)})};
  EXPECT_EQ(chaincheck::checkListing(GetParam().listing, chains),
            GetParam().findings);
}

// Only text of the form "Bucket #1| a:1 b:2" is compared. A comma or full stop after an entry is
// dropped, so "b:3." is quoted as "b:3". Comparison of a bucket stops at its first difference:
// "b:2 a:1" gives one line, not two. A bucket listed a second time, one outside the table, and
// entries in a form of their own give no finding.
INSTANTIATE_TEST_SUITE_P(
    Listings, ChainListingCase,
    ::testing::Values(
        ListingCase{"BlankSeparated", "Bucket #0|\nBucket #1| a:1 b:2\n", {}},
        ListingCase{"CommasAndFullStop",
                    "Bucket #0| \nBucket #1| a:1, b:2.\nLoad Factor: 1\n",
                    {}},
        ListingCase{"FullStopAfterAWrongValue",
                    "Bucket #1| a:1, b:3.\n",
                    {"the listing shows \"b:3\" in bucket 1; the chain holds "
                     "\"b:2\""}},
        ListingCase{
            "BucketListedAgain", "Bucket #1| a:1 b:2\nBucket #1| z:9\n", {}},
        ListingCase{"ValueDisagrees",
                    "Bucket #0|\nBucket #1| a:2 b:2\n",
                    {"the listing shows \"a:2\" in bucket 1; the chain holds "
                     "\"a:1\""}},
        ListingCase{"OrderDisagrees",
                    "Bucket #1| b:2 a:1\n",
                    {"the listing shows \"b:2\" in bucket 1; the chain holds "
                     "\"a:1\""}},
        ListingCase{"ListsTooFew",
                    "Bucket #1| a:1\n",
                    {"the listing shows nothing more in bucket 1; the chain "
                     "holds \"b:2\""}},
        ListingCase{"ListsTooMany",
                    "Bucket #0| x:9\n",
                    {"the listing shows \"x:9\" in bucket 0; the chain holds "
                     "nothing more"}},
        ListingCase{"AFormOfItsOwn", "[1] a=1 -> b=2\nbucket 1: (a, 1)\n", {}},
        ListingCase{"WordsOfItsOwn",
                    "Bucket #1| [a:2] [b:2]\nBucket #0| (x, 1)\n"
                    "Bucket #1| a:2 -> b:2\n",
                    {}},
        ListingCase{"NegativeValue",
                    "Bucket #1| a:-1 b:2\n",
                    {"the listing shows \"a:-1\" in bucket 1; the chain "
                     "holds \"a:1\""}},
        ListingCase{"BucketOutsideTheTable", "Bucket #7| q:1\n", {}}),
    CaseName());

// The host's reader, on symtab's own table: its private fields found, and
// each chain read as it stands, broken links included.
TEST(ChainReader, ReadsSymtabsOwnTable) {
  // Checked at compile time: if the reader could not reach SymbolTable's fields, the tests of it
  // below would have nothing to read.
  static_assert(chainreader::kReadable);
  SymbolTable st(3, false);
  // The nodes come back in chain order, so nodes[0] is "y", nodes[1] is "z" and nodes[2] is "w";
  // the indexes in the walk read below are the same.
  const std::vector<Node*> nodes =
      ChainWriter::placeChain(st, 2, {{"y", -2}, {"z", 7}, {"w", 1}});
  ChainWriter::placeChain(st, 0, {{"x", 5}});
  // Now "w" points two back, to "y", which the walk must give as index 0 and not correct to 1.
  nodes[2]->prev = nodes[0];
  nodes[1]->prev = ChainWriter::head(st, 0);  // into another chain
  EXPECT_EQ(chainreader::bucketCount(st, 3), 3);
  EXPECT_EQ(chainreader::homeOf(st, "y", 3), st.hashFunction("y", 3));
  const WalkedChain read = chainreader::readChain(st, 2, 3);
  // The lines below index three nodes, so a shorter walk must end the test here.
  ASSERT_EQ(read.nodes.size(), 3U);
  EXPECT_EQ(read.end, End::kEnds);
  EXPECT_EQ(read.nodes[0].key, "y");
  EXPECT_EQ(read.nodes[0].value, -2);
  EXPECT_EQ(read.nodes[0].prev, kPrevEmpty);
  EXPECT_EQ(read.nodes[1].prev, kPrevElsewhere);
  EXPECT_EQ(read.nodes[2].prev, 0);
  EXPECT_EQ(read.nodes[2].home, st.hashFunction("w", 3));
  // Nothing was placed in bucket 1, and a null head has to read as a chain without nodes.
  EXPECT_TRUE(chainreader::readChain(st, 1, 3).nodes.empty());
  nodes[1]->prev = nodes[0];  // sound again, for the destructor's walk
  nodes[2]->prev = nodes[1];
}

// A table whose bucket array is gone (a constructor that failed, a
// destructor run early) has no chains to read.
TEST(ChainReader, NoBucketArrayIsNoChains) {
  SymbolTable st(3, false);
  // The table's own array is kept aside while the field is null. It must go back before `st` is
  // destroyed, since the table would otherwise lose its array.
  Node** const buckets = ChainWriter::swapBuckets(st, nullptr);
  // The count is only stored here and judged once the array is back, so that the table is whole
  // again whatever the outcome.
  const int count = chainreader::bucketCount(st, 3);
  ChainWriter::swapBuckets(st, buckets);
  EXPECT_EQ(count, -1);
}

TEST(ChainReader, StopsAtACycleAndNamesWhereItCloses) {
  SymbolTable st(1, false);
  const std::vector<Node*> nodes =
      ChainWriter::placeChain(st, 0, {{"a", 1}, {"b", 2}, {"c", 3}});
  // "c" now leads back to "b", so the chain runs a, b, c, b, c without end.
  nodes[2]->next = nodes[1];
  const WalkedChain read = chainreader::readChain(st, 0, 1);
  // The cycle is opened before any check and before the destructor runs, which needs a chain that
  // ends.
  nodes[2]->next = nullptr;
  EXPECT_EQ(read.nodes.size(), 3U);
  EXPECT_EQ(read.end, End::kLoops);
  // The index of the node where the cycle closes: "b" is at 1. Each node is read once, so the walk
  // holds three.
  EXPECT_EQ(read.loopsTo, 1);
}

TEST(ChainReader, CutsAKeyAndBoundsALongChain) {
  SymbolTable st(1, false);
  // Five nodes more than a walk takes, so the reader has to stop by its bound; the chain itself is
  // sound and has no cycle to find.
  ChainWriter::fillOneBucket(st, chainwalk::kMaxNodes + 5);
  const WalkedChain read = chainreader::readChain(st, 0, 1);
  EXPECT_EQ(read.nodes.size(), static_cast<std::size_t>(chainwalk::kMaxNodes));
  // Stopping at the bound is told apart from reaching the end; otherwise the last five nodes would
  // seem to be missing from the table.
  EXPECT_EQ(read.end, End::kGoesOn);
  SymbolTable longKey(1, false);
  // Three bytes too long, so that the key must be cut, keep its first kMaxKeyBytes bytes and carry
  // the flag that says so.
  const std::string key(chainwalk::kMaxKeyBytes + 3, 'k');
  longKey.insertKeyVal(key, 1);
  const WalkedChain cut = chainreader::readChain(longKey, 0, 1);
  ASSERT_EQ(cut.nodes.size(), 1U);
  EXPECT_TRUE(cut.nodes[0].keyCut);
  EXPECT_EQ(cut.nodes[0].key, key.substr(0, chainwalk::kMaxKeyBytes));
}

// A walk survives the protocol's encoding: the header, each chain's page,
// and a chain too long for one reply carried on in the next from where it
// stopped.
TEST(ChainWalkText, CarriesEveryChainOverSeveralReplies) {
  WalkedChain longChain;
  longChain.bucket = 1;
  longChain.end = End::kLoops;
  longChain.loopsTo = 7;
  // A hundred nodes, each with its index as value and the one before as prev, so that a node lost,
  // repeated or out of place shows in the comparison at the end.
  for (int i = 0; i < 100; ++i) {
    longChain.nodes.push_back(node("key", i, 1, i == 0 ? kPrevEmpty : i - 1));
  }
  // One prev that is no index, in the midst of the others, to show that the constant survives the
  // encoding too.
  longChain.nodes[9].prev = kPrevElsewhere;
  const WalkedChain empty = chain(0, {});
  std::vector<hostproto::WalkPage> pages;
  std::size_t from = 0;
  for (int reply = 0; from < longChain.nodes.size(); ++reply) {
    // `from` moves only if a reply carries nodes. Without this limit an encoder that wrote none
    // would keep the loop running forever.
    ASSERT_LT(reply, 10) << "no progress";
    unsigned char text[hostproto::kMaxTextBytes];
    // Each reply starts with a fresh buffer and its own header, so the bucket count and the size
    // are repeated in every one of them.
    hostproto::WalkWriter walk(text, 2, 101);
    // The empty chain is written only in the first reply, when `from` is still 0. add() returns
    // false when the chain did not fit to its end, and the rest is taken up in the next reply.
    const bool fits =
        (from > 0 || walk.add(empty, 0)) && walk.add(longChain, from);
    ASSERT_LE(walk.bytes(), hostproto::kMaxTextBytes);
    std::int32_t buckets = 0;
    std::int32_t size = 0;
    // decodeWalk adds to `pages` and keeps those of earlier replies, so the size before the call
    // tells whether this reply brought any.
    const std::size_t before = pages.size();
    ASSERT_TRUE(
        hostproto::decodeWalk(text, walk.bytes(), buckets, size, pages));
    EXPECT_EQ(buckets, 2);
    EXPECT_EQ(size, 101);
    // The next reply starts after the last node that was decoded: a page whose first is 40 and
    // that holds 35 nodes leads to 75.
    from = pages.back().first + pages.back().chain.nodes.size();
    // The writer's answer must agree with what the reader got: true exactly when the last node has
    // crossed.
    EXPECT_EQ(fits, from == longChain.nodes.size());
    EXPECT_GT(pages.size(), before);
  }
  // One page for the empty chain and at least two for the long one; with fewer, the chain was
  // never split and the test would show nothing.
  ASSERT_GE(pages.size(), 3U);
  EXPECT_EQ(pages[0].chain.bucket, 0);
  EXPECT_TRUE(pages[0].chain.nodes.empty());
  std::vector<WalkedNode> got;
  for (std::size_t i = 1; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].chain.bucket, 1);
    EXPECT_EQ(pages[i].total, 100U);
    // Each page must start where the nodes gathered so far stop, which rules out both a gap and an
    // overlap.
    EXPECT_EQ(pages[i].first, got.size());
    // The end of the chain and its loop index stand on every page, not just the last, so a reader
    // of a single page knows how the chain ends.
    EXPECT_EQ(pages[i].chain.end, End::kLoops);
    EXPECT_EQ(pages[i].chain.loopsTo, 7);
    got.insert(got.end(), pages[i].chain.nodes.begin(),
               pages[i].chain.nodes.end());
  }
  ASSERT_EQ(got.size(), 100U);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].value, longChain.nodes[i].value);
    EXPECT_EQ(got[i].prev, longChain.nodes[i].prev);
  }
}

// A page with no chain says why: a bucket outside the table, a negative one
// too, or no hashFunction to ask.
TEST(ChainWalkText, NoBucketIsSaid) {
  // Each pair is the reason for the missing chain and the bucket that was asked for. The -1 shows
  // that the bucket crosses as a signed number.
  for (const auto& [of, bucket] :
       {std::pair{hostproto::PageOf::kNoBucket, 12},
        std::pair{hostproto::PageOf::kNoBucket, -1},
        std::pair{hostproto::PageOf::kNoHashFunction, 0}}) {
    SCOPED_TRACE(bucket);
    unsigned char text[hostproto::kMaxTextBytes];
    hostproto::WalkWriter walk(text, 10, -1);
    // The chain has no nodes, so the reason passed here is all that tells this page from one of an
    // empty bucket.
    walk.add(chain(bucket, {}), 0, of);
    std::int32_t buckets = 0;
    std::int32_t size = 0;
    std::vector<hostproto::WalkPage> pages;
    ASSERT_TRUE(
        hostproto::decodeWalk(text, walk.bytes(), buckets, size, pages));
    ASSERT_EQ(pages.size(), 1U);
    EXPECT_EQ(pages[0].of, of);
    EXPECT_EQ(pages[0].chain.bucket, bucket);
    // A size of -1 must come back as -1 and not as a large positive number.
    EXPECT_EQ(size, -1);
  }
}

// A node's home crosses as it is: a negative one stays a number, and a
// node whose table has no hashFunction stays without one.
TEST(ChainWalkText, HomeCrossesAsItIs) {
  // The three homes are the ones most easily confused: a negative hash, none at all, and bucket 0.
  // If none were sent as 0 or -1, it would come back as one of the others.
  const WalkedChain walked =
      chain(3, {node("a", 1, -1, kPrevEmpty), node("b", 2, std::nullopt, 0),
                node("c", 3, 0, 1)});
  unsigned char text[hostproto::kMaxTextBytes];
  hostproto::WalkWriter walk(text, 10, 3);
  ASSERT_TRUE(walk.add(walked, 0));
  std::int32_t buckets = 0;
  std::int32_t size = 0;
  std::vector<hostproto::WalkPage> pages;
  ASSERT_TRUE(hostproto::decodeWalk(text, walk.bytes(), buckets, size, pages));
  ASSERT_EQ(pages.size(), 1U);
  ASSERT_EQ(pages[0].chain.nodes.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    // Comparing the optionals themselves makes an absent home differ from every number, 0 and -1
    // included.
    EXPECT_EQ(pages[0].chain.nodes[i].home, walked.nodes[i].home) << i;
  }
}

TEST(ChainWalkText, MalformedTextIsRefused) {
  std::int32_t buckets = 0;
  std::int32_t size = 0;
  std::vector<hostproto::WalkPage> pages;
  // Three bytes are too few for even the walk's header, so decoding must stop before it reads a
  // count.
  const unsigned char shortHeader[3] = {0, 0, 0};
  EXPECT_FALSE(hostproto::decodeWalk(shortHeader, 3, buckets, size, pages));
  // A page of one node whose 5-byte key runs past the text's end.
  unsigned char text[hostproto::kWalkHeaderBytes + hostproto::kPageHeaderBytes +
                     hostproto::kPageNodeBytes] = {};
  // The buffer starts as all zeros and ends right after one node's fixed fields; each case below
  // changes a few bytes of this page and leaves the others as they were.
  unsigned char* page = text + hostproto::kWalkHeaderBytes;
  page[7] = 1;   // the chain's node count
  page[11] = 1;  // nodes in the page
  // The node's key length. The text has no byte left after the node's fixed fields, so a reader
  // that trusted the 5 would run past the buffer.
  page[hostproto::kPageHeaderBytes + 11] = 5;
  EXPECT_FALSE(hostproto::decodeWalk(text, sizeof text, buckets, size, pages));
  // A page that claims more nodes than its chain has.
  page[hostproto::kPageHeaderBytes + 11] = 0;
  // The key length was set back first, so the counts are the only fault left: one node in the page
  // of a chain that has none.
  page[7] = 0;
  EXPECT_FALSE(hostproto::decodeWalk(text, sizeof text, buckets, size, pages));
  // A chain longer than any walk goes (1001 nodes), with none in the page.
  const std::size_t headerOnly =
      hostproto::kWalkHeaderBytes + hostproto::kPageHeaderBytes;
  // The page now claims no nodes and the length passed stops after its header, so the chain's node
  // count is the only thing that can be refused.
  page[11] = 0;
  hostproto::putU16(page + 7, chainwalk::kMaxNodes + 1);
  EXPECT_FALSE(hostproto::decodeWalk(text, headerOnly, buckets, size, pages));
  // The same text with the largest count allowed is accepted, which shows that the refusal before
  // it came from the count and from nothing else in the page.
  hostproto::putU16(page + 7, chainwalk::kMaxNodes);
  EXPECT_TRUE(hostproto::decodeWalk(text, headerOnly, buckets, size, pages));
  // A key longer than a walk keeps, though the text holds it; one as long
  // as the walk keeps is read.
  for (const std::size_t keyBytes :
       {chainwalk::kMaxKeyBytes + 1, chainwalk::kMaxKeyBytes}) {
    // The vector is filled with 'k' and only its front is overwritten by the page, so exactly
    // `keyBytes` bytes of key are left after the node and the text is long enough in both rounds.
    std::vector<unsigned char> withKey(sizeof text + keyBytes, 'k');
    std::copy(text, text + sizeof text, withKey.begin());
    unsigned char* at = withKey.data() + hostproto::kWalkHeaderBytes;
    // Both counts go back to one, as the cases above left the chain at kMaxNodes and the page at
    // 0.
    hostproto::putU16(at + 7, 1);
    hostproto::putU16(at + 11, 1);
    at[hostproto::kPageHeaderBytes] = 0;
    // The cast keeps the low eight bits, so this way of writing the length holds only while
    // kMaxKeyBytes + 1 is at most 255.
    at[hostproto::kPageHeaderBytes + 11] = static_cast<unsigned char>(keyBytes);
    // The expected answer depends on the length: one byte over the limit is refused, the limit
    // itself is read.
    EXPECT_EQ(hostproto::decodeWalk(withKey.data(), withKey.size(), buckets,
                                    size, pages),
              keyBytes <= chainwalk::kMaxKeyBytes)
        << keyBytes;
  }
}

}  // namespace
