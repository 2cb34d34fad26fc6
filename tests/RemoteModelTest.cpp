// The grader's model of a table (RemoteTable) against a host that answers
// from a table of its own in this process, sound or with one fault: each
// fault gives exactly its finding, and every table built is destroyed.
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "host/ChainWalk.h"
#include "host/HostProtocol.h"
#include "run/RemoteTable.h"

namespace {

using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;

enum class Fault {
  kNone,
  kValueOffByOne,      // getValue answers one more than it holds
  kAbsentIsZero,       // getValue of an absent key is 0
  kRehashKeepsOthers,  // a key both tables hold keeps the other's value
  kSizeOneMore,        // getSize counts one key too many
  kInsertSaysOld,      // insertKeyVal of a new key returns false
  kDeleteSaysAbsent,   // deleteKey of a present key returns false
  kNeverContains,      // containsKey is always false
  kNeverEmpty,         // isEmpty is always false
};

// A host whose tables are maps, answering each request as a table with
// `fault` would; it keeps the requests it was sent. Its chains cannot be
// read (the build's reply carries no walk), so only the answers are judged.
class MapHost final : public RemoteHost {
 public:
  explicit MapHost(Fault _fault) : fault(_fault) {}

  std::optional<Reply> call(const Request& request) override {
    sent.push_back(request);
    Reply reply;
    reply.value = answer(request);
    return reply;
  }

  std::vector<Request> sent;
  std::vector<bool> alive;  // by table number

 private:
  std::int32_t answer(const Request& r) {
    const std::string key(r.key, r.keyLength);
    if (r.op == Op::kBuild) {
      alive.push_back(true);
      tables.emplace_back();
      return static_cast<std::int32_t>(tables.size() - 1);
    }
    std::map<std::string, int>& t = tables.at(r.table);
    switch (r.op) {
      case Op::kDestroy:
        alive.at(r.table) = false;
        return 0;
      case Op::kInsertKeyVal: {
        const bool isNew = t.count(key) == 0;
        t[key] = r.argument;
        return isNew && fault != Fault::kInsertSaysOld ? 1 : 0;
      }
      case Op::kDeleteKey:
        return t.erase(key) == 1 && fault != Fault::kDeleteSaysAbsent ? 1 : 0;
      case Op::kGetValue: {
        const auto at = t.find(key);
        if (at == t.end()) {
          return fault == Fault::kAbsentIsZero ? 0 : -1;
        }
        return at->second + (fault == Fault::kValueOffByOne ? 1 : 0);
      }
      case Op::kContainsKey:
        return t.count(key) == 1 && fault != Fault::kNeverContains ? 1 : 0;
      case Op::kGetSize:
        return static_cast<std::int32_t>(t.size()) +
               (fault == Fault::kSizeOneMore ? 1 : 0);
      case Op::kIsEmpty:
        return t.empty() && fault != Fault::kNeverEmpty ? 1 : 0;
      case Op::kRehashIntoNew: {
        std::map<std::string, int>& other =
            tables.at(static_cast<std::size_t>(r.argument));
        for (const auto& [k, v] : t) {
          if (fault != Fault::kRehashKeepsOthers || other.count(k) == 0) {
            other[k] = v;
          }
        }
        t.clear();
        return 0;
      }
      default:
        return 0;
    }
  }

  Fault fault;
  std::vector<std::map<std::string, int>> tables;
};

struct ModelCase {
  const char* name;
  Fault fault;
  std::vector<std::string> findings;
};

void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.name; }

std::string caseName(const ::testing::TestParamInfo<ModelCase>& info) {
  return info.param.name;
}

// The same calls for every fault: each operation once, and a rehash of a
// key that both tables hold.
void script(MapHost& host, FindingLog& findings) {
  RemoteTable first(&host, findings, 10, false);
  RemoteTable second(&host, findings, 20, false);
  first.isEmpty();
  first.insertKeyVal("a", 1);
  first.getValue("a");
  first.getValue("b");
  first.containsKey("a");
  first.isEmpty();
  first.getSize();
  first.insertKeyVal("gone", 2);
  first.deleteKey("gone");
  second.insertKeyVal("a", 7);
  first.rehashIntoNew(&second);
  second.getValue("a");
}

class RemoteModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(RemoteModel, FindsExactlyTheFault) {
  const ModelCase& c = GetParam();
  MapHost host(c.fault);
  FindingLog findings;
  script(host, findings);
  EXPECT_EQ(findings.lines, c.findings);
  // Every table built was destroyed, each by its own number.
  ASSERT_EQ(host.alive.size(), 2U);
  EXPECT_EQ(host.alive, std::vector<bool>({false, false}));
  EXPECT_EQ(host.sent.back().op, Op::kDestroy);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RemoteModel,
    ::testing::Values(
        ModelCase{"Sound", Fault::kNone, {}},
        ModelCase{"ValueOffByOne",
                  Fault::kValueOffByOne,
                  {"\"a\" holds 1, but getValue(\"a\") is 2",
                   "\"a\" holds 1, but getValue(\"a\") is 2"}},
        ModelCase{"AbsentIsZero",
                  Fault::kAbsentIsZero,
                  {"\"b\" is not in the table, but getValue(\"b\") is 0"}},
        ModelCase{"RehashKeepsOthers",
                  Fault::kRehashKeepsOthers,
                  {"\"a\" holds 1, but getValue(\"a\") is 7"}},
        ModelCase{"SizeOneMore",
                  Fault::kSizeOneMore,
                  {"the table holds 1 keys, but getSize() is 2"}},
        ModelCase{"InsertSaysOld",
                  Fault::kInsertSaysOld,
                  {"\"a\" was not in the table, but insertKeyVal(\"a\", 1) "
                   "returned false",
                   "\"gone\" was not in the table, but insertKeyVal(\"gone\", "
                   "2) returned false",
                   "\"a\" was not in the table, but insertKeyVal(\"a\", 7) "
                   "returned false"}},
        ModelCase{"DeleteSaysAbsent",
                  Fault::kDeleteSaysAbsent,
                  {"\"gone\" was inserted and not deleted, but "
                   "deleteKey(\"gone\") returned false"}},
        ModelCase{"NeverContains",
                  Fault::kNeverContains,
                  {"\"a\" was inserted and not deleted, but "
                   "containsKey(\"a\") is false"}},
        ModelCase{"NeverEmpty",
                  Fault::kNeverEmpty,
                  {"the table holds 0 keys, but isEmpty() is false"}}),
    caseName);

// How a host that walks its chains lies about them.
enum class Walk {
  kSound,
  kHomeBelowZero,       // the key's home is -3: no bucket of the table
  kBrokenOnlyAtTheEnd,  // a head's prev that only the last walk shows
  kInsertPageFromOne,   // the insert's page of the key's chain skips its head
  kWholeWalkFromOne,    // the whole walk's first page skips bucket 0's head
  kMoreBucketsThanAnyTable,  // the whole walk says 1025 buckets, all empty
};

// A host of one table of kBuckets buckets whose chains it walks as the
// table host does (HostProtocol.h's pages): each key's home is its first
// byte modulo kBuckets, and each new key goes to the end of its chain.
class WalkHost final : public RemoteHost {
 public:
  static constexpr int kBuckets = 4;

  explicit WalkHost(Walk _lie) : lie(_lie), chains(kBuckets) {
    for (int b = 0; b < kBuckets; ++b) {
      chains[b].bucket = b;
    }
  }

  std::optional<Reply> call(const Request& request) override {
    Reply reply;
    const std::string key(request.key, request.keyLength);
    auto* const text = reinterpret_cast<unsigned char*>(reply.text);
    switch (request.op) {
      case Op::kBuild: {
        const hostproto::WalkWriter walk(text, kBuckets, -1);
        reply.textLength = static_cast<std::uint16_t>(walk.bytes());
        break;
      }
      case Op::kInsertKeyVal: {
        const int home = homeOf(key);
        if (home >= 0) {
          chainwalk::WalkedChain& chain = chains[home];
          chainwalk::WalkedNode node;
          node.key = key;
          node.value = request.argument;
          node.home = home;
          node.prev = static_cast<int>(chain.nodes.size()) - 1;
          chain.nodes.push_back(node);
          ++size;
        }
        hostproto::WalkWriter walk(text, kBuckets, -1);
        chainwalk::WalkedChain outside;
        outside.bucket = home;
        walk.add(home >= 0 ? chains[home] : outside,
                 lie == Walk::kInsertPageFromOne ? 1 : 0,
                 home < 0 ? hostproto::PageOf::kNoBucket
                          : hostproto::PageOf::kBucket);
        reply.textLength = static_cast<std::uint16_t>(walk.bytes());
        reply.value = 1;
        break;
      }
      case Op::kWalk: {
        std::vector<chainwalk::WalkedChain> shown = chains;
        const int walked =
            lie == Walk::kMoreBucketsThanAnyTable ? 1025 : kBuckets;
        if (lie == Walk::kMoreBucketsThanAnyTable) {
          shown.resize(walked);
          for (int b = 0; b < walked; ++b) {
            shown[b].bucket = b;
            shown[b].nodes.clear();
          }
        }
        if (lie == Walk::kBrokenOnlyAtTheEnd && !shown[0].nodes.empty()) {
          shown[0].nodes[0].prev = 0;
        }
        const std::size_t from =
            request.keyLength == 2
                ? hostproto::getU16(
                      reinterpret_cast<const unsigned char*>(request.key))
                : 0;
        hostproto::WalkWriter walk(text, walked, size);
        for (int b = request.argument; b < walked; ++b) {
          std::size_t first = b == request.argument ? from : 0;
          if (lie == Walk::kWholeWalkFromOne && b == 0 && first == 0) {
            first = 1;
          }
          if (!walk.add(shown[b], first)) {
            break;
          }
        }
        reply.textLength = static_cast<std::uint16_t>(walk.bytes());
        break;
      }
      default:
        break;
    }
    return reply;
  }

 private:
  int homeOf(const std::string& key) const {
    if (lie == Walk::kHomeBelowZero) {
      return -3;
    }
    return static_cast<unsigned char>(key.at(0)) % kBuckets;
  }

  Walk lie;
  std::vector<chainwalk::WalkedChain> chains;
  std::int32_t size = 0;
};

struct WalkCase {
  const char* name;
  Walk lie;
  std::vector<std::string> findings;
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class RemoteWalk : public ::testing::TestWithParam<WalkCase> {
 protected:
  WalkHost host{GetParam().lie};
};

// Two keys of bucket 0 ('d' and 'h', 100 and 104 modulo 4) and one of bucket
// 1, then the table's end: the walk of each key's chain after its insert,
// and the whole walk before the table goes. A page that does not start
// where it should is no walk, and gives no finding of its own.
TEST_P(RemoteWalk, EachWalkIsCheckedAndAForgedPageRefused) {
  FindingLog findings;
  {
    RemoteTable table(&host, findings, WalkHost::kBuckets, false);
    table.insertKeyVal("d", 1);
    table.insertKeyVal("h", 2);
    table.insertKeyVal("e", 3);
  }
  EXPECT_EQ(findings.lines, GetParam().findings);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, RemoteWalk,
    ::testing::Values(
        WalkCase{"Sound", Walk::kSound, {}},
        WalkCase{"HomeBelowZero",
                 Walk::kHomeBelowZero,
                 {"hashFunction(\"d\", 4) is -3, outside the table's 4 "
                  "buckets",
                  "hashFunction(\"h\", 4) is -3, outside the table's 4 "
                  "buckets",
                  "hashFunction(\"e\", 4) is -3, outside the table's 4 "
                  "buckets",
                  "\"d\", \"e\" and \"h\" were inserted and not deleted, but "
                  "no chain holds them"}},
        WalkCase{"BrokenOnlyAtTheEnd",
                 Walk::kBrokenOnlyAtTheEnd,
                 {"bucket 0: \"d\" heads the chain, but \"d\".prev is \"d\", "
                  "not empty"}},
        WalkCase{"InsertPageFromOne", Walk::kInsertPageFromOne, {}},
        WalkCase{"WholeWalkFromOne", Walk::kWholeWalkFromOne, {}},
        WalkCase{
            "MoreBucketsThanAnyTable", Walk::kMoreBucketsThanAnyTable, {}}),
    [](const ::testing::TestParamInfo<WalkCase>& row) {
      return std::string(row.param.name);
    });

// A table with no host (a part run unseen) answers from the model, sends
// nothing and finds nothing.
TEST(RemoteModelUnseen, AnswersFromTheModel) {
  FindingLog findings;
  RemoteTable table(nullptr, findings, 10, false);
  EXPECT_TRUE(table.insertKeyVal("a", 3));
  EXPECT_FALSE(table.insertKeyVal("a", 4));
  EXPECT_EQ(table.getValue("a"), 4);
  EXPECT_EQ(table.getValue("b"), -1);
  EXPECT_EQ(table.getSize(), 1);
  EXPECT_TRUE(table.containsKey("a"));
  table.rehashIntoNew(&table);  // into itself: nothing moves
  EXPECT_EQ(table.getValue("a"), 4);
  EXPECT_TRUE(table.deleteKey("a"));
  EXPECT_TRUE(table.isEmpty());
  EXPECT_TRUE(findings.lines.empty());
}

}  // namespace
