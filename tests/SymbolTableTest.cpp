// The table's contract, through its public operations.
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "ChainWriter.h"
#include "CountingAllocator.h"
#include "SymbolTable.h"
#include "TestSupport.h"
#include "gtest/gtest.h"

// A table frees its nodes when it is destroyed, so a memberwise copy would free them a second
// time. These checks fail the build if copying becomes possible.
static_assert(!std::is_copy_constructible_v<SymbolTable>);
static_assert(!std::is_copy_assignable_v<SymbolTable>);

namespace {

// Keys of a chain in chain order.
std::vector<std::string> chainKeys(const SymbolTable& st, int bucket) {
  // The walk ends at the null link of the last node, so the chain must not loop.
  std::vector<std::string> keys;
  for (const Node* n = ChainAccess::head(st, bucket); n != nullptr;
       n = n->next) {
    keys.push_back(n->key);
  }
  return keys;
}

// The parameter is the number of buckets.
class SymbolTableAtSize : public ::testing::TestWithParam<int> {};

TEST_P(SymbolTableAtSize, NewTableIsEmpty) {
  const int m = GetParam();
  SymbolTable st(m, false);
  EXPECT_EQ(st.getSize(), 0);
  EXPECT_TRUE(st.isEmpty());
  // Zero keys over any count is exactly zero, so the floats can be compared for equality.
  EXPECT_EQ(st.loadFactor(), 0.0F);
  EXPECT_EQ(st.getValue("foo"), -1);
  EXPECT_FALSE(st.containsKey("foo"));
  EXPECT_FALSE(st.deleteKey("foo"));
  for (int b = 0; b < m; ++b) {
    EXPECT_EQ(ChainAccess::head(st, b), nullptr) << "bucket " << b;
  }
  EXPECT_TRUE(chainsAreSound(st));
}

// Mirrors random inserts, updates and deletes over a small vocabulary on
// std::unordered_map and checks every result and the invariants throughout.
TEST_P(SymbolTableAtSize, AgreesWithModelOnRandomOperations) {
  SymbolTable st(GetParam(), false);
  std::unordered_map<std::string, int> model;
  std::mt19937 rng(12345);
  // Forty words over 20000 steps make each word come and go many times, so updates and repeated
  // deletes occur as well as first inserts.
  std::uniform_int_distribution<int> word(0, 39);
  std::uniform_int_distribution<int> op(0, 3);
  for (int step = 0; step < 20000; ++step) {
    const std::string key = "w" + std::to_string(word(rng));
    // Values run from -500 to 499 and so include -1, which is also the answer for an absent key.
    // That is why containsKey is checked beside getValue.
    const int value = static_cast<int>(rng() % 1000) - 500;
    // This is read before the operation, because the expected result depends on the state the key
    // was in beforehand.
    const bool present = model.count(key) != 0;
    // Half the steps insert, a quarter delete and a quarter look up.
    switch (op(rng)) {
      case 0:
      case 1:
        ASSERT_EQ(st.insertKeyVal(key, value), !present) << "step " << step;
        model[key] = value;
        break;
      case 2:
        ASSERT_EQ(st.deleteKey(key), present) << "step " << step;
        model.erase(key);
        break;
      default:
        ASSERT_EQ(st.containsKey(key), present) << "step " << step;
        // The model is indexed only when the key is present, since operator[] would otherwise add
        // the key to it.
        ASSERT_EQ(st.getValue(key), present ? model[key] : -1);
        break;
    }
    ASSERT_EQ(st.getSize(), static_cast<int>(model.size()));
    // Walking every chain is slow beside a single operation, so it is done once in a thousand
    // steps.
    if (step % 1000 == 0) {
      ASSERT_TRUE(chainsAreSound(st)) << "step " << step;
    }
  }
  for (const auto& [key, value] : model) {
    EXPECT_EQ(st.getValue(key), value) << key;
  }
  // Both sides divide the same two whole numbers as floats, so exact equality is expected.
  EXPECT_EQ(st.loadFactor(),
            static_cast<float>(model.size()) / static_cast<float>(GetParam()));
  EXPECT_TRUE(chainsAreSound(st));
}

INSTANTIATE_TEST_SUITE_P(BucketCounts, SymbolTableAtSize,
                         ::testing::Values(1, 2, 10, 97));

TEST(SymbolTableInsert, NewKeyIsFoundWithItsValue) {
  SymbolTable st(10, false);
  EXPECT_TRUE(st.insertKeyVal("foo", 12));
  EXPECT_EQ(st.getSize(), 1);
  EXPECT_FALSE(st.isEmpty());
  EXPECT_EQ(st.loadFactor(), 0.1F);
  EXPECT_TRUE(st.containsKey("foo"));
  EXPECT_EQ(st.getValue("foo"), 12);
  EXPECT_TRUE(chainsAreSound(st));
}

TEST(SymbolTableInsert, PresentKeyIsUpdatedInPlace) {
  // With a single bucket, chain 0 is the whole table, and a second node for the same key would
  // show up in it.
  SymbolTable st(1, false);
  EXPECT_TRUE(st.insertKeyVal("foo", 12));
  EXPECT_FALSE(st.insertKeyVal("foo", 15));
  EXPECT_EQ(st.getSize(), 1);
  EXPECT_EQ(st.loadFactor(), 1.0F);
  EXPECT_EQ(st.getValue("foo"), 15);
  EXPECT_EQ(chainKeys(st, 0), std::vector<std::string>{"foo"});
}

TEST(SymbolTableInsert, CollidingKeysShareOneChainInArrivalOrder) {
  // One bucket forces every key to collide. The order expected below means that a new key is
  // linked at the end of the chain, not at its head.
  SymbolTable st(1, false);
  const std::vector<std::string> keys = {"one", "two", "three", "four", "five"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_TRUE(st.insertKeyVal(keys[i], static_cast<int>(i)));
  }
  EXPECT_EQ(st.getSize(), 5);
  EXPECT_EQ(st.loadFactor(), 5.0F);
  EXPECT_EQ(chainKeys(st, 0), keys);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(st.getValue(keys[i]), static_cast<int>(i));
  }
  EXPECT_TRUE(chainsAreSound(st));
}

// Keys are byte strings: neither prefixes, NUL bytes, high bytes nor the
// empty key may be confused with another key.
TEST(SymbolTableInsert, KeysCompareAsExactByteStrings) {
  // With one bucket all the keys lie on one chain and only the comparison can tell them apart;
  // with ten, the hash takes part too.
  for (const int m : {1, 10}) {
    SCOPED_TRACE(m);
    SymbolTable st(m, false);
    // Keys with a NUL inside are built with an explicit length, because the constructor from a
    // plain literal stops at the first NUL.
    const std::vector<std::string> keys = {"foo",
                                           "foo2",
                                           "foo3",
                                           "Foo",
                                           "foooooooooooo",
                                           "fooooooooooooo",
                                           "",
                                           std::string("a\0b", 3),
                                           std::string("a\0c", 3),
                                           "a",
                                           "\xC3\xA9t\xC3\xA9",
                                           "\xFF\xFE",
                                           std::string(1000, 'k')};
    // Each key gets its index as its value, so a key mistaken for another shows as a wrong number.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_TRUE(st.insertKeyVal(keys[i], static_cast<int>(i)));
    }
    EXPECT_EQ(st.getSize(), static_cast<int>(keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(st.getValue(keys[i]), static_cast<int>(i));
    }
    // Neither lookup was inserted: "fo" is a prefix of several keys, and the two bytes of a and
    // NUL lie between "a" and the longer keys that go on from there.
    EXPECT_FALSE(st.containsKey("fo"));
    EXPECT_FALSE(st.containsKey(std::string("a\0", 2)));
    EXPECT_TRUE(chainsAreSound(st));
  }
}

// Equal-length keys that differ in one byte only, at every position, for
// every length from 1 to past 64: short keys, each number of whole words
// with and without a tail, and the long keys that are compared another way.
TEST(SymbolTableInsert, KeysDifferingInOneByteAreDistinct) {
  for (std::size_t n = 1; n <= 72; ++n) {
    const std::string base(n, 'o');
    for (std::size_t at = 0; at < n; ++at) {
      std::string other = base;
      other[at] = 'X';
      // One bucket keeps the hash from separating the two keys, and a fresh table for each
      // position leaves only the base key to be confused with.
      SymbolTable st(1, false);
      st.insertKeyVal(base, 1);
      // A comparison that skipped this byte would find the base key here, and the insertion below
      // would then overwrite its value and return false.
      EXPECT_FALSE(st.containsKey(other)) << "length " << n << ", byte " << at;
      EXPECT_TRUE(st.insertKeyVal(other, 2))
          << "length " << n << ", byte " << at;
      EXPECT_EQ(st.getValue(base), 1) << "length " << n << ", byte " << at;
    }
  }
}

TEST(SymbolTableValue, StoredMinusOneIsTellableFromAbsent) {
  SymbolTable st(10, false);
  st.insertKeyVal("neg", -1);
  EXPECT_EQ(st.getValue("neg"), -1);
  EXPECT_TRUE(st.containsKey("neg"));
  EXPECT_EQ(st.getValue("other"), -1);
  EXPECT_FALSE(st.containsKey("other"));
}

// The keys left over are listed in chain order, since the test compares them with the chain
// itself.
struct DeleteCase {
  const char* name;
  const char* victim;
  std::vector<std::string> left;
  friend void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }
};

// GoogleTest finds the friend PrintTo through the parameter's type and prints the case's name
// instead of its raw bytes.
class SymbolTableDelete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(SymbolTableDelete, UnlinksNodeAndKeepsTheRestLinked) {
  const DeleteCase& c = GetParam();
  // One bucket filled in a fixed order puts "one" at the head, "two" in the middle and "three" at
  // the end, so the victim's name picks its position.
  SymbolTable st(1, false);
  st.insertKeyVal("one", 1);
  st.insertKeyVal("two", 2);
  st.insertKeyVal("three", 3);
  EXPECT_TRUE(st.deleteKey(c.victim));
  EXPECT_EQ(st.getSize(), 2);
  EXPECT_EQ(st.loadFactor(), 2.0F);
  EXPECT_FALSE(st.containsKey(c.victim));
  EXPECT_EQ(st.getValue(c.victim), -1);
  EXPECT_EQ(chainKeys(st, 0), c.left);
  for (const std::string& key : c.left) {
    EXPECT_TRUE(st.containsKey(key)) << key;
  }
  EXPECT_TRUE(chainsAreSound(st));
  // Deleting the same key again must report that it is absent and must not lower the size a second
  // time.
  EXPECT_FALSE(st.deleteKey(c.victim));
  EXPECT_EQ(st.getSize(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    ChainPositions, SymbolTableDelete,
    ::testing::Values(DeleteCase{"Head", "one", {"two", "three"}},
                      DeleteCase{"Middle", "two", {"one", "three"}},
                      DeleteCase{"End", "three", {"one", "two"}}),
    CaseName());

TEST(SymbolTableDeleteLast, LeavesAnEmptyTable) {
  SymbolTable st(10, false);
  st.insertKeyVal("foo", 7);
  EXPECT_TRUE(st.deleteKey("foo"));
  EXPECT_TRUE(st.isEmpty());
  EXPECT_EQ(st.getSize(), 0);
  EXPECT_EQ(st.loadFactor(), 0.0F);
  EXPECT_EQ(st.getValue("foo"), -1);
  EXPECT_FALSE(st.containsKey("foo"));
  // The count of used buckets has to fall when the last node leaves a chain, not just the count of
  // keys.
  EXPECT_EQ(ChainAccess::bucketsUsed(st), 0);
  EXPECT_TRUE(chainsAreSound(st));
}

TEST(SymbolTableConstruct, CountBelowOneBuildsOneBucket) {
  // Each count is below one. The two keys then share the single bucket, which gives the load
  // factor of 2.
  for (const int m : {0, -1, -10, INT_MIN}) {
    SCOPED_TRACE(m);
    SymbolTable st(m, false);
    EXPECT_EQ(ChainAccess::buckets(st), 1);
    EXPECT_TRUE(st.insertKeyVal("a", 1));
    EXPECT_TRUE(st.insertKeyVal("b", 2));
    EXPECT_EQ(st.loadFactor(), 2.0F);
    EXPECT_EQ(st.getValue("b"), 2);
    EXPECT_TRUE(chainsAreSound(st));
  }
}

// Words as the grading suite draws them: 3 to 9 lower-case letters, with
// repeats among 100.
std::vector<std::pair<std::string, int>> randomPairs(int count) {
  // The fixed seed draws the same pairs on each run, and the generator's sequence is laid down by
  // the C++ standard.
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, int>> pairs;
  for (int i = 0; i < count; ++i) {
    // The length is 3 plus 0, 1 or 2, and each letter is one of a to d. There are only 64 such
    // words of three letters, so repeats among 100 draws are to be expected.
    std::string word(3 + rng() % 3, 'a');
    for (char& ch : word) {
      ch = static_cast<char>('a' + rng() % 4);
    }
    pairs.emplace_back(word, static_cast<int>(rng() % 100));
  }
  return pairs;
}

TEST(SymbolTableRehash, MovesEveryEntryIntoTheOtherTable) {
  SymbolTable st(10, false);
  std::unordered_map<std::string, int> latest;
  for (const auto& [key, value] : randomPairs(100)) {
    st.insertKeyVal(key, value);
    // Assignment keeps the last value of a repeated word, as an insertion into the table does.
    latest[key] = value;
  }
  // Without a repeated key the test would not show that a key's latest value is the one that
  // moves.
  ASSERT_LT(latest.size(), 100U) << "the fixture should repeat some keys";
  SymbolTable other(20, false);
  st.rehashIntoNew(&other);
  EXPECT_EQ(other.getSize(), static_cast<int>(latest.size()));
  EXPECT_EQ(other.loadFactor(), static_cast<float>(latest.size()) / 20.0F);
  for (const auto& [key, value] : latest) {
    EXPECT_EQ(other.getValue(key), value) << key;
  }
  EXPECT_TRUE(chainsAreSound(other));
  EXPECT_TRUE(st.isEmpty());
  EXPECT_EQ(st.loadFactor(), 0.0F);
  EXPECT_TRUE(chainsAreSound(st));
  // The chains are looked at directly, because a size of zero alone would not show that the old
  // heads were cleared.
  for (int b = 0; b < 10; ++b) {
    EXPECT_EQ(ChainAccess::head(st, b), nullptr);
  }
  // The emptied table is still usable.
  EXPECT_TRUE(st.insertKeyVal("again", 1));
  EXPECT_EQ(st.getValue("again"), 1);
}

TEST(SymbolTableRehash, KeyAlreadyInTheOtherTableTakesThisTablesValue) {
  // Two keys move into a table of two, and one is in both, so three remain. The shared key goes
  // from 100 to 1 without getting a second node.
  SymbolTable st(3, false);
  st.insertKeyVal("shared", 1);
  st.insertKeyVal("mine", 2);
  SymbolTable other(1, false);
  other.insertKeyVal("shared", 100);
  other.insertKeyVal("theirs", 3);
  st.rehashIntoNew(&other);
  EXPECT_EQ(other.getSize(), 3);
  EXPECT_EQ(other.getValue("shared"), 1);
  EXPECT_EQ(other.getValue("mine"), 2);
  EXPECT_EQ(other.getValue("theirs"), 3);
  EXPECT_TRUE(chainsAreSound(other));
  EXPECT_TRUE(st.isEmpty());
}

TEST(SymbolTableRehash, NullOrSelfChangesNothing) {
  SymbolTable st(4, false);
  st.insertKeyVal("a", 1);
  st.insertKeyVal("b", 2);
  st.rehashIntoNew(nullptr);
  // Moving a table into itself and then emptying it would lose both keys, so this case has to
  // leave the table alone.
  st.rehashIntoNew(&st);
  EXPECT_EQ(st.getSize(), 2);
  EXPECT_EQ(st.getValue("a"), 1);
  EXPECT_EQ(st.getValue("b"), 2);
  EXPECT_TRUE(chainsAreSound(st));
}

TEST(SymbolTableFind, SearchesOnlyTheGivenChain) {
  SymbolTable st(1, false);
  st.insertKeyVal("x", 1);
  st.insertKeyVal("y", 2);
  // The chain is x, then y. The search starts at the node it is given and not at the bucket's
  // head, so starting from the second node must miss "x".
  Node* head = ChainWriter::head(st, 0);
  EXPECT_EQ(st.findNodeInLinkedList(head, "y"), head->next);
  EXPECT_EQ(st.findNodeInLinkedList(head->next, "x"), nullptr);
  EXPECT_EQ(st.findNodeInLinkedList(head, "z"), nullptr);
  EXPECT_EQ(st.findNodeInLinkedList(nullptr, "x"), nullptr);
}

TEST(SymbolTableHash, StaysInRangeAndRepeats) {
  // hashFunction takes the bucket count as an argument, so this table's own single bucket plays no
  // part in the results.
  SymbolTable st(1, false);
  for (const int m : {1, 2, 7, 97, 1024, 65536, INT_MAX}) {
    for (int i = 0; i < 2000; ++i) {
      const std::string key = "key" + std::to_string(i);
      const int b = st.hashFunction(key, m);
      ASSERT_GE(b, 0) << key << " m=" << m;
      ASSERT_LT(b, m) << key << " m=" << m;
      ASSERT_EQ(st.hashFunction(key, m), b);
    }
  }
  // A count below one gives index 0, which fits the single bucket that the constructor builds for
  // such a count.
  EXPECT_EQ(st.hashFunction("anything", 0), 0);
  EXPECT_EQ(st.hashFunction("anything", -5), 0);
}

// The index must be the same on every platform, so it is pinned here: a
// change of the hash has to update these on purpose, with the listings of
// the whole-program tests.
TEST(SymbolTableHash, IndicesArePinned) {
  SymbolTable st(1, false);
  struct Pin {
    std::string key;
    int buckets;
    int index;
  };
  // The keys range from none to 40 bytes in length, and the bucket counts include both powers of
  // two and others.
  const std::vector<Pin> pins = {
      {"", 97, 0},
      {"a", 97, 92},
      {"apple", 10, 5},
      {"foo", 10, 7},
      {"key0", 1024, 850},
      {"key99999", 1024, 51},
      {"advertisement", 10, 9},
      {std::string(40, 'z'), 65536, 32851},
  };
  for (const Pin& pin : pins) {
    EXPECT_EQ(st.hashFunction(pin.key, pin.buckets), pin.index)
        << "\"" << pin.key << "\" at " << pin.buckets;
  }
}

// Chi-square per degree of freedom of `keys` over `m` buckets. An ideal
// random hash gives 1 on average, with a spread of sqrt(2 / (m - 1)).
double chiSquarePerDegree(const std::vector<std::string>& keys, int m) {
  // Nothing is inserted; the table is here only to call hashFunction.
  SymbolTable st(1, false);
  std::vector<double> counts(static_cast<std::size_t>(m), 0.0);
  for (const std::string& key : keys) {
    counts[static_cast<std::size_t>(st.hashFunction(key, m))] += 1.0;
  }
  // For example, 100000 keys over 97 buckets should come to about 1031 in each.
  const double expected = static_cast<double>(keys.size()) / m;
  double chi = 0.0;
  for (const double c : counts) {
    chi += (c - expected) * (c - expected) / expected;
  }
  // The counts must add up to the number of keys, so only m - 1 of them are free. This also means
  // that m has to be at least 2.
  return chi / (m - 1);
}

// Six spreads above the ideal mean: a sound hash stays below almost surely,
// while a weak one (sum of bytes, or only the last byte) lands far above.
TEST(SymbolTableHash, SpreadsStructuredKeysLikeRandomOnes) {
  std::vector<std::string> sequential;
  std::vector<std::string> oneByteApart;
  sequential.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    sequential.push_back("key" + std::to_string(i));
  }
  // Position 0 gives 256 keys and each of the other 31 positions gives 255, which makes 8161
  // different keys. Counting the unchanged key 32 times would pile up one bucket and raise the
  // figure for any hash.
  for (int pos = 0; pos < 32; ++pos) {
    for (int byte = 0; byte < 256; ++byte) {
      if (byte == 'q' && pos > 0) {
        continue;  // the unchanged key, already in once
      }
      std::string key(32, 'q');
      key[static_cast<std::size_t>(pos)] = static_cast<char>(byte);
      oneByteApart.push_back(key);
    }
  }
  for (const int m : {97, 1024}) {
    // The bound tightens as the buckets grow in number: about 1.87 for 97 buckets and about 1.27
    // for 1024.
    const double bound = 1.0 + 6.0 * std::sqrt(2.0 / (m - 1));
    EXPECT_LT(chiSquarePerDegree(sequential, m), bound) << "m=" << m;
    EXPECT_LT(chiSquarePerDegree(oneByteApart, m), bound) << "m=" << m;
  }
}

TEST(SymbolTableDebug, TracesMutatorsOnlyWhenAsked) {
  {
    // This capture lives in a block of its own, so it is gone before the second one is set up.
    CoutCapture out;
    SymbolTable quiet(2, false);
    quiet.insertKeyVal("k", 1);
    quiet.insertKeyVal("k", 2);
    quiet.deleteKey("k");
    quiet.deleteKey("k");
    EXPECT_EQ(out.text(), "");
  }
  CoutCapture out;
  // A single bucket fixes the bucket number in the expected lines at 0, whatever the hash gives.
  SymbolTable loud(1, true);
  loud.insertKeyVal("k", 1);
  loud.insertKeyVal("k", 2);
  loud.deleteKey("k");
  loud.deleteKey("k");
  // Each call prints one line with the state after it, and calls that return false are traced too:
  // the update leaves the size at 1, and the second delete leaves it at 0.
  EXPECT_EQ(out.text(),
            "debug: insertKeyVal(k) in bucket 0 returned true; size 1, "
            "buckets used 1\n"
            "debug: insertKeyVal(k) in bucket 0 returned false; size 1, "
            "buckets used 1\n"
            "debug: deleteKey(k) in bucket 0 returned true; size 0, "
            "buckets used 0\n"
            "debug: deleteKey(k) in bucket 0 returned false; size 0, "
            "buckets used 0\n");
}

}  // namespace

namespace {

struct DifferentialCase {
  int buckets;
  int vocabulary;
  friend void PrintTo(const DifferentialCase& c, std::ostream* os) {
    *os << c.buckets << " buckets";
  }
};

class SymbolTableDifferential
    : public ::testing::TestWithParam<DifferentialCase> {};

// A million seeded random operations, each result compared with
// std::unordered_map, then the link check of every chain.
TEST_P(SymbolTableDifferential, MillionOperationsAgreeWithModel) {
  const DifferentialCase c = GetParam();
  std::vector<std::string> vocabulary;
  for (int i = 0; i < c.vocabulary; ++i) {
    std::string key = "w" + std::to_string(i);
    // Every seventh key, beginning with w0, gets the two extra bytes. The length is given because
    // the suffix starts with a NUL.
    if (i % 7 == 0) {
      key += std::string("\0\xE9", 2);  // NUL and a byte above 127
    }
    vocabulary.push_back(key);
  }
  SymbolTable st(c.buckets, false);
  std::unordered_map<std::string, int> model;
  // The seed depends on the bucket count, so each case runs its own sequence, the same one on each
  // run.
  std::mt19937 rng(static_cast<std::mt19937::result_type>(c.buckets) * 7919U);
  constexpr int kOperations = 1000000;
  for (int step = 0; step < kOperations; ++step) {
    const std::string& key =
        vocabulary[rng() % static_cast<unsigned>(c.vocabulary)];
    // Of every 20 draws, on average 8 insert, 5 delete, 4 read a value, 2 ask for the key and 1
    // checks the size.
    const unsigned op = rng() % 20;
    // The iterator is taken before the model changes and is read only in the getValue branch,
    // where nothing has changed since.
    const auto it = model.find(key);
    const bool present = it != model.end();
    if (op < 8) {
      // The whole 32-bit draw becomes the value, so negative values occur as well.
      const int value = static_cast<int>(rng());
      ASSERT_EQ(st.insertKeyVal(key, value), !present) << "step " << step;
      model[key] = value;
    } else if (op < 13) {
      ASSERT_EQ(st.deleteKey(key), present) << "step " << step;
      model.erase(key);
    } else if (op < 17) {
      ASSERT_EQ(st.getValue(key), present ? it->second : -1) << "step " << step;
    } else if (op < 19) {
      ASSERT_EQ(st.containsKey(key), present) << "step " << step;
    } else {
      ASSERT_EQ(st.getSize(), static_cast<int>(model.size()));
      ASSERT_EQ(st.isEmpty(), model.empty());
    }
  }
  EXPECT_TRUE(chainsAreSound(st));
  // Standard input is replaced by empty text and the output is captured, so that what testLinks
  // prints can be searched. Its result and its text must agree that there is no error.
  CinFeed in("");
  CoutCapture out;
  EXPECT_TRUE(st.testLinks());
  EXPECT_EQ(out.text().find("ERROR"), std::string::npos);
}

// The keys outnumber the buckets in each case, with up to 200, about 143 and about 20 keys for
// each bucket.
INSTANTIATE_TEST_SUITE_P(BucketCounts, SymbolTableDifferential,
                         ::testing::Values(DifferentialCase{1, 200},
                                           DifferentialCase{7, 1000},
                                           DifferentialCase{1024, 20000}));

// Everything a table holds, in chain order, with its counts.
std::string snapshot(const SymbolTable& st) {
  // A table with a and b on one chain reads "2 keys in 1 chains 0:a=1 0:b=2". Order, bucket and
  // value are all in the text, so comparing two snapshots catches a moved node as well as a lost
  // one.
  std::string text = std::to_string(st.getSize()) + " keys in " +
                     std::to_string(ChainAccess::bucketsUsed(st)) + " chains";
  for (int b = 0; b < ChainAccess::buckets(st); ++b) {
    for (const std::string& key : chainKeys(st, b)) {
      text += " " + std::to_string(b) + ":" + key + "=" +
              std::to_string(st.getValue(key));
    }
  }
  return text;
}

// Fails the first, the second, ... allocation of an insertion in turn,
// until one gets through: every failure must leave the table exactly as it
// was. The key is copied into the call, so its own copy fails first for a
// key too long to live inside the string.
TEST(SymbolTableMemory, FailedAllocationChangesNothing) {
  // The first two keys are new, one short and one long; "apple" is already in the table and only
  // has its value changed.
  for (const std::string& key :
       {std::string("fig"), std::string(40, 'k'), std::string("apple")}) {
    SCOPED_TRACE(key);
    SymbolTable st(2, false);
    for (const char* present : {"apple", "pear", "plum", "kiwi", "lime"}) {
      st.insertKeyVal(present, 5);
    }
    // The snapshot allocates memory itself, so it is taken before failures are switched on.
    const std::string before = snapshot(st);
    long failures = 0;
    // The counter is both the number of allocations let through and the number of failed rounds so
    // far. It also goes up after the round that succeeds, so it ends at 1 when nothing failed and
    // at 2 or more when something did.
    for (bool failed = true; failed; ++failures) {
      CountingAllocator::failAfter(failures);
      try {
        st.insertKeyVal(key, 9);
      } catch (const std::bad_alloc&) {
      }
      // Failures are switched off before anything else runs, since the snapshot and the messages
      // below need memory. The result says whether an allocation was made to fail in this round.
      failed = CountingAllocator::failNever();
      if (failed) {
        EXPECT_EQ(snapshot(st), before) << "allocation " << failures;
        EXPECT_TRUE(chainsAreSound(st));
      }
    }
    // A new key needs its node; a present key needs nothing.
    EXPECT_EQ(failures > 1, key != "apple");
    // The last round got through, so the value is 9 even for "apple", which started with 5.
    EXPECT_EQ(st.getValue(key), 9);
    EXPECT_TRUE(chainsAreSound(st));
  }
}

// Counts the blocks taken from operator new, so a node the destructor
// forgets is caught without valgrind.
TEST(SymbolTableDestroy, GivesBackEveryBlock) {
  const long before = CountingAllocator::liveBlocks();
  {
    SymbolTable st(7, false);
    SymbolTable other(1, false);
    for (int i = 0; i < 300; ++i) {
      // Up to 39 letters are added, so some keys fit inside the string and others need a block of
      // their own besides the node.
      st.insertKeyVal("key" + std::to_string(i) + std::string(i % 40, 'x'), i);
    }
    for (int i = 0; i < 300; i += 3) {
      st.deleteKey("key" + std::to_string(i) + std::string(i % 40, 'x'));
    }
    // This is the key made for i = 1, which the deletions skipped, so the rehash also meets a key
    // that both tables hold.
    other.insertKeyVal("key1x", 0);
    st.rehashIntoNew(&other);
    for (int i = 0; i < 50; ++i) {
      st.insertKeyVal("new" + std::to_string(i), i);
    }
    // Deleting every third of 300 keys leaves 200, and 50 more are added after the rehash. Those
    // 250 nodes and the text of the long keys are all live here, which shows that the counter
    // really sees the blocks.
    EXPECT_GT(CountingAllocator::liveBlocks(), before + 250);
  }
  // Both tables went out of scope with the block above, so their destructors have run by now.
  EXPECT_EQ(CountingAllocator::liveBlocks(), before);
}

// The destructor frees a chain by walking it, not by recursion: CTest also
// runs this test under a 128 KiB stack, where a recursive free would crash.
TEST(SymbolTableDestroy, LongChainNeedsNoDeepStack) {
  // The table is held by a pointer so that the test itself decides when the destructor runs.
  auto st = std::make_unique<SymbolTable>(1, false);
  ChainWriter::fillOneBucket(*st, 20000);
  EXPECT_EQ(st->getSize(), 20000);
  EXPECT_EQ(st->getValue("k19999"), 19999);
  // This line is the real test: a free that recursed once for each node would need 20000 stack
  // frames here. No check follows, because the failure would be a crash.
  st.reset();
}

}  // namespace
